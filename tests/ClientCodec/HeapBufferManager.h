#pragma once

#include <cstdint>

#include "Protocol/AbstractBufferDescriptorManager.h"

namespace Tavrin::Protocol::Client {

/// A buffer pool for the client side: every block is made on the heap and destroyed when its last
/// reference goes, so blocks may outlive the manager. The manager only serves writers that run off
/// the end of a chain, and must live while they write.
class HeapBufferManager final : public AbstractBufferDescriptorManager {
public:
    explicit HeapBufferManager(std::uint32_t block_size = 4096)
        : AbstractBufferDescriptorManager(block_size) {}

    // AbstractBufferDescriptorManager
    void AllocateBuffer(BufferDescriptorPtr& out, std::uint32_t byte_count) override;
    void ReleaseBuffer(BufferDescriptor* block) noexcept override { BufferDescriptor::Delete(block); }
};

}  // namespace Tavrin::Protocol::Client
