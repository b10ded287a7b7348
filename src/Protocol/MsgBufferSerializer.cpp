#include "Protocol/MsgBufferSerializer.h"

#include "Protocol/BKPMessage.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/SerializationContext.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol {

std::uint32_t MsgBufferSerializer::GetHeaderLength(const SerializationContext& /*context*/) const {
    return MessageHeader::kWireLength;
}

std::unique_ptr<SerializationContext> MsgBufferSerializer::InitializeContext(
    const BufferDescriptorPtr& first, const PrimitiveCodec& codec) const {
    LogEntry("MsgBufferSerializer", "InitializeContext");
    return std::make_unique<SerializationContext>(first, codec);
}

void MsgBufferSerializer::SerializeMessageHeader(const MessageHeader& header,
                                                 SerializationContext& context) const {
    LogEntry("MsgBufferSerializer", "SerializeMessageHeader");
    BufferDescriptorWriter& writer = context.GetWriter();
    const PrimitiveCodec& codec = context.GetCodec();
    for (const std::uint8_t byte : header.GetVersionBytes()) {
        codec.WriteUInt8(writer, byte);
    }
    codec.WriteUInt32(writer, header.GetMessageId());
    // Kind, tag and compression travel as their low bytes.
    codec.WriteUInt8(writer, static_cast<std::uint8_t>(header.GetKind()));
    codec.WriteBool(writer, header.GetFlag());
    codec.WriteUInt8(writer, static_cast<std::uint8_t>(header.GetTag()));
    codec.WriteUInt8(writer, static_cast<std::uint8_t>(header.GetCompression()));
    codec.WriteUInt8(writer, header.GetExtraHeader());
    // The payload length is not known before the payloads are written: reserve it, fill it in last.
    context.SetPayloadLengthPosition(writer.GetPosition());
    if (writer.Skip(8) < 8) {
        throw Support::SupportException(Support::SupportError(Support::SupportErrorId::OutOfMemToSerialize));
    }
    context.SetHeaderLength(writer.GetStreamPosition());
}

void MsgBufferSerializer::Compress(BKPMessage& /*message*/, SerializationContext& context) const {
    LogEntry("MsgBufferSerializer", "Compress");
    context.SetTotalLength(context.GetWriter().GetStreamPosition());
}

std::uint64_t MsgBufferSerializer::SerializePayloadLength(BKPMessage& message,
                                                          SerializationContext& context) const {
    LogEntry("MsgBufferSerializer", "SerializePayloadLength");
    const std::uint32_t total =
        context.GetTotalLength() != 0 ? context.GetTotalLength() : context.GetWriter().GetStreamPosition();
    const std::uint64_t payload_length =
        total > context.GetHeaderLength() ? total - context.GetHeaderLength() : 0;
    BufferDescriptorWriter length_writer(context.GetPayloadLengthPosition());
    context.GetCodec().WriteUInt64(length_writer, payload_length);
    message.GetHeader().SetPayloadLength(payload_length);
    return payload_length;
}

std::uint64_t MsgBufferSerializer::OnSerializeMessageComplete(BKPMessage& /*message*/,
                                                              SerializationContext& context) const {
    LogEntry("MsgBufferSerializer", "OnSerializeMessageComplete");
    return context.GetTotalLength() != 0 ? context.GetTotalLength() : context.GetWriter().GetStreamPosition();
}

}  // namespace Tavrin::Protocol
