/*
 * Checks reference-counted buffer blocks: when a block goes back to its pool or is destroyed, how
 * a chain is released, grown and viewed, and how one manager is installed for the process. The
 * tests take blocks from a counting TestBufferManager or build unpooled ones with ChainOf, drop or
 * share references, and compare the pool's Made, Released and Live counts. Each pool is declared
 * ahead of the pointers into it, so the pointers are destroyed first; the pool's destructor fails
 * the test if a block is still live.
 */
#include <gtest/gtest.h>

#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BufferDescriptor.h"
#include "Protocol/BufferTestHelpers.h"

namespace Tavrin::Protocol {
namespace {

using Testing::Bytes;
using Testing::BytesOf;
using Testing::ChainLength;
using Testing::ChainOf;
using Testing::RunOnSmallStack;
using Testing::StackBytesUsedBy;
using Testing::TestBufferManager;

TEST(BufferDescriptor, GoesBackToItsOwnerWhenTheLastReferenceGoes) {
    TestBufferManager pool(64);
    BufferDescriptorPtr block;
    pool.GetBuffer(block);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->GetReferenceCount(), 1);
    EXPECT_EQ(block->GetCapacity(), 64u);
    EXPECT_EQ(block->GetLength(), 64u);
    EXPECT_EQ(block->GetOwner(), &pool);
    {
        BufferDescriptorPtr copy = block;
        BufferPosition position(block, 3);
        // The three references are block, copy and the one inside position, so a BufferPosition
        // keeps its block alive just as a pointer does.
        EXPECT_EQ(block->GetReferenceCount(), 3);
    }
    EXPECT_EQ(block->GetReferenceCount(), 1);
    // Dropping from three references to one must not reach the pool; only the step to zero does.
    EXPECT_EQ(pool.Released(), 0u);
    block.Reset();
    EXPECT_EQ(pool.Released(), 1u);
    EXPECT_EQ(pool.Live(), 0u);
}

TEST(BufferDescriptor, ReleasingTheFirstBlockReturnsTheWholeChainIteratively) {
    TestBufferManager pool(1);
    BufferDescriptorPtr chain;
    // With one byte per block, 10000 bytes need (10000 + 1 - 1) / 1 = 10000 blocks.
    pool.AllocateBuffer(chain, 10000);
    ASSERT_EQ(ChainLength(chain), 10000u);
    // The small stack has 262144 bytes, about 26 for each of the 10000 blocks, too few for a call
    // frame per block.
    RunOnSmallStack([&] { chain.Reset(); });
    EXPECT_EQ(pool.Released(), 10000u);
    EXPECT_EQ(pool.Live(), 0u);
}

TEST(BufferDescriptor, AnUnpooledChainIsDestroyedIteratively) {
    // Every block without an owner, also the chain behind a block destroyed directly: a chain of 20,000
    // blocks takes no more stack to destroy than one of 20, where a frame per block would take megabytes.
    BufferDescriptorPtr short_chain = ChainOf(Bytes(20, 7), 1);
    BufferDescriptorPtr long_chain = ChainOf(Bytes(20000, 7), 1);
    const std::size_t short_stack = StackBytesUsedBy([&] { short_chain.Reset(); });
    const std::size_t long_stack = StackBytesUsedBy([&] { long_chain.Reset(); });
    EXPECT_FALSE(long_chain);
    // The allowance of 16384 bytes absorbs noise between two threads, yet is under one byte for
    // each of the 19,980 extra blocks, so growth per block cannot hide in it.
    EXPECT_LE(long_stack, short_stack + 16384)
        << "destroying 20 blocks took " << short_stack << " bytes of stack, 20,000 took " << long_stack;
}

TEST(BufferDescriptor, AReleasedBlockStaysWhileAnotherReferenceHoldsIt) {
    TestBufferManager pool(4);
    BufferDescriptorPtr chain;
    // 12 bytes in blocks of 4 make three blocks: the first, middle and one behind it.
    pool.AllocateBuffer(chain, 12);
    BufferDescriptorPtr middle = chain->GetNext();
    chain.Reset();
    // The first block is gone; the middle one and the block behind it are held through middle.
    EXPECT_EQ(pool.Released(), 1u);
    EXPECT_EQ(ChainLength(middle), 2u);
    middle.Reset();
    // Dropping middle releases the last two blocks, which brings the count from 1 to 3.
    EXPECT_EQ(pool.Released(), 3u);
}

TEST(BufferDescriptor, ResetPreparesAPooledBlockForReuse) {
    TestBufferManager pool(8);
    TestBufferManager other(8);
    BufferDescriptorPtr block;
    pool.AllocateBuffer(block, 16);
    block->SetLength(3);
    // A foreign allocator and a short length are set first, so that the checks below can see both
    // being restored.
    block->SetAllocator(&other);
    // This resets the descriptor, not the pointer: block still holds the first block, and only the
    // second of the two goes back to the pool.
    block->Reset();
    EXPECT_EQ(block->GetLength(), 8u);
    EXPECT_EQ(block->GetAllocator(), &pool);
    EXPECT_FALSE(block->GetNext());
    EXPECT_EQ(pool.Released(), 1u);
}

TEST(BufferDescriptor, SetLengthNeverExceedsTheCapacity) {
    BufferDescriptorPtr block(new BufferDescriptor(8, nullptr));
    block->SetLength(100);
    EXPECT_EQ(block->GetLength(), 8u);
}

TEST(BufferDescriptor, GetOrCreateNextFollowsTheChainOrAsksTheAllocator) {
    TestBufferManager pool(16);
    BufferDescriptorPtr block;
    pool.GetBuffer(block);
    // The first call makes the second block; the repeated call below finds it in the chain, so
    // Made stays at 2.
    const BufferDescriptorPtr made = block->GetOrCreateNext();
    ASSERT_TRUE(made);
    EXPECT_EQ(block->GetNext(), made);
    EXPECT_EQ(block->GetOrCreateNext(), made);
    EXPECT_EQ(pool.Made(), 2u);

    BufferDescriptorPtr lone(new BufferDescriptor(4, nullptr));
    EXPECT_FALSE(lone->GetOrCreateNext());

    // The limit of one block is used up by only, so there is nothing left for a follower.
    TestBufferManager exhausted(16, 1);
    BufferDescriptorPtr only;
    exhausted.GetBuffer(only);
    EXPECT_FALSE(only->GetOrCreateNext());
}

TEST(BufferDescriptor, EnsureCapacityCountsFromTheBlockAndAllocatesTheRest) {
    TestBufferManager pool(10);
    BufferDescriptorPtr block;
    pool.GetBuffer(block);
    EXPECT_TRUE(block->EnsureCapacity(10));
    EXPECT_EQ(ChainLength(block), 1u);
    // The block has 10 of the 35 bytes, and the missing 25 take three more blocks of 10, giving a
    // chain of four that holds 40.
    EXPECT_TRUE(block->EnsureCapacity(35));
    EXPECT_EQ(ChainLength(block), 4u);
    EXPECT_TRUE(block->EnsureCapacity(20));
    EXPECT_EQ(ChainLength(block), 4u);

    TestBufferManager small(10, 2);
    BufferDescriptorPtr limited;
    small.GetBuffer(limited);
    // 90 more bytes would need nine blocks where one is left. The failed request leaves the chain
    // at its old length instead of partly grown.
    EXPECT_FALSE(limited->EnsureCapacity(100));
    EXPECT_EQ(ChainLength(limited), 1u);
}

TEST(BufferDescriptor, AViewSharesTheBytesOfTheBlockThatOwnsThem) {
    BufferDescriptorPtr source = ChainOf(Testing::Sequence(10));
    BufferDescriptorPtr view = BufferDescriptor::CreateView(source, 2, 5, nullptr);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->IsReadOnly());
    EXPECT_EQ(view->GetData(), source->GetData() + 2);
    EXPECT_EQ(view->GetLength(), 5u);
    EXPECT_EQ(view->GetOwner(), nullptr);
    // Asking for 100 bytes shows where the view ends: the read stops after its five bytes,
    // although the source has more.
    EXPECT_EQ(BytesOf(view, 100), (Bytes{2, 3, 4, 5, 6}));
    EXPECT_EQ(source->GetReferenceCount(), 2);

