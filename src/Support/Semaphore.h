#pragma once

#include <cstdint>

#include "Platform/PosixSemaphore.h"

namespace Tavrin::Support {

/// A counting semaphore with the maximum count 2,147,483,647. The operations need no lock of their
/// own and may be called from any thread.
class Semaphore {
public:
    static constexpr std::uint32_t kMaxCount = ::Tavrin::Platform::PosixSemaphore::kMaxCount;

    /// Count 0. Throws SupportException "ErrSemaphoreInit" (the system's reason as parameter).
    Semaphore();
    /// Throws SupportException "ErrSemaphoreMaxValue" for a count above kMaxCount, before anything is
    /// created, and "ErrSemaphoreInit" when the system refuses.
    explicit Semaphore(std::uint32_t initial_count);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    /// Waits without a time limit; true when a count was taken, false when the wait failed.
    [[nodiscard]] bool Wait();
    /// Waits up to the given milliseconds; true when a count was taken, false on time-out or failure.
    [[nodiscard]] bool Wait(std::uint32_t milliseconds);
    /// Takes a count only when one is free now.
    [[nodiscard]] bool TryWait();
    /// Releases one count. Throws SupportException "ErrSemaphoreMaxValue" when the system refuses (the
    /// count is at its maximum); the count is then unchanged.
    void Post();

private:
    ::Tavrin::Platform::PosixSemaphore semaphore_;
};

}  // namespace Tavrin::Support
