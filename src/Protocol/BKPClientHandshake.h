#pragma once

#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/HeldBytes.h"
#include "Support/EncodingRegistry.h"

namespace Tavrin::Protocol {

/// Payload 7: the client's opening, naming the encoding in which it writes strings. Reading it switches
/// the reading codec to that encoding at once.
class BKPClientHandshake final : public BKPDispatchablePayload {
public:
    explicit BKPClientHandshake(Support::EncodingId encoding)
        : BKPDispatchablePayload(kPayloadClientHandshake), encoding_(encoding) {}

    Support::EncodingId GetEncoding() const { return encoding_; }

    // AbstractBKPPayload
    std::uint64_t Serialize(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetLength(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetHeldBytes() const override { return sizeof(*this) + kHeldObjectOverhead; }
    // IDispatchable
    /// Asks the dispatcher; the server's handshake dispatcher answers it.
    bool Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) override;

private:
    Support::EncodingId encoding_;
};

}  // namespace Tavrin::Protocol
