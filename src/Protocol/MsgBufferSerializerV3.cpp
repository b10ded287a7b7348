/*
 * Writes an encoding id as two bytes and reports that width for length sums. Unlike version 2 it
 * puts no marker in place of unusual ids: -1 goes out as 65535.
 */
#include "Protocol/MsgBufferSerializerV3.h"

#include "Protocol/PrimitiveCodec.h"
#include "Protocol/SerializationContext.h"

namespace Tavrin::Protocol {

std::uint64_t MsgBufferSerializerV3::SerializeEncodingValue(SerializationContext& context,
                                                            Support::EncodingId value) const {
    return context.GetCodec().WriteUInt16(context.GetWriter(), static_cast<std::uint16_t>(value));
}

std::uint64_t MsgBufferSerializerV3::GetEncodingValueLength(const SerializationContext& /*context*/) const {
    return PrimitiveCodec::GetUInt16Length();
}

}  // namespace Tavrin::Protocol
