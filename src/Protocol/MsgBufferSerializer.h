#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/MsgSerializer.h"
#include "Support/EncodingRegistry.h"

namespace Tavrin::Protocol {

/// The serializer over block chains. The protocol versions differ in how they write an encoding value
/// and, from version 4 on, in the server handshake and the security token.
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

    /// A reserved u64 byte count, the requests, then the count back-filled.
    std::uint64_t SerializeBKPAction(const BKPAction& payload, SerializationContext& context) const override;
    std::uint64_t SerializeBKPCancel(const BKPCancel& payload, SerializationContext& context) const override;
    std::uint64_t SerializeBKPGetStatus(const BKPGetStatus& payload,
                                        SerializationContext& context) const override;
    std::uint64_t SerializeBKPProtoError(const BKPProtoError& payload,
                                         SerializationContext& context) const override;
    std::uint64_t SerializeBKPStatus(const BKPStatus& payload, SerializationContext& context) const override;
    /// A reserved u64 byte count, the responses, then the count back-filled.
    std::uint64_t SerializeBKPDone(const BKPDone& payload, SerializationContext& context) const override;
    std::uint64_t SerializeBKPClientHandshake(const BKPClientHandshake& payload,
                                              SerializationContext& context) const override;
    /// Before version 4 without the driver value.
    std::uint64_t SerializeBKPServerHandshake(const BKPServerHandshake& payload,
                                              SerializationContext& context) const override;
    /// Before version 4 nothing at all, not even the type byte.
    std::uint64_t SerializeBKPSecurityToken(const BKPSecurityToken& payload,
                                            SerializationContext& context) const override;

    std::uint64_t GetLength(const BKPSecurityToken& payload, SerializationContext& context) const override;
    std::uint64_t GetLength(const BKPServerHandshake& payload, SerializationContext& context) const override;
    std::uint64_t GetLength(const BKPClientHandshake& payload, SerializationContext& context) const override;
    std::uint64_t GetLength(const BKPDone& payload, SerializationContext& context) const override;
    std::uint64_t GetLength(const BKPProtoError& payload, SerializationContext& context) const override;
    std::uint64_t GetLength(const BKPStatus& payload, SerializationContext& context) const override;
    std::uint64_t GetLength(const BKPAction& payload, SerializationContext& context) const override;
    std::uint64_t GetLength(const BKPCancel& payload, SerializationContext& context) const override;
    std::uint64_t GetLength(const BKPGetStatus& payload, SerializationContext& context) const override;

    std::uint64_t SerializeIRequestTypeId(std::uint32_t type_id,
                                          SerializationContext& context) const override;
    std::uint64_t GetIRequestTypeIdLength() const override;
    std::uint64_t SerializeIResponseTypeId(std::uint32_t type_id,
                                           SerializationContext& context) const override;
    std::uint64_t GetIResponseTypeIdLength() const override;

    /// Writes one encoding id in the version's form; returns the bytes written.
    virtual std::uint64_t SerializeEncodingValue(SerializationContext& context,
                                                 Support::EncodingId value) const = 0;
    virtual std::uint64_t GetEncodingValueLength(const SerializationContext& context) const = 0;
};

}  // namespace Tavrin::Protocol
