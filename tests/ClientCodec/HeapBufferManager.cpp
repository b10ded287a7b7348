/*
 * Builds a chain of heap blocks of the manager's allocation size, enough to cover the requested
 * byte count, and hands its head to the caller; a zero size leaves the caller's pointer empty.
 */
#include "ClientCodec/HeapBufferManager.h"

#include <algorithm>

namespace Tavrin::Protocol::Client {

void HeapBufferManager::AllocateBuffer(BufferDescriptorPtr& out, std::uint32_t byte_count) {
    out.Reset();
    const std::uint32_t size = GetAllocationSize();
    if (size == 0) {
        return;
    }
    // Rounds up, with at least one block: at size 4096, 0 or 4096 bytes give 1 and 4097 give 2.
    const std::uint32_t blocks =
        std::max<std::uint32_t>(1, byte_count / size + (byte_count % size != 0 ? 1 : 0));
    BufferDescriptor* last = nullptr;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        // No owner: the block is destroyed when released, whether or not this manager still exists.
        BufferDescriptorPtr block(new BufferDescriptor(size, nullptr));
        block->SetAllocator(this);
        // Taken before the move below empties block.
        BufferDescriptor* added = block.Get();
        if (last == nullptr) {
            out = std::move(block);
        } else {
            last->SetNext(std::move(block));
        }
        last = added;
    }
}

}  // namespace Tavrin::Protocol::Client
