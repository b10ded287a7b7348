/*
 * Keeps turns and waiters together in one map ordered by id, guarded by one mutex. Whatever may
 * free a turn or let a waiter go ends in the same pair of steps: GrantInOrder charges and marks
 * entries under the lock, then MakeOwedReady hands their workspaces to the callback with the lock
 * released. A waiter is handed over only once it is both owed it and set aside, and these two may
 * come in either order. Ending a claim is what erases its entry, so a withdrawn entry stays in the
 * map until then.
 */
#include "Server/TurnQueue.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace Tavrin::Server {

// The source is left with no queue, so its destructor ends nothing and each id has one claim to
// end it.
TurnQueue::Claim::Claim(Claim&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)), id_(std::exchange(other.id_, 0)) {}

TurnQueue::Claim& TurnQueue::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        // The turn held so far is given up before the new one is taken over, which may block while
        // its workspace is being made ready.
        End();
        queue_ = std::exchange(other.queue_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

TurnQueue::Claim::~Claim() { End(); }

void TurnQueue::Claim::End() noexcept {
    if (queue_ != nullptr) {
        // Both fields are cleared before the queue is called, so a second End finds no queue and
        // does nothing.
        std::exchange(queue_, nullptr)->End(std::exchange(id_, 0));
    }
}

TurnQueue::TurnQueue(MakeReady make_ready, Support::Resource resource)
    : make_ready_(std::move(make_ready)), resource_(resource) {}

TurnQueue::~TurnQueue() = default;

bool TurnQueue::Take(SocketWorkspace& workspace, std::shared_ptr<Support::ResourceTally> connection,
                     Claim& claim, Clock::time_point not_before,
                     std::shared_ptr<const std::atomic<std::uint64_t>> window, Rank rank) {
    // A repeated call keeps the entry as first filed: the not_before, window and rank passed this
    // time are not applied.
    if (claim.queue_ == this) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find(claim.id_);
        if (found != entries_.end() && found->second.running) {
            return true;
        }
        if (found != entries_.end() && !found->second.withdrawn) {
            // Its place stays; its task is set aside again before it may be made ready.
            found->second.set_aside = false;
            return false;
        }
    }
    // Must come before the lock, since End locks the mutex of the claim's queue, which may be this
    // one. A withdrawn entry is dropped here and the request starts again at the end of the line.
    claim.End();
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t id = next_id_++;
    // Built before the next statement moves connection away.
    Support::ResourceCharge charge(connection, resource_);
    Entry& entry =
        entries_.emplace(id, Entry{&workspace, std::move(connection), std::move(charge)}).first->second;
    entry.not_before = not_before;
    entry.window = std::move(window);
    // With three ranks, a rank of 7 is filed as 2.
    entry.rank = std::min<Rank>(rank, kRanks - 1);
    claim.queue_ = this;
    claim.id_ = id;
    GrantInOrder();
    // Read before MakeOwedReady releases the lock. Should the newcomer's turn come during that
    // release, Take still answers false and the entry stays owed, so SetAside makes it ready.
    const bool holds = entry.running;
    // The newcomer's worker goes on with its request itself; the one that waits is set aside first.
    entry.owed_ready = false;
    MakeOwedReady(lock);
    return holds;
}

void TurnQueue::SetAside(Claim& claim) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (claim.queue_ != this) {
        return;
    }
    const auto found = entries_.find(claim.id_);
    if (found == entries_.end()) {
        return;
    }
    found->second.set_aside = true;
    // The turn may have come between Take's false and this call; nobody made the workspace ready
    // then, because it was not set aside.
    if (found->second.owed_ready) {
        MakeReadyUnlocked(found->second, lock);
    }
}

bool TurnQueue::Holds(const Claim& claim) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (claim.queue_ != this) {
        return false;
    }
    const auto found = entries_.find(claim.id_);
    return found != entries_.end() && found->second.running;
}

bool TurnQueue::Withdraw(Claim& claim) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (claim.queue_ != this) {
        return false;
    }
    const auto found = entries_.find(claim.id_);
    if (found == entries_.end() || found->second.running || found->second.withdrawn) {
        return false;
    }
    found->second.withdrawn = true;
    TakeOutOfLine(found->second, lock);
    return true;
}

bool TurnQueue::WithdrawWaitingOf(const SocketWorkspace& workspace, const std::function<void()>& withdrawn) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&workspace](const auto& each) {
        return each.second.workspace == &workspace && !each.second.running && !each.second.withdrawn;
    });
    if (found == entries_.end()) {
        return false;
    }
    found->second.withdrawn = true;
    // Runs with the mutex held, so the callback must not call back into this queue.
    withdrawn();
    TakeOutOfLine(found->second, lock);
    return true;
}

