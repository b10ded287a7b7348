/*
 * Checks that the semaphore wrapper keeps three outcomes of a wait apart: taken, timed out and
 * failed. Init and Post report errors as errno values, with 0 for success.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "Platform/PosixSemaphore.h"

namespace Tavrin::Platform {
namespace {

// A wait on a semaphore the system never made reports failure rather than success.
TEST(PosixSemaphore, OperationsOnAnUnmadeSemaphoreFail) {
    PosixSemaphore semaphore;
    EXPECT_EQ(semaphore.Wait(), WaitResult::kFailed);
    EXPECT_EQ(semaphore.WaitFor(10), WaitResult::kFailed);
    EXPECT_EQ(semaphore.TryWait(), WaitResult::kFailed);
    EXPECT_NE(semaphore.Post(), 0);
}

TEST(PosixSemaphore, TellsTakenFromTimedOut) {
    PosixSemaphore semaphore;
    ASSERT_EQ(semaphore.Init(1), 0);
    // A refused second Init must leave the count at 1, as the next two calls show: one take
    // succeeds and the other finds nothing.
    EXPECT_EQ(semaphore.Init(1), EBUSY) << "made once";
    EXPECT_EQ(semaphore.TryWait(), WaitResult::kTaken);
    EXPECT_EQ(semaphore.TryWait(), WaitResult::kTimedOut);
    EXPECT_EQ(semaphore.WaitFor(5), WaitResult::kTimedOut);
    EXPECT_EQ(semaphore.Post(), 0);
    EXPECT_EQ(semaphore.WaitFor(5), WaitResult::kTaken);
}

TEST(PosixSemaphore, PostPastTheMaximumIsRefused) {
    PosixSemaphore semaphore;
    ASSERT_EQ(semaphore.Init(PosixSemaphore::kMaxCount), 0);
    // The count already stands at its maximum, so one more post would overflow it.
    EXPECT_EQ(semaphore.Post(), EOVERFLOW);
}

}  // namespace
}  // namespace Tavrin::Platform
