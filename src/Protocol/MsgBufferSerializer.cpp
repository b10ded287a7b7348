/*
 * Writes messages and their payloads into a chain of blocks through the writer held by the
 * serialization context. The header goes first and leaves an eight-byte gap for the payload
 * length; the payload methods append a type byte and a body; at the end the total is recorded and
 * the gap filled. The context carries the gap's position, the header length and the total from
 * step to step, so their order matters. The GetLength overloads predict the byte counts that the
 * matching Serialize methods return, and both must change together. The width of an encoding value
 * is left to the subclasses.
 */
#include "Protocol/MsgBufferSerializer.h"

#include "Protocol/BKPAction.h"
#include "Protocol/BKPCancel.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPGetStatus.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/BKPStatus.h"
#include "Protocol/IResponse.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RequestDispatchable.h"
#include "Protocol/SerializationContext.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol {

namespace {

constexpr const char* kClass = "MsgBufferSerializer";

// Called when fewer than eight bytes could be reserved for a record count.
[[noreturn]] void ThrowRecordsCannotSerialize() {
    throw Support::SupportException(Support::SupportError(Support::SupportErrorId::OutOfMemToSerialize));
}

// The type byte, a u64 byte count reserved, the records written by write_record, and the count
// back-filled: the records are never measured beforehand.
template <typename Records, typename WriteRecord>
std::uint64_t WriteRecordPayload(std::uint8_t type, const Records& records, SerializationContext& context,
                                 WriteRecord write_record) {
    BufferDescriptorWriter& writer = context.GetWriter();
    const PrimitiveCodec& codec = context.GetCodec();
    codec.WriteUInt8(writer, type);
    // A second writer is pinned to the start of the gap before Skip moves the main one. Taken
    // after the Skip, the position would lie behind the gap and the count would overwrite the
    // first record.
    BufferDescriptorWriter count_writer(writer.GetPosition());
    // Skip reports how many bytes it passed over; fewer than eight means the count field does not
    // fit.
    if (writer.Skip(8) < 8) {
        ThrowRecordsCannotSerialize();
    }
    // Counts the records only, relying on write_record to return exactly what it wrote. Two
    // records of 12 and 20 bytes give a count of 32 and a return value of 41, which adds the type
    // byte and the count field. An empty list writes a count of 0 and returns 9.
    std::uint64_t length = 0;
    for (const auto& record : records) {
        length += write_record(record.get());
    }
    codec.WriteUInt64(count_writer, length);
    return 1 + 8 + length;
}

}  // namespace

// A fixed wire size that needs no context. SerializeMessageHeader stores a length measured from
// the writer instead.
std::uint32_t MsgBufferSerializer::GetHeaderLength(const SerializationContext& /*context*/) const {
    return MessageHeader::kWireLength;
}

// Each call creates a new context, so positions and lengths stored for one message do not carry
// over to the next.
std::unique_ptr<SerializationContext> MsgBufferSerializer::InitializeContext(
    const BufferDescriptorPtr& first, const PrimitiveCodec& codec) const {
    LogEntry(kClass, "InitializeContext");
    return std::make_unique<SerializationContext>(first, codec);
}

// Writes the fields in wire order and must run before any payload is written:
// SerializePayloadLength depends on the gap position and the header length stored here.
void MsgBufferSerializer::SerializeMessageHeader(const MessageHeader& header,
                                                 SerializationContext& context) const {
    LogEntry(kClass, "SerializeMessageHeader");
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
    // Without the full eight bytes SerializePayloadLength would have no complete field to fill, so
    // the message is given up here.
    if (writer.Skip(8) < 8) {
        throw Support::SupportException(Support::SupportError(Support::SupportErrorId::OutOfMemToSerialize));
    }
    // Measured after the skip, so the eight reserved bytes belong to the header and are not
    // counted as payload. The stream position equals the header length only if the header is the
    // first thing written.
    context.SetHeaderLength(writer.GetStreamPosition());
}

// Changes no bytes: it stores the writer's current position as the total length. It belongs after
// the last payload, because the two methods below prefer a stored total to the live position and
// would not count bytes written later.
void MsgBufferSerializer::Compress(BKPMessage& /*message*/, SerializationContext& context) const {
    LogEntry(kClass, "Compress");
    context.SetTotalLength(context.GetWriter().GetStreamPosition());
}

// Fills the gap left by SerializeMessageHeader through a separate writer, so the main writer stays
// at the end of the message. The message's own header object gets the same value, which keeps it
// in step with the bytes.
std::uint64_t MsgBufferSerializer::SerializePayloadLength(BKPMessage& message,
                                                          SerializationContext& context) const {
    LogEntry(kClass, "SerializePayloadLength");
    // A total of 0 counts as not recorded, and the writer's position is used in its place.
    const std::uint32_t total =
        context.GetTotalLength() != 0 ? context.GetTotalLength() : context.GetWriter().GetStreamPosition();
    // The lengths are unsigned, so the comparison keeps a total below the header length from
    // wrapping to a huge number. A header of 24 bytes and a total of 100 give 76; a total of 24
    // gives 0.
    const std::uint64_t payload_length =
        total > context.GetHeaderLength() ? total - context.GetHeaderLength() : 0;
    BufferDescriptorWriter length_writer(context.GetPayloadLengthPosition());
    context.GetCodec().WriteUInt64(length_writer, payload_length);
    message.GetHeader().SetPayloadLength(payload_length);
    return payload_length;
}

