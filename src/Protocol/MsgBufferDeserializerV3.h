#pragma once

#include "Protocol/MsgBufferDeserializerV2.h"

namespace Tavrin::Protocol {

/// Protocol version 3: an encoding value is a u16.
class MsgBufferDeserializerV3 : public MsgBufferDeserializerV2 {
public:
    using MsgBufferDeserializerV2::MsgBufferDeserializerV2;

    // MsgBufferDeserializer
    Support::EncodingId DeserializeEncodingValue(DeserializationContext& context) const override;
};

}  // namespace Tavrin::Protocol
