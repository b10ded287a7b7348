#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/BufferPosition.h"

namespace Tavrin::Protocol {

class PrimitiveCodec;

/// The state of one message being serialized: the writer over its chain, the header length, the
/// reserved place of the payload length and, once known, the total length.
class SerializationContext {
public:
    /// codec writes the strings; it outlives the context.
    SerializationContext(BufferDescriptorPtr first, const PrimitiveCodec& codec)
        : writer_(std::move(first)), codec_(codec) {}

    BufferDescriptorWriter& GetWriter() { return writer_; }
    const PrimitiveCodec& GetCodec() const { return codec_; }
    std::uint32_t GetHeaderLength() const { return header_length_; }
    void SetHeaderLength(std::uint32_t length) { header_length_ = length; }
    /// 0 until the message is complete.
    std::uint32_t GetTotalLength() const { return total_length_; }
    void SetTotalLength(std::uint32_t length) { total_length_ = length; }
    const BufferPosition& GetPayloadLengthPosition() const { return payload_length_position_; }
    void SetPayloadLengthPosition(BufferPosition position) { payload_length_position_ = std::move(position); }

private:
    BufferDescriptorWriter writer_;
    const PrimitiveCodec& codec_;
    std::uint32_t header_length_ = 0;
    std::uint32_t total_length_ = 0;
    BufferPosition payload_length_position_;
};

}  // namespace Tavrin::Protocol
