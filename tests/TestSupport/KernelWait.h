#pragma once

// Where a thread of this process waits in the kernel, read from /proc: a test that must act only once
// another thread sits in a given wait looks for it there instead of sleeping and hoping.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace Tavrin::Testing {

/// The calling thread's id, for another thread to look at.
pid_t CurrentThreadId();

/// A thread blocked in a system call: its number and first argument (a futex's address, a poll's set).
struct KernelWait {
    long call = -1;
    std::uintptr_t first_argument = 0;

    bool IsPoll() const;
    bool IsFutex() const;
    /// A futex wait on a word inside the object at [begin, begin + size).
    bool IsFutexWithin(const void* begin, std::size_t size) const;
};

/// The thread's wait, or nothing while it runs.
std::optional<KernelWait> BlockedIn(pid_t thread);

/// Waits until the thread is blocked in a wait the condition accepts, seen so on three looks in a row a
/// millisecond apart, so that a passing wait (an allocator's lock) is not taken for it. False when the
/// thread does not get there within a minute: a guard against a hang, not a condition tests rely on.
[[nodiscard]] bool WaitUntilBlocked(pid_t thread, const std::function<bool(const KernelWait&)>& condition);

}  // namespace Tavrin::Testing
