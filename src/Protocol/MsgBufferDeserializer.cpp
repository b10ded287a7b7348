#include "Protocol/MsgBufferDeserializer.h"

#include <string>

#include "Protocol/BKPMessage.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/ProtocolExceptions.h"

namespace Tavrin::Protocol {

using Support::tavrin_wstring;

std::uint32_t MsgBufferDeserializer::GetHeaderLength() const { return MessageHeader::kWireLength; }

std::unique_ptr<DeserializationContext> MsgBufferDeserializer::InitializeContext(
    const BufferDescriptorPtr& first, PrimitiveCodec& codec) const {
    LogEntry("MsgBufferDeserializer", "InitializeContext");
    return std::make_unique<DeserializationContext>(first, *this, codec);
}

MessageHeader MsgBufferDeserializer::DeserializeMessageHeader(DeserializationContext& context) const {
    LogEntry("MsgBufferDeserializer", "DeserializeMessageHeader");
    BufferDescriptorReader& reader = context.GetReader();
    const PrimitiveCodec& codec = context.GetCodec();
    MessageHeader header;
    MessageHeader::VersionBytes version{};
    for (std::uint8_t& byte : version) {
        codec.ReadUInt8(reader, byte);
    }
    header.SetVersionBytes(version[0], version[1], version[2]);
    std::uint32_t message_id = 0;
    codec.ReadUInt32(reader, message_id);
    header.SetMessageId(message_id);
    std::uint8_t byte = 0;
    codec.ReadUInt8(reader, byte);
    if (byte < 1 || byte > 4) {
        throw MessagesException(kEnumOutOfRange);
    }
    header.SetKind(byte);
    codec.ReadUInt8(reader, byte);
    header.SetFlag(byte != 0);
    codec.ReadUInt8(reader, byte);
    header.SetTag(byte);
    codec.ReadUInt8(reader, byte);
    if (byte < 1 || byte > 7) {
        throw MessagesException(kEnumOutOfRange);
    }
    header.SetCompression(byte);
    codec.ReadUInt8(reader, byte);
    header.SetExtraHeader(byte);
    std::uint64_t payload_length = 0;
    codec.ReadUInt64(reader, payload_length);
    // Before the select thread reads a byte of the payload, and before any offset is computed from it.
    if (payload_length > MessageHeader::kMaxPayloadLength) {
        throw MessagesException(kMessageTooLarge,
                                {tavrin_wstring(std::to_string(payload_length)),
                                 tavrin_wstring(std::to_string(MessageHeader::kMaxPayloadLength))});
    }
    header.SetPayloadLength(payload_length);

    const MessagesVersionRegistry* registry = MessagesVersionRegistry::GetInstance();
    if (registry == nullptr) {
        throw MessagesException(kUnsupportedVersion, MessagesVersionRegistry::VersionParameters(version));
    }
    context.SetDeserializer(
        registry->GetVersionContext(version[0], version[1], version[2]).GetDeserializer());
    // No payload may read beyond its own message, whatever follows in the buffers.
    reader.SetLimit(static_cast<std::uint32_t>(reader.GetStreamPosition() + payload_length));
    return header;
}

bool MsgBufferDeserializer::DeserializeExtraMessageHeader(DeserializationContext& /*context*/,
                                                          MessageHeader& header) const {
    LogEntry("MsgBufferDeserializer", "DeserializeExtraMessageHeader");
    if (header.GetExtraHeader() != 0) {
        throw MessagesException(kMessageHeaderVersionNotSupported);
    }
    return false;
}

void MsgBufferDeserializer::Decompress(BKPMessage& /*message*/) const {
    LogEntry("MsgBufferDeserializer", "Decompress");
}

bool MsgBufferDeserializer::CheckDeserializingCompleted(const BKPMessage& message,
                                                        DeserializationContext& context) const {
    // In 64 bits: the end of the message is the header plus a payload length of up to 64 bits.
    const std::uint64_t end = std::uint64_t{GetHeaderLength()} + message.GetHeader().GetPayloadLength();
    return context.GetReader().GetStreamPosition() >= end;
}

std::uint8_t MsgBufferDeserializer::DeserializeBKPPayloadTypeId(DeserializationContext& context) const {
    std::uint8_t type_id = 0;
    context.GetCodec().ReadUInt8(context.GetReader(), type_id);
    return type_id;
}

void MsgBufferDeserializer::OnDeserializePayloadComplete(BKPMessage& /*message*/) const {
    LogEntry("MsgBufferDeserializer", "OnDeserializePayloadComplete");
}

}  // namespace Tavrin::Protocol
