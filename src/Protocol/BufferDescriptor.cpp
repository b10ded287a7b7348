/*
 * Implements the counted blocks and their chains. A block starts with a count of 0 and each
 * pointer to it, a next link included, adds one; when the last goes, Release detaches the next
 * link, disposes the block and carries on with the reference that link held. Disposal returns a
 * block to its owner or, without one, deletes it. Growth goes through the allocator, which may
 * differ from the owner.
 */
#include "Protocol/BufferDescriptor.h"

#include <limits>

#include "Protocol/AbstractBufferDescriptorManager.h"

namespace Tavrin::Protocol {

BufferDescriptorPtr::BufferDescriptorPtr(BufferDescriptor* block) noexcept : block_(block) {
    if (block_ != nullptr) {
        ++block_->reference_count_;
    }
}

BufferDescriptorPtr& BufferDescriptorPtr::operator=(const BufferDescriptorPtr& other) noexcept {
    if (block_ != other.block_) {
        // The copy takes its reference before the old block is let go, so p = p->GetNext() works
        // although other lies inside the block being released.
        BufferDescriptorPtr copy(other);
        std::swap(block_, copy.block_);
    }
    return *this;
}

BufferDescriptorPtr& BufferDescriptorPtr::operator=(BufferDescriptorPtr&& other) noexcept {
    if (this != &other) {
        // Both pointers are updated before Release runs, because it may destroy the very block
        // that holds other.
        Release(std::exchange(block_, std::exchange(other.block_, nullptr)));
    }
    return *this;
}

void BufferDescriptorPtr::Release(BufferDescriptor* block) noexcept {
    // The next link is taken before the block is disposed, so disposing never reaches further down the
    // chain; the loop does, one block at a time, with the reference the link held.
    while (block != nullptr) {
        // A block still referenced elsewhere ends the walk: it keeps the rest of the chain through
        // its own link.
        if (--block->reference_count_ > 0) {
            return;
        }
        BufferDescriptor* next = block->next_.Detach();
        block->Dispose();
        block = next;
    }
}

BufferDescriptor::BufferDescriptor(std::uint32_t capacity, AbstractBufferDescriptorManager* manager)
    : storage_(capacity > 0 ? std::make_unique<std::byte[]>(capacity) : nullptr),
      data_(storage_.get()),
      capacity_(capacity),
      length_(capacity),
      owner_(manager),
      allocator_(manager) {}

BufferDescriptor::BufferDescriptor(std::byte* data, std::uint32_t length, BufferDescriptorPtr backing,
                                   AbstractBufferDescriptorManager* allocator)
    : data_(data),
      capacity_(length),
      length_(length),
      backing_(std::move(backing)),
      owner_(nullptr),
      allocator_(allocator) {}

BufferDescriptor::~BufferDescriptor() {
    // A block destroyed while it still has followers (by its pool, or unpooled) lets them go through
    // the same loop.
    BufferDescriptorPtr::Release(next_.Detach());
}

BufferDescriptorPtr BufferDescriptor::CreateView(const BufferDescriptorPtr& backing, std::uint32_t offset,
                                                 std::uint32_t length,
                                                 AbstractBufferDescriptorManager* allocator) {
    // Subtracting avoids the 32-bit wrap that offset + length could have. With a length of 100,
    // offset 90 and length 20 fail because 20 > 10.
    if (!backing || offset > backing->length_ || length > backing->length_ - offset) {
        return {};
    }
    // Views of views point at the owning block, so views never nest more than one deep.
    const BufferDescriptorPtr& owner = backing->backing_ ? backing->backing_ : backing;
    // The offset counts from the backing's own data, not the owner's: a view at 10 of a view at
    // 100 starts at the owner's byte 110.
    std::byte* data = backing->data_ != nullptr ? backing->data_ + offset : nullptr;
    return BufferDescriptorPtr(new BufferDescriptor(data, length, owner, allocator));
}

void BufferDescriptor::Reset() noexcept {
    next_.Reset();
    length_ = capacity_;
    allocator_ = owner_;
}

void BufferDescriptor::Dispose() noexcept {
    if (owner_ != nullptr) {
        owner_->ReleaseBuffer(this);
    } else {
        delete this;
    }
}

BufferDescriptorPtr BufferDescriptor::GetOrCreateNext() {
    if (!next_ && allocator_ != nullptr) {
        // The allocator fills the link itself, so the new block is already part of the chain when
        // the pointer is returned.
        allocator_->GetBuffer(next_);
    }
    return next_;
}

bool BufferDescriptor::EnsureCapacity(std::uint64_t byte_count) {
    BufferDescriptor* last = this;
    std::uint64_t covered = 0;
    for (BufferDescriptor* block = this; block != nullptr; block = block->next_.Get()) {
        covered += block->length_;
        last = block;
        if (covered >= byte_count) {
            return true;
        }
    }
    // Blocks of 100 and 50 bytes asked for 200 leave 50 missing. The sum is kept in 64 bits, but
    // the allocator takes a 32-bit size, hence the limit below.
    const std::uint64_t missing = byte_count - covered;
    if (last->allocator_ == nullptr || missing > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    BufferDescriptorPtr rest;
    last->allocator_->AllocateBuffer(rest, static_cast<std::uint32_t>(missing));
    if (!rest) {
        return false;
    }
    // The loop ran to the end of the chain, so last had no follower and nothing is released here.
    last->next_ = std::move(rest);
    return true;
}

}  // namespace Tavrin::Protocol
