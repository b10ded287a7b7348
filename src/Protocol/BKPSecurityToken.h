#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/RecordTypes.h"

namespace Tavrin::Protocol {

/// Payload 9 (protocol version 4 only): one step of the integrated-security exchange, a state byte and
/// the token bytes. The bytes are not copied: the token holds the block they start in, so a received
/// token keeps its received blocks alive and a built one the chain it was written into.
class BKPSecurityToken final : public BKPDispatchablePayload {
public:
    BKPSecurityToken(std::uint8_t state, std::uint32_t length, BufferPosition position)
        : BKPDispatchablePayload(kPayloadSecurityToken), state_(state), token_{std::move(position), length} {}

    std::uint8_t GetState() const { return state_; }
    const WireBlock& GetToken() const { return token_; }

    // AbstractBKPPayload
    std::uint64_t Serialize(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetLength(const MsgSerializer& serializer, SerializationContext& context) const override;
    /// With the blocks of the chain its token starts in, which it keeps alive.
    std::uint64_t GetHeldBytes() const override;
    // IDispatchable
    /// Not handled: the server serves tokens itself, outside the dispatcher chain.
    bool Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) override;

private:
    std::uint8_t state_;
    WireBlock token_;
};

}  // namespace Tavrin::Protocol
