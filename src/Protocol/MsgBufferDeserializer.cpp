/*
 * Turns the bytes of a received message into a header and payload objects, reading through the
 * reader and codec held by a DeserializationContext. The header comes first: reading it checks the
 * ranges, picks the version context and limits the reader to the end of the message, which the
 * payload readers rely on. Action and done payloads are lists of records read under a second,
 * tighter limit, while the others are a few fields in wire order or, for the security token,
 * nothing. Handshakes also switch the codec's string encoding and so affect how later strings are
 * read.
 */
#include "Protocol/MsgBufferDeserializer.h"

#include <string>
#include <utility>

#include "Protocol/BKPAction.h"
#include "Protocol/BKPCancel.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPGetStatus.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/BKPStatus.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/IRequestDeserializer.h"
#include "Protocol/IResponse.h"
#include "Protocol/IResponseDeserializer.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/RequestDispatchable.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol {

using Support::tavrin_wstring;

namespace {

constexpr const char* kClass = "MsgBufferDeserializer";

[[noreturn]] void ThrowBufferEnd() {
    throw Support::SupportException(Support::SupportError(Support::SupportErrorId::UnexpectedBufferEnd));
}

// Narrows a reader's limit for a while and puts the old one back however the scope ends.
class LimitGuard {
public:
    // The old limit is saved in the initializer list, before the body overwrites it.
    LimitGuard(BufferDescriptorReader& reader, std::uint32_t limit)
        : reader_(reader), saved_(reader.GetLimit()) {
        reader_.SetLimit(limit);
    }
    ~LimitGuard() { reader_.SetLimit(saved_); }
    // A copy would restore the limit a second time, possibly after another limit had been set.
    LimitGuard(const LimitGuard&) = delete;
    LimitGuard& operator=(const LimitGuard&) = delete;

private:
    BufferDescriptorReader& reader_;
    std::uint32_t saved_;
};

// Reads the u64 byte count of an action or done payload and then its records up to exactly that end;
// read_record reads one record of the given type id and keeps it.
template <typename ReadRecord>
void ReadRecords(DeserializationContext& context, ReadRecord read_record) {
    BufferDescriptorReader& reader = context.GetReader();
    const PrimitiveCodec& codec = context.GetCodec();
    std::uint64_t length = 0;
    codec.ReadUInt64(reader, length);
    // Checked before any end is computed from it: the records lie within this message.
    if (length > reader.GetRoomBeforeLimit()) {
        ThrowBufferEnd();
    }
    // The check above keeps the sum within the reader's present limit, so the cast loses nothing.
    // At position 40 with a limit of 120 the room is 80: a length of 80 gives the end 120, and 81
    // has already been refused.
    const auto end = static_cast<std::uint32_t>(reader.GetStreamPosition() + length);
    // Records carry no length of their own: only a limit at the payload's end keeps a record that
    // claims more than the payload holds from reading the next payload as its own.
    LimitGuard guard(reader, end);
    // A length of zero skips the loop and leaves the payload without records. Each pass reads at
    // least a type id, so the position advances even when a record has no body of its own. Bytes
    // left over that are too few for an id run into the limit and fail.
    while (reader.GetStreamPosition() < end) {
        std::uint32_t type_id = 0;
        codec.ReadUInt32(reader, type_id);
        read_record(type_id);
    }
}

}  // namespace

std::uint32_t MsgBufferDeserializer::GetHeaderLength() const { return MessageHeader::kWireLength; }

// Passes this deserializer to the context as the one to start with; the version is unknown until
// the header has been read, and DeserializeMessageHeader then sets the matching version context.
std::unique_ptr<DeserializationContext> MsgBufferDeserializer::InitializeContext(
    const BufferDescriptorPtr& first, PrimitiveCodec& codec) const {
    LogEntry(kClass, "InitializeContext");
    return std::make_unique<DeserializationContext>(first, *this, codec);
}

MessageHeader MsgBufferDeserializer::DeserializeMessageHeader(DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeMessageHeader");
    const MessageHeader header = ReadHeaderFields(context);
    const MessageHeader::VersionBytes& version = header.GetVersionBytes();
    const MessagesVersionRegistry* registry = MessagesVersionRegistry::GetInstance();
    // With no registry installed no version is served, so the peer's version is refused with the
    // same error as an unregistered one.
    if (registry == nullptr) {
        throw MessagesException(kUnsupportedVersion, MessagesVersionRegistry::VersionParameters(version));
    }
    context.SetVersionContext(registry->GetVersionContext(version[0], version[1], version[2]));
    // Must follow the header fields directly, since the end of the message is computed from the
    // reader's position, which is now the first payload byte.
    LimitToMessage(context, header);
    return header;
}

