#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/MsgSerializer.h"
#include "Support/EncodingRegistry.h"

namespace Tavrin::Protocol {

/// The serializer over block chains; the protocol versions differ in how they write an encoding value.
class MsgBufferSerializer : public MsgSerializer {
public:
    using MsgSerializer::MsgSerializer;

    // MsgSerializer
    std::uint32_t GetHeaderLength(const SerializationContext& context) const override;
    std::unique_ptr<SerializationContext> InitializeContext(const BufferDescriptorPtr& first,
                                                            const PrimitiveCodec& codec) const override;
    void SerializeMessageHeader(const MessageHeader& header, SerializationContext& context) const override;
    void Compress(BKPMessage& message, SerializationContext& context) const override;
    std::uint64_t SerializePayloadLength(BKPMessage& message, SerializationContext& context) const override;
    std::uint64_t OnSerializeMessageComplete(BKPMessage& message,
                                             SerializationContext& context) const override;

    /// Writes one encoding id in the version's form; returns the bytes written.
    virtual std::uint64_t SerializeEncodingValue(SerializationContext& context,
                                                 Support::EncodingId value) const = 0;
    virtual std::uint64_t GetEncodingValueLength(const SerializationContext& context) const = 0;
};

}  // namespace Tavrin::Protocol
