#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "Support/MemoryShare.h"
#include "Support/PooledMemory.h"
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

// A block costs what the pool holds for it and its header on the share, the client's tally and the server's;
// a block that would take the client's tally one byte past its bound is refused and counts nothing, one that
// fills it exactly is served, and every block freed gives its cost back.
TEST(MemoryShare, ChargesEachBlockWhatThePoolHoldsForItUpToTheClientsBoundExactly) {
    ResourceBounds bounds;
    Client client(bounds, 1024, 1 << 20);
    const MemoryShareScope scope(client.share.Get());
    void* first = CountedMemory::Allocate(100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 16, 0u);
    EXPECT_EQ(CountedMemory::SizeOf(first), 100u);
    // The block and its header, rounded up to the size class of 128 bytes.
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
    EXPECT_EQ(client.share.Get()->GetLastRefusingBound().level, BoundLevel::kClient);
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
    Client greedy(bounds, 1100, 1500);
    Client other(bounds, 1100, 1500);
    void* held = nullptr;
    {
        const MemoryShareScope scope(greedy.share.Get());
        held = CountedMemory::Allocate(1000);
        ASSERT_EQ(Cost(1000), 1024u);
        ASSERT_NE(held, nullptr);
    }
    const MemoryShareScope scope(other.share.Get());
    ASSERT_EQ(Cost(584), 640u);
    EXPECT_EQ(CountedMemory::Allocate(584), nullptr);
    EXPECT_EQ(other.share.Get()->GetLastRefusingBound().level, BoundLevel::kServer);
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
    ASSERT_EQ(Cost(432), 1500u - 1024u - 28u);
    void* fits = CountedMemory::Allocate(432);
    EXPECT_NE(fits, nullptr);
    CountedMemory::Free(fits);
    CountedMemory::Free(held);
    EXPECT_EQ(bounds.GetServerCount(Resource::kSqliteBytes), 0u);
}

// While a prepare's scope lives, the share holds no more than the prepare's ceiling, counting what it held
// before; the refusal names that ceiling. Past the scope the share's own bound holds again.
TEST(MemoryShare, APreparesCeilingHoldsWhatTheShareHoldsOnlyWhileItsScopeLives) {
    ResourceBounds bounds;
    Client client(bounds, 1 << 20, 1 << 21);
    bounds.SetSqlitePrepareBytes(4096);
    const MemoryShareScope scope(client.share.Get());
    void* before = CountedMemory::Allocate(2000);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(Cost(2000), 2048u);
    {
        const MemoryPrepareScope preparing;
        void* fits = CountedMemory::Allocate(2000);
        EXPECT_NE(fits, nullptr) << "the ceiling filled exactly";
        {
            const MemoryPrepareScope nested;
            EXPECT_EQ(CountedMemory::Allocate(1), nullptr);
        }
        EXPECT_EQ(CountedMemory::Allocate(1), nullptr) << "the outer scope still prepares";
        EXPECT_EQ(client.share.Get()->GetBoundRefusals(), 2u);
        EXPECT_TRUE(client.share.Get()->GetLastRefusingBound().preparing);
        const BoundRefusal refusal = RefusalOf(client.share.Get()->GetLastRefusingBound(), bounds);
        EXPECT_EQ(refusal.bound, 4096u);
        EXPECT_STREQ(refusal.setting, "MaxSqlitePrepareBytesPerClient");
        CountedMemory::Free(fits);
    }
    void* past = CountedMemory::Allocate(100000);
    EXPECT_NE(past, nullptr) << "past the prepare, the share's bound holds";
    CountedMemory::Free(past);
    EXPECT_EQ(CountedMemory::Allocate(2 << 20), nullptr);
    EXPECT_FALSE(client.share.Get()->GetLastRefusingBound().preparing);
    EXPECT_STREQ(RefusalOf(client.share.Get()->GetLastRefusingBound(), bounds).setting,
                 "MaxSqliteBytesPerClient");
    CountedMemory::Free(before);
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

// The pool behind the blocks: for each size, blocks aligned to 16 bytes that hold at least the size asked
// for, what the pool holds for each (HeldFor) at least that, blocks that do not overlap; a resize keeps the
// contents within a span's class, across classes, from a span to a mapping and back, and between mappings.
TEST(PooledMemory, ServesEachSizeInBlocksOfItsOwnAndResizesKeepTheContents) {
    const std::vector<std::size_t> sizes{1,    16,   17,    255,   256,   257,   1000,   4096,   8192,
                                         8193, 9360, 13000, 21840, 32768, 32769, 100000, 1 << 20};
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    for (std::size_t size : sizes) {
        EXPECT_GE(PooledMemory::HeldFor(size), size);
        EXPECT_EQ(PooledMemory::HeldFor(size) % 16, 0u);
        for (int copy = 0; copy < 3; ++copy) {
            auto* block = static_cast<unsigned char*>(PooledMemory::Take(size));
            ASSERT_NE(block, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
            std::memset(block, static_cast<int>(blocks.size() & 0xff), size);
            blocks.emplace_back(block, size);
        }
    }
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        const auto [block, size] = blocks[index];
        EXPECT_TRUE(
            std::all_of(block, block + size, [&](unsigned char byte) { return byte == (index & 0xff); }))
            << "block " << index << " of " << size << " bytes was overwritten";
    }
    for (const auto& [block, size] : blocks) {
        PooledMemory::Give(block, size);
    }
    EXPECT_EQ(PooledMemory::Take(0), nullptr);

    // Each step's contents are the first bytes of the text, as many as the smaller size holds.
    std::vector<unsigned char> text(300000);
    for (std::size_t index = 0; index < text.size(); ++index) {
        text[index] = static_cast<unsigned char>(index * 7 + 3);
    }
    const std::vector<std::size_t> steps{40, 48, 200, 30000, 40000, 300000, 120000, 5000, 24};
    std::size_t size = 24;
    auto* block = static_cast<unsigned char*>(PooledMemory::Take(size));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, text.data(), size);
    for (std::size_t step : steps) {
        auto* moved = static_cast<unsigned char*>(PooledMemory::Resize(block, size, step));
        ASSERT_NE(moved, nullptr) << size << " to " << step;
        if (PooledMemory::HeldFor(step) == PooledMemory::HeldFor(size) && step <= 32 * 1024) {
            EXPECT_EQ(moved, block) << "the same class: the block stays, " << size << " to " << step;
        }
        EXPECT_EQ(std::memcmp(moved, text.data(), std::min(size, step)), 0) << size << " to " << step;
        std::memcpy(moved, text.data(), step);
        block = moved;
        size = step;
    }
    PooledMemory::Give(block, size);
}