void TurnQueue::TakeOutOfLine(Entry& entry, std::unique_lock<std::mutex>& lock) {
    // Stays set when the task is not set aside yet, so that the later SetAside makes the workspace
    // ready.
    entry.owed_ready = true;
    if (entry.set_aside) {
        MakeReadyUnlocked(entry, lock);
    }
    // The line may have waited behind this one.
    GrantInOrder();
    MakeOwedReady(lock);
}

std::optional<TurnQueue::Clock::time_point> TurnQueue::GrantDue() {
    std::unique_lock<std::mutex> lock(mutex_);
    GrantInOrder();
    MakeOwedReady(lock);
    std::optional<Clock::time_point> due;
    const Clock::time_point now = Clock::now();
    for (const auto& [id, entry] : entries_) {
        // A waiter whose time has passed but that a bound or window holds back is left out: time
        // alone will not free it.
        if (!entry.running && !entry.withdrawn && entry.not_before > now) {
            // With waiters due in 9 and 4 seconds, the result is the one in 4.
            due = std::min(due.value_or(entry.not_before), entry.not_before);
        }
    }
    return due;
}

void TurnQueue::GrantInOrder() {
    const Clock::time_point now = Clock::now();
    for (Rank rank = 0; rank < kRanks; ++rank) {
        if (!GrantInOrder(rank, now)) {
            return;
        }
    }
}

bool TurnQueue::GrantInOrder(Rank rank, Clock::time_point now) {
    const bool last = rank == kRanks - 1;
    // Asked once per pass and under the mutex, so the function must not call into this queue. The
    // count is compared again for each entry: with a most of 4 and 3 running, one more is granted
    // and the pass stops.
    const std::size_t last_most =
        last && last_rank_most_ ? last_rank_most_() : std::numeric_limits<std::size_t>::max();
    for (auto& [id, entry] : entries_) {
        if (last && running_last_ >= last_most) {
            // The turns left are kept for the others.
            return false;
        }
        if (entry.running || entry.withdrawn || entry.rank != rank) {
            continue;
        }
        if (entry.not_before > now) {
            // Its own wait holds it back, not another's.
            continue;
        }
        if (entry.window && entry.connection && entry.connection->Get(resource_) >= entry.window->load()) {
            // So does its own window.
            continue;
        }
        // Comes after the other checks because success takes the charge at once; an empty result
        // means the turn is granted.
        const std::optional<Support::BoundRefusal> refused = entry.charge.TryAdd(1);
        if (refused && refused->level == Support::BoundLevel::kServer) {
            // Nobody behind it gets one either.
            return false;
        }
        if (refused) {
            // Its own client's or connection's bound holds it back, not another's.
            continue;
        }
        entry.running = true;
        entry.owed_ready = true;
        ++running_count_;
        running_last_ += last ? 1 : 0;
    }
    return true;
}

void TurnQueue::MakeOwedReady(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        // Searched from the start each round, since the map may have changed while the lock was
        // released.
        const auto owed = std::find_if(entries_.begin(), entries_.end(), [](const auto& each) {
            return each.second.owed_ready && each.second.set_aside && !each.second.making_ready;
        });
        if (owed == entries_.end()) {
            return;
        }
        MakeReadyUnlocked(owed->second, lock);
    }
}

void TurnQueue::MakeReadyUnlocked(Entry& entry, std::unique_lock<std::mutex>& lock) {
    // Both flags change before the unlock: the first keeps another thread from making the same
    // workspace ready again, the second keeps End from erasing the entry meanwhile.
    entry.owed_ready = false;
    entry.making_ready = true;
    SocketWorkspace& workspace = *entry.workspace;
    lock.unlock();
    try {
        make_ready_(workspace);
    } catch (...) {
        // MakeReady does not throw; nothing of the line depends on it.
    }
    lock.lock();
    // The entry stays while it is being made ready: its claim's end waits for this.
    entry.making_ready = false;
    // Wakes all, as several ends may wait here, each for its own entry.
    made_ready_.notify_all();
}

void TurnQueue::End(std::uint64_t id) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) {
        return;
    }
    // A workspace being made ready belongs to this request until that is done.
    made_ready_.wait(lock, [&] { return !found->second.making_ready; });
    if (found->second.running) {
        --running_count_;
        running_last_ -= found->second.rank == kRanks - 1 ? 1 : 0;
    }
    // Its charge is given back with it.
    entries_.erase(found);
    GrantInOrder();
    MakeOwedReady(lock);
}

std::size_t TurnQueue::GetRunningCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_count_;
}

std::size_t TurnQueue::GetWaitingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted rather than derived from the map's size, which includes withdrawn entries: of 5
    // entries with 2 running and 1 withdrawn, 2 wait.
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& each) {
        return !each.second.running && !each.second.withdrawn;
    }));
}

}  // namespace Tavrin::Server
