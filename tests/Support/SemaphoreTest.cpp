/*
 * Checks the counting semaphore from one thread and from several: posts and takes balance, timed
 * waits expire, waits end on a post from another thread, and the count cannot pass its maximum.
 * Both ways of passing the maximum, through the constructor and through a post, are held to the
 * same error by a shared helper.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Support/ErrorException.h"
#include "Support/Semaphore.h"

namespace Tavrin::Support {
namespace {

// Long enough never to expire on a loaded machine; the waits below end as soon as a count is posted.
constexpr std::uint32_t kGenerousWaitMs = 10000;

// The error carries no parameters, so the key alone has to identify it.
void ExpectMaxValueError(const SupportException& error) {
    EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "ErrSemaphoreMaxValue");
    EXPECT_EQ(error.GetComponentId(), kComponentSupport);
    EXPECT_EQ(error.GetDiagState(), kDiagGeneralError);
    EXPECT_TRUE(error.GetParameters().empty());
}

// Starting from 2, two takes empty it and the third fails; two posts bring it back to 2, which the
// untimed wait and the first zero wait use up.
TEST(Semaphore, CountsPostsAndTakes) {
    Semaphore semaphore(2);
    EXPECT_TRUE(semaphore.TryWait());
    EXPECT_TRUE(semaphore.TryWait());
    EXPECT_FALSE(semaphore.TryWait());
    semaphore.Post();
    semaphore.Post();
    EXPECT_TRUE(semaphore.Wait());
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_FALSE(semaphore.Wait(0)) << "0 milliseconds behaves like TryWait";
}

TEST(Semaphore, DefaultStartsEmpty) {
    Semaphore semaphore;
    EXPECT_FALSE(semaphore.TryWait());
}

TEST(Semaphore, TimedWaitExpiresWithoutACount) {
    Semaphore semaphore;
    EXPECT_FALSE(semaphore.Wait(20));
    EXPECT_FALSE(semaphore.TryWait()) << "a timed-out wait takes nothing";
}

TEST(Semaphore, WaitsEndWhenAnotherThreadPosts) {
    Semaphore timed;
    Semaphore untimed;
    // The poster may run before or after the waits begin; both orders must pass, because a post is
    // kept as a count. The join has to come before the semaphores it refers to are destroyed.
    std::thread poster([&] {
        timed.Post();
        untimed.Post();
    });
    EXPECT_TRUE(timed.Wait(kGenerousWaitMs));
    EXPECT_TRUE(untimed.Wait());
    poster.join();
}

// Four posting and four taking threads move 4 x 2000 = 8000 counts. A lost post would leave a
// taker waiting forever, and a surplus one would show in the last TryWait.
TEST(Semaphore, CountIsExactUnderContention) {
    constexpr int kThreads = 4;
    constexpr int kPostsPerThread = 2000;
    Semaphore semaphore;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kPostsPerThread; ++n) {
                semaphore.Post();
            }
        });
        threads.emplace_back([&] {
            for (int n = 0; n < kPostsPerThread; ++n) {
                if (semaphore.Wait()) {
                    ++taken;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(taken.load(), kThreads * kPostsPerThread);
    EXPECT_FALSE(semaphore.TryWait());
}

TEST(Semaphore, InitialCountAboveTheMaximumIsRefused) {
    try {
        // One above the maximum; the check after the catch takes the maximum itself, so the limit
        // is pinned from both sides.
        Semaphore semaphore(2147483648u);
        FAIL() << "a count above 2,147,483,647 was accepted";
    } catch (const SupportException& error) {
        ExpectMaxValueError(error);
    }
    EXPECT_NO_THROW(Semaphore(2147483647u));
}

TEST(Semaphore, PostAtTheMaximumThrowsAndKeepsTheCount) {
    Semaphore semaphore(Semaphore::kMaxCount);
    try {
        semaphore.Post();
        FAIL() << "a post past the maximum was accepted";
    } catch (const SupportException& error) {
        ExpectMaxValueError(error);
    }
    // Taking one count proves only that the count is not zero; the post after it proves that the
    // failed post left room unchanged.
    EXPECT_TRUE(semaphore.TryWait());
    EXPECT_NO_THROW(semaphore.Post()) << "one count below the maximum again";
}

}  // namespace
}  // namespace Tavrin::Support
