#pragma once

#include "Protocol/MsgBufferSerializerV3.h"

namespace Tavrin::Protocol {

/// Protocol version 4: the server handshake ends with the u32 driver value, and the security token
/// has a body: the state byte and the token bytes as a block.
class MsgBufferSerializerV4 : public MsgBufferSerializerV3 {
public:
    using MsgBufferSerializerV3::MsgBufferSerializerV3;

    // MsgSerializer
    std::uint64_t SerializeBKPServerHandshake(const BKPServerHandshake& payload,
                                              SerializationContext& context) const override;
    std::uint64_t SerializeBKPSecurityToken(const BKPSecurityToken& payload,
                                            SerializationContext& context) const override;
    std::uint64_t GetLength(const BKPSecurityToken& payload, SerializationContext& context) const override;
    std::uint64_t GetLength(const BKPServerHandshake& payload, SerializationContext& context) const override;
    using MsgBufferSerializerV3::GetLength;
};

}  // namespace Tavrin::Protocol
