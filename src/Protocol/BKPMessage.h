#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "Protocol/AbstractBKPPayload.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/MessageHeader.h"

namespace Tavrin::Protocol {

class MessagesVersionContext;
class RequestDispatchable;

/// A transport message: the header and its payloads. A received message carries the version context its
/// header named, found once when the header was decoded, and keeps the context of its undecoded payloads
/// (and through it the received blocks) until DecodePayloads reads them with the deserializer of that
/// version. One thread at a time.
class BKPMessage {
public:
    using PayloadList = std::vector<std::unique_ptr<AbstractBKPPayload>>;

    explicit BKPMessage(const MessageHeader& header) : header_(header) {}
    ~BKPMessage();
    BKPMessage(const BKPMessage&) = delete;
    BKPMessage& operator=(const BKPMessage&) = delete;

    MessageHeader& GetHeader() { return header_; }
    const MessageHeader& GetHeader() const { return header_; }
    /// The served version of a received message and of the replies made from it; null for a message
    /// built otherwise. It lives in the version registry, which outlives every message.
    const MessagesVersionContext* GetVersionContext() const { return version_context_; }
    void SetVersionContext(const MessagesVersionContext* context) { version_context_ = context; }
    /// A new reply to this message: the response header and the same version context; no payloads.
    std::unique_ptr<BKPMessage> MakeResponse() const;

    /// Refuses an extra header that the version does not serve, before a byte of the payloads is read.
    /// Nothing without pending payloads.
    void CheckExtraHeader();
    /// Decodes the pending payloads, once: nothing when none are pending. Decoding errors propagate; the
    /// payloads decoded before the error stay, and the rest is dropped with the received blocks.
    void DecodePayloads();
    bool HasPendingPayloads() const { return pending_ != nullptr; }
    /// Replaces the pending context.
    void SetDeserializationContext(std::unique_ptr<DeserializationContext> context) {
        pending_ = std::move(context);
    }
    /// Gives up the pending context; the caller decodes the payloads with it.
    std::unique_ptr<DeserializationContext> TakeDeserializationContext() { return std::move(pending_); }

    /// Payload types of which a received message keeps only the first: the later ones are read and
    /// checked as every payload is, then dropped and counted. For the types a server answers with an
    /// error whatever they hold, so that a message of many of them makes it build, log and answer one.
    /// A bit per type id (1 << id); set before the payloads are decoded.
    void KeepFirstOnly(std::uint32_t type_bits) { keep_first_only_ = type_bits; }
    /// Whether a decoded payload of the type is kept: false, counted as dropped, when KeepFirstOnly names
    /// the type and one was kept already.
    bool KeepsPayload(std::uint8_t type_id);
    /// Payloads read and dropped by KeepFirstOnly.
    std::uint64_t GetDroppedPayloads() const { return dropped_payloads_; }

    /// What the objects built for a received message may hold together, its payloads and records when
    /// they are decoded and what serving it builds after (answers, their texts, token answers): the
    /// decoded allowance of its length (DeserializationContext). Unbounded for a message built otherwise.
    void SetAllowance(std::uint64_t message_length, std::uint64_t allowance, std::uint64_t charged) {
        message_length_ = message_length;
        allowance_ = allowance;
        charged_ = charged;
    }
    /// Counts bytes that serving the message built, over the allowance too: the server checks
    /// IsPastAllowance between the steps of its serving and serves a message past it no further.
    void ChargeServed(std::uint64_t bytes) noexcept {
        charged_ = bytes > std::numeric_limits<std::uint64_t>::max() - charged_
                       ? std::numeric_limits<std::uint64_t>::max()
                       : charged_ + bytes;
    }
    bool IsPastAllowance() const { return charged_ > allowance_; }
    std::uint64_t GetCharged() const { return charged_; }
    std::uint64_t GetAllowance() const { return allowance_; }
    std::uint64_t GetMessageLength() const { return message_length_; }

    /// Makes this reply count what it holds against the received message's allowance, each payload and
    /// response once, where it first joins a reply of that message: what it holds already when the account
    /// is new to it, every payload added after, as it is added, and what the payload takes in later
    /// (AbstractBKPPayload::SetAccount). Null counts nothing; the account outlives the reply's building.
    void SetAccount(BKPMessage* account);

    /// Adds a decoded or new payload, counted against the account; an action holding cancel requests marks
    /// the message.
    void AddPayload(std::unique_ptr<AbstractBKPPayload> payload);
    /// The payloads decoded or added so far.
    const PayloadList& GetPayloads() const { return payloads_; }
    std::size_t GetPayloadCount() const { return payloads_.size(); }
    /// The first payload, or null when there is none.
    AbstractBKPPayload* GetFirstPayload() const {
        return payloads_.empty() ? nullptr : payloads_.front().get();
    }
    /// The last payload, or null when there is none.
    AbstractBKPPayload* GetLastPayload() const;
    /// Takes the payload at index out of the message (the rest keep their order), or null past the end.
    std::unique_ptr<AbstractBKPPayload> RemovePayload(std::size_t index);
    /// Takes every cancel request out of the message's actions, in order; an action left without requests
    /// goes too. A message whose actions held no cancel when they were added is not walked.
    std::vector<std::unique_ptr<RequestDispatchable>> TakeCancelRequests();
    /// Takes every request that take names out of the message's actions, in order, in one pass; an
    /// action left without requests goes too, the other payloads keep their order.
    std::vector<std::unique_ptr<RequestDispatchable>> TakeRequestsIf(
        const std::function<bool(const RequestDispatchable&)>& take);

private:
    /// One pass over the payloads: take_from(action, taken) moves requests of an action to taken; an
    /// action left without requests by it goes.
    template <typename TakeFrom>
    void TakeFromActions(TakeFrom&& take_from, std::vector<std::unique_ptr<RequestDispatchable>>& taken);

    MessageHeader header_;
    const MessagesVersionContext* version_context_ = nullptr;
    std::unique_ptr<DeserializationContext> pending_;
    PayloadList payloads_;
    bool holds_cancel_ = false;
    std::uint32_t keep_first_only_ = 0;
    std::uint32_t kept_once_ = 0;
    std::uint64_t dropped_payloads_ = 0;
    std::uint64_t message_length_ = 0;
    std::uint64_t allowance_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t charged_ = 0;
    BKPMessage* account_ = nullptr;
    // The last account that what the reply held was counted against.
    const BKPMessage* charged_to_ = nullptr;
};

}  // namespace Tavrin::Protocol
