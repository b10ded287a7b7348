#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/MsgDeserializer.h"
#include "Support/EncodingRegistry.h"

namespace Tavrin::Protocol {

class BKPServerHandshake;

/// The deserializer over block chains: the header, the payload loop and the payload readers. The
/// protocol versions differ in how they read an encoding value and, from version 4 on, in the server
/// handshake and the security token.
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

    /// Reads the u64 byte count and then requests up to exactly that end, each read by the registered
    /// reader of its type id. No request may read past the end, and the last must end there: a record
    /// that is short or overlong fails ("UnexpectedBufferEnd") instead of taking bytes of the next
    /// payload. An id no reader covers throws "NoRequestDeserializer", a reader that gives nothing
    /// "RequestNotDeserialized".
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPAction(DeserializationContext& context) const override;
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPCancel(DeserializationContext& context) const override;
    /// The responses of a done payload, under the same rules as the requests of an action.
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPDone(DeserializationContext& context) const override;
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPGetStatus(
        DeserializationContext& context) const override;
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPProtoError(
        DeserializationContext& context) const override;
    /// Refuses a status outside 1 to 3 with "EnumOutOfRange".
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPStatus(DeserializationContext& context) const override;
    /// Makes the client's encoding the string encoding of the context's codec at once, for the rest of
    /// the message and every later message read with that codec.
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPClientHandshake(
        DeserializationContext& context) const override;
    /// Before version 4 without the driver value (read as 0). Makes the peer's string encoding the
    /// codec's.
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPServerHandshake(
        DeserializationContext& context) const override;
    /// Before version 4 the token has no body and gives no payload.
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPSecurityToken(
        DeserializationContext& context) const override;

    /// Reads one encoding id in the version's form; throws "EncodingNotRecog" outside 0 to 93.
    virtual Support::EncodingId DeserializeEncodingValue(DeserializationContext& context) const = 0;

protected:
    /// Reads and checks the header fields without choosing a deserializer.
    MessageHeader ReadHeaderFields(DeserializationContext& context) const;
    /// Limits the context's reader to the message, so that no payload reads beyond it.
    static void LimitToMessage(DeserializationContext& context, const MessageHeader& header);
    /// The server handshake's fields up to the chunk size.
    std::unique_ptr<BKPServerHandshake> ReadServerHandshake(DeserializationContext& context,
                                                            bool with_driver_value) const;
};

}  // namespace Tavrin::Protocol