    // A view of the view refers to the owning block, not to the first view.
    BufferDescriptorPtr inner = BufferDescriptor::CreateView(view, 1, 2, nullptr);
    EXPECT_EQ(BytesOf(inner, 100), (Bytes{3, 4}));
    EXPECT_EQ(source->GetReferenceCount(), 3);
    EXPECT_EQ(view->GetReferenceCount(), 1);

    // The bytes stay while a view holds them.
    source.Reset();
    view.Reset();
    EXPECT_EQ(BytesOf(inner, 100), (Bytes{3, 4}));

    BufferDescriptorPtr whole = ChainOf(Testing::Sequence(10));
    // An offset past the 10 bytes is refused even for a length of 0, and 4 + 7 = 11 runs one byte
    // past the end.
    EXPECT_FALSE(BufferDescriptor::CreateView(whole, 11, 0, nullptr));
    EXPECT_FALSE(BufferDescriptor::CreateView(whole, 4, 7, nullptr));
    EXPECT_FALSE(BufferDescriptor::CreateView(BufferDescriptorPtr(), 0, 0, nullptr));
}

TEST(BufferDescriptor, AnEmptyBufferIsDestroyedAndItsWriterTakesBlocksFromThePool) {
    TestBufferManager pool(32);
    BufferDescriptorPtr empty;
    pool.CreateEmptyBuffer(empty);
    EXPECT_EQ(empty->GetCapacity(), 0u);
    EXPECT_EQ(empty->GetReferenceCount(), 1);
    EXPECT_EQ(empty->GetOwner(), nullptr);
    // The empty block belongs to no pool but names one as its allocator, which is where the writer
    // gets room for its first byte.
    EXPECT_EQ(empty->GetAllocator(), &pool);
    EXPECT_EQ(pool.Made(), 0u);
    {
        BufferDescriptorWriter writer(empty);
        const std::byte byte{42};
        EXPECT_EQ(writer.WriteBytes(&byte, 1), 1u);
    }
    EXPECT_EQ(pool.Made(), 1u);
    EXPECT_EQ(BytesOf(empty, 1), Bytes{42});
    empty.Reset();
    // Only the real block went back to the pool.
    EXPECT_EQ(pool.Released(), 1u);
}

