#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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
///
/// A wait, step by step, with the locks each step takes (the line's mutex is never held while anything
/// outside the line runs, and no other lock is taken under it):
/// - Begins: the worker's TaskProcessor stops the serving before the request and leaves a TaskResumption
///   in the task; ThreadWork::ServeTask calls Take (the line's mutex). No turn: the claim is in line and
///   the worker sets the task aside on the pending queue (WorkspaceTaskQueue::SetAside, the queue's lock),
///   then calls SetAside (the line's mutex): from then on the workspace may be made ready.
/// - Granted: whoever ends a turn or withdraws a waiter (Claim::End, Withdraw) grants the turns in order
///   under the line's mutex, charging each on its tally. A waiter whose task is not set aside yet gets its
///   charge but is not made ready: SetAside makes it ready. The others are made ready after the mutex is
///   released, one at a time (MakeReady: WorkspaceManager resumes the pending queue, its lock, and queues
///   the workspace on the ready queue, that queue's lock); a claim whose waiter is being made ready ends
///   only after that, so a workspace already handed to another connection is never made ready.
/// - Withdrawn: a cancel of the statement (ThreadWork::ClearCanceledTask, which owns the pending queue)
///   calls Withdraw: out of line, its workspace is made ready as above, and the task answers the request
///   "OperationCanceled" when it is served on. A turn given already is ended instead.
/// - Ended: the claim lives in the TaskResumption, and then in the serving worker's stack while the
///   request runs; it ends when it goes (the request ran, the task was deleted because its client left):
///   the charge is given back and the next turns are granted as above.
class TurnQueue {
public:
    /// Makes the workspace of a request whose wait has ended ready to be served again; runs with no lock
    /// of the line held, and must not throw.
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
        /// Allocates nothing; waits while the claim's workspace is being made ready.
        void End() noexcept;

        TurnQueue* queue_ = nullptr;
        std::uint64_t id_ = 0;
    };

    using Clock = std::chrono::steady_clock;
    /// A claim's class in line: every claim of a lower rank has its turn before any of a higher one,
    /// whenever it began to wait; within a rank, turns go in the order the claims began to wait.
    using Rank = std::uint8_t;
    static constexpr Rank kRanks = 3;

    /// The turns count the resource (the data-source connects of logins have a line of their own).
    explicit TurnQueue(MakeReady make_ready,
                       Support::Resource resource = Support::Resource::kSeveralStatementExecutions);
    /// Every claim has gone before.
    ~TurnQueue();
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    /// Makes claim the turn of an execution on the data-source connection's tally when the bounds allow
    /// one more and nobody in line is before it (nobody waits, or those who wait are held back only by
    /// their own clients' bounds): true. Otherwise claim becomes the workspace's place at the end of the
    /// line: false, and the caller sets its task aside and then calls SetAside. A claim that waits in line
    /// already keeps its place (and is to be set aside again); one that holds its turn answers true.
    /// A claim given not_before gets no turn before then: it keeps its place and lets those behind it go,
    /// as when its own client's bound holds it back, and GrantDue grants it once the time has come. A claim
    /// given a window gets no turn while the tally counts as many as the window holds then, as when its
    /// own client's bound holds it back. A claim has its turn before every waiter of a higher rank
    /// (kRanks at most; a higher one counts as the last), whenever it began to wait.
    bool Take(SocketWorkspace& workspace, std::shared_ptr<Support::ResourceTally> connection, Claim& claim,
              Clock::time_point not_before = {},
              std::shared_ptr<const std::atomic<std::uint64_t>> window = nullptr, Rank rank = 0);
    /// Grants the turns of waiters whose time has come (Take's not_before); the earliest time a waiter's
    /// wait ends by time alone, nothing when none waits so.
    std::optional<Clock::time_point> GrantDue();
    /// The task of the waiting claim is set aside: its workspace may be made ready from now on, and is made
    /// ready now when its turn came meanwhile. Nothing for a claim in no line.
    void SetAside(Claim& claim);
    /// Whether the claim holds its turn.
    bool Holds(const Claim& claim) const;
    /// Takes a claim that waits out of the line and makes its workspace ready (once its task is set
    /// aside): true. False when the claim holds its turn or is in no line.
    bool Withdraw(Claim& claim);
    /// Withdraw for the claim of the workspace that waits in line, found by its workspace: true when one
    /// waited; withdrawn runs first, under the line's lock, before the workspace may be made ready. False
    /// when the workspace's claim holds its turn (its request is under way) or it has none in line.
    bool WithdrawWaitingOf(const SocketWorkspace& workspace, const std::function<void()>& withdrawn);

    /// The turns that claims of the last rank may hold at once, as it is when asked (the server's bound less
    /// a part kept for the others); none: as many as the bound allows.
    void SetLastRankMost(std::function<std::size_t()> most) { last_rank_most_ = std::move(most); }

    std::size_t GetRunningCount() const;
    std::size_t GetWaitingCount() const;

private:
    /// A place in line, or a turn once granted.
    struct Entry {
        SocketWorkspace* workspace;
        std::shared_ptr<Support::ResourceTally> connection;
        Support::ResourceCharge charge;
        bool running = false;
        /// The worker has set the task aside (SetAside): the workspace may be made ready.
        bool set_aside = false;
        /// Its turn came, or it was withdrawn, while it was not set aside: SetAside makes it ready.
        bool owed_ready = false;
        /// Being made ready now, with the line's mutex released: the claim's end waits for it.
        bool making_ready = false;
        /// Taken out of line by Withdraw: neither waits nor runs, until its claim ends.
        bool withdrawn = false;
        /// No turn before then.
        Clock::time_point not_before{};
        /// No turn while the tally counts this many.
        std::shared_ptr<const std::atomic<std::uint64_t>> window{};
        /// Granted before those of a higher rank.
        Rank rank = 0;
    };

    /// Under the lock: turns for the waiters in line, in order (rank by rank, the lowest first), until the
    /// server's bound refuses one; one that its own client's bound refuses, or whose time has not come,
    /// keeps its place and lets those behind it go. Each one granted is owed its making ready. Allocates
    /// nothing.
    void GrantInOrder();
    /// GrantInOrder for the waiters of one rank: false once the server's bound refused one.
    bool GrantInOrder(Rank rank, Clock::time_point now);
    /// Makes ready, one at a time and each with the lock released, every waiter that is owed it and set
    /// aside; the lock is held again at the end. Allocates nothing (MakeReady may).
    void MakeOwedReady(std::unique_lock<std::mutex>& lock);
    /// Makes the entry's workspace ready with the lock released, unless its task is not set aside yet.
    void MakeReadyUnlocked(Entry& entry, std::unique_lock<std::mutex>& lock);
    /// A withdrawn waiter's workspace made ready, and the turns behind it granted.
    void TakeOutOfLine(Entry& entry, std::unique_lock<std::mutex>& lock);
    /// Ends the claim's turn or takes it out of the line.
    void End(std::uint64_t id) noexcept;

    mutable std::mutex mutex_;
    std::condition_variable made_ready_;
    MakeReady make_ready_;
    const Support::Resource resource_;
    // By id, which is the order the requests began to wait: the line is the entries not running.
    std::map<std::uint64_t, Entry> entries_;
    std::size_t running_count_ = 0;
    // Of those, the turns of claims of the last rank, and how many they may hold.
    std::size_t running_last_ = 0;
    std::function<std::size_t()> last_rank_most_;
    std::uint64_t next_id_ = 1;
};

}  // namespace Tavrin::Server
