#pragma once

#include "Protocol/MsgBufferDeserializer.h"

namespace Tavrin::Protocol {

/// Protocol version 2: an encoding value is one byte.
class MsgBufferDeserializerV2 : public MsgBufferDeserializer {
public:
    using MsgBufferDeserializer::MsgBufferDeserializer;

    // MsgBufferDeserializer
    Support::EncodingId DeserializeEncodingValue(DeserializationContext& context) const override;
};

}  // namespace Tavrin::Protocol
