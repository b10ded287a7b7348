#pragma once

#include <map>
#include <memory>

#include "Support/CriticalSection.h"
#include "Support/ISignalAction.h"

namespace Tavrin::Support {

/// An action is shared by every signal bound to it; the registry keeps a use count per action.
using SignalActionPtr = std::shared_ptr<ISignalAction>;

class SignalThread;

/// The process-wide registry that binds signal numbers to actions.
///
/// The handler it installs (OnSignal) only marks the signal pending and wakes the registry's signal
/// thread, both async-signal-safe; HandleSignal then runs the action on that thread. Fault signals
/// (segmentation violation, bus error, illegal instruction, arithmetic fault, abort and the like) are
/// never bound: a handler that returns re-runs the faulting instruction, and a fault must end the
/// process rather than turn into an orderly stop.
///
/// The pseudo-signals -104 to -100 are entered and counted like any signal but never reach the system,
/// so they are only ever handled through HandleSignal.
class SignalHandler {
public:
    static constexpr int kFirstPseudoSignal = -104;
    static constexpr int kLastPseudoSignal = -100;

    /// Creates the registry and starts its signal thread unless it exists. Throws ProductException
    /// "ThreadCreationFailed" when the thread cannot start.
    static void Create();
    /// The registry, or null.
    static SignalHandler* GetInstance();
    /// Restores the default handling of every bound signal, drops every action and stops the signal
    /// thread. Never call it from an action: it waits for the signal thread.
    static void Destroy();
    /// The function installed for every bound signal. Async-signal-safe.
    static void OnSignal(int signal_number);
    static bool IsPseudoSignal(int signal_number) {
        return signal_number >= kFirstPseudoSignal && signal_number <= kLastPseudoSignal;
    }

    /// Binds, replaces (force) or, with a null action, removes the action of a signal; a removed signal
    /// is ignored from then on. Without force, a signal whose handling is not the default, ours
    /// included, is left alone. Registering a signal's current action again changes nothing.
    void RegisterAction(int signal_number, SignalActionPtr action, bool force);
    /// Runs the signal's action, if any. A non-repeatable action is then unbound from the signal and
    /// the signal returns to its default handling. Exceptions from the action pass to the caller.
    void HandleSignal(int signal_number);

    /// The action bound to the signal, or null.
    SignalActionPtr GetAction(int signal_number) const;
    /// The number of signals bound to the action; 0 when none.
    int GetUseCount(const ISignalAction* action) const;

    SignalHandler(const SignalHandler&) = delete;
    SignalHandler& operator=(const SignalHandler&) = delete;
    ~SignalHandler();

private:
    struct ActionUse {
        SignalActionPtr action;
        int count = 0;
    };

    SignalHandler();
    void Retain(const SignalActionPtr& action);
    void Release(const SignalActionPtr& action);

    mutable CriticalSection lock_;
    std::map<int, SignalActionPtr> signals_;
    std::map<const ISignalAction*, ActionUse> actions_;
    // Takes delivered signals to HandleSignal; the destructor stops it once no signal is bound.
    std::unique_ptr<SignalThread> thread_;
};

/// True when the signal's current handling is not the default; false for the pseudo-signals. A
/// number the system does not know counts as handled.
bool IsSignalHandled(int signal_number);
/// Installs the handler for the signal, or makes the system ignore it when the handler is null.
/// True when installed; the pseudo-signals are not passed to the system and always succeed.
bool InstallSignalHandler(int signal_number, void (*handler)(int));
/// Returns the signal to its default handling; nothing for the pseudo-signals.
void ResetSignalHandler(int signal_number);

}  // namespace Tavrin::Support
