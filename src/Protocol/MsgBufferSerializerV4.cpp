/*
 * Extends the version 3 payloads: the server handshake gains a trailing u32, and the security
 * token, which earlier versions leave out, is written as type byte, state byte and block. Each
 * Serialize override here has a GetLength override that must change with it.
 */
#include "Protocol/MsgBufferSerializerV4.h"

#include "Protocol/BKPSecurityToken.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/SerializationContext.h"

namespace Tavrin::Protocol {

std::uint64_t MsgBufferSerializerV4::SerializeBKPServerHandshake(const BKPServerHandshake& payload,
                                                                 SerializationContext& context) const {
    // The base call writes the type byte and the fields up to the chunk size, so the driver value
    // has to come after it.
    const std::uint64_t size = MsgBufferSerializerV3::SerializeBKPServerHandshake(payload, context);
    return size + context.GetCodec().WriteUInt32(context.GetWriter(), payload.GetDriverValue());
}

std::uint64_t MsgBufferSerializerV4::SerializeBKPSecurityToken(const BKPSecurityToken& payload,
                                                               SerializationContext& context) const {
    LogEntry("MsgBufferSerializerV4", "SerializeBKPSecurityToken");
    const PrimitiveCodec& codec = context.GetCodec();
    BufferDescriptorWriter& writer = context.GetWriter();
    std::uint64_t size = codec.WriteUInt8(writer, kPayloadSecurityToken);
    size += codec.WriteUInt8(writer, payload.GetState());
    // The token is given as a position and a length, so the blocks behind that position must still
    // be held at this point.
    return size + codec.WriteBlock(writer, payload.GetToken().position, payload.GetToken().length);
}

std::uint64_t MsgBufferSerializerV4::GetLength(const BKPSecurityToken& payload,
                                               SerializationContext& /*context*/) const {
    return 1 + PrimitiveCodec::GetUInt8Length() + PrimitiveCodec::GetBlockLength(payload.GetToken().length);
}

std::uint64_t MsgBufferSerializerV4::GetLength(const BKPServerHandshake& payload,
                                               SerializationContext& context) const {
    // With the two-byte encodings of version 3 the base gives 12, so the result is 16.
    return MsgBufferSerializerV3::GetLength(payload, context) + PrimitiveCodec::GetUInt32Length();
}

}  // namespace Tavrin::Protocol
