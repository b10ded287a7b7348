#pragma once

#include <atomic>

#include "Support/ISignalAction.h"

namespace Tavrin::Server {

/// Stops the server on the first interrupt or termination signal (or the registry's pseudo-signals it is
/// bound to); later deliveries find the stop under way and do nothing. Runs on the signal registry's
/// thread, never inside a signal handler.
class ServerShutdownAction final : public Support::ISignalAction {
public:
    ServerShutdownAction() = default;

    // ISignalAction
    void Execute(int signal_number) override;
    /// True for every signal but the segmentation violation.
    bool IsRepeatable(int signal_number) override;

private:
    std::atomic<bool> stop_requested_{false};
};

}  // namespace Tavrin::Server