// Returns the length of the whole message, header included, whereas SerializePayloadLength returns
// the part behind the header. The total is chosen in the same way in both.
std::uint64_t MsgBufferSerializer::OnSerializeMessageComplete(BKPMessage& /*message*/,
                                                              SerializationContext& context) const {
    LogEntry(kClass, "OnSerializeMessageComplete");
    return context.GetTotalLength() != 0 ? context.GetTotalLength() : context.GetWriter().GetStreamPosition();
}

std::uint64_t MsgBufferSerializer::SerializeBKPAction(const BKPAction& payload,
                                                      SerializationContext& context) const {
    LogEntry(kClass, "SerializeBKPAction");
    // The context is captured by reference, so each request is written right behind the previous
    // one. Requests are dereferenced here, so the list must not hold a null entry.
    return WriteRecordPayload(kPayloadAction, payload.GetRequests(), context,
                              [&](const IRequest* request) { return SerializeIRequest(*request, context); });
}

std::uint64_t MsgBufferSerializer::SerializeBKPDone(const BKPDone& payload,
                                                    SerializationContext& context) const {
    LogEntry(kClass, "SerializeBKPDone");
    // Responses are passed on as pointers and not dereferenced here, unlike the requests of an
    // action.
    return WriteRecordPayload(kPayloadDone, payload.GetResponses(), context, [&](const IResponse* response) {
        return SerializeIResponse(response, context);
    });
}

// A type byte and a u32, five bytes in all, as the matching GetLength states.
std::uint64_t MsgBufferSerializer::SerializeBKPCancel(const BKPCancel& payload,
                                                      SerializationContext& context) const {
    LogEntry(kClass, "SerializeBKPCancel");
    const PrimitiveCodec& codec = context.GetCodec();
    const std::uint64_t size = codec.WriteUInt8(context.GetWriter(), kPayloadCancel);
    return size + codec.WriteUInt32(context.GetWriter(), payload.GetValue());
}

std::uint64_t MsgBufferSerializer::SerializeBKPGetStatus(const BKPGetStatus& payload,
                                                         SerializationContext& context) const {
    LogEntry(kClass, "SerializeBKPGetStatus");
    const PrimitiveCodec& codec = context.GetCodec();
    const std::uint64_t size = codec.WriteUInt8(context.GetWriter(), kPayloadGetStatus);
    return size + codec.WriteUInt32(context.GetWriter(), payload.GetValue());
}

// Has the same layout as the cancel and get-status payloads, so only the type byte tells a reader
// which of the three it has.
std::uint64_t MsgBufferSerializer::SerializeBKPStatus(const BKPStatus& payload,
                                                      SerializationContext& context) const {
    LogEntry(kClass, "SerializeBKPStatus");
    const PrimitiveCodec& codec = context.GetCodec();
    const std::uint64_t size = codec.WriteUInt8(context.GetWriter(), kPayloadStatus);
    return size + codec.WriteUInt32(context.GetWriter(), payload.GetStatus());
}

// The string at the end is the one part whose size depends on the payload; the type byte and the
// code take five bytes.
std::uint64_t MsgBufferSerializer::SerializeBKPProtoError(const BKPProtoError& payload,
                                                          SerializationContext& context) const {
    LogEntry(kClass, "SerializeBKPProtoError");
    const PrimitiveCodec& codec = context.GetCodec();
    std::uint64_t size = codec.WriteUInt8(context.GetWriter(), kPayloadProtoError);
    size += codec.WriteUInt32(context.GetWriter(), payload.GetCode());
    return size + codec.WriteString(context.GetWriter(), payload.GetMessage());
}

// The encoding takes the subclass's form, so the payload is 2 bytes long in version 2 and 3 bytes
// from version 3 on.
std::uint64_t MsgBufferSerializer::SerializeBKPClientHandshake(const BKPClientHandshake& payload,
                                                               SerializationContext& context) const {
    LogEntry(kClass, "SerializeBKPClientHandshake");
    const std::uint64_t size = context.GetCodec().WriteUInt8(context.GetWriter(), kPayloadClientHandshake);
    return size + SerializeEncodingValue(context, payload.GetEncoding());
}

