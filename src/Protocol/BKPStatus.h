#pragma once

#include <cstdint>

#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/HeldBytes.h"

namespace Tavrin::Protocol {

/// Payload 5: a transport status, 1 to 3 when read. The server never sends one.
class BKPStatus final : public BKPDispatchablePayload {
public:
    explicit BKPStatus(std::uint32_t status) : BKPDispatchablePayload(kPayloadStatus), status_(status) {}

    std::uint32_t GetStatus() const { return status_; }

    // AbstractBKPPayload
    std::uint64_t Serialize(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetLength(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetHeldBytes() const override { return sizeof(*this) + kHeldObjectOverhead; }
    // IDispatchable
    /// Not handled: the server never receives it.
    bool Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) override;

private:
    std::uint32_t status_;
};

}  // namespace Tavrin::Protocol
