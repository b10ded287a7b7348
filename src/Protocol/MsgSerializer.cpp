/*
 * Writes one message in a fixed sequence of steps and leaves the byte layout to the virtual
 * methods of a derived class. SerializeMessage makes a fresh context per call and hands it to the
 * steps, so progress through the chain lives there and not in the serializer. Payloads call back
 * into the serializer for their own form, and records go to the registered serializers, which are
 * tried in turn until one accepts. The length methods search the same lists in the same order, so
 * a size comes from the serializer that would do the writing.
 */
#include "Protocol/MsgSerializer.h"

#include <utility>

#include "Protocol/BKPMessage.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/IRequest.h"
#include "Protocol/IResponse.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/RequestSerializer.h"
#include "Protocol/ResponseSerializer.h"
#include "Protocol/SerializationContext.h"
#include "Support/ILogger.h"

namespace Tavrin::Protocol {

MsgSerializer::MsgSerializer(Support::ILogger* logger) : logger_(logger) {}

MsgSerializer::~MsgSerializer() = default;

std::uint64_t MsgSerializer::SerializeMessage(BKPMessage& message, const BufferDescriptorPtr& first,
                                              const PrimitiveCodec& codec) const {
    LogEntry("MsgSerializer", "SerializeMessage");
    const std::unique_ptr<SerializationContext> context = InitializeContext(first, codec);
    SerializeMessageHeader(message.GetHeader(), *context);
    // The byte counts returned by the payloads are dropped, because the total comes from the
    // closing step.
    for (const auto& payload : message.GetPayloads()) {
        payload->Serialize(*this, *context);
    }
    // The payload length is known only after the last payload, so the header goes out first and
    // these steps must follow the loop in this order.
    Compress(message, *context);
    SerializePayloadLength(message, *context);
    return OnSerializeMessageComplete(message, *context);
}

void MsgSerializer::RegisterRequestSerializer(std::unique_ptr<RequestSerializer> serializer) {
    request_serializers_.push_back(std::move(serializer));
}

void MsgSerializer::RegisterResponseSerializer(std::unique_ptr<ResponseSerializer> serializer) {
    response_serializers_.push_back(std::move(serializer));
}

std::uint64_t MsgSerializer::SerializeIRequest(const IRequest& request, SerializationContext& context) const {
    LogEntry("MsgSerializer", "SerializeIRequest");
    // Taken before the type id so that the difference includes it: a 4-byte id and a 10-byte body
    // return 14.
    const std::uint32_t start = context.GetWriter().GetStreamPosition();
    SerializeIRequestTypeId(request.GetTypeId(), context);
    for (const auto& serializer : request_serializers_) {
        // Nothing rewinds the stream between attempts, so a serializer that declines a record must
        // not have written any of it.
        if (request.Serialize(*serializer, context)) {
            return context.GetWriter().GetStreamPosition() - start;
        }
    }
    throw MessagesException(kNoRequestSerializer);
}

std::uint64_t MsgSerializer::SerializeIResponse(const IResponse* response,
                                                SerializationContext& context) const {
    LogEntry("MsgSerializer", "SerializeIResponse");
    // Checked before the type id is read through the pointer; null ends in the same error as a
    // response that no serializer takes.
    if (response == nullptr) {
        throw MessagesException(kNoResponseSerializer);
    }
    const std::uint32_t start = context.GetWriter().GetStreamPosition();
    SerializeIResponseTypeId(response->GetTypeId(), context);
    for (const auto& serializer : response_serializers_) {
        if (response->Serialize(*serializer, context)) {
            return context.GetWriter().GetStreamPosition() - start;
        }
    }
    throw MessagesException(kNoResponseSerializer);
}

std::uint64_t MsgSerializer::GetIRequestLength(const IRequest& request, SerializationContext& context) const {
    for (const auto& serializer : request_serializers_) {
        bool handled = false;
        const std::uint64_t length = request.GetLength(*serializer, context, handled);
        // The flag, not the length, tells whether the serializer knows the record, so a body of
        // length 0 is still a valid answer.
        if (handled) {
            return GetIRequestTypeIdLength() + length;
        }
    }
    throw MessagesException(kNoRequestSerializer);
}

std::uint64_t MsgSerializer::GetIResponseLength(const IResponse* response,
                                                SerializationContext& context) const {
    // A null response skips the search and reaches the throw below.
    if (response != nullptr) {
        for (const auto& serializer : response_serializers_) {
            bool handled = false;
            const std::uint64_t length = response->GetLength(*serializer, context, handled);
            if (handled) {
                return GetIResponseTypeIdLength() + length;
            }
        }
    }
    throw MessagesException(kNoResponseSerializer);
}

void MsgSerializer::LogEntry(const char* cls, const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry("Tavrin::Protocol", cls, method);
    }
}

}  // namespace Tavrin::Protocol
