#pragma once

// The client's side of the wire protocol for tests and benchmarks: it writes the messages a client
// sends (requests in actions, the handshake, security tokens) and reads the messages the server sends
// (responses in done payloads, protocol errors, the server handshake), in one protocol version, on the
// same primitives as the server. It does not use the process-wide version registry, so it works beside
// a server registry that holds only the server's side.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ClientCodec/HeapBufferManager.h"
#include "Protocol/BufferDescriptor.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RecordTypes.h"
#include "Support/EncodingRegistry.h"

namespace Tavrin::Support {
class AttributeData;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {
class BKPMessage;
class MsgDeserializer;
class MsgSerializer;
}  // namespace Tavrin::Protocol

namespace Tavrin::Protocol::Client {

using Bytes = std::vector<std::uint8_t>;

class ClientCodec {
public:
    /// A codec of the version's message format (first byte 2, 3 or 4) that writes strings in encoding.
    explicit ClientCodec(const MessageHeader::VersionBytes& version,
                         Support::EncodingId encoding = Support::kEncodingUtf16Le,
                         std::uint32_t block_size = 4096);
    ~ClientCodec();
    ClientCodec(const ClientCodec&) = delete;
    ClientCodec& operator=(const ClientCodec&) = delete;

    const MessageHeader::VersionBytes& GetVersion() const { return version_; }
    /// A new message of this version: kind 1, no compression.
    std::unique_ptr<BKPMessage> NewMessage(std::uint32_t message_id) const;

    /// The message as the client sends it.
    Bytes Write(BKPMessage& message);
    /// The server's bytes as a message, every payload decoded; the message keeps the received blocks.
    /// Throws what the readers throw. Reading a server handshake switches the read codec to the
    /// server's string encoding.
    std::unique_ptr<BKPMessage> Read(const Bytes& bytes, std::size_t block_size = 4096);

    /// A value block of attribute values, each its u32 type and then its value, and the offset of each
    /// value in the block.
    WireBlock WriteAttributeValues(const std::vector<const Support::AttributeData*>& values,
                                   UInt32List& offsets);
    /// The attribute values of a block, read one after the other to exactly its end.
    std::vector<std::unique_ptr<Support::AttributeData>> ReadAttributeValues(const WireBlock& block) const;
    /// A block holding the bytes, in blocks of this codec's block size.
    WireBlock WriteBlock(const Bytes& bytes);

    const MsgSerializer& GetSerializer() const { return *serializer_; }
    const MsgDeserializer& GetDeserializer() const { return *deserializer_; }
    PrimitiveCodec& GetWriteCodec() { return write_codec_; }
    PrimitiveCodec& GetReadCodec() { return read_codec_; }
    HeapBufferManager& GetPool() { return pool_; }

private:
    MessageHeader::VersionBytes version_;
    HeapBufferManager pool_;
    PrimitiveCodec write_codec_;
    PrimitiveCodec read_codec_;
    std::unique_ptr<MsgSerializer> serializer_;
    std::unique_ptr<MsgDeserializer> deserializer_;
};

/// A chain holding the bytes, in unpooled blocks of block_size bytes (the last one shorter), each
/// exactly as large as its bytes so that AddressSanitizer sees a read past them. No bytes give one
/// empty block.
BufferDescriptorPtr ChainOfBytes(const Bytes& bytes, std::size_t block_size = 4096);
/// The count bytes from the position on (fewer when the chain ends).
Bytes BytesAt(const BufferPosition& position, std::uint32_t count);

}  // namespace Tavrin::Protocol::Client
