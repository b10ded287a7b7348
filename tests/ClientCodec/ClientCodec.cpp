/*
 * Turns messages into wire bytes and wire bytes into messages, in one message format chosen by the
 * first version byte. The constructor pairs a serializer with a deserializer of the same format
 * and registers the client's request writer and response reader with them. Writing starts from a
 * pool block, lets a writer extend the chain and hands out either a flat copy or a position in the
 * chain; reading cuts flat bytes into a new chain first. The two directions have separate
 * primitive codecs, so a change to the read codec leaves the encoding of later requests alone.
 */
#include "ClientCodec/ClientCodec.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ClientCodec/ClientRequestSerializer.h"
#include "ClientCodec/ClientResponseDeserializer.h"
#include "Protocol/AttributeValueCodec.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/MsgBufferDeserializerV4.h"
#include "Protocol/MsgBufferSerializerV4.h"
#include "Protocol/ProtocolExceptions.h"
#include "Support/AttributeData.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol::Client {

namespace {

// A deserializer of one message format that reads the header without the version registry: the
// client knows which version it speaks.
template <typename Base>
class ClientDeserializer final : public Base {
public:
    ClientDeserializer() : Base(nullptr) {}

    // The fields come first because the limit is set from the header they make up.
    MessageHeader DeserializeMessageHeader(DeserializationContext& context) const override {
        const MessageHeader header = Base::ReadHeaderFields(context);
        Base::LimitToMessage(context, header);
        return header;
    }
};

// A first byte other than 2 or 3 selects the V4 format, so 4 and 7 give the same result.
// MakeDeserializer has to choose by the same rule, or the codec could not read the format it
// writes.
std::unique_ptr<MsgSerializer> MakeSerializer(std::uint8_t format) {
    switch (format) {
        case 2:
            return std::make_unique<MsgBufferSerializerV2>(nullptr);
        case 3:
            return std::make_unique<MsgBufferSerializerV3>(nullptr);
        default:
            return std::make_unique<MsgBufferSerializerV4>(nullptr);
    }
}

std::unique_ptr<MsgDeserializer> MakeDeserializer(std::uint8_t format) {
    switch (format) {
        case 2:
            return std::make_unique<ClientDeserializer<MsgBufferDeserializerV2>>();
        case 3:
            return std::make_unique<ClientDeserializer<MsgBufferDeserializerV3>>();
        default:
            return std::make_unique<ClientDeserializer<MsgBufferDeserializerV4>>();
    }
}

}  // namespace

// The encoding goes to the write codec only; the read codec starts from its own default.
ClientCodec::ClientCodec(const MessageHeader::VersionBytes& version, Support::EncodingId encoding,
                         std::uint32_t block_size)
    : version_(version),
      pool_(block_size),
      write_codec_(encoding),
      serializer_(MakeSerializer(version[0])),
      deserializer_(MakeDeserializer(version[0])) {
    serializer_->RegisterRequestSerializer(std::make_unique<ClientRequestSerializer>());
    deserializer_->RegisterResponseDeserializer(std::make_unique<ClientResponseDeserializer>());
}

// Defined here because the header only forward-declares the serializer and deserializer types, and
// unique_ptr needs them complete to delete them.
ClientCodec::~ClientCodec() = default;

// The caller picks the id, and nothing here checks whether it was used before.
std::unique_ptr<BKPMessage> ClientCodec::NewMessage(std::uint32_t message_id) const {
    MessageHeader header;
    header.SetVersionBytes(version_[0], version_[1], version_[2]);
    header.SetMessageId(message_id);
    header.SetKind(1);
    header.SetCompression(1);
    return std::make_unique<BKPMessage>(header);
}

Bytes ClientCodec::Write(BKPMessage& message) {
    BufferDescriptorPtr first;
    pool_.GetBuffer(first);
    const std::uint64_t total = serializer_->SerializeMessage(message, first, write_codec_);
    // BytesAt copies the bytes out, so the result does not depend on the pool's blocks. Its count
    // has 32 bits, so a message has to stay below 4 GiB.
    return BytesAt(BufferPosition(first, 0), static_cast<std::uint32_t>(total));
}

std::unique_ptr<BKPMessage> ClientCodec::Read(const Bytes& bytes, std::size_t block_size) {
    return deserializer_->DeserializeMessage(ChainOfBytes(bytes, block_size), read_codec_, true);
}

WireBlock ClientCodec::WriteAttributeValues(const std::vector<const Support::AttributeData*>& values,
                                            UInt32List& offsets) {
    BufferDescriptorPtr first;
    pool_.GetBuffer(first);
    BufferDescriptorWriter writer(first);
    offsets.clear();
    for (const Support::AttributeData* value : values) {
        // Taken before the value is written, so the offset points at the value's type. Values of 8
        // and 12 bytes, types included, give the offsets 0 and 8 and a block length of 20.
        offsets.push_back(writer.GetStreamPosition());
        AttributeValueCodec::SerializeWithType(*value, writer, write_codec_);
    }
    return WireBlock{BufferPosition(first, 0), writer.GetStreamPosition()};
}

std::vector<std::unique_ptr<Support::AttributeData>> ClientCodec::ReadAttributeValues(
    const WireBlock& block) const {
    BufferDescriptorReader reader(block.position);
    // Keeps the last value from reading on into bytes that follow the block in the same chain.
    reader.SetLimit(block.length);
    std::vector<std::unique_ptr<Support::AttributeData>> values;
    while (reader.GetStreamPosition() < block.length) {
        values.push_back(AttributeValueCodec::Deserialize(reader, read_codec_));
    }
    return values;
}

WireBlock ClientCodec::WriteBlock(const Bytes& bytes) {
    BufferDescriptorPtr first;
    pool_.GetBuffer(first);
    BufferDescriptorWriter writer(first);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // A short count means the chain could not take all the bytes; throwing avoids returning a
    // block whose length is more than it holds.
    if (writer.WriteBytes(reinterpret_cast<const std::byte*>(bytes.data()), length) < length) {
        throw Support::SupportException(Support::SupportError(Support::SupportErrorId::OutOfMemToSerialize));
    }
    return WireBlock{BufferPosition(first, 0), length};
}

// Ten bytes with a block_size of 4 become blocks of 4, 4 and 2. The block_size must be at least 1
// when there are bytes, since the offset advances by the block's size.
BufferDescriptorPtr ChainOfBytes(const Bytes& bytes, std::size_t block_size) {
    BufferDescriptorPtr first;
    BufferDescriptor* last = nullptr;
    std::size_t offset = 0;
    do {
        const std::size_t size = std::min(block_size, bytes.size() - offset);
        BufferDescriptorPtr block(new BufferDescriptor(static_cast<std::uint32_t>(size), nullptr));
        // An empty vector may have a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (size > 0) {
            std::memcpy(block->GetData(), bytes.data() + offset, size);
        }
        offset += size;
        // Fetched before the move below empties the smart pointer. Each block is owned by the one
        // before it and the first by the caller, so a raw pointer is enough to find the tail.
        BufferDescriptor* added = block.Get();
        if (last == nullptr) {
            first = std::move(block);
        } else {
            last->SetNext(std::move(block));
        }
        last = added;
    } while (offset < bytes.size());
    return first;
}

Bytes BytesAt(const BufferPosition& position, std::uint32_t count) {
    BufferDescriptorReader reader(position);
    Bytes bytes(count);
    bytes.resize(reader.ReadBytes(reinterpret_cast<std::byte*>(bytes.data()), count));
    return bytes;
}

}  // namespace Tavrin::Protocol::Client
