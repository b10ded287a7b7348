#pragma once

#include <cstdint>

namespace Tavrin::Protocol {

class RequestSerializer;
class SerializationContext;

// Request type ids: the u32 in front of every request body on the wire.
inline constexpr std::uint32_t kRequestLogin = 1;
inline constexpr std::uint32_t kRequestCreate = 2;
inline constexpr std::uint32_t kRequestDestroy = 3;
inline constexpr std::uint32_t kRequestTranslate = 4;
inline constexpr std::uint32_t kRequestPrepareSQL = 5;
inline constexpr std::uint32_t kRequestPrepareMeta = 6;
inline constexpr std::uint32_t kRequestExecute = 7;
inline constexpr std::uint32_t kRequestCursor = 8;
inline constexpr std::uint32_t kRequestTransact = 9;
inline constexpr std::uint32_t kRequestGetAttr = 10;
inline constexpr std::uint32_t kRequestSetAttr = 11;
inline constexpr std::uint32_t kRequestWriteData = 12;
inline constexpr std::uint32_t kRequestReadData = 13;
inline constexpr std::uint32_t kRequestCancel = 14;

/// One request record of an action.
class IRequest {
public:
    virtual ~IRequest() = default;

    virtual std::uint32_t GetTypeId() const = 0;
    /// Writes the body through the serializer's RKP request writer; false when it has none.
    virtual bool Serialize(const RequestSerializer& serializer, SerializationContext& context) const = 0;
    /// The body's size as the serializer's RKP request writer measures it; handled is false (and the
    /// result 0) when the serializer has none.
    virtual std::uint64_t GetLength(const RequestSerializer& serializer, SerializationContext& context,
                                    bool& handled) const = 0;
};

}  // namespace Tavrin::Protocol
