#pragma once

#include <cstdint>

namespace Tavrin::Protocol {

class ResponseSerializer;
class SerializationContext;

// Response type ids: the u32 in front of every response body on the wire.
inline constexpr std::uint32_t kResponseError = 1;
inline constexpr std::uint32_t kResponseOk = 2;
inline constexpr std::uint32_t kResponseUnauth = 3;
inline constexpr std::uint32_t kResponseHandle = 4;
inline constexpr std::uint32_t kResponseTranslated = 5;
inline constexpr std::uint32_t kResponseData = 6;
inline constexpr std::uint32_t kResponseApplied = 7;
inline constexpr std::uint32_t kResponseMetaPrepared = 8;
inline constexpr std::uint32_t kResponseMetaExecuted = 9;

/// One response record of a done payload; every response begins with the diagnostics of its request.
/// Responses do not change after construction.
class IResponse {
public:
    virtual ~IResponse() = default;

    virtual std::uint32_t GetTypeId() const = 0;
    /// Writes the body through the serializer's RKP response writer; false when it has none.
    virtual bool Serialize(const ResponseSerializer& serializer, SerializationContext& context) const = 0;
    /// The body's size as the serializer's RKP response writer measures it; handled is false (and the
    /// result 0) when the serializer has none.
    virtual std::uint64_t GetLength(const ResponseSerializer& serializer, SerializationContext& context,
                                    bool& handled) const = 0;
    /// What the response holds in memory until its reply has gone, counted against the served message's
    /// allowance when it joins a reply (BKPDone::AddResponse).
    virtual std::uint64_t GetHeldBytes() const = 0;
};

}  // namespace Tavrin::Protocol
