#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Protocol/BufferDescriptor.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

class AbstractBKPPayload;
class BKPMessage;
class DeserializationContext;
class IRequestDeserializer;
class IResponseDeserializer;
class MessageHeader;
class PrimitiveCodec;

/// Turns a received chain back into a message: the header first (on the select thread, as soon as the
/// header is complete), the payloads in a step of their own (BKPMessage::DecodePayloads, on the worker). A
/// deserializer keeps no per-message state, so one instance per protocol version serves every thread at once.
class MsgDeserializer {
public:
    /// logger may be null; when set it outlives the deserializer.
    explicit MsgDeserializer(Support::ILogger* logger);
    virtual ~MsgDeserializer();
    MsgDeserializer(const MsgDeserializer&) = delete;
    MsgDeserializer& operator=(const MsgDeserializer&) = delete;

    /// Reads the header at the start of the chain and returns the message with its version context
    /// attached, its payloads decoded at once or left pending (the message then holds the chain). Throws
    /// MessagesException for a header it refuses, SupportException "UnexpectedBufferEnd" for a short one.
    /// codec reads the strings and outlives the message.
    std::unique_ptr<BKPMessage> DeserializeMessage(const BufferDescriptorPtr& first, PrimitiveCodec& codec,
                                                   bool decode_payloads) const;
    /// Decodes the pending payloads into the message and releases the pending context, also on failure.
    void DeserializePayload(BKPMessage& message) const;

    /// Record readers; the first registered one whose type-id range holds a record's id reads it.
    void RegisterRequestDeserialize(std::unique_ptr<IRequestDeserializer> deserializer);
    void RegisterResponseDeserializer(std::unique_ptr<IResponseDeserializer> deserializer);
    /// The reader for the type id, or null.
    const IRequestDeserializer* GetRequestDeserializer(std::uint32_t type_id) const;
    const IResponseDeserializer* GetResponseDeserializer(std::uint32_t type_id) const;

    virtual std::uint32_t GetHeaderLength() const = 0;
    virtual std::unique_ptr<DeserializationContext> InitializeContext(const BufferDescriptorPtr& first,
                                                                      PrimitiveCodec& codec) const = 0;
    /// Reads and checks the header, makes its version's deserializer the context's, and limits the
    /// context's reader to the message.
    virtual MessageHeader DeserializeMessageHeader(DeserializationContext& context) const = 0;
    virtual bool DeserializeExtraMessageHeader(DeserializationContext& context,
                                               MessageHeader& header) const = 0;
    virtual void Decompress(BKPMessage& message) const = 0;
    /// True once the reader stands at the end of the message.
    virtual bool CheckDeserializingCompleted(const BKPMessage& message,
                                             DeserializationContext& context) const = 0;
    virtual std::uint8_t DeserializeBKPPayloadTypeId(DeserializationContext& context) const = 0;
    virtual void OnDeserializePayloadComplete(BKPMessage& message) const = 0;

    // The payload readers, each called after the payload's type byte. A reader may give no payload.
    virtual std::unique_ptr<AbstractBKPPayload> DeserializeBKPAction(
        DeserializationContext& context) const = 0;
    virtual std::unique_ptr<AbstractBKPPayload> DeserializeBKPCancel(
        DeserializationContext& context) const = 0;
    virtual std::unique_ptr<AbstractBKPPayload> DeserializeBKPDone(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<AbstractBKPPayload> DeserializeBKPGetStatus(
        DeserializationContext& context) const = 0;
    virtual std::unique_ptr<AbstractBKPPayload> DeserializeBKPProtoError(
        DeserializationContext& context) const = 0;
    virtual std::unique_ptr<AbstractBKPPayload> DeserializeBKPStatus(
        DeserializationContext& context) const = 0;
    virtual std::unique_ptr<AbstractBKPPayload> DeserializeBKPClientHandshake(
        DeserializationContext& context) const = 0;
    virtual std::unique_ptr<AbstractBKPPayload> DeserializeBKPServerHandshake(
        DeserializationContext& context) const = 0;
    virtual std::unique_ptr<AbstractBKPPayload> DeserializeBKPSecurityToken(
        DeserializationContext& context) const = 0;

protected:
    void LogEntry(const char* cls, const char* method) const;
    Support::ILogger* GetLogger() const { return logger_; }

private:
    Support::ILogger* logger_;
    std::vector<std::unique_ptr<IRequestDeserializer>> request_deserializers_;
    std::vector<std::unique_ptr<IResponseDeserializer>> response_deserializers_;
};

}  // namespace Tavrin::Protocol
