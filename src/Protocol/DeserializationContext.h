#pragma once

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

private:
    BufferDescriptorReader reader_;
    const MsgDeserializer* deserializer_;
    const MessagesVersionContext* version_context_ = nullptr;
    PrimitiveCodec& codec_;
};

}  // namespace Tavrin::Protocol
