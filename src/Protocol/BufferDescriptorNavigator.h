#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Protocol/BufferDescriptor.h"
#include "Protocol/BufferPosition.h"

namespace Tavrin::Protocol {

/// Walks a chain of blocks as one byte stream, from a first place on, up to an optional limit.
/// Navigators never throw for the end of the chain or the limit: they return shorter counts, and the
/// caller decides what a short count means. One thread at a time.
class BufferDescriptorNavigator {
public:
    /// No limit: the position may run up to the largest 32-bit count.
    static constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

    virtual ~BufferDescriptorNavigator() = default;
    BufferDescriptorNavigator(const BufferDescriptorNavigator&) = delete;
    BufferDescriptorNavigator& operator=(const BufferDescriptorNavigator&) = delete;

    /// Starts over at the first byte of another block; position 0, no limit.
    void Reset(BufferDescriptorPtr block);
    /// The stream position that may not be passed (kNoLimit: none).
    void SetLimit(std::uint32_t limit) { limit_ = limit; }
    std::uint32_t GetLimit() const { return limit_; }
    /// The current place, holding its block.
    BufferPosition GetPosition() const { return BufferPosition(block_, offset_); }
    /// Bytes passed since the first place.
    std::uint32_t GetStreamPosition() const { return position_; }
    /// Bytes that may still be passed before the limit.
    std::uint32_t GetRoomBeforeLimit() const { return position_ < limit_ ? limit_ - position_ : 0; }

    /// The next contiguous bytes, at most n and not past the limit, and moves past them. Empty at the
    /// limit (without moving) and at the end of the chain (then with a null pointer).
    std::span<std::byte> GetNextChunk(std::uint32_t n);
    /// The contiguous bytes from here to the end of the block or the limit, without moving past them.
    std::span<std::byte> PeekChunk();
    /// Moves up to n bytes on, not past the limit; returns the bytes passed.
    std::uint32_t Skip(std::uint32_t n);
    /// Moves to a stream position, forward from here or backward from the first place, regardless of
    /// the limit; returns the position reached (short of the target when the chain ends).
    std::uint32_t Seek(std::uint32_t position);

protected:
    explicit BufferDescriptorNavigator(const BufferPosition& start);

    /// The block after a used-up one, or empty.
    virtual BufferDescriptorPtr NextBuffer(BufferDescriptor& block) = 0;
    /// Whether GetNextChunk and PeekChunk may hand out the bytes of the block.
    virtual bool IsUsable(const BufferDescriptor& /*block*/) const { return true; }

    /// Copies into or out of the stream at the current place, not past the limit; returns the count.
    std::uint32_t CopyIn(const std::byte* source, std::uint32_t n);
    std::uint32_t CopyOut(std::byte* target, std::uint32_t n);

    const BufferDescriptorPtr& CurrentBlock() const { return block_; }
    std::uint32_t CurrentOffset() const { return offset_; }
    /// Moves the current place; the stream position grows by advanced bytes.
    void MoveTo(BufferDescriptorPtr block, std::uint32_t offset, std::uint32_t advanced);

private:
    /// Makes the current place one with a byte after it, passing used-up and empty blocks; false at
    /// the end of the chain.
    bool Settle();
    /// Moves up to n bytes on without looking at the limit.
    std::uint32_t Advance(std::uint32_t n);

    BufferPosition first_;
    BufferDescriptorPtr block_;
    std::uint32_t offset_;
    std::uint32_t position_ = 0;
    std::uint32_t limit_ = kNoLimit;
};

}  // namespace Tavrin::Protocol
