#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/HeldBytes.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

/// Payload 4: a protocol-level error; the server answers with it a payload that it refused or could
/// not serve.
class BKPProtoError final : public BKPDispatchablePayload {
public:
    /// Code 0 and the null message.
    BKPProtoError() : BKPDispatchablePayload(kPayloadProtoError) {}
    BKPProtoError(std::uint32_t code, Support::tavrin_wstring message)
        : BKPDispatchablePayload(kPayloadProtoError), code_(code), message_(std::move(message)) {}

    std::uint32_t GetCode() const { return code_; }
    const Support::tavrin_wstring& GetMessage() const { return message_; }

    // AbstractBKPPayload
    std::uint64_t Serialize(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetLength(const MsgSerializer& serializer, SerializationContext& context) const override;
    /// With the text of its message.
    std::uint64_t GetHeldBytes() const override {
        return sizeof(*this) + kHeldObjectOverhead + HeldTextBytes(message_);
    }
    // IDispatchable
    /// Not handled: the server never receives it.
    bool Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) override;

private:
    std::uint32_t code_ = 0;
    Support::tavrin_wstring message_;
};

}  // namespace Tavrin::Protocol
