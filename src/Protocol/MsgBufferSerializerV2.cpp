/*
 * Writes an encoding id as one byte and puts 0xFF in place of ids that this version does not
 * cover.
 */
#include "Protocol/MsgBufferSerializerV2.h"

#include "Protocol/PrimitiveCodec.h"
#include "Protocol/SerializationContext.h"

namespace Tavrin::Protocol {

// Id 6 is written as 6, while 7 and -1 both become 0xFF. Without the range check an id such as 262
// would be cut to 6.
std::uint64_t MsgBufferSerializerV2::SerializeEncodingValue(SerializationContext& context,
                                                            Support::EncodingId value) const {
    // A version 2 peer knows the first seven encodings only.
    const auto byte = value >= 0 && value <= 6 ? static_cast<std::uint8_t>(value) : std::uint8_t{0xFF};
    return context.GetCodec().WriteUInt8(context.GetWriter(), byte);
}

std::uint64_t MsgBufferSerializerV2::GetEncodingValueLength(const SerializationContext& /*context*/) const {
    return PrimitiveCodec::GetUInt8Length();
}

}  // namespace Tavrin::Protocol
