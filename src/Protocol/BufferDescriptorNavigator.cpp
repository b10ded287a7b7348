/*
 * Walks linked blocks as one stream, keeping a current block and offset beside a running count of
 * bytes passed. Apart from a copy that fits the current block, movement goes through one settling
 * step, which asks the derived class for the block after a used-up one. The same walk therefore
 * ends with the chain for a reader and extends the chain for a writer.
 */
#include "Protocol/BufferDescriptorNavigator.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Tavrin::Protocol {

BufferDescriptorNavigator::BufferDescriptorNavigator(const BufferPosition& start)
    : first_(start), block_(start.GetBuffer()), offset_(start.GetOffset()) {}

void BufferDescriptorNavigator::Reset(BufferDescriptorPtr block) {
    // first_ takes its own reference before block is moved from; in the other order it would be
    // left empty and a backward Seek would have nowhere to restart.
    first_ = BufferPosition(block, 0);
    block_ = std::move(block);
    offset_ = 0;
    position_ = 0;
    limit_ = kNoLimit;
}

// At the end of the chain the place stays behind the last byte, so a block linked there later is
// found by the next call.
bool BufferDescriptorNavigator::Settle() {
    while (block_ && offset_ >= block_->GetLength()) {
        BufferDescriptorPtr next = NextBuffer(*block_);
        if (!next) {
            return false;
        }
        block_ = std::move(next);
        offset_ = 0;
    }
    return static_cast<bool>(block_);
}

std::span<std::byte> BufferDescriptorNavigator::GetNextChunk(std::uint32_t n) {
    // The limit is applied before settling, so a call without room never makes a writer take a new
    // block. With n 50, room 30 and 12 bytes left in the block, this call yields 12 and the next
    // at most 18.
    n = std::min(n, GetRoomBeforeLimit());
    if (n == 0) {
        return {};
    }
    if (!Settle() || !IsUsable(*block_)) {
        return {};
    }
    const std::uint32_t take = std::min(n, block_->GetLength() - offset_);
    std::span<std::byte> chunk(block_->GetData() + offset_, take);
    offset_ += take;
    position_ += take;
    return chunk;
}

std::span<std::byte> BufferDescriptorNavigator::PeekChunk() {
    const std::uint32_t room = GetRoomBeforeLimit();
    if (room == 0 || !Settle() || !IsUsable(*block_)) {
        return {};
    }
    return {block_->GetData() + offset_, std::min(room, block_->GetLength() - offset_)};
}

std::uint32_t BufferDescriptorNavigator::Skip(std::uint32_t n) {
    return Advance(std::min(n, GetRoomBeforeLimit()));
}

std::uint32_t BufferDescriptorNavigator::Seek(std::uint32_t position) {
    // The walk only runs forward, so going from 100 back to 30 restarts at the first place and
    // advances 30. The reset also keeps the unsigned subtraction below from wrapping.
    if (position < position_) {
        block_ = first_.GetBuffer();
        offset_ = first_.GetOffset();
        position_ = 0;
    }
    Advance(position - position_);
    return position_;
}

// Does not ask IsUsable, so Skip and Seek also pass blocks whose bytes GetNextChunk would refuse.
std::uint32_t BufferDescriptorNavigator::Advance(std::uint32_t n) {
    std::uint32_t passed = 0;
    while (passed < n && Settle()) {
        const std::uint32_t take = std::min(n - passed, block_->GetLength() - offset_);
        offset_ += take;
        position_ += take;
        passed += take;
    }
    return passed;
}

std::uint32_t BufferDescriptorNavigator::CopyIn(const std::byte* source, std::uint32_t n) {
    // Most writes are a few bytes that fit the current block: one copy, without the walk below.
    if (n > 0 && block_ && offset_ < block_->GetLength() && n <= block_->GetLength() - offset_ &&
        n <= GetRoomBeforeLimit() && IsUsable(*block_)) {
        std::memcpy(block_->GetData() + offset_, source, n);
        offset_ += n;
        position_ += n;
        return n;
    }
    std::uint32_t copied = 0;
    while (copied < n) {
        const std::span<std::byte> chunk = GetNextChunk(n - copied);
        if (chunk.empty()) {
            break;
        }
        std::memcpy(chunk.data(), source + copied, chunk.size());
        copied += static_cast<std::uint32_t>(chunk.size());
    }
    return copied;
}

std::uint32_t BufferDescriptorNavigator::CopyOut(std::byte* target, std::uint32_t n) {
    std::uint32_t copied = 0;
    while (copied < n) {
        const std::span<std::byte> chunk = GetNextChunk(n - copied);
        if (chunk.empty()) {
            break;
        }
        std::memcpy(target + copied, chunk.data(), chunk.size());
        copied += static_cast<std::uint32_t>(chunk.size());
    }
    return copied;
}

void BufferDescriptorNavigator::MoveTo(BufferDescriptorPtr block, std::uint32_t offset,
                                       std::uint32_t advanced) {
    // The limit is not checked here, and advanced must match the bytes really passed, or Seek and
    // the limit would count wrongly.
    block_ = std::move(block);
    offset_ = offset;
    position_ += advanced;
}

}  // namespace Tavrin::Protocol
