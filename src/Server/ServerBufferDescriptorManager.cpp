#include "Server/ServerBufferDescriptorManager.h"

#include <new>
#include <utility>

namespace Tavrin::Server {

using Protocol::BufferDescriptor;
using Protocol::BufferDescriptorPtr;
using Support::CriticalSectionLock;

ServerBufferDescriptorManager::ServerBufferDescriptorManager(std::uint32_t allocation_size,
                                                             std::uint32_t preallocated_count)
    : AbstractBufferDescriptorManager(allocation_size), preallocated_count_(preallocated_count) {
    free_.reserve(preallocated_count_);
    while (created_count_ < preallocated_count_) {
        free_.push_back(std::make_unique<BufferDescriptor>(allocation_size, this));
        ++created_count_;
    }
}

ServerBufferDescriptorManager::~ServerBufferDescriptorManager() {
    CriticalSectionLock lock(lock_);
    // Destroying a block that someone still refers to would leave that reference dangling.
    for (BufferDescriptor* block : handed_out_) {
        block->Orphan();
    }
}

void ServerBufferDescriptorManager::AllocateBuffer(BufferDescriptorPtr& out, std::uint32_t byte_count) {
    out.Reset();
    const std::uint64_t block_size = GetAllocationSize();
    if (block_size == 0) {
        return;
    }
    CriticalSectionLock lock(lock_);
    try {
        // Built front to back in a loop: a chain of any length costs no stack.
        BufferDescriptorPtr first(TakeBlock());
        BufferDescriptor* last = first.Get();
        for (std::uint64_t covered = block_size; covered < byte_count; covered += block_size) {
            BufferDescriptorPtr next(TakeBlock());
            BufferDescriptor* added = next.Get();
            last->SetNext(std::move(next));
            last = added;
        }
        out = std::move(first);
    } catch (const std::bad_alloc&) {
        // The part of the chain already taken has gone back through ReleaseBuffer; no chain is the
        // answer, and the writer that asked reports the message as too large to serialize.
    }
}

void ServerBufferDescriptorManager::ReleaseBuffer(BufferDescriptor* block) noexcept {
    CriticalSectionLock lock(lock_);
    handed_out_.erase(block);
    if (created_count_ > preallocated_count_) {
        BufferDescriptor::Delete(block);
        --created_count_;
        return;
    }
    block->Reset();
    free_.emplace_back(block);
}

BufferDescriptor* ServerBufferDescriptorManager::TakeBlock() {
    if (!free_.empty()) {
        handed_out_.insert(free_.back().get());
        BufferDescriptor* block = free_.back().release();
        free_.pop_back();
        return block;
    }
    auto block = std::make_unique<BufferDescriptor>(GetAllocationSize(), this);
    handed_out_.insert(block.get());
    ++created_count_;
    return block.release();
}

std::uint32_t ServerBufferDescriptorManager::GetCreatedCount() const {
    CriticalSectionLock lock(lock_);
    return created_count_;
}

std::size_t ServerBufferDescriptorManager::GetFreeCount() const {
    CriticalSectionLock lock(lock_);
    return free_.size();
}

std::size_t ServerBufferDescriptorManager::GetHandedOutCount() const {
    CriticalSectionLock lock(lock_);
    return handed_out_.size();
}

}  // namespace Tavrin::Server
