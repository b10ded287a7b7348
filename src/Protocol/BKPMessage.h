#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Protocol/AbstractBKPPayload.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/MessageHeader.h"

namespace Tavrin::Protocol {

/// A transport message: the header and its payloads. A received message keeps the context of its
/// undecoded payloads (and through it the received blocks) until a worker first asks for the payloads;
/// they are then decoded by the deserializer of the message's version. One thread at a time.
class BKPMessage {
public:
    using PayloadList = std::vector<std::unique_ptr<AbstractBKPPayload>>;

    explicit BKPMessage(const MessageHeader& header) : header_(header) {}
    ~BKPMessage();
    BKPMessage(const BKPMessage&) = delete;
    BKPMessage& operator=(const BKPMessage&) = delete;

    MessageHeader& GetHeader() { return header_; }
    const MessageHeader& GetHeader() const { return header_; }

    void AddPayload(std::unique_ptr<AbstractBKPPayload> payload) { payloads_.push_back(std::move(payload)); }
    /// Takes the payload at index out of the message (the rest keep their order), or null past the end.
    /// Pending payloads are decoded first.
    std::unique_ptr<AbstractBKPPayload> RemovePayload(std::size_t index);
    /// The payloads, decoded first when they are still pending. Decoding errors propagate; the payloads
    /// decoded before the error stay, and the rest is dropped with the received blocks.
    const PayloadList& GetPayloads();
    std::size_t GetPayloadCount() { return GetPayloads().size(); }
    /// The last payload, or null when there is none.
    AbstractBKPPayload* GetLastPayload();

    bool HasPendingPayloads() const { return pending_ != nullptr; }
    /// Replaces the pending context.
    void SetDeserializationContext(std::unique_ptr<DeserializationContext> context) {
        pending_ = std::move(context);
    }
    /// Gives up the pending context; the caller decodes the payloads with it.
    std::unique_ptr<DeserializationContext> TakeDeserializationContext() { return std::move(pending_); }

private:
    MessageHeader header_;
    std::unique_ptr<DeserializationContext> pending_;
    PayloadList payloads_;
};

}  // namespace Tavrin::Protocol