// What one thread frees, another reuses: blocks taken on one thread and freed on another go back to their
// spans, whose pages the pool hands back to the system past a few warm spans, and a third thread's blocks
// come from the same regions rather than new ones; mapped blocks are unmapped when freed. What a counted
// block is charged (CostOf) is what it takes of the pool: a span is shared among blocks of one class at
// that cost (the pool's own blocks are measured, since a build under AddressSanitizer gives the counted
// blocks from the sanitizer's malloc, charged alike).
TEST(PooledMemory, WhatOneThreadFreesAnotherReusesAndTheRestGoesBackToTheSystem) {
    constexpr std::size_t kBlocks = 12000;
    const std::vector<std::size_t> sizes{48, 200, 1000, 7000, 20000, 200000};
    const auto take_all = [&] {
        std::vector<std::pair<void*, std::size_t>> blocks;
        for (std::size_t index = 0; index < kBlocks; ++index) {
            const std::size_t size = sizes[index % sizes.size()] + index % 13;
            void* block = PooledMemory::Take(size);
            std::memset(block, 1, std::min<std::size_t>(size, 64));
            blocks.emplace_back(block, size);
        }
        return blocks;
    };
    const PooledMemory::Figures before = PooledMemory::GetFigures();
    std::vector<std::pair<void*, std::size_t>> blocks;
    std::thread([&] { blocks = take_all(); }).join();
    const PooledMemory::Figures taken = PooledMemory::GetFigures();
    EXPECT_GT(taken.span_bytes, before.span_bytes);
    for (const auto& [block, size] : blocks) {
        ASSERT_NE(block, nullptr);
        PooledMemory::Give(block, size);
    }
    // What this thread keeps of the blocks it freed goes back as an idle worker's does.
    PooledMemory::GiveBackIdleMemory();
    const PooledMemory::Figures freed = PooledMemory::GetFigures();
    // Past the warm spans, no empty span stays.
    EXPECT_LE(freed.span_bytes - freed.warm_bytes, before.span_bytes - before.warm_bytes);
    EXPECT_LE(freed.warm_bytes, PooledMemory::kWarmSpans * PooledMemory::kSpanBytes);
    EXPECT_EQ(freed.mapped_bytes, before.mapped_bytes);

    std::thread([&] { blocks = take_all(); }).join();
    const PooledMemory::Figures again = PooledMemory::GetFigures();
    EXPECT_LE(again.reserved_bytes, taken.reserved_bytes + 4 * 1024 * 1024) << "freed spans are reused";
    std::thread([&] {
        for (const auto& [block, size] : blocks) {
            PooledMemory::Give(block, size);
        }
    }).join();

    // A class's blocks are charged what they take of their spans.
    for (std::size_t size : {48u, 1000u, 7000u, 20000u}) {
        std::thread([&] {
            const PooledMemory::Figures start = PooledMemory::GetFigures();
            const std::uint64_t cost = Cost(size);
            EXPECT_EQ(cost, PooledMemory::HeldFor(size + CountedMemory::kHeaderBytes));
            std::vector<void*> counted;
            const std::size_t count = 64 * PooledMemory::kSpanBytes / cost;
            for (std::size_t index = 0; index < count; ++index) {
                counted.push_back(PooledMemory::Take(size + CountedMemory::kHeaderBytes));
            }
            const PooledMemory::Figures full = PooledMemory::GetFigures();
            const auto in_use = [](const PooledMemory::Figures& figures) {
                return static_cast<double>(figures.span_bytes - figures.warm_bytes);
            };
            EXPECT_NEAR(in_use(full) - in_use(start), static_cast<double>(count * cost),
                        2.0 * PooledMemory::kSpanBytes)
                << size;
            for (void* block : counted) {
                PooledMemory::Give(block, size + CountedMemory::kHeaderBytes);
            }
        }).join();
    }
}

