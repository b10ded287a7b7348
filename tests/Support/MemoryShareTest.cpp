#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "Support/MemoryShare.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Support {
namespace {

// What a block of bytes is charged.
std::uint64_t Cost(std::size_t bytes) { return CountedMemory::CostOf(bytes); }

// A client of bounds of its own with a share of SQLite's memory of client_bound bytes, the server's
// server_bound.
struct Client {
    Client(ResourceBounds& bounds, std::uint64_t client_bound, std::uint64_t server_bound) {
        bounds.SetLimits(Resource::kSqliteBytes, {.client = client_bound, .server = server_bound});
        tally = bounds.NewClient();
        share = MemoryShareHolder(tally);
    }
    std::shared_ptr<ResourceTally> tally;
    MemoryShareHolder share;
};

// A block costs what malloc holds for it and its header on the share, the client's tally and the server's; a block that
// would take the client's tally one byte past its bound is refused and counts nothing, one that fills it
// exactly is served, and every block freed gives its cost back.
TEST(MemoryShare, ChargesEachBlockWhatMallocHoldsForItUpToTheClientsBoundExactly) {
    ResourceBounds bounds;
    Client client(bounds, 1024, 1 << 20);
    const MemoryShareScope scope(client.share.Get());
    void* first = CountedMemory::Allocate(100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 16, 0u);
    EXPECT_EQ(CountedMemory::SizeOf(first), 100u);
    // The block, its header and malloc's size word, rounded up to 16 bytes.
    EXPECT_EQ(Cost(100), 128u);
    EXPECT_EQ(client.share.Get()->GetBytes(), Cost(100));
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), Cost(100));
    EXPECT_EQ(bounds.GetServerCount(Resource::kSqliteBytes), Cost(100));

    std::size_t room = 1;
    while (Cost(room + 1) <= 1024 - Cost(100)) {
        ++room;
    }
    ASSERT_EQ(Cost(room), 1024 - Cost(100));
    EXPECT_EQ(CountedMemory::Allocate(room + 1), nullptr);
    EXPECT_EQ(client.share.Get()->GetBoundRefusals(), 1u);
    EXPECT_EQ(client.share.Get()->GetLastRefusingLevel(), BoundLevel::kClient);
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), Cost(100)) << "a refused block counts nothing";
    void* second = CountedMemory::Allocate(room);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), 1024u);
    EXPECT_EQ(CountedMemory::Allocate(1), nullptr);

    CountedMemory::Free(second);
    CountedMemory::Free(first);
    EXPECT_EQ(client.share.Get()->GetBytes(), 0u);
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), 0u);
    EXPECT_EQ(bounds.GetServerCount(Resource::kSqliteBytes), 0u);
}

// The server's bound refuses a block that the client's share would take, as another client holds the rest.
TEST(MemoryShare, TheServersBoundRefusesWhatEveryClientTogetherWouldPass) {
    ResourceBounds bounds;
    Client greedy(bounds, 1000, 1500);
    Client other(bounds, 1000, 1500);
    void* held = nullptr;
    {
        const MemoryShareScope scope(greedy.share.Get());
        held = CountedMemory::Allocate(968);
        ASSERT_EQ(Cost(968), 992u);
        ASSERT_NE(held, nullptr);
    }
    const MemoryShareScope scope(other.share.Get());
    EXPECT_EQ(CountedMemory::Allocate(584), nullptr);
    EXPECT_EQ(other.share.Get()->GetLastRefusingLevel(), BoundLevel::kServer);
    EXPECT_EQ(other.share.Get()->GetBoundRefusals(), 1u);
    EXPECT_EQ(greedy.share.Get()->GetBoundRefusals(), 0u) << "counted on the share that was refused";
    // A refusal on another thread of the share, in a scope of its own, counts on the share too.
    std::thread([&] {
        const MemoryShareScope later(other.share.Get());
        EXPECT_EQ(CountedMemory::Allocate(584), nullptr);
    }).join();
    EXPECT_EQ(other.share.Get()->GetBoundRefusals(), 2u);
    // Told once, whichever thread met them.
    EXPECT_TRUE(other.share.Get()->TakeUntoldRefusals());
    EXPECT_FALSE(other.share.Get()->TakeUntoldRefusals());
    EXPECT_FALSE(greedy.share.Get()->TakeUntoldRefusals());
    ASSERT_EQ(Cost(464), 1500u - 992u - 12u);
    void* fits = CountedMemory::Allocate(464);
    EXPECT_NE(fits, nullptr);
    CountedMemory::Free(fits);
    CountedMemory::Free(held);
    EXPECT_EQ(bounds.GetServerCount(Resource::kSqliteBytes), 0u);
}

