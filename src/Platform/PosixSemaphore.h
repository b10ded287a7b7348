#pragma once

#include <semaphore.h>

#include <cstdint>

namespace Tavrin::Platform {

enum class WaitResult { kTaken, kTimedOut, kFailed };

/// An unnamed, process-private POSIX counting semaphore. Timed waits run on the monotonic clock, so a
/// change of the wall clock neither shortens nor stretches them. Post is async-signal-safe.
class PosixSemaphore {
public:
    /// SEM_VALUE_MAX on Linux: the largest count a semaphore can hold.
    static constexpr std::uint32_t kMaxCount = 2147483647;

    PosixSemaphore() = default;
    ~PosixSemaphore();
    PosixSemaphore(const PosixSemaphore&) = delete;
    PosixSemaphore& operator=(const PosixSemaphore&) = delete;

    /// Creates the semaphore; 0 on success, else the errno value. Called once, before any other operation.
    [[nodiscard]] int Init(std::uint32_t initial_count) noexcept;
    bool IsValid() const noexcept { return valid_; }

    /// Waits without a time limit; a wait interrupted by a signal is resumed.
    [[nodiscard]] WaitResult Wait() noexcept;
    /// Waits up to the given number of milliseconds; interruptions keep the original deadline.
    [[nodiscard]] WaitResult WaitFor(std::uint32_t milliseconds) noexcept;
    [[nodiscard]] WaitResult TryWait() noexcept;
    /// Releases one count; 0 on success, else the errno value (EOVERFLOW at the maximum count).
    [[nodiscard]] int Post() noexcept;

private:
    sem_t semaphore_{};
    bool valid_ = false;
};

}  // namespace Tavrin::Platform
