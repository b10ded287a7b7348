/*
 * Decodes an encoding id from a single byte and has the registry check it before the id is
 * returned.
 */
#include "Protocol/MsgBufferDeserializerV2.h"

#include "Protocol/DeserializationContext.h"
#include "Protocol/PrimitiveCodec.h"

namespace Tavrin::Protocol {

Support::EncodingId MsgBufferDeserializerV2::DeserializeEncodingValue(DeserializationContext& context) const {
    // Unsigned, so a 0xFF byte is checked as 255, not as -1.
    std::uint8_t value = 0;
    context.GetCodec().ReadUInt8(context.GetReader(), value);
    Support::EncodingRegistry::ValidateEncoding(value);
    return value;
}

}  // namespace Tavrin::Protocol
