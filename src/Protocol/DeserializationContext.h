#pragma once

#include <cstdint>
#include <limits>
#include <utility>

#include "Protocol/BufferDescriptorReader.h"

namespace Tavrin::Protocol {

class MessagesVersionContext;
class MsgDeserializer;
class PrimitiveCodec;

/// The state of one received message between its header and its payloads: the reader over the
/// received chain (which holds the chain's blocks), the version context the header names (and with it
/// the deserializer of the message's version) and the connection's codec.
class DeserializationContext {
public:
    /// The deserializer and the codec outlive the context: the deserializer lives with its version in
    /// the registry, the codec with the connection.
    DeserializationContext(BufferDescriptorPtr first, const MsgDeserializer& deserializer,
                           PrimitiveCodec& codec)
        : reader_(std::move(first)), deserializer_(&deserializer), codec_(codec) {}

    BufferDescriptorReader& GetReader() { return reader_; }
    /// The deserializer of the header's version once the header is read, the one the context was made
    /// with before.
    const MsgDeserializer& GetDeserializer() const { return *deserializer_; }
    /// The header's version, found once in the registry; null before the header is read. It lives in
    /// the registry, which outlives every message.
    const MessagesVersionContext* GetVersionContext() const { return version_context_; }
    void SetVersionContext(const MessagesVersionContext& context);
    /// Not const: a client handshake read from the message switches the codec's encoding.
    PrimitiveCodec& GetCodec() const { return codec_; }

    /// What the records built from a message may hold, beside its received bytes: this many bytes for
    /// each byte of the message, plus kDecodedBytesFloor. A record of the wire can cost ten times its
    /// bytes in memory and more (a request object for a few bytes, a string object for an empty string).
    static constexpr std::uint64_t kDecodedBytesPerWireByte = 4;
    static constexpr std::uint64_t kDecodedBytesFloor = std::uint64_t{1} << 20;

    /// The message's length with its header, once the header is read: it sets what the records built
    /// from it may hold. Before, they are not bounded.
    void SetMessageLength(std::uint64_t bytes) {
        message_length_ = bytes;
        decoded_allowance_ = kDecodedBytesFloor + kDecodedBytesPerWireByte * bytes;
    }
    std::uint64_t GetDecodedAllowance() const { return decoded_allowance_; }
    std::uint64_t GetMessageLength() const { return message_length_; }
    /// Counts bytes that a record built from the message holds. Throws MessagesException
    /// "DecodedMessageTooLarge", naming the count, the message's length and the allowance, once the count
    /// passes the allowance.
    void ChargeDecoded(std::uint64_t bytes);
    std::uint64_t GetDecodedBytes() const { return decoded_bytes_; }

private:
    BufferDescriptorReader reader_;
    const MsgDeserializer* deserializer_;
    const MessagesVersionContext* version_context_ = nullptr;
    PrimitiveCodec& codec_;
    std::uint64_t message_length_ = 0;
    std::uint64_t decoded_allowance_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t decoded_bytes_ = 0;
};

}  // namespace Tavrin::Protocol
