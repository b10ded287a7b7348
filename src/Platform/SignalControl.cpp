/*
 * Sets signal dispositions and passes signals from handlers to a waiting thread. Post sets a flag
 * in g_pending and raises the semaphore in g_wake; Wait sleeps on that semaphore and then collects
 * the flags. Open has to come first: until then Post only leaves its flag and Wait returns nullopt
 * at once.
 */
#include "Platform/SignalControl.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "Platform/PosixSemaphore.h"

namespace Tavrin::Platform {

namespace {

std::array<std::atomic<bool>, NSIG> g_pending{};
// Set once by Open and never freed: a handler may still run after any owner of it would be gone.
std::atomic<PosixSemaphore*> g_wake{nullptr};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<PosixSemaphore*>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// Guards the index into g_pending, whose slot 0 stays unused because signal numbers start at 1.
bool InRange(int signal_number) { return signal_number > 0 && signal_number < NSIG; }

int SetAction(int signal_number, const struct sigaction& action) {
    return sigaction(signal_number, &action, nullptr) == 0 ? 0 : errno;
}

}  // namespace

bool IsSignalDispositionSet(int signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) {
        return true;
    }
    // With SA_SIGINFO the handler sits in sa_sigaction, which may share storage with sa_handler,
    // so the flag is tested first. An ignored signal counts as set, too.
    return (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL;
}

int SetSignalFunction(int signal_number, SignalFunction function) {
    struct sigaction action {};
    action.sa_handler = function;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    return SetAction(signal_number, action);
}

int SetSignalIgnored(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return SetAction(signal_number, action);
}

int SetSignalDefault(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    return SetAction(signal_number, action);
}

bool IsSynchronousFaultSignal(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
        case SIGTRAP:
        case SIGSYS:
        case SIGABRT:
            return true;
        default:
            return false;
    }
}

int SignalMailbox::Open() {
    if (g_wake.load(std::memory_order_acquire) != nullptr) {
        return 0;
    }
    auto* semaphore = new PosixSemaphore;
    if (const int error = semaphore->Init(0); error != 0) {
        delete semaphore;
        return error;
    }
    // Published only after Init succeeded, so a handler sees either no semaphore or a usable one.
    // After a failure g_wake stays null and Open can be tried again.
    g_wake.store(semaphore, std::memory_order_release);
    return 0;
}

void SignalMailbox::Post(int signal_number) noexcept {
    if (!InRange(signal_number)) {
        return;
    }
    // The flag must be set before the wake-up; the other way round, the waiter could scan too
    // early and sleep on with the signal pending.
    g_pending[static_cast<std::size_t>(signal_number)].store(true, std::memory_order_release);
    Wake();
}

void SignalMailbox::Wake() noexcept {
    if (PosixSemaphore* semaphore = g_wake.load(std::memory_order_acquire)) {
        // At the maximum count the waiter is awake already; the refusal changes nothing.
        (void)semaphore->Post();
    }
}

std::optional<std::vector<int>> SignalMailbox::Wait() {
    PosixSemaphore* semaphore = g_wake.load(std::memory_order_acquire);
    if (semaphore == nullptr || semaphore->Wait() != WaitResult::kTaken) {
        return std::nullopt;
    }
    std::vector<int> signals;
    for (int number = 1; number < NSIG; ++number) {
        // Reads and clears in one step, so a signal posted meanwhile is not lost. Deliveries of
        // one number merge: SIGTERM posted twice before the scan is listed once, and the second
        // count can make the next Wait return an empty list.
        if (g_pending[static_cast<std::size_t>(number)].exchange(false, std::memory_order_acq_rel)) {
            signals.push_back(number);
        }
    }
    return signals;
}

// Resets the flags but not the semaphore's count, so the next Wait may return at once with an
// empty list.
void SignalMailbox::Clear() noexcept {
    for (auto& pending : g_pending) {
        pending.store(false, std::memory_order_release);
    }
}

}  // namespace Tavrin::Platform