// Blocks freed on another thread, one serving no client or another client, go back to the share they were
// charged to; the share outlives its holder while a block of it is allocated.
TEST(MemoryShare, ABlockFreedOnAnotherThreadGoesBackToItsShareAfterItsClientLeft) {
    ResourceBounds bounds;
    auto client = std::make_unique<Client>(bounds, 1 << 20, 1 << 21);
    Client bystander(bounds, 1 << 20, 1 << 21);
    std::vector<void*> blocks;
    {
        const MemoryShareScope scope(client->share.Get());
        for (std::size_t bytes : {1u, 40u, 4096u}) {
            blocks.push_back(CountedMemory::Allocate(bytes));
            ASSERT_NE(blocks.back(), nullptr);
            std::memset(blocks.back(), 0x5a, bytes);
        }
    }
    const std::shared_ptr<ResourceTally> tally = client->tally;
    const std::uint64_t held = Cost(1) + Cost(40) + Cost(4096);
    EXPECT_EQ(tally->Get(Resource::kSqliteBytes), held);
    client.reset();
    std::thread([&] {
        CountedMemory::Free(blocks[0]);
        const MemoryShareScope scope(bystander.share.Get());
        CountedMemory::Free(blocks[1]);
    }).join();
    EXPECT_EQ(tally->Get(Resource::kSqliteBytes), Cost(4096));
    EXPECT_EQ(bystander.tally->Get(Resource::kSqliteBytes), 0u);
    std::thread([&] { CountedMemory::Free(blocks[2]); }).join();
    EXPECT_EQ(tally->Get(Resource::kSqliteBytes), 0u);
    EXPECT_EQ(bounds.GetServerCount(Resource::kSqliteBytes), 0u);
}

// A growing block is charged to the thread's share at its new size; a growth past the bound leaves the block
// as it was, contents and charge.
TEST(MemoryShare, AReallocationPastTheBoundKeepsTheBlockAsItWas) {
    ResourceBounds bounds;
    Client client(bounds, 4096, 1 << 20);
    const MemoryShareScope scope(client.share.Get());
    auto* block = static_cast<char*>(CountedMemory::Allocate(16));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "fifteen letters", 16);
    auto* grown = static_cast<char*>(CountedMemory::Reallocate(block, 2000));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "fifteen letters");
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), Cost(2000));
    EXPECT_EQ(CountedMemory::Reallocate(grown, 4096), nullptr);
    EXPECT_STREQ(grown, "fifteen letters");
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), Cost(2000));
    auto* shrunk = static_cast<char*>(CountedMemory::Reallocate(grown, 100));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_STREQ(shrunk, "fifteen letters");
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), Cost(100));
    CountedMemory::Free(shrunk);
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), 0u);
    EXPECT_EQ(client.share.Get()->GetBytes(), 0u);
}

// Near the share, a block of the thread's own share grows by its growth alone: 600 KiB grow to 700 KiB under
// a share of 1 MiB, where the two sizes together would not fit. A block of another share (here one allocated
// serving no client) is charged whole when it moves over, and given back where it was charged.
TEST(MemoryShare, AReallocationNearTheShareIsChargedItsGrowth) {
    constexpr std::size_t kKiB = 1024;
    ResourceBounds bounds;
    Client client(bounds, 1024 * kKiB, 4096 * kKiB);
    const std::uint64_t unshared = CountedMemory::UnsharedBytes();
    void* foreign = CountedMemory::Allocate(300 * kKiB);
    ASSERT_NE(foreign, nullptr);
    const MemoryShareScope scope(client.share.Get());
    void* block = CountedMemory::Allocate(600 * kKiB);
    ASSERT_NE(block, nullptr);
    void* grown = CountedMemory::Reallocate(block, 700 * kKiB);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), Cost(700 * kKiB));
    EXPECT_EQ(CountedMemory::Reallocate(grown, 1100 * kKiB), nullptr);
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), Cost(700 * kKiB));
    EXPECT_EQ(CountedMemory::Reallocate(foreign, 400 * kKiB), nullptr) << "the share holds 700 KiB already";
    void* moved = CountedMemory::Reallocate(foreign, 200 * kKiB);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), Cost(700 * kKiB) + Cost(200 * kKiB));
    EXPECT_EQ(CountedMemory::UnsharedBytes(), unshared);
    CountedMemory::Free(moved);
    CountedMemory::Free(grown);
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), 0u);
}

// A refused scope (a cancel of the work under way) fails every allocation of its thread, even within the
// share, until it is allowed again; other threads of the same share are served; a thread serving no client is
// counted on the server's tally of the process, over any bound.
TEST(MemoryShare, ARefusedScopeFailsItsThreadsAllocationsAndNoOtherThreads) {
    ResourceBounds bounds;
    Client client(bounds, 1 << 20, 1 << 21);
    MemoryShareScope scope(client.share.Get());
    scope.Refuse();
    EXPECT_EQ(CountedMemory::Allocate(8), nullptr);
    EXPECT_EQ(client.share.Get()->GetBoundRefusals(), 0u) << "refused by the cancel, not by a bound";
    std::thread([&] {
        const MemoryShareScope other(client.share.Get());
        void* block = CountedMemory::Allocate(8);
        EXPECT_NE(block, nullptr);
        CountedMemory::Free(block);
        const std::uint64_t before = CountedMemory::UnsharedBytes();
        {
            const MemoryShareScope none(nullptr);
            block = CountedMemory::Allocate(8);
        }
        EXPECT_EQ(CountedMemory::UnsharedBytes(), before + Cost(8));
        CountedMemory::Free(block);
        EXPECT_EQ(CountedMemory::UnsharedBytes(), before);
    }).join();
    scope.Allow();
    void* block = CountedMemory::Allocate(8);
    EXPECT_NE(block, nullptr);
    CountedMemory::Free(block);
    EXPECT_EQ(client.tally->Get(Resource::kSqliteBytes), 0u);
}

}  // namespace
}  // namespace Tavrin::Support
