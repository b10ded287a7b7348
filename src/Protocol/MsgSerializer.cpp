#include "Protocol/MsgSerializer.h"

#include "Protocol/BKPMessage.h"
#include "Protocol/SerializationContext.h"
#include "Support/ILogger.h"

namespace Tavrin::Protocol {

std::uint64_t MsgSerializer::SerializeMessage(BKPMessage& message, const BufferDescriptorPtr& first,
                                              const PrimitiveCodec& codec) const {
    LogEntry("MsgSerializer", "SerializeMessage");
    const std::unique_ptr<SerializationContext> context = InitializeContext(first, codec);
    SerializeMessageHeader(message.GetHeader(), *context);
    for (const auto& payload : message.GetPayloads()) {
        payload->Serialize(*this, *context);
    }
    Compress(message, *context);
    SerializePayloadLength(message, *context);
    return OnSerializeMessageComplete(message, *context);
}

void MsgSerializer::LogEntry(const char* cls, const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry("Tavrin::Protocol", cls, method);
    }
}

}  // namespace Tavrin::Protocol
