/*
 * Implements a counting semaphore for the threads of one process on top of sem_t. Init has to
 * succeed first: until then valid_ is false, the waits report kFailed, Post returns EINVAL and the
 * destructor has nothing to destroy. Each wait takes one count on success and starts again after
 * EINTR, so a signal never shows up as a result.
 */
#include "Platform/PosixSemaphore.h"

#include <cerrno>
#include <climits>
#include <ctime>

namespace Tavrin::Platform {

static_assert(PosixSemaphore::kMaxCount == SEM_VALUE_MAX);

// No thread may still be waiting here; destroying a semaphore with waiters is undefined.
PosixSemaphore::~PosixSemaphore() {
    if (valid_) {
        sem_destroy(&semaphore_);
    }
}

int PosixSemaphore::Init(std::uint32_t initial_count) noexcept {
    if (valid_) {
        return EBUSY;
    }
    if (sem_init(&semaphore_, 0, initial_count) != 0) {
        return errno;
    }
    valid_ = true;
    return 0;
}

WaitResult PosixSemaphore::Wait() noexcept {
    if (!valid_) {
        return WaitResult::kFailed;
    }
    while (sem_wait(&semaphore_) != 0) {
        if (errno != EINTR) {
            return WaitResult::kFailed;
        }
    }
    return WaitResult::kTaken;
}

WaitResult PosixSemaphore::WaitFor(std::uint32_t milliseconds) noexcept {
    if (!valid_) {
        return WaitResult::kFailed;
    }
    timespec deadline{};
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        return WaitResult::kFailed;
    }
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second. 1500 ms from 10.7 s gives 11 s and
    // 1200000000 ns, carried to 12.2 s; sem_clockwait refuses an uncarried value with EINVAL.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT) {
            return WaitResult::kTimedOut;
        }
        if (errno != EINTR) {
            return WaitResult::kFailed;
        }
    }
    return WaitResult::kTaken;
}

WaitResult PosixSemaphore::TryWait() noexcept {
    if (!valid_) {
        return WaitResult::kFailed;
    }
    while (sem_trywait(&semaphore_) != 0) {
        // The count is zero; this is reported like a timed wait that ran out at once.
        if (errno == EAGAIN) {
            return WaitResult::kTimedOut;
        }
        if (errno != EINTR) {
            return WaitResult::kFailed;
        }
    }
    return WaitResult::kTaken;
}

int PosixSemaphore::Post() noexcept {
    if (!valid_) {
        return EINVAL;
    }
    // errno is saved and restored: a signal handler may call this.
    const int saved = errno;
    const int result = sem_post(&semaphore_) == 0 ? 0 : errno;
    errno = saved;
    return result;
}

}  // namespace Tavrin::Platform
