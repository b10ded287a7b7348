/*
 * Supplies the two payload readers that differ from version 3: the server handshake goes through a
 * shared reader with its flag set, and the security token is read as a state byte followed by a
 * block.
 */
#include "Protocol/MsgBufferDeserializerV4.h"

#include <utility>

#include "Protocol/BKPSecurityToken.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/PrimitiveCodec.h"

namespace Tavrin::Protocol {

std::unique_ptr<AbstractBKPPayload> MsgBufferDeserializerV4::DeserializeBKPServerHandshake(
    DeserializationContext& context) const {
    LogEntry("MsgBufferDeserializerV4", "DeserializeBKPServerHandshake");
    return ReadServerHandshake(context, true);
}

std::unique_ptr<AbstractBKPPayload> MsgBufferDeserializerV4::DeserializeBKPSecurityToken(
    DeserializationContext& context) const {
    LogEntry("MsgBufferDeserializerV4", "DeserializeBKPSecurityToken");
    const PrimitiveCodec& codec = context.GetCodec();
    std::uint8_t state = 0;
    codec.ReadUInt8(context.GetReader(), state);
    BufferPosition position;
    std::uint32_t length = 0;
    // The state byte has to be consumed first, as the block starts right behind it. What comes
    // back is a position and a length, which the token then takes over.
    codec.ReadBlock(context.GetReader(), position, length);
    return std::make_unique<BKPSecurityToken>(state, length, std::move(position));
}

}  // namespace Tavrin::Protocol
