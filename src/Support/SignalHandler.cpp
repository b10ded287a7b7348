/*
 * Moves signal handling out of the signal context and onto an ordinary thread. OnSignal posts the
 * number to the mailbox, SignalThread waits there and passes each number to HandleSignal, which
 * looks up the bound action and runs it. Two locks divide the work: g_handler_mutex guards the
 * existence of the single registry, and lock_ guards its bindings and use counts. Create must come
 * before GetInstance can return a registry, and Destroy first unbinds the signals and then joins
 * the thread.
 */
#include "Support/SignalHandler.h"

#include <mutex>
#include <optional>
#include <vector>

#include "Platform/SignalControl.h"
#include "Support/DriverServices.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/Thread.h"

namespace Tavrin::Support {

namespace {

constexpr const char* kNamespace = "Tavrin::Support";
constexpr const char* kClass = "SignalHandler";

std::mutex g_handler_mutex;
std::unique_ptr<SignalHandler> g_handler;

// Looked up again at each use, so no logger pointer is kept beyond the driver services; callers
// must test for null.
ILogger* ProcessLogger() {
    IDriverServices* driver = DriverServices::Get();
    return driver != nullptr ? driver->GetLog() : nullptr;
}

}  // namespace

/// Runs the registry's actions for the signals that the handler posted to the mailbox.
class SignalThread final : public Thread {
public:
    explicit SignalThread(SignalHandler& registry) : registry_(registry) {}
    // Stopping has to happen in this destructor: once it has finished, a virtual call from the
    // base would no longer reach this class's DoStop, and Wait would not be woken.
    ~SignalThread() override { StopAndJoin(); }

protected:
    void DoExecute() override {
        while (IsRunning()) {
            // Blocks until signals are posted or DoStop wakes it; one return can bring several
            // signals. An empty optional means that the wait itself failed, and the thread then
            // ends, since repeating a failing wait could spin.
            std::optional<std::vector<int>> signals = ::Tavrin::Platform::SignalMailbox::Wait();
            if (!signals) {
                if (ILogger* logger = ProcessLogger()) {
                    logger->LogError(kNamespace, kClass, "DoExecute", "waiting for signals failed");
                }
                return;
            }
            for (const int signal_number : *signals) {
                // Tested before each signal, so a stop does not have to wait for the rest of the
                // batch.
                if (!IsRunning()) {
                    return;
                }
                Handle(signal_number);
            }
        }
    }

    // Without this wake-up a stop would hang in Wait until the next signal arrived.
    void DoStop() override { ::Tavrin::Platform::SignalMailbox::Wake(); }

private:
    // One failing action must not end the handling of later signals.
    void Handle(int signal_number) {
        RunReportingErrors(nullptr, {kNamespace, kClass, "HandleSignal"},
                           [&] { registry_.HandleSignal(signal_number); });
    }

