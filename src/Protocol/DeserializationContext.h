#pragma once

#include <utility>

#include "Protocol/BufferDescriptorReader.h"

namespace Tavrin::Protocol {

class MsgDeserializer;
class PrimitiveCodec;

/// The state of one received message between its header and its payloads: the reader over the
/// received chain (which holds the chain's blocks), the deserializer of the message's version and the
/// connection's codec.
class DeserializationContext {
public:
    /// The deserializer and the codec outlive the context: the deserializer lives with its version in
    /// the registry, the codec with the connection.
    DeserializationContext(BufferDescriptorPtr first, const MsgDeserializer& deserializer,
                           PrimitiveCodec& codec)
        : reader_(std::move(first)), deserializer_(&deserializer), codec_(codec) {}

    BufferDescriptorReader& GetReader() { return reader_; }
    const MsgDeserializer& GetDeserializer() const { return *deserializer_; }
    /// The header selects the deserializer of its version.
    void SetDeserializer(const MsgDeserializer& deserializer) { deserializer_ = &deserializer; }
    /// Not const: a client handshake read from the message switches the codec's encoding.
    PrimitiveCodec& GetCodec() const { return codec_; }

private:
    BufferDescriptorReader reader_;
    const MsgDeserializer* deserializer_;
    PrimitiveCodec& codec_;
};

}  // namespace Tavrin::Protocol
