#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/BufferDescriptor.h"

namespace Tavrin::Protocol {

/// A place in a chain: a block and a byte offset in it. Holding a position holds the block alive, so a
/// byte block of a record is kept as a position and a count instead of a copy.
class BufferPosition {
public:
    BufferPosition() = default;
    BufferPosition(BufferDescriptorPtr block, std::uint32_t offset)
        : block_(std::move(block)), offset_(offset) {}

    const BufferDescriptorPtr& GetBuffer() const { return block_; }
    std::uint32_t GetOffset() const { return offset_; }
    bool IsNull() const { return !block_; }

private:
    BufferDescriptorPtr block_;
    std::uint32_t offset_ = 0;
};

}  // namespace Tavrin::Protocol