    // The registry owns this thread and stops it before it goes.
    SignalHandler& registry_;
};

bool IsSignalHandled(int signal_number) {
    if (SignalHandler::IsPseudoSignal(signal_number)) {
        return false;
    }
    return ::Tavrin::Platform::IsSignalDispositionSet(signal_number);
}

bool InstallSignalHandler(int signal_number, void (*handler)(int)) {
    if (SignalHandler::IsPseudoSignal(signal_number)) {
        return true;
    }
    const int error = handler != nullptr ? ::Tavrin::Platform::SetSignalFunction(signal_number, handler)
                                         : ::Tavrin::Platform::SetSignalIgnored(signal_number);
    return error == 0;
}

void ResetSignalHandler(int signal_number) {
    // This test also filters out the pseudo-signals, for which IsSignalHandled answers false, so
    // they never reach the system call.
    if (IsSignalHandled(signal_number)) {
        ::Tavrin::Platform::SetSignalDefault(signal_number);
    }
}

SignalHandler::SignalHandler() = default;

SignalHandler::~SignalHandler() {
    {
        // The lock covers only the unbinding. Joining the thread while holding it could deadlock,
        // because HandleSignal on that thread takes the same lock. An action already running
        // survives the clearing, as HandleSignal holds its own reference.
        CriticalSectionLock lock(lock_);
        for (const auto& entry : signals_) {
            ResetSignalHandler(entry.first);
        }
        signals_.clear();
        actions_.clear();
    }
    // Signals delivered meanwhile find no binding and are dropped.
    thread_.reset();
}

void SignalHandler::Create() {
    // Held until the registry is published, so two concurrent callers cannot create two registries
    // or two signal threads.
    std::lock_guard guard(g_handler_mutex);
    if (g_handler) {
        return;
    }
    std::unique_ptr<SignalHandler> registry(new SignalHandler);
    if (::Tavrin::Platform::SignalMailbox::Open() != 0) {
        // Without the mailbox a delivered signal cannot reach the thread; the registry still keeps
        // its bindings, and the pseudo-signals still work through HandleSignal.
        if (ILogger* logger = ProcessLogger()) {
            logger->LogError(kNamespace, kClass, "Create", "the signal wake-up could not be created");
        }
    }
    // Signals posted for an earlier registry are not this one's.
    ::Tavrin::Platform::SignalMailbox::Clear();
    // The thread keeps a reference to the registry; moving the unique_ptr below leaves the object
    // at the same address, so the reference stays valid.
    registry->thread_ = std::make_unique<SignalThread>(*registry);
    registry->thread_->Start();
    // Published last: if starting the thread throws, g_handler stays null and a later Create can
    // try again.
    g_handler = std::move(registry);
}

SignalHandler* SignalHandler::GetInstance() {
    std::lock_guard guard(g_handler_mutex);
    return g_handler.get();
}

void SignalHandler::Destroy() {
    std::unique_ptr<SignalHandler> registry;
    {
        std::lock_guard guard(g_handler_mutex);
        // Only the pointer is taken under the mutex. The destructor waits for the signal thread,
        // and an action running there may call GetInstance, which needs this mutex; destroying the
        // registry inside the block could therefore deadlock.
        registry = std::move(g_handler);
    }
    registry.reset();
}

void SignalHandler::OnSignal(int signal_number) { ::Tavrin::Platform::SignalMailbox::Post(signal_number); }

void SignalHandler::RegisterAction(int signal_number, SignalActionPtr action, bool force) {
    if (!IsPseudoSignal(signal_number) && ::Tavrin::Platform::IsSynchronousFaultSignal(signal_number)) {
        return;
    }
    CriticalSectionLock lock(lock_);
    // Pseudo-signals pass this test even when bound, so registering another action for -100
    // replaces the first without force. A real signal that was removed is ignored, which is not
    // its default, so binding it again takes force.
    if (!force && IsSignalHandled(signal_number)) {
        return;
    }
    const auto found = signals_.find(signal_number);
    const SignalActionPtr previous = found != signals_.end() ? found->second : nullptr;
    // Stopping here keeps the use count right: a repeated registration would otherwise retain the
    // action twice for one signal.
    if (previous != nullptr && previous == action) {
        return;
    }
    if (action != nullptr) {
        // A signal the system refuses (unknown, or one that cannot be caught) stays unbound.
        if (!InstallSignalHandler(signal_number, &SignalHandler::OnSignal)) {
            return;
        }
        // A signal that arrives between the installation and this line is not lost: its number
        // waits in the mailbox, and HandleSignal cannot look it up until this lock is released.
        signals_[signal_number] = action;
        Retain(action);
    } else {
        InstallSignalHandler(signal_number, nullptr);
        if (found != signals_.end()) {
            signals_.erase(found);
        }
    }
    // Drops the count of the replaced or removed action. If action A serves signals 2 and 15, its
    // count is 2; giving signal 2 to B leaves A and B with 1 each.
    if (previous != nullptr) {
        Release(previous);
    }
}

void SignalHandler::HandleSignal(int signal_number) {
    SignalActionPtr action;
    {
        CriticalSectionLock lock(lock_);
        const auto found = signals_.find(signal_number);
        if (found == signals_.end()) {
            return;
        }
        // The copied shared pointer keeps the action alive while it runs unlocked, even if another
        // thread unbinds it.
        action = found->second;
    }
    // Outside the lock: the action may take its own locks, or register and unregister signals.
    action->Execute(signal_number);
    // Asked only after Execute has returned, so the answer can depend on what the action just did.
    // If Execute throws, this point is not reached and the binding stays.
    if (action->IsRepeatable(signal_number)) {
        return;
    }
    CriticalSectionLock lock(lock_);
    const auto found = signals_.find(signal_number);
    // Looked up again because the binding may have changed while the lock was free. If the action
    // for 15 registered a different one for 15, the comparison fails and the new binding is kept.
    if (found != signals_.end() && found->second == action) {
        ResetSignalHandler(signal_number);
        signals_.erase(found);
        Release(action);
    }
}

SignalActionPtr SignalHandler::GetAction(int signal_number) const {
    CriticalSectionLock lock(lock_);
    const auto found = signals_.find(signal_number);
    return found != signals_.end() ? found->second : nullptr;
}

int SignalHandler::GetUseCount(const ISignalAction* action) const {
    CriticalSectionLock lock(lock_);
    const auto found = actions_.find(action);
    return found != actions_.end() ? found->second.count : 0;
}

void SignalHandler::Retain(const SignalActionPtr& action) {
    // Creates the entry with count 0 on first use. The entry's shared pointer keeps the object
    // alive, so its address cannot be reused by another action while it serves as the key.
    ActionUse& use = actions_[action.get()];
    use.action = action;
    ++use.count;
}

void SignalHandler::Release(const SignalActionPtr& action) {
    const auto found = actions_.find(action.get());
    if (found == actions_.end()) {
        return;
    }
    // The entry goes with its last signal, and with it the registry's own reference to the action.
    if (--found->second.count <= 0) {
        actions_.erase(found);
    }
}

}  // namespace Tavrin::Support