// The fields carry no tags or padding marks, so the order of the reads is the wire format: three
// version bytes, message id, kind, flag, tag, compression, extra header, payload length. Moving
// one read shifts the meaning of all that follow. A failed check throws before the version is
// looked up or a limit is set.
MessageHeader MsgBufferDeserializer::ReadHeaderFields(DeserializationContext& context) const {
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
    // Any non-zero byte counts as true, so the original value is not kept.
    header.SetFlag(byte != 0);
    codec.ReadUInt8(reader, byte);
    header.SetTag(byte);
    codec.ReadUInt8(reader, byte);
    if (byte < 1 || byte > 7) {
        throw MessagesException(kEnumOutOfRange);
    }
    header.SetCompression(byte);
    codec.ReadUInt8(reader, byte);
    // Stored unchecked here; DeserializeExtraMessageHeader is where a non-zero value is refused.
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
    return header;
}

void MsgBufferDeserializer::LimitToMessage(DeserializationContext& context, const MessageHeader& header) {
    BufferDescriptorReader& reader = context.GetReader();
    // No payload may read beyond its own message, whatever follows in the buffers. The payload length
    // is at most kMaxPayloadLength, so the end fits 32 bits.
    reader.SetLimit(static_cast<std::uint32_t>(reader.GetStreamPosition() + header.GetPayloadLength()));
    // The position already includes the header, so this is the length of the whole message: with
    // the reader at 20 and a payload of 100, both the limit and the message length are 120.
    context.SetMessageLength(reader.GetStreamPosition() + header.GetPayloadLength());
}

bool MsgBufferDeserializer::DeserializeExtraMessageHeader(DeserializationContext& /*context*/,
                                                          MessageHeader& header) const {
    LogEntry(kClass, "DeserializeExtraMessageHeader");
    if (header.GetExtraHeader() != 0) {
        throw MessagesException(kMessageHeaderVersionNotSupported);
    }
    // A zero byte means no extra header follows; nothing is read and the header stays unchanged.
    return false;
}

void MsgBufferDeserializer::Decompress(BKPMessage& /*message*/) const { LogEntry(kClass, "Decompress"); }

bool MsgBufferDeserializer::CheckDeserializingCompleted(const BKPMessage& message,
                                                        DeserializationContext& context) const {
    // In 64 bits: the end of the message is the header plus a payload length of up to 64 bits.
    const std::uint64_t end = std::uint64_t{GetHeaderLength()} + message.GetHeader().GetPayloadLength();
    // Assumes the stream position counts from the first header byte. A message with an empty
    // payload is complete as soon as its header is read; otherwise payloads are still due while
    // the position is below the end.
    return context.GetReader().GetStreamPosition() >= end;
}

// Returns the byte as it came, without checking that it names a known payload type.
std::uint8_t MsgBufferDeserializer::DeserializeBKPPayloadTypeId(DeserializationContext& context) const {
    std::uint8_t type_id = 0;
    context.GetCodec().ReadUInt8(context.GetReader(), type_id);
    return type_id;
}

void MsgBufferDeserializer::OnDeserializePayloadComplete(BKPMessage& /*message*/) const {
    LogEntry(kClass, "OnDeserializePayloadComplete");
}

std::unique_ptr<AbstractBKPPayload> MsgBufferDeserializer::DeserializeBKPAction(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeBKPAction");
    auto action = std::make_unique<BKPAction>();
    ReadRecords(context, [&](std::uint32_t type_id) {
        // The reader is chosen by id for each record, so one action can mix request types. An
        // unknown id has to fail the whole action, because without a reader the record's length is
        // unknown and the next record cannot be found.
        const IRequestDeserializer* deserializer = GetRequestDeserializer(type_id);
        if (deserializer == nullptr) {
            throw MessagesException(kNoRequestDeserializer, {tavrin_wstring(std::to_string(type_id))});
        }
        std::unique_ptr<RequestDispatchable> request = deserializer->DeserializeRequest(type_id, context);
        // Checked before the request is added, so the action never holds a null. On any throw the
        // unique_ptr frees the action along with the requests read so far.
        if (!request) {
            throw MessagesException(kRequestNotDeserialized, {tavrin_wstring(std::to_string(type_id))});
        }
        action->AddRequest(std::move(request));
    });
    return action;
}

