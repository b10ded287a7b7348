#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/BufferDescriptor.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

class BKPMessage;
class MessageHeader;
class PrimitiveCodec;
class SerializationContext;

/// Turns a message into a chain of blocks. A serializer keeps no per-message state, so one instance
/// per protocol version serves every thread at once.
class MsgSerializer {
public:
    /// logger may be null; when set it outlives the serializer.
    explicit MsgSerializer(Support::ILogger* logger) : logger_(logger) {}
    virtual ~MsgSerializer() = default;
    MsgSerializer(const MsgSerializer&) = delete;
    MsgSerializer& operator=(const MsgSerializer&) = delete;

    /// Writes the header and every payload into the chain from first on (taking further blocks from the
    /// blocks' allocator), back-fills the payload length, stores it in the message's header and returns
    /// the total bytes. Throws "OutOfMemToSerialize" when the chain cannot take the message.
    std::uint64_t SerializeMessage(BKPMessage& message, const BufferDescriptorPtr& first,
                                   const PrimitiveCodec& codec) const;

    virtual std::uint32_t GetHeaderLength(const SerializationContext& context) const = 0;
    virtual std::unique_ptr<SerializationContext> InitializeContext(const BufferDescriptorPtr& first,
                                                                    const PrimitiveCodec& codec) const = 0;
    virtual void SerializeMessageHeader(const MessageHeader& header, SerializationContext& context) const = 0;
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
};

}  // namespace Tavrin::Protocol