TEST(AbstractBufferDescriptorManager, HoldsOneProcessWideManager) {
    // The instance is state shared by the whole process, so this test expects to find none and
    // leaves none behind.
    EXPECT_EQ(AbstractBufferDescriptorManager::GetInstance(), nullptr);
    auto owned = std::make_unique<TestBufferManager>(16);
    TestBufferManager* first = owned.get();
    AbstractBufferDescriptorManager::SetInstance(std::move(owned));
    EXPECT_EQ(AbstractBufferDescriptorManager::GetInstance(), first);
    // Installing it again changes nothing.
    AbstractBufferDescriptorManager::SetInstance(std::unique_ptr<AbstractBufferDescriptorManager>(first));
    EXPECT_EQ(AbstractBufferDescriptorManager::GetInstance(), first);
    // The block size of 8 instead of 16 tells the new manager from the old one without relying on
    // addresses.
    AbstractBufferDescriptorManager::SetInstance(std::make_unique<TestBufferManager>(8));
    EXPECT_EQ(AbstractBufferDescriptorManager::GetInstance()->GetAllocationSize(), 8u);
    AbstractBufferDescriptorManager::DestroyInstance();
    EXPECT_EQ(AbstractBufferDescriptorManager::GetInstance(), nullptr);
}

}  // namespace
}  // namespace Tavrin::Protocol
