#pragma once

#include <atomic>
#include <functional>

#include "Support/ISignalAction.h"

namespace Tavrin::Server {

/// The action bound to the interrupt and termination signals: stops the server on the first delivery.
/// It runs on the signal registry's own thread, never inside the signal handler, so the stop may lock,
/// log and wait as it needs.
class ServerShutdownAction final : public Support::ISignalAction {
public:
    /// stop asks the server to stop and returns, given the signal that asked; the server's stop, in the
    /// process.
    explicit ServerShutdownAction(std::function<void(int signal_number)> stop);

    // ISignalAction
    /// Calls the stop once; later deliveries do nothing.
    void Execute(int signal_number) override;
    /// True for every signal but the segmentation violation (11).
    bool IsRepeatable(int signal_number) override;

    bool IsStopRequested() const { return stop_requested_.load(); }

private:
    std::function<void(int)> stop_;
    std::atomic<bool> stop_requested_{false};
};

}  // namespace Tavrin::Server
