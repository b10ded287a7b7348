#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "Platform/AllocationWatch.h"

namespace Tavrin::Platform {
namespace {

class Tally final : public AllocationSink {
public:
    void Counted(std::int64_t bytes) noexcept override {
        counted += bytes;
        ++calls;
    }
    void Refused(std::int64_t bytes) noexcept override {
        refused_bytes += bytes;
        ++refused;
    }
    std::int64_t counted = 0;
    int calls = 0;
    std::int64_t refused_bytes = 0;
    int refused = 0;
};

constexpr std::size_t kMiB = 1 << 20;

// Through a volatile pointer, so that the compiler keeps every call.
void* (*volatile g_malloc)(std::size_t) = &std::malloc;
void* (*volatile g_calloc)(std::size_t, std::size_t) = &std::calloc;
void* (*volatile g_realloc)(void*, std::size_t) = &std::realloc;
void (*volatile g_free)(void*) = &std::free;

// Every way of allocating counts what it holds while the thread is watched, and the free gives it back: the
// sink learns in steps, and at the watch's end the rest. Blocks of another thread, and blocks the thread
// frees once the watch ended, count nowhere.
TEST(AllocationWatch, CountsTheThreadsAllocationsLessItsFreesWhileWatched) {
    ASSERT_TRUE(AllocationWatch::IsAvailable());
    Tally tally;
    void* kept = nullptr;
    {
        const AllocationWatch watch(tally);
        void* block = g_malloc(kMiB);
        std::memset(block, 1, kMiB);
        EXPECT_GE(tally.counted, static_cast<std::int64_t>(kMiB)) << "handed at once, a step passed";
        void* zeroed = g_calloc(256, 1024);
        void* grown = g_realloc(g_malloc(100), 3 * kMiB);
        void* aligned = nullptr;
        ASSERT_EQ(posix_memalign(&aligned, 4096, kMiB), 0);
        std::vector<char> vector(2 * kMiB);
        kept = g_malloc(2 * kMiB);
        EXPECT_GE(tally.counted, static_cast<std::int64_t>(9 * kMiB));
        g_free(block);
        g_free(zeroed);
        g_free(grown);
        g_free(aligned);
        std::thread([] { g_free(g_malloc(8 * kMiB)); }).join();
    }
    // What is left is the kept block and the bookkeeping of the thread's start (its stack is mapped, not
    // allocated), within some KiB.
    EXPECT_GE(tally.counted, static_cast<std::int64_t>(2 * kMiB));
    EXPECT_LT(tally.counted, static_cast<std::int64_t>(2 * kMiB + 64 * 1024));
    const std::int64_t at_end = tally.counted;
    g_free(kept);
    g_free(g_malloc(4 * kMiB));
    EXPECT_EQ(tally.counted, at_end) << "nothing counts once the watch ended";
}

// Watches nest: the inner one counts, and the outer one goes on once it ended; small amounts reach the sink
// only at a step or at the end.
TEST(AllocationWatch, TheInnermostWatchCounts) {
    Tally outer;
    Tally inner;
    {
        const AllocationWatch outer_watch(outer);
        void* small = g_malloc(1000);
        EXPECT_EQ(outer.calls, 0) << "less than a step";
        {
            const AllocationWatch inner_watch(inner);
            g_free(g_malloc(kMiB));
            void* held = g_malloc(kMiB);
            EXPECT_GE(outer.counted, 1000) << "the outer watch's part was handed to it";
            g_free(held);
        }
        EXPECT_EQ(inner.counted, 0);
        EXPECT_GE(inner.calls, 2);
        void* later = g_malloc(kMiB);
        g_free(later);
        g_free(small);
    }
    EXPECT_EQ(outer.counted, 0);
}

class Owner final : public AllocationOwner {
public:
    ~Owner() override { Retire(); }
    void OwnedChanged(std::int64_t bytes) noexcept override { changed += bytes; }
    std::atomic<std::int64_t> changed{0};
};

// A block allocated under a watch with an owner stays the owner's until it is freed: its free on another
// thread, or on this one outside the watch, reaches the owner; under another watch of the owner it counts on
// that watch's sink, and under a watch of another owner not there. Growing it keeps it the owner's; a block
// of no owner freed under the owner's watch counts nowhere.
TEST(AllocationWatch, AnOwnersBlocksAreGivenBackToItWhereverTheyAreFreed) {
    Owner owner;
    Owner other;
    Tally first;
    void* freed_elsewhere = nullptr;
    void* freed_later = nullptr;
    void* freed_in_watch = nullptr;
    void* freed_in_other = nullptr;
    void* grown = nullptr;
    void* unowned = g_malloc(kMiB);
    {
        const AllocationWatch watch(first, &owner);
        freed_elsewhere = g_malloc(kMiB);
        freed_later = g_calloc(1024, 1024);
        freed_in_watch = g_malloc(kMiB);
        freed_in_other = g_malloc(kMiB);
        grown = g_realloc(g_malloc(100), kMiB);
        void* aligned = nullptr;
        ASSERT_EQ(posix_memalign(&aligned, 4096, kMiB), 0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 4096, 0u);
        std::memset(aligned, 2, kMiB);
        g_free(aligned);
        g_free(unowned);
    }
    EXPECT_GE(first.counted, static_cast<std::int64_t>(5 * kMiB));
    EXPECT_LT(first.counted, static_cast<std::int64_t>(5 * kMiB + 64 * 1024));
    EXPECT_EQ(owner.changed.load(), 0);

    std::thread([&] { g_free(freed_elsewhere); }).join();
    EXPECT_LE(owner.changed.load(), -static_cast<std::int64_t>(kMiB));
    g_free(freed_later);
    EXPECT_LE(owner.changed.load(), -static_cast<std::int64_t>(2 * kMiB));
    grown = g_realloc(grown, 2 * kMiB);
    EXPECT_LE(owner.changed.load(), -static_cast<std::int64_t>(kMiB)) << "the growth counts on the owner";
    const std::int64_t before = owner.changed.load();
    Tally second;
    {
        const AllocationWatch watch(second, &owner);
        g_free(freed_in_watch);
    }
    EXPECT_LE(second.counted, -static_cast<std::int64_t>(kMiB));
    Tally third;
    {
        const AllocationWatch watch(third, &other);
        g_free(freed_in_other);
    }
    EXPECT_EQ(third.counted, 0) << "another owner's watch does not count it";
    EXPECT_LE(owner.changed.load(), before - static_cast<std::int64_t>(kMiB));
    EXPECT_EQ(other.changed.load(), 0);
    g_free(grown);
    EXPECT_EQ(first.counted + second.counted + owner.changed.load(), 0) << "every block given back";
}

// Blocks from code that counts twice count twice what they hold; a block of other code takes its size from
// that part first (the copy it was counted for), and what is left of it is given back at the first's free:
// nothing drifts. A plain build's (the sanitizers' hooks do not see the caller).
TEST(AllocationWatch, BlocksFromCodeThatCountsTwiceLeaveRoomForTheirCopy) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a plain build's";
#else
    constexpr std::int64_t kBlock = 2 * kMiB;
    constexpr std::int64_t kSlack = 64 * 1024;
    for (const std::int64_t copy_mib : {0, 1, 2}) {
        SCOPED_TRACE(copy_mib);
        Owner owner;
        Tally first_tally;
        void* first = nullptr;
        {
            const AllocationWatch watch(first_tally, &owner);
            AllocationWatch::CountTwiceFrom(reinterpret_cast<const void*>(1),
                                            reinterpret_cast<const void*>(~std::uintptr_t{0}));
            first = g_malloc(kBlock);
            AllocationWatch::CountTwiceFrom(nullptr, nullptr);
        }
        EXPECT_GE(first_tally.counted, 2 * kBlock);
        EXPECT_LT(first_tally.counted, 2 * kBlock + kSlack);
        Tally copy_tally;
        void* copy = nullptr;
        {
            const AllocationWatch watch(copy_tally, &owner);
            copy = copy_mib != 0 ? g_malloc(static_cast<std::size_t>(copy_mib) * kMiB) : nullptr;
        }
        EXPECT_LT(copy_tally.counted, kSlack) << "the copy took its size from the first's second part";
        Tally free_tally;
        {
            const AllocationWatch watch(free_tally, &owner);
            g_free(first);
        }
        const std::int64_t left = kBlock - copy_mib * static_cast<std::int64_t>(kMiB);
        EXPECT_LE(free_tally.counted, -(kBlock + left) + kSlack);
        EXPECT_GE(free_tally.counted, -(kBlock + left) - kSlack);
        g_free(copy);
        EXPECT_EQ(first_tally.counted + copy_tally.counted + free_tally.counted + owner.changed.load(), 0)
            << "nothing drifts";
    }
#endif
}

// An owner whose bound a large charge of more than room bytes passes, and any charge of more than hard.
class BoundedOwner final : public AllocationOwner {
public:
    explicit BoundedOwner(std::int64_t room, std::int64_t hard = std::numeric_limits<std::int64_t>::max())
        : room_(room), hard_(hard) {}
    ~BoundedOwner() override { Retire(); }
    void OwnedChanged(std::int64_t bytes) noexcept override { changed += bytes; }
    bool WouldPass(std::int64_t bytes, bool large) const noexcept override {
        return (large && bytes > room_) || bytes > hard_;
    }
    std::atomic<std::int64_t> changed{0};

private:
    const std::int64_t room_;
    const std::int64_t hard_;
};

// A large block or growth from code that counts twice, past its owner's bound, fails, the old block kept
// whole, once the sink saw the bytes come and go; a smaller one, one within the bound and one from other
// code are served. A plain build's (the sanitizers' allocators cannot refuse from a hook).
TEST(AllocationWatch, ALargeBlockPastItsOwnersBoundFailsFromCodeThatCountsTwice) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a plain build's";
#else
    constexpr auto kRoom = static_cast<std::int64_t>(8 * kMiB);
    BoundedOwner owner(kRoom);
    Tally tally;
    {
        const AllocationWatch watch(tally, &owner);
        void* other_code = g_malloc(6 * kMiB);
        ASSERT_NE(other_code, nullptr) << "code that does not count twice is never refused";
        AllocationWatch::CountTwiceFrom(reinterpret_cast<const void*>(1),
                                        reinterpret_cast<const void*>(~std::uintptr_t{0}));
        const std::int64_t counted = tally.counted;
        errno = 0;
        EXPECT_EQ(g_malloc(5 * kMiB), nullptr) << "counted twice, 10 MiB pass the room";
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(tally.refused, 1) << "the sink learnt of the refused bytes";
        EXPECT_GE(tally.refused_bytes, static_cast<std::int64_t>(10 * kMiB));
        EXPECT_LT(std::abs(tally.counted - counted), AllocationWatch::kStep) << "and holds none of them";
        void* small = g_malloc(kMiB / 4);
        ASSERT_NE(small, nullptr) << "below the size that is refused";
        void* within = g_malloc(3 * kMiB);
        ASSERT_NE(within, nullptr);
        std::memset(within, 7, 3 * kMiB);
        EXPECT_EQ(g_realloc(within, 12 * kMiB), nullptr) << "a growth past the room";
        EXPECT_EQ(static_cast<unsigned char*>(within)[3 * kMiB - 1], 7) << "the block is kept whole";
        void* grown = g_realloc(within, 4 * kMiB);
        ASSERT_NE(grown, nullptr) << "a growth within the room";
        AllocationWatch::CountTwiceFrom(nullptr, nullptr);
        void* served = g_malloc(20 * kMiB);
        EXPECT_NE(served, nullptr) << "from code that no longer counts twice";
        g_free(served);
        g_free(grown);
        g_free(small);
        g_free(other_code);
    }
    EXPECT_EQ(tally.counted + owner.changed.load(), 0) << "nothing drifts";
#endif
}

