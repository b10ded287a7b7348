#pragma once

#include <cstdint>

namespace Tavrin::Protocol {

class BKPMessage;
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
    /// What the payload holds in memory while its message lives: the object with its allocation's header
    /// and list slot (kHeldObjectOverhead), and what it owns.
    virtual std::uint64_t GetHeldBytes() const = 0;
    /// The received message whose allowance what the payload takes in after it joined a reply counts
    /// against (BKPMessage::SetAccount). Nothing for a payload that takes in nothing later.
    virtual void SetAccount(BKPMessage* /*account*/) {}
};

}  // namespace Tavrin::Protocol
