#include "Server/ServerShutdownAction.h"

#include <utility>

namespace Tavrin::Server {

namespace {
constexpr int kSegmentationViolation = 11;
}  // namespace

ServerShutdownAction::ServerShutdownAction(std::function<void(int)> stop) : stop_(std::move(stop)) {}

void ServerShutdownAction::Execute(int signal_number) {
    // Taken before the stop runs, so that two deliveries close together stop the server once.
    if (stop_requested_.exchange(true)) {
        return;
    }
    if (stop_) {
        stop_(signal_number);
    }
}

bool ServerShutdownAction::IsRepeatable(int signal_number) { return signal_number != kSegmentationViolation; }

}  // namespace Tavrin::Server