// Mirrors DeserializeBKPAction with response readers and its own error ids, so a change to the
// record rules belongs in ReadRecords, where it reaches both.
std::unique_ptr<AbstractBKPPayload> MsgBufferDeserializer::DeserializeBKPDone(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeBKPDone");
    auto done = std::make_unique<BKPDone>();
    ReadRecords(context, [&](std::uint32_t type_id) {
        const IResponseDeserializer* deserializer = GetResponseDeserializer(type_id);
        if (deserializer == nullptr) {
            throw MessagesException(kNoResponseDeserializer, {tavrin_wstring(std::to_string(type_id))});
        }
        std::unique_ptr<IResponse> response = deserializer->DeserializeResponse(type_id, context);
        if (!response) {
            throw MessagesException(kResponseNotDeserialized, {tavrin_wstring(std::to_string(type_id))});
        }
        done->AddResponse(std::move(response));
    });
    return done;
}

std::unique_ptr<AbstractBKPPayload> MsgBufferDeserializer::DeserializeBKPCancel(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeBKPCancel");
    // The value is passed on unchecked; zero is accepted like any other.
    std::uint32_t value = 0;
    context.GetCodec().ReadUInt32(context.GetReader(), value);
    return std::make_unique<BKPCancel>(value);
}

std::unique_ptr<AbstractBKPPayload> MsgBufferDeserializer::DeserializeBKPGetStatus(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeBKPGetStatus");
    std::uint32_t value = 0;
    context.GetCodec().ReadUInt32(context.GetReader(), value);
    return std::make_unique<BKPGetStatus>(value);
}

std::unique_ptr<AbstractBKPPayload> MsgBufferDeserializer::DeserializeBKPProtoError(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeBKPProtoError");
    std::uint32_t code = 0;
    tavrin_wstring message;
    context.GetCodec().ReadUInt32(context.GetReader(), code);
    // The text is decoded with the encoding the codec has at this moment, so a handshake read
    // earlier with the same codec decides how it is understood.
    context.GetCodec().ReadString(context.GetReader(), message);
    return std::make_unique<BKPProtoError>(code, std::move(message));
}

std::unique_ptr<AbstractBKPPayload> MsgBufferDeserializer::DeserializeBKPStatus(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeBKPStatus");
    std::uint32_t status = 0;
    context.GetCodec().ReadUInt32(context.GetReader(), status);
    // Checked before the object is built, so a BKPStatus made here holds 1, 2 or 3; 0 and 4 both
    // throw.
    if (status < 1 || status > 3) {
        throw MessagesException(kEnumOutOfRange);
    }
    return std::make_unique<BKPStatus>(status);
}

std::unique_ptr<AbstractBKPPayload> MsgBufferDeserializer::DeserializeBKPClientHandshake(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeBKPClientHandshake");
    const Support::EncodingId encoding = DeserializeEncodingValue(context);
    // Set only after the id was read and accepted: an id that is refused throws first and leaves
    // the codec's encoding as it was.
    context.GetCodec().SetEncoding(encoding);
    return std::make_unique<BKPClientHandshake>(encoding);
}

std::unique_ptr<AbstractBKPPayload> MsgBufferDeserializer::DeserializeBKPServerHandshake(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeBKPServerHandshake");
    // False because these versions send no driver value; trying to read one would take four bytes
    // belonging to whatever follows.
    return ReadServerHandshake(context, false);
}

std::unique_ptr<AbstractBKPPayload> MsgBufferDeserializer::DeserializeBKPSecurityToken(
    DeserializationContext& /*context*/) const {
    LogEntry(kClass, "DeserializeBKPSecurityToken");
    // Null here is a normal result, not a failure. The reader has not moved, so the next read
    // starts right after the payload's type id.
    return nullptr;
}

std::unique_ptr<BKPServerHandshake> MsgBufferDeserializer::ReadServerHandshake(
    DeserializationContext& context, bool with_driver_value) const {
    const PrimitiveCodec& codec = context.GetCodec();
    BufferDescriptorReader& reader = context.GetReader();
    bool flag = false;
    codec.ReadBool(reader, flag);
    // The three encodings look alike on the wire and are told apart only by their order: strings,
    // SQL, data. Each is read in the version's own form through the virtual
    // DeserializeEncodingValue.
    const Support::EncodingId string_encoding = DeserializeEncodingValue(context);
    const Support::EncodingId sql_encoding = DeserializeEncodingValue(context);
    const Support::EncodingId data_encoding = DeserializeEncodingValue(context);
    std::uint32_t chunk_size = 0;
    codec.ReadUInt32(reader, chunk_size);
    // Stays 0 when the version sends no driver value, so the resulting handshake has a defined
    // value either way.
    std::uint32_t driver_value = 0;
    if (with_driver_value) {
        codec.ReadUInt32(reader, driver_value);
    }
    // The peer writes its strings in the encoding it declared.
    context.GetCodec().SetEncoding(string_encoding);
    return std::make_unique<BKPServerHandshake>(flag, string_encoding, sql_encoding, data_encoding,
                                                chunk_size, driver_value);
}

}  // namespace Tavrin::Protocol
