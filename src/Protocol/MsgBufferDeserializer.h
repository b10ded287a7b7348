#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/MsgDeserializer.h"
#include "Support/EncodingRegistry.h"

namespace Tavrin::Protocol {

/// The deserializer over block chains: the header and the payload loop. The protocol versions differ in
/// how they read an encoding value; the payload readers come with the payload classes.
class MsgBufferDeserializer : public MsgDeserializer {
public:
    using MsgDeserializer::MsgDeserializer;

    // MsgDeserializer
    std::uint32_t GetHeaderLength() const override;
    std::unique_ptr<DeserializationContext> InitializeContext(const BufferDescriptorPtr& first,
                                                              PrimitiveCodec& codec) const override;
    /// Refuses a kind outside 1 to 4 or a compression outside 1 to 7 ("EnumOutOfRange"), a payload
    /// length above MessageHeader::kMaxPayloadLength ("MessageTooLarge") and a version triple that is
    /// not registered ("UnsupportedVersion"). The extra-header byte is kept as it came.
    MessageHeader DeserializeMessageHeader(DeserializationContext& context) const override;
    /// Refuses a non-zero extra-header byte with "Message Header Version Not Supported".
    bool DeserializeExtraMessageHeader(DeserializationContext& context, MessageHeader& header) const override;
    void Decompress(BKPMessage& message) const override;
    bool CheckDeserializingCompleted(const BKPMessage& message,
                                     DeserializationContext& context) const override;
    std::uint8_t DeserializeBKPPayloadTypeId(DeserializationContext& context) const override;
    void OnDeserializePayloadComplete(BKPMessage& message) const override;

    /// Reads one encoding id in the version's form; throws "EncodingNotRecog" outside 0 to 93.
    virtual Support::EncodingId DeserializeEncodingValue(DeserializationContext& context) const = 0;
};

}  // namespace Tavrin::Protocol