// The three encodings are written in the same form, so a swapped order would still parse and
// merely give the reader wrong values. MsgBufferSerializerV4 calls this method and appends its
// driver value, so a field added at the end here would shift that value too.
std::uint64_t MsgBufferSerializer::SerializeBKPServerHandshake(const BKPServerHandshake& payload,
                                                               SerializationContext& context) const {
    LogEntry(kClass, "SerializeBKPServerHandshake");
    const PrimitiveCodec& codec = context.GetCodec();
    std::uint64_t size = codec.WriteUInt8(context.GetWriter(), kPayloadServerHandshake);
    size += codec.WriteBool(context.GetWriter(), payload.GetFlag());
    size += SerializeEncodingValue(context, payload.GetStringEncoding());
    size += SerializeEncodingValue(context, payload.GetSqlCharEncoding());
    size += SerializeEncodingValue(context, payload.GetDataCharEncoding());
    return size + codec.WriteUInt32(context.GetWriter(), payload.GetChunkSize());
}

// The zero agrees with the GetLength overload below, so a token adds nothing to the message's size
// before version 4.
std::uint64_t MsgBufferSerializer::SerializeBKPSecurityToken(const BKPSecurityToken& /*payload*/,
                                                             SerializationContext& /*context*/) const {
    LogEntry(kClass, "SerializeBKPSecurityToken");
    return 0;
}

std::uint64_t MsgBufferSerializer::GetLength(const BKPSecurityToken& /*payload*/,
                                             SerializationContext& /*context*/) const {
    return 0;
}

std::uint64_t MsgBufferSerializer::GetLength(const BKPServerHandshake& /*payload*/,
                                             SerializationContext& context) const {
    // The flag is counted as one UInt8. One-byte encodings give 1 + 1 + 3 + 4 = 9 bytes, two-byte
    // encodings 1 + 1 + 6 + 4 = 12.
    return 1 + PrimitiveCodec::GetUInt8Length() + 3 * GetEncodingValueLength(context) +
           PrimitiveCodec::GetUInt32Length();
}

std::uint64_t MsgBufferSerializer::GetLength(const BKPClientHandshake& /*payload*/,
                                             SerializationContext& context) const {
    return 1 + GetEncodingValueLength(context);
}

// Follows the layout of WriteRecordPayload: nine bytes for the type and the count, then the
// predicted length of each response.
std::uint64_t MsgBufferSerializer::GetLength(const BKPDone& payload, SerializationContext& context) const {
    std::uint64_t size = 1 + PrimitiveCodec::GetUInt64Length();
    for (const auto& response : payload.GetResponses()) {
        size += GetIResponseLength(response.get(), context);
    }
    return size;
}

// The string's size is asked of the codec, so that the sum follows what WriteString produces.
std::uint64_t MsgBufferSerializer::GetLength(const BKPProtoError& payload,
                                             SerializationContext& context) const {
    return 1 + PrimitiveCodec::GetUInt32Length() + context.GetCodec().GetStringLength(payload.GetMessage());
}

std::uint64_t MsgBufferSerializer::GetLength(const BKPStatus& /*payload*/,
                                             SerializationContext& /*context*/) const {
    return 1 + PrimitiveCodec::GetUInt32Length();
}

// The same sum as for BKPDone, taken over the requests; an empty list gives 9.
std::uint64_t MsgBufferSerializer::GetLength(const BKPAction& payload, SerializationContext& context) const {
    std::uint64_t size = 1 + PrimitiveCodec::GetUInt64Length();
    for (const auto& request : payload.GetRequests()) {
        size += GetIRequestLength(*request, context);
    }
    return size;
}

// Depends on neither argument: 1 + 4 = 5 bytes.
std::uint64_t MsgBufferSerializer::GetLength(const BKPCancel& /*payload*/,
                                             SerializationContext& /*context*/) const {
    return 1 + PrimitiveCodec::GetUInt32Length();
}

std::uint64_t MsgBufferSerializer::GetLength(const BKPGetStatus& /*payload*/,
                                             SerializationContext& /*context*/) const {
    return 1 + PrimitiveCodec::GetUInt32Length();
}

// Request type ids take four bytes, while the type of a payload takes one. GetIRequestTypeIdLength
// has to report the same width.
std::uint64_t MsgBufferSerializer::SerializeIRequestTypeId(std::uint32_t type_id,
                                                           SerializationContext& context) const {
    return context.GetCodec().WriteUInt32(context.GetWriter(), type_id);
}

std::uint64_t MsgBufferSerializer::GetIRequestTypeIdLength() const {
    return PrimitiveCodec::GetUInt32Length();
}

// Uses the same width as a request type id; GetIResponseTypeIdLength is its counterpart and must
// change with it.
std::uint64_t MsgBufferSerializer::SerializeIResponseTypeId(std::uint32_t type_id,
                                                            SerializationContext& context) const {
    return context.GetCodec().WriteUInt32(context.GetWriter(), type_id);
}

std::uint64_t MsgBufferSerializer::GetIResponseTypeIdLength() const {
    return PrimitiveCodec::GetUInt32Length();
}

}  // namespace Tavrin::Protocol