// Blocks of every size class, each class filling spans of its own, freed on another thread: once that
// thread gave back the blocks it kept (GiveBackIdleMemory, as an idle worker does; they pin their spans
// until then), the pool holds no more than its comment says it keeps: the spans in use before, its warm
// spans and a page of records for each region, resident as mapped. The same after the freeing thread ends.
TEST(PooledMemory, AfterALoadOfEveryClassIsFreedThePoolKeepsOnlyWhatItSays) {
    std::vector<std::size_t> sizes;
    for (std::size_t size = 16; size <= PooledMemory::kMaxSpanBlockBytes; size += 16) {
        if (sizes.empty() || PooledMemory::HeldFor(size) != PooledMemory::HeldFor(sizes.back())) {
            sizes.push_back(size);
        }
    }
    sizes.push_back(PooledMemory::kMaxSpanBlockBytes + 1);
    sizes.push_back(1 << 20);
    ASSERT_GT(sizes.size(), 50u) << "every class";
    const auto kept = [](const PooledMemory::Figures& figures) {
        return figures.reserved_bytes / PooledMemory::kRegionBytes * PooledMemory::kRecordBytes;
    };
    const auto in_use = [](const PooledMemory::Figures& figures) {
        return figures.span_bytes - figures.warm_bytes;
    };
    // What this thread kept of earlier tests goes back first; the spans in use before may have pages touched
    // by the load that stay with them.
    PooledMemory::GiveBackIdleMemory();
    const PooledMemory::Figures before = PooledMemory::GetFigures();
    const std::uint64_t resident_before = PooledMemory::ResidentBytes() + in_use(before);

    std::vector<std::pair<void*, std::size_t>> blocks;
    std::thread([&] {
        for (std::size_t size : sizes) {
            // Three spans' worth of the class (or three mapped blocks).
            const std::size_t count = 3 * std::max<std::size_t>(1, PooledMemory::kSpanBytes / size);
            for (std::size_t index = 0; index < count; ++index) {
                void* block = PooledMemory::Take(size);
                ASSERT_NE(block, nullptr);
                std::memset(block, 1, size);
                blocks.emplace_back(block, size);
            }
        }
    }).join();
    const PooledMemory::Figures loaded = PooledMemory::GetFigures();
    const std::uint64_t resident_loaded = PooledMemory::ResidentBytes();
    EXPECT_GT(in_use(loaded), in_use(before) + 100 * PooledMemory::kSpanBytes);
    EXPECT_GT(resident_loaded, resident_before + 100 * PooledMemory::kSpanBytes);

    std::thread([&] {
        for (const auto& [block, size] : blocks) {
            PooledMemory::Give(block, size);
        }
        // The blocks the thread keeps pin spans until it gives them back.
        const PooledMemory::Figures freed = PooledMemory::GetFigures();
        EXPECT_GT(in_use(freed), in_use(before));
        PooledMemory::GiveBackIdleMemory();
        const PooledMemory::Figures idle = PooledMemory::GetFigures();
        EXPECT_LE(in_use(idle), in_use(before));
        EXPECT_LE(idle.warm_bytes, PooledMemory::kWarmSpans * PooledMemory::kSpanBytes);
        EXPECT_EQ(idle.mapped_bytes, before.mapped_bytes);
        EXPECT_LE(PooledMemory::ResidentBytes(),
                  resident_before + PooledMemory::kWarmSpans * PooledMemory::kSpanBytes + kept(idle));
        // Again: nothing left to give.
        PooledMemory::GiveBackIdleMemory();
        EXPECT_LE(in_use(PooledMemory::GetFigures()), in_use(before));
    }).join();
    const PooledMemory::Figures after = PooledMemory::GetFigures();
    EXPECT_LE(in_use(after), in_use(before));
    EXPECT_LE(PooledMemory::ResidentBytes(),
              resident_before + PooledMemory::kWarmSpans * PooledMemory::kSpanBytes + kept(after));
}

// A thread's kept blocks go back when the thread ends, without a call.
TEST(PooledMemory, AThreadsKeptBlocksGoBackWhenItEnds) {
    const auto in_use = [](const PooledMemory::Figures& figures) {
        return figures.span_bytes - figures.warm_bytes;
    };
    const PooledMemory::Figures before = PooledMemory::GetFigures();
    std::thread([] {
        for (std::size_t size : {16u, 100u, 1000u, 4000u, 8000u}) {
            std::vector<void*> blocks;
            for (int index = 0; index < 8; ++index) {
                blocks.push_back(PooledMemory::Take(size));
            }
            for (void* block : blocks) {
                PooledMemory::Give(block, size);
            }
        }
    }).join();
    EXPECT_LE(in_use(PooledMemory::GetFigures()), in_use(before));
}

}  // namespace
}  // namespace Tavrin::Support