// Past the owner's hard line any block or growth of the refusable code fails, small ones too; below it only
// large ones past the room do. A failure a test arms fails the nth ask of that code alone, whatever the
// bound. A plain build's: under a sanitizer only a library's imports are refused (RefuseThroughImports).
TEST(AllocationWatch, PastTheHardLineAnyBlockOfTheRefusableCodeFails) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a plain build's";
#else
    BoundedOwner owner(static_cast<std::int64_t>(64 * kMiB), static_cast<std::int64_t>(2 * kMiB));
    Tally tally;
    {
        const AllocationWatch watch(tally, &owner);
        AllocationWatch::CountTwiceFrom(reinterpret_cast<const void*>(1),
                                        reinterpret_cast<const void*>(~std::uintptr_t{0}));
        void* small = g_malloc(64 * 1024);
        ASSERT_NE(small, nullptr) << "within the hard line";
        EXPECT_EQ(g_malloc(1200 * 1024), nullptr) << "counted twice, past the hard line, though small";
        EXPECT_EQ(g_realloc(small, 3 * kMiB), nullptr) << "a growth past it";
        EXPECT_EQ(tally.refused, 2);

        // Nothing else of the test's code (which all counts twice here) allocates meanwhile.
        void* blocks[5] = {};
        AllocationWatch::FailRefusable(3);
        for (void*& block : blocks) {
            block = g_malloc(100);
        }
        const std::uint64_t asked = AllocationWatch::RefusableAsked();
        AllocationWatch::FailRefusable(0);
        EXPECT_EQ(asked, 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(blocks[i] == nullptr, i == 2) << i;
            g_free(blocks[i]);
        }
        EXPECT_EQ(tally.refused, 3);
        AllocationWatch::CountTwiceFrom(nullptr, nullptr);
        g_free(small);
    }
    EXPECT_EQ(tally.counted + owner.changed.load(), 0) << "nothing drifts";
#endif
}

// Once an owner retired, its blocks are freed without a count, and a slot's next owner does not learn of
// them.
TEST(AllocationWatch, ARetiredOwnersBlocksCountNowhere) {
    void* kept = nullptr;
    {
        Owner owner;
        Tally tally;
        const AllocationWatch watch(tally, &owner);
        kept = g_malloc(kMiB);
    }
    Owner next;
    std::thread([&] { g_free(kept); }).join();
    EXPECT_EQ(next.changed.load(), 0);
}

}  // namespace
}  // namespace Tavrin::Platform
