#pragma once

#include <cstdint>
#include <memory>

namespace Tavrin::Protocol {

class DeserializationContext;
class IResponse;

/// A reader of the response records whose type ids lie in its range. The server reads no responses
/// and registers none; a client registers one.
class IResponseDeserializer {
public:
    virtual ~IResponseDeserializer() = default;

    virtual std::uint32_t GetFirstTypeId() const = 0;
    virtual std::uint32_t GetLastTypeId() const = 0;
    /// Reads the body of a record of type_id (its id already read) and returns the new response; null
    /// when it gives none.
    virtual std::unique_ptr<IResponse> DeserializeResponse(std::uint32_t type_id,
                                                           DeserializationContext& context) const = 0;
};

}  // namespace Tavrin::Protocol
