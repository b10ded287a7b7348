#pragma once

#include <cstdint>

#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/HeldBytes.h"

namespace Tavrin::Protocol {

/// Payload 2: a cancel request of the transport. The server passes it to the dispatcher chain, which leaves
/// it unanswered.
class BKPCancel final : public BKPDispatchablePayload {
public:
    explicit BKPCancel(std::uint32_t value) : BKPDispatchablePayload(kPayloadCancel), value_(value) {}

    std::uint32_t GetValue() const { return value_; }

    // AbstractBKPPayload
    std::uint64_t Serialize(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetLength(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetHeldBytes() const override { return sizeof(*this) + kHeldObjectOverhead; }
    // IDispatchable
    /// Asks the dispatcher.
    bool Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) override;

private:
    std::uint32_t value_;
};

}  // namespace Tavrin::Protocol
