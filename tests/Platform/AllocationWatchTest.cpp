#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    std::int64_t counted = 0;
    int calls = 0;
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

}  // namespace
}  // namespace Tavrin::Platform
