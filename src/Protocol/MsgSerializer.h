#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Protocol/BufferDescriptor.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

class BKPAction;
class BKPCancel;
class BKPClientHandshake;
class BKPDone;
class BKPGetStatus;
class BKPMessage;
class BKPProtoError;
class BKPSecurityToken;
class BKPServerHandshake;
class BKPStatus;
class IRequest;
class IResponse;
class MessageHeader;
class PrimitiveCodec;
class RequestSerializer;
class ResponseSerializer;
class SerializationContext;

/// Turns a message into a chain of blocks. A serializer keeps no per-message state, so one instance
/// per protocol version serves every thread at once; its record writers are registered before that.
class MsgSerializer {
public:
    /// logger may be null; when set it outlives the serializer.
    explicit MsgSerializer(Support::ILogger* logger);
    virtual ~MsgSerializer();
    MsgSerializer(const MsgSerializer&) = delete;
    MsgSerializer& operator=(const MsgSerializer&) = delete;

    /// Writes the header and every payload into the chain from first on (taking further blocks from the
    /// blocks' allocator), back-fills the payload length, stores it in the message's header and returns
    /// the total bytes. Throws "OutOfMemToSerialize" when the chain cannot take the message.
    std::uint64_t SerializeMessage(BKPMessage& message, const BufferDescriptorPtr& first,
                                   const PrimitiveCodec& codec) const;

    /// Record writers are offered each record in registration order until one writes it.
    void RegisterRequestSerializer(std::unique_ptr<RequestSerializer> serializer);
    void RegisterResponseSerializer(std::unique_ptr<ResponseSerializer> serializer);

    /// The record's u32 type id and then its body; returns the bytes written. Throws MessagesException
    /// "NoRequestSerializer" ("NoResponseSerializer") when no registered writer takes the record.
    std::uint64_t SerializeIRequest(const IRequest& request, SerializationContext& context) const;
    std::uint64_t SerializeIResponse(const IResponse* response, SerializationContext& context) const;
    /// The size SerializeIRequest (SerializeIResponse) would write; the same errors.
    std::uint64_t GetIRequestLength(const IRequest& request, SerializationContext& context) const;
    std::uint64_t GetIResponseLength(const IResponse* response, SerializationContext& context) const;

    virtual std::uint32_t GetHeaderLength(const SerializationContext& context) const = 0;
    virtual std::unique_ptr<SerializationContext> InitializeContext(const BufferDescriptorPtr& first,
                                                                    const PrimitiveCodec& codec) const = 0;
    virtual void SerializeMessageHeader(const MessageHeader& header, SerializationContext& context) const = 0;

    // The payload writers, type byte first; each returns the bytes written. The payloads call the one of
    // their own class.
    virtual std::uint64_t SerializeBKPAction(const BKPAction& payload,
                                             SerializationContext& context) const = 0;
    virtual std::uint64_t SerializeBKPCancel(const BKPCancel& payload,
                                             SerializationContext& context) const = 0;
    virtual std::uint64_t SerializeBKPGetStatus(const BKPGetStatus& payload,
                                                SerializationContext& context) const = 0;
    virtual std::uint64_t SerializeBKPProtoError(const BKPProtoError& payload,
                                                 SerializationContext& context) const = 0;
    virtual std::uint64_t SerializeBKPStatus(const BKPStatus& payload,
                                             SerializationContext& context) const = 0;
    virtual std::uint64_t SerializeBKPDone(const BKPDone& payload, SerializationContext& context) const = 0;
    virtual std::uint64_t SerializeBKPClientHandshake(const BKPClientHandshake& payload,
                                                      SerializationContext& context) const = 0;
    virtual std::uint64_t SerializeBKPServerHandshake(const BKPServerHandshake& payload,
                                                      SerializationContext& context) const = 0;
    virtual std::uint64_t SerializeBKPSecurityToken(const BKPSecurityToken& payload,
                                                    SerializationContext& context) const = 0;

    // The size each payload writer would write.
    virtual std::uint64_t GetLength(const BKPSecurityToken& payload, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const BKPServerHandshake& payload,
                                    SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const BKPClientHandshake& payload,
                                    SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const BKPDone& payload, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const BKPProtoError& payload, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const BKPStatus& payload, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const BKPAction& payload, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const BKPCancel& payload, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const BKPGetStatus& payload, SerializationContext& context) const = 0;

    virtual std::uint64_t SerializeIRequestTypeId(std::uint32_t type_id,
                                                  SerializationContext& context) const = 0;
    virtual std::uint64_t GetIRequestTypeIdLength() const = 0;
    virtual std::uint64_t SerializeIResponseTypeId(std::uint32_t type_id,
                                                   SerializationContext& context) const = 0;
    virtual std::uint64_t GetIResponseTypeIdLength() const = 0;

    /// No compression: records the total length.
    virtual void Compress(BKPMessage& message, SerializationContext& context) const = 0;
    /// Back-fills the payload length and returns it.
    virtual std::uint64_t SerializePayloadLength(BKPMessage& message,
                                                 SerializationContext& context) const = 0;
    /// The total length.
    virtual std::uint64_t OnSerializeMessageComplete(BKPMessage& message,
                                                     SerializationContext& context) const = 0;

protected:
    void LogEntry(const char* cls, const char* method) const;

private:
    Support::ILogger* logger_;
    std::vector<std::unique_ptr<RequestSerializer>> request_serializers_;
    std::vector<std::unique_ptr<ResponseSerializer>> response_serializers_;
};

}  // namespace Tavrin::Protocol
