#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Support/ResourceBounds.h"

namespace Tavrin::Server {

class SocketWorkspace;

/// The turns of the executions that take one (texts of several statements, whose results the driver may
/// hold whole while they run), each counted on its data-source connection's tally of
/// Support::Resource::kSeveralStatementExecutions and so against the server's bound, and the line of
/// requests that wait for one. A request that finds no turn free holds no worker while it waits: its task
/// is set aside on its workspace, and when its turn comes the workspace is made ready again for any worker.
/// Turns go in the order the requests began to wait; a request that comes while others wait waits behind
/// them, unless only their own clients' bounds hold them back. Any thread.
class TurnQueue {
public:
    /// Makes the workspace of a request whose wait has ended ready to be served again; runs under the
    /// line's lock.
    using MakeReady = std::function<void(SocketWorkspace&)>;

    /// One request's place in line or its turn: taken out of line, or the turn ended (and given to the
    /// next in line), when it goes. Move-only.
    class Claim {
    public:
        Claim() = default;
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&& other) noexcept;
        ~Claim();

    private:
        friend class TurnQueue;
        void End() noexcept;

        TurnQueue* queue_ = nullptr;
        std::uint64_t id_ = 0;
    };

    explicit TurnQueue(MakeReady make_ready);
    /// Every claim has gone before.
    ~TurnQueue();
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    /// Makes claim the turn of an execution on the data-source connection's tally, when nobody waits and
    /// the bounds allow one more: true. Otherwise claim becomes the workspace's place at the end of the
    /// line and set_aside runs under the line's lock, so that no turn can come before the task is set
    /// aside: false. A claim that waits in line already keeps its place and is set aside again; one that
    /// holds its turn answers true.
    bool Take(SocketWorkspace& workspace, std::shared_ptr<Support::ResourceTally> connection, Claim& claim,
              const std::function<void()>& set_aside);
    /// Whether the claim holds its turn.
    bool Holds(const Claim& claim) const;
    /// Takes a claim that waits out of the line and makes its workspace ready: true. False when the claim
    /// holds its turn or is in no line.
    bool Withdraw(Claim& claim);

    std::size_t GetRunningCount() const;
    std::size_t GetWaitingCount() const;

private:
    struct Waiter {
        std::uint64_t id;
        SocketWorkspace* workspace;
        std::shared_ptr<Support::ResourceTally> connection;
    };

    /// Under the lock: turns for the waiters in line, in order, until the server's bound refuses one; one
    /// that its own client's bound refuses keeps its place and lets those behind it go. Each one's
    /// workspace is made ready, except the newcomer's, whose worker has not set it aside.
    void GrantInOrder(std::uint64_t newcomer = 0);
    /// Ends the claim's turn or takes it out of the line.
    void End(std::uint64_t id) noexcept;

    mutable std::mutex mutex_;
    MakeReady make_ready_;
    std::deque<Waiter> line_;
    std::map<std::uint64_t, Support::ResourceCharge> running_;
    std::uint64_t next_id_ = 1;
};

}  // namespace Tavrin::Server
