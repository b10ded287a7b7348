/*
 * Turns a chain of received blocks into a message in two stages. DeserializeMessage reads the
 * header, rejects unsupported compression and leaves the reading context in the message.
 * DeserializePayload takes that context out, reads one payload after another until the stream
 * counts as completed, and charges those it keeps against a memory allowance. How a single payload
 * is read is left to virtual methods that differ by protocol version. Deserializers for requests
 * and responses are registered separately and found by type id.
 */
#include "Protocol/MsgDeserializer.h"

#include <string>
#include <utility>

#include "Protocol/AbstractBKPPayload.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPCancel.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPGetStatus.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/BKPStatus.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/HeldBytes.h"
#include "Protocol/IRequestDeserializer.h"
#include "Protocol/IResponseDeserializer.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/ProtocolExceptions.h"
#include "Support/ILogger.h"

namespace Tavrin::Protocol {

namespace {

// Both ends of a range are inclusive: a range of 10 to 19 matches 19 but not 20. The first match
// in list order wins, and null means that no range covers the id.
template <typename Deserializer>
const Deserializer* FindInRange(const std::vector<std::unique_ptr<Deserializer>>& list,
                                std::uint32_t type_id) {
    for (const auto& deserializer : list) {
        if (type_id >= deserializer->GetFirstTypeId() && type_id <= deserializer->GetLastTypeId()) {
            return deserializer.get();
        }
    }
    return nullptr;
}

// What a payload object holds in memory, counted against the message's allowance. A payload is a few
// bytes on the wire and ten times that or more in memory.
template <typename Payload>
constexpr std::uint64_t PayloadCost() {
    // sizeof covers the object itself, not memory reached through its members, such as the list of
    // requests in an action.
    return sizeof(Payload) + kHeldObjectOverhead;
}

}  // namespace

// Keeps pointers only, so the version context and its deserializer must outlive their use through
// this object.
void DeserializationContext::SetVersionContext(const MessagesVersionContext& context) {
    version_context_ = &context;
    deserializer_ = &context.GetDeserializer();
}

// A charge that exactly uses up the allowance still passes. With an allowance of 1000 and 900
// counted, 100 is accepted, while 101 throws and reports 1001. The count is left unchanged by a
// throw.
void DeserializationContext::ChargeDecoded(std::uint64_t bytes) {
    // The count never passes the allowance, so the difference does not wrap.
    if (bytes > decoded_allowance_ - decoded_bytes_) {
        throw MessagesException(kDecodedMessageTooLarge,
                                {Support::tavrin_wstring(std::to_string(decoded_bytes_ + bytes)),
                                 Support::tavrin_wstring(std::to_string(message_length_)),
                                 Support::tavrin_wstring(std::to_string(decoded_allowance_))});
    }
    decoded_bytes_ += bytes;
}

MsgDeserializer::MsgDeserializer(Support::ILogger* logger) : logger_(logger) {}

// Defined here, where the request and response deserializers are complete types, as the lists that
// own them need for deletion.
MsgDeserializer::~MsgDeserializer() = default;

std::unique_ptr<BKPMessage> MsgDeserializer::DeserializeMessage(const BufferDescriptorPtr& first,
                                                                PrimitiveCodec& codec,
                                                                bool decode_payloads) const {
    LogEntry("MsgDeserializer", "DeserializeMessage");
    std::unique_ptr<DeserializationContext> context = InitializeContext(first, codec);
    const MessageHeader header = DeserializeMessageHeader(*context);
    // Checked before the message object is created, so a header with a value other than 1 never
    // leads to payload decoding.
    if (header.GetCompression() != 1) {
        throw MessagesException(kCompressionNotImplemented);
    }
    auto message = std::make_unique<BKPMessage>(header);
    // Found once here; every later step (the payloads, the dispatchers, the reply) takes it from the message.
    message->SetVersionContext(context->GetVersionContext());
    // Comes after the version context has been read, since the move leaves the local pointer
    // empty. With decode_payloads false the context waits in the message until the payloads are
    // asked for.
    message->SetDeserializationContext(std::move(context));
    if (decode_payloads) {
        message->DecodePayloads();
    }
    return message;
}

void MsgDeserializer::DeserializePayload(BKPMessage& message) const {
    LogEntry("MsgDeserializer", "DeserializePayload");
    // Taken out first: whatever happens below, the message no longer holds a reader in mid-stream, so a
    // second request for its payloads cannot misread the rest of a failed message.
    std::unique_ptr<DeserializationContext> context = message.TakeDeserializationContext();
    // No context means that it was already taken, so a repeated call does nothing.
    if (!context) {
        return;
    }
    Decompress(message);
    while (!CheckDeserializingCompleted(message, *context)) {
        std::unique_ptr<AbstractBKPPayload> payload;
        const std::uint8_t type_id = DeserializeBKPPayloadTypeId(*context);
        std::uint64_t cost = 0;
        // The type id selects both the reader and the cost. A new case must set both, as a cost
        // left at 0 would let its payloads be kept without a charge.
        switch (type_id) {
            case 1:
                cost = PayloadCost<BKPAction>();
                payload = DeserializeBKPAction(*context);
                break;
            case 2:
                cost = PayloadCost<BKPCancel>();
                payload = DeserializeBKPCancel(*context);
                break;
            case 3:
                cost = PayloadCost<BKPGetStatus>();
                payload = DeserializeBKPGetStatus(*context);
                break;
            case 4:
                cost = PayloadCost<BKPProtoError>();
                payload = DeserializeBKPProtoError(*context);
                break;
            case 5:
                cost = PayloadCost<BKPStatus>();
                payload = DeserializeBKPStatus(*context);
                break;
            case 6:
                cost = PayloadCost<BKPDone>();
                payload = DeserializeBKPDone(*context);
                break;
            case 7:
                cost = PayloadCost<BKPClientHandshake>();
                payload = DeserializeBKPClientHandshake(*context);
                break;
            case 8:
                cost = PayloadCost<BKPServerHandshake>();
                payload = DeserializeBKPServerHandshake(*context);
                break;
            case 9:
                cost = PayloadCost<BKPSecurityToken>();
                payload = DeserializeBKPSecurityToken(*context);
                break;
            default:
                // The type byte is not followed by a length common to all payloads, so an unknown
                // one cannot be skipped to reach the next.
                throw MessagesException(kUnknownBKPTypeId);
        }
        // A reader may return null; nothing is then added or charged, and the loop goes on with
        // the next type byte.
        if (!payload) {
            continue;
        }
        // Asked after decoding, because the reader has to pass the body to reach the next type
        // byte. A payload that is not kept skips the charge below.
        if (!message.KeepsPayload(type_id)) {
            // Read and checked; only the count of it stays.
            continue;
        }
        // Charged before the payload is added, so one that exceeds the allowance never enters the
        // message.
        context->ChargeDecoded(cost);
        message.AddPayload(std::move(payload));
    }
    // Hands the running count to the message while the context still exists; the reset below
    // destroys it.
    message.SetAllowance(context->GetMessageLength(), context->GetDecodedAllowance(),
                         context->GetDecodedBytes());
    // Payloads that keep a position keep their blocks; the rest of the chain goes back now.
    context.reset();
    // Reached only when the loop ended without an exception.
    OnDeserializePayloadComplete(message);
}

// Takes ownership. Lookups follow the order of registration, so where ranges overlap the earlier
// entry hides the later one.
void MsgDeserializer::RegisterRequestDeserialize(std::unique_ptr<IRequestDeserializer> deserializer) {
    request_deserializers_.push_back(std::move(deserializer));
}

void MsgDeserializer::RegisterResponseDeserializer(std::unique_ptr<IResponseDeserializer> deserializer) {
    response_deserializers_.push_back(std::move(deserializer));
}

// The returned object stays owned by this deserializer; callers must allow for null.
const IRequestDeserializer* MsgDeserializer::GetRequestDeserializer(std::uint32_t type_id) const {
    return FindInRange(request_deserializers_, type_id);
}

const IResponseDeserializer* MsgDeserializer::GetResponseDeserializer(std::uint32_t type_id) const {
    return FindInRange(response_deserializers_, type_id);
}

// A null logger is permitted and turns the entry logging off.
void MsgDeserializer::LogEntry(const char* cls, const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry("Tavrin::Protocol", cls, method);
    }
}

}  // namespace Tavrin::Protocol
