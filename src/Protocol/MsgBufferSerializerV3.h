#pragma once

#include "Protocol/MsgBufferSerializerV2.h"

namespace Tavrin::Protocol {

/// Protocol version 3: an encoding value is a u16 (the id's low 16 bits).
class MsgBufferSerializerV3 : public MsgBufferSerializerV2 {
public:
    using MsgBufferSerializerV2::MsgBufferSerializerV2;

    // MsgBufferSerializer
    std::uint64_t SerializeEncodingValue(SerializationContext& context,
                                         Support::EncodingId value) const override;
    std::uint64_t GetEncodingValueLength(const SerializationContext& context) const override;
};

}  // namespace Tavrin::Protocol
