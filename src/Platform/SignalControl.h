#pragma once

// The process's signal dispositions through sigaction, and the mailbox that carries a delivered
// signal out of its handler. A handler may only do async-signal-safe work; the mailbox's Post is all
// the handler of this system does, and an ordinary thread takes the signal from there.

#include <optional>
#include <vector>

namespace Tavrin::Platform {

using SignalFunction = void (*)(int);

/// True when the signal's disposition is something other than the default (asked without changing
/// it). A number that the system does not know counts as handled.
bool IsSignalDispositionSet(int signal_number);
/// Installs the function as the signal's handler (kept after delivery, interrupted calls restarted,
/// every other signal blocked while it runs); 0 or the errno value.
int SetSignalFunction(int signal_number, SignalFunction function);
/// 0 or the errno value.
int SetSignalIgnored(int signal_number);
int SetSignalDefault(int signal_number);

/// Signals that a faulting instruction raises on its own thread. A handler that returns runs the
/// instruction again, so these are left to their default handling.
bool IsSynchronousFaultSignal(int signal_number);

/// The process's one channel from signal handlers to an ordinary thread: a pending flag per signal
/// number and a semaphore that wakes the waiter.
class SignalMailbox {
public:
    SignalMailbox() = delete;

    /// Creates the semaphore once; later calls do nothing. 0 or the errno value. Must run before any
    /// handler can call Post.
    static int Open();
    /// Async-signal-safe: marks the signal pending and wakes the waiter. Numbers out of range are dropped.
    static void Post(int signal_number) noexcept;
    /// Wakes the waiter without a signal.
    static void Wake() noexcept;
    /// Waits for a post or a wake-up and returns the signals pending, in ascending order, clearing
    /// them; an empty list for a plain wake-up. Nullopt when the wait itself failed.
    static std::optional<std::vector<int>> Wait();
    /// Forgets every pending signal (a new consumer must not run actions for an old delivery).
    static void Clear() noexcept;
};

}  // namespace Tavrin::Platform
