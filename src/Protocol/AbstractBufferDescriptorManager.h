#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/BufferDescriptor.h"

namespace Tavrin::Protocol {

/// The pool that blocks come from and go back to. One instance serves the whole process; any thread
/// may allocate, and blocks come back from any thread, so implementations lock inside both operations.
class AbstractBufferDescriptorManager {
public:
    explicit AbstractBufferDescriptorManager(std::uint32_t allocation_size)
        : allocation_size_(allocation_size) {}
    virtual ~AbstractBufferDescriptorManager() = default;
    AbstractBufferDescriptorManager(const AbstractBufferDescriptorManager&) = delete;
    AbstractBufferDescriptorManager& operator=(const AbstractBufferDescriptorManager&) = delete;

    /// Stores in out the first block of a chain whose blocks hold at least byte_count bytes together,
    /// each block owned by this manager; out stays empty when no chain can be had.
    virtual void AllocateBuffer(BufferDescriptorPtr& out, std::uint32_t byte_count) = 0;
    /// Takes back a block whose count reached 0 and whose next link is already released.
    virtual void ReleaseBuffer(BufferDescriptor* block) noexcept = 0;

    std::uint32_t GetAllocationSize() const { return allocation_size_; }
    /// One block of the allocation size.
    void GetBuffer(BufferDescriptorPtr& out) { AllocateBuffer(out, allocation_size_); }
    /// A block of capacity 0 that is destroyed when released, with this manager as its allocator: a
    /// writer started on it takes its first real block from the pool.
    void CreateEmptyBuffer(BufferDescriptorPtr& out);

    /// The process-wide manager, or null before one is installed.
    static AbstractBufferDescriptorManager* GetInstance() { return Instance().get(); }
    /// Installs the process-wide manager (at start-up, before any message is read), destroying an
    /// earlier one.
    static void SetInstance(std::unique_ptr<AbstractBufferDescriptorManager> manager);
    /// Destroys the process-wide manager (at shutdown, after every user of its blocks).
    static void DestroyInstance() { Instance().reset(); }

private:
    static std::unique_ptr<AbstractBufferDescriptorManager>& Instance();

    std::uint32_t allocation_size_;
};

}  // namespace Tavrin::Protocol
