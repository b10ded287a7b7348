#pragma once

#include "Protocol/MsgBufferSerializer.h"

namespace Tavrin::Protocol {

/// Protocol version 2: an encoding value is one byte; ids above 6 (or negative) are written as 0xFF.
class MsgBufferSerializerV2 : public MsgBufferSerializer {
public:
    using MsgBufferSerializer::MsgBufferSerializer;

    // MsgBufferSerializer
    std::uint64_t SerializeEncodingValue(SerializationContext& context,
                                         Support::EncodingId value) const override;
    std::uint64_t GetEncodingValueLength(const SerializationContext& context) const override;
};

}  // namespace Tavrin::Protocol
