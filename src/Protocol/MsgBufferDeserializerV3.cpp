/*
 * Replaces the one-byte read of version 2 with a two-byte one, so ids above 255 can arrive; the
 * registry still checks the id before it is returned.
 */
#include "Protocol/MsgBufferDeserializerV3.h"

#include "Protocol/DeserializationContext.h"
#include "Protocol/PrimitiveCodec.h"

namespace Tavrin::Protocol {

Support::EncodingId MsgBufferDeserializerV3::DeserializeEncodingValue(DeserializationContext& context) const {
    std::uint16_t value = 0;
    context.GetCodec().ReadUInt16(context.GetReader(), value);
    Support::EncodingRegistry::ValidateEncoding(value);
    return value;
}

}  // namespace Tavrin::Protocol
