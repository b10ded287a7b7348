#pragma once

#include "Protocol/MsgBufferDeserializerV3.h"

namespace Tavrin::Protocol {

/// Protocol version 4: reads the server handshake's driver value and the security token's body (its
/// bytes stay in the received buffers).
class MsgBufferDeserializerV4 : public MsgBufferDeserializerV3 {
public:
    using MsgBufferDeserializerV3::MsgBufferDeserializerV3;

    // MsgDeserializer
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPServerHandshake(
        DeserializationContext& context) const override;
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPSecurityToken(
        DeserializationContext& context) const override;
};

}  // namespace Tavrin::Protocol
