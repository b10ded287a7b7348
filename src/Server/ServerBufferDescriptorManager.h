#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Support/CriticalSection.h"

namespace Tavrin::Server {

/// The server's pool of message blocks. It makes the preallocated blocks up front, hands out the block
/// released last first (its memory is still warm), makes more only when every block is in use, and
/// destroys such surplus blocks as they come back, so it shrinks back to the preallocated count.
/// Every thread that reads or writes messages allocates and releases; one lock serialises them.
class ServerBufferDescriptorManager final : public Protocol::AbstractBufferDescriptorManager {
public:
    /// An allocation size of 0 gives no blocks at all (a writer would never find room in them).
    ServerBufferDescriptorManager(std::uint32_t allocation_size, std::uint32_t preallocated_count);
    /// Blocks still in use when the pool goes are left to their holders, who destroy them on release.
    ~ServerBufferDescriptorManager() override;

    // AbstractBufferDescriptorManager
    void AllocateBuffer(Protocol::BufferDescriptorPtr& out, std::uint32_t byte_count) override;
    void ReleaseBuffer(Protocol::BufferDescriptor* block) noexcept override;

    /// Blocks made and not destroyed: the free ones plus those handed out.
    std::uint32_t GetCreatedCount() const;
    std::size_t GetFreeCount() const;
    std::size_t GetHandedOutCount() const;

private:
    /// A free block, or a new one; recorded as handed out. Under the lock.
    Protocol::BufferDescriptor* TakeBlock();

    // Recursive: releasing a block can release blocks linked behind it on the same thread.
    mutable Support::CriticalSection lock_;
    // Not owned: a block handed out belongs to the pointers that refer to it.
    std::set<Protocol::BufferDescriptor*> handed_out_;
    // A stack, reserved for the preallocated count, so that a release never allocates.
    std::vector<std::unique_ptr<Protocol::BufferDescriptor>> free_;
    std::uint32_t preallocated_count_;
    std::uint32_t created_count_ = 0;
};

}  // namespace Tavrin::Server
