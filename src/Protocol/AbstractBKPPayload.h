#pragma once

#include <cstdint>

namespace Tavrin::Protocol {

class MsgSerializer;
class SerializationContext;

/// One transport payload of a message. Each payload class writes itself through the serializer
/// operation of its own class, so that one payload class works with every protocol version.
class AbstractBKPPayload {
public:
    virtual ~AbstractBKPPayload() = default;

    /// Writes the payload, type byte first; returns the bytes written.
    virtual std::uint64_t Serialize(const MsgSerializer& serializer, SerializationContext& context) const = 0;
    /// The bytes Serialize would write.
    virtual std::uint64_t GetLength(const MsgSerializer& serializer, SerializationContext& context) const = 0;
};

}  // namespace Tavrin::Protocol
