#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Server/Dispatch/WorkspaceResponseMessage.h"
#include "Server/TurnQueue.h"

namespace Tavrin::Server {

/// Where the serving of a task stopped, at a request that waits for its turn to execute (TurnQueue), with
/// the reply holding what was answered before it; the serving goes on from there once the turn comes.
struct TaskResumption {
    std::unique_ptr<WorkspaceResponseMessage> reply;
    /// The action payload, and the reply's payloads before it.
    std::size_t payload = 0;
    std::size_t answers_before = 0;
    /// The request, in the action, and the statement it executes.
    std::size_t request = 0;
    std::uint32_t statement = 0;
    /// The data-source connection's tally its turn counts on.
    std::shared_ptr<Support::ResourceTally> connection_tally;
    TurnQueue::Claim turn;
    /// The turn is a login's data-source connect (LoginConnects), not an execution's; no turn before
    /// not_before.
    bool login = false;
    std::chrono::steady_clock::time_point not_before{};
    /// The login's client network's window of connects (LoginConnects::WindowOf).
    std::shared_ptr<const std::atomic<std::uint64_t>> window;
    /// The login's client network's class in the logins' line (LoginConnects::RankOf).
    TurnQueue::Rank rank = 0;
    /// A cancel of the statement took the request out of line: it is answered "OperationCanceled".
    bool canceled = false;
};

}  // namespace Tavrin::Server
