/*
 * Pins down how a pool of fixed-size buffer blocks hands out, takes back and destroys its blocks.
 * A typical test builds its own pool from a block size and a preallocated count, takes chains from
 * it, and compares the pool's created, free and handed-out counts. Blocks go back when the smart
 * pointer holding them is reset, so the order of the Reset calls decides what the reuse and shrink
 * tests see.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/BufferTestHelpers.h"
#include "Server/ServerBufferDescriptorManager.h"

namespace Tavrin::Server {
namespace {

using Protocol::BufferDescriptor;
using Protocol::BufferDescriptorPtr;
using Protocol::Testing::ChainLength;
using Protocol::Testing::RunOnSmallStack;

TEST(ServerBufferDescriptorManager, MakesItsPreallocatedBlocksUpFront) {
    ServerBufferDescriptorManager pool(8192, 1000);
    EXPECT_EQ(pool.GetCreatedCount(), 1000u);
    EXPECT_EQ(pool.GetFreeCount(), 1000u);
    EXPECT_EQ(pool.GetHandedOutCount(), 0u);
    EXPECT_EQ(pool.GetAllocationSize(), 8192u);
}

TEST(ServerBufferDescriptorManager, GivesAChainThatCoversTheRequest) {
    struct Case {
        std::uint32_t bytes;
        std::size_t blocks;
    };
    // The block count is the request divided by the block size, rounded up: 8193 needs 2 blocks
    // and 3 * 8192 + 1 = 24577 needs 4. A request of 0 is the exception and still gives one block.
    const Case cases[] = {{0, 1}, {1, 1}, {8192, 1}, {8193, 2}, {3 * 8192, 3}, {3 * 8192 + 1, 4}};
    ServerBufferDescriptorManager pool(8192, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        BufferDescriptorPtr chain;
        pool.AllocateBuffer(chain, c.bytes);
        ASSERT_TRUE(chain);
        EXPECT_EQ(chain->GetReferenceCount(), 1);
        EXPECT_EQ(ChainLength(chain), c.blocks);
        for (const BufferDescriptor* block = chain.Get(); block != nullptr; block = block->GetNext().Get()) {
            EXPECT_EQ(block->GetCapacity(), 8192u);
            EXPECT_EQ(block->GetOwner(), &pool);
        }
        EXPECT_EQ(pool.GetHandedOutCount(), c.blocks);
        chain.Reset();
        // A chain released through its first block comes back whole.
        EXPECT_EQ(pool.GetHandedOutCount(), 0u);
        EXPECT_EQ(pool.GetFreeCount(), 1000u);
    }
}

TEST(ServerBufferDescriptorManager, ReusesTheBlockReleasedLastFirst) {
    ServerBufferDescriptorManager pool(64, 3);
    BufferDescriptorPtr a;
    BufferDescriptorPtr b;
    pool.GetBuffer(a);
    pool.GetBuffer(b);
    // Raw pointers remember the addresses without holding a reference, which would keep the blocks
    // from going back.
    BufferDescriptor* released_first = a.Get();
    BufferDescriptor* released_last = b.Get();
    a.Reset();
    b.Reset();
    BufferDescriptorPtr next;
    pool.GetBuffer(next);
    EXPECT_EQ(next.Get(), released_last);
    BufferDescriptorPtr after;
    pool.GetBuffer(after);
    EXPECT_EQ(after.Get(), released_first);
}

TEST(ServerBufferDescriptorManager, AReturnedBlockIsResetForReuse) {
    ServerBufferDescriptorManager pool(64, 2);
    BufferDescriptorPtr chain;
    // 100 bytes over blocks of 64 take 2 blocks, which empties the pool, so the two GetBuffer
    // calls below must return these same blocks.
    pool.AllocateBuffer(chain, 100);
    BufferDescriptor* first = chain.Get();
    // Spoils the length and the allocator, so that finding 64 and the pool again below proves the
    // return restored them.
    chain->SetLength(5);
    chain->SetAllocator(nullptr);
    chain.Reset();
    // The chain came back front to back, so its second block is on top.
    BufferDescriptorPtr second;
    pool.GetBuffer(second);
    BufferDescriptorPtr again;
    pool.GetBuffer(again);
    ASSERT_EQ(again.Get(), first);
    EXPECT_EQ(again->GetLength(), 64u);
    EXPECT_EQ(again->GetAllocator(), &pool);
    EXPECT_FALSE(again->GetNext());
}

TEST(ServerBufferDescriptorManager, ShrinksBackToItsPreallocatedCount) {
    ServerBufferDescriptorManager pool(8192, 1000);
    // One block more than the pool preallocates, so the last one is made on demand.
    std::vector<BufferDescriptorPtr> blocks(1001);
    for (BufferDescriptorPtr& block : blocks) {
        pool.AllocateBuffer(block, 8192);
    }
    EXPECT_EQ(pool.GetCreatedCount(), 1001u);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    blocks[500].Reset();  // released while the count is above 1000: destroyed
    EXPECT_EQ(pool.GetCreatedCount(), 1000u);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    blocks.clear();
    EXPECT_EQ(pool.GetCreatedCount(), 1000u);
    EXPECT_EQ(pool.GetFreeCount(), 1000u);
    EXPECT_EQ(pool.GetHandedOutCount(), 0u);
}

TEST(ServerBufferDescriptorManager, WithoutPreallocatedBlocksEveryReleaseDestroys) {
    ServerBufferDescriptorManager pool(128, 0);
    EXPECT_EQ(pool.GetCreatedCount(), 0u);
    BufferDescriptorPtr chain;
    pool.AllocateBuffer(chain, 300);
    // 300 bytes need 3 blocks of 128. On release the created count is above 0 for each of them, so
    // none is kept.
    EXPECT_EQ(pool.GetCreatedCount(), 3u);
    chain.Reset();
    EXPECT_EQ(pool.GetCreatedCount(), 0u);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
}

TEST(ServerBufferDescriptorManager, AllocatesAndReleasesLongChainsWithoutRecursion) {
    ServerBufferDescriptorManager pool(16, 5000);
    // A walk that called itself for each next block would need 20000 nested frames, which the
    // small stack is there to expose.
    RunOnSmallStack([&] {
        BufferDescriptorPtr chain;
        pool.AllocateBuffer(chain, 16 * 20000);
        EXPECT_EQ(ChainLength(chain), 20000u);
        EXPECT_EQ(pool.GetCreatedCount(), 20000u);
        chain.Reset();
    });
    EXPECT_EQ(pool.GetCreatedCount(), 5000u);
    EXPECT_EQ(pool.GetFreeCount(), 5000u);
}

TEST(ServerBufferDescriptorManager, WritersGrowTheirChainsFromThePool) {
    ServerBufferDescriptorManager pool(16, 4);
    BufferDescriptorPtr first;
    // Starts with one block of 16 bytes. Writing 40 bytes fills it and takes two more (16 + 16 +
    // 8), so 3 of the 4 are out.
    pool.CreateEmptyBuffer(first);
    {
        Protocol::BufferDescriptorWriter writer(first);
        const std::vector<std::byte> bytes(40, std::byte{1});
        EXPECT_EQ(writer.WriteBytes(bytes.data(), 40), 40u);
    }
    EXPECT_EQ(pool.GetHandedOutCount(), 3u);
    first.Reset();
    EXPECT_EQ(pool.GetFreeCount(), 4u);
}

TEST(ServerBufferDescriptorManager, ABlockSizeOfZeroGivesNoBlocks) {
    ServerBufferDescriptorManager pool(0, 3);
    BufferDescriptorPtr chain;
    pool.AllocateBuffer(chain, 10);
    EXPECT_FALSE(chain);
    pool.GetBuffer(chain);
    EXPECT_FALSE(chain);
}

TEST(ServerBufferDescriptorManager, BlocksInUseOutliveThePool) {
    BufferDescriptorPtr kept;
    {
        ServerBufferDescriptorManager pool(32, 1);
        pool.AllocateBuffer(kept, 64);
    }
    // Still readable and writable; released without a pool, the blocks are destroyed.
    EXPECT_EQ(kept->GetOwner(), nullptr);
    // Both back pointers must be null once the pool is gone, or the Reset below would reach into a
    // destroyed object.
    EXPECT_EQ(kept->GetAllocator(), nullptr);
    kept->GetData()[0] = std::byte{7};
    EXPECT_EQ(ChainLength(kept), 2u);
    kept.Reset();
}

}  // namespace
}  // namespace Tavrin::Server
