#pragma once

#include <cstdint>
#include <memory>

namespace Tavrin::Protocol {

class DeserializationContext;
class RequestDispatchable;

/// A reader of the request records whose type ids lie in its range. The message deserializer asks the
/// first registered reader whose range holds a record's id.
class IRequestDeserializer {
public:
    virtual ~IRequestDeserializer() = default;

    virtual std::uint32_t GetFirstTypeId() const = 0;
    virtual std::uint32_t GetLastTypeId() const = 0;
    /// Reads the body of a record of type_id (its id already read) and returns the new request; null
    /// when it gives none.
    virtual std::unique_ptr<RequestDispatchable> DeserializeRequest(
        std::uint32_t type_id, DeserializationContext& context) const = 0;
};

}  // namespace Tavrin::Protocol
