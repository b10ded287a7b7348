#include "Server/TurnQueue.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace Tavrin::Server {

TurnQueue::Claim::Claim(Claim&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)), id_(std::exchange(other.id_, 0)) {}

TurnQueue::Claim& TurnQueue::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        End();
        queue_ = std::exchange(other.queue_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

TurnQueue::Claim::~Claim() { End(); }

void TurnQueue::Claim::End() noexcept {
    if (queue_ != nullptr) {
        std::exchange(queue_, nullptr)->End(std::exchange(id_, 0));
    }
}

TurnQueue::TurnQueue(MakeReady make_ready) : make_ready_(std::move(make_ready)) {}

TurnQueue::~TurnQueue() = default;

bool TurnQueue::Take(SocketWorkspace& workspace, std::shared_ptr<Support::ResourceTally> connection,
                     Claim& claim, const std::function<void()>& set_aside) {
    if (claim.queue_ != this) {
        claim.End();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (claim.queue_ == this) {
        if (running_.count(claim.id_) != 0) {
            return true;
        }
        if (std::any_of(line_.begin(), line_.end(), [&](const Waiter& waiter) { return waiter.id == claim.id_; })) {
            set_aside();
            return false;
        }
    }
    const std::uint64_t id = next_id_++;
    claim.queue_ = this;
    claim.id_ = id;
    line_.push_back({id, &workspace, std::move(connection)});
    GrantInOrder(id);
    if (running_.count(id) != 0) {
        return true;
    }
    set_aside();
    return false;
}

bool TurnQueue::Holds(const Claim& claim) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return claim.queue_ == this && running_.count(claim.id_) != 0;
}

bool TurnQueue::Withdraw(Claim& claim) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (claim.queue_ != this) {
        return false;
    }
    const auto waiter =
        std::find_if(line_.begin(), line_.end(), [&](const Waiter& each) { return each.id == claim.id_; });
    if (waiter == line_.end()) {
        return false;
    }
    SocketWorkspace& workspace = *waiter->workspace;
    line_.erase(waiter);
    claim.queue_ = nullptr;
    claim.id_ = 0;
    make_ready_(workspace);
    // The line may have waited behind this one.
    GrantInOrder();
    return true;
}

void TurnQueue::GrantInOrder(std::uint64_t newcomer) {
    for (auto waiter = line_.begin(); waiter != line_.end();) {
        Support::ResourceCharge charge(waiter->connection, Support::Resource::kSeveralStatementExecutions);
        const std::optional<Support::BoundRefusal> refused = charge.TryAdd(1);
        if (refused && refused->level == Support::BoundLevel::kServer) {
            // Nobody behind it gets one either.
            return;
        }
        if (refused) {
            // Its own client's or connection's bound holds it back, not another's.
            ++waiter;
            continue;
        }
        running_.emplace(waiter->id, std::move(charge));
        SocketWorkspace& workspace = *waiter->workspace;
        const bool made_ready = waiter->id != newcomer;
        waiter = line_.erase(waiter);
        if (made_ready) {
            make_ready_(workspace);
        }
    }
}

void TurnQueue::End(std::uint64_t id) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_.erase(id) == 0) {
        // A place in line whose request goes (its client left): nobody is to be made ready for it.
        const auto waiter =
            std::find_if(line_.begin(), line_.end(), [&](const Waiter& each) { return each.id == id; });
        if (waiter != line_.end()) {
            line_.erase(waiter);
        }
    }
    GrantInOrder();
}

std::size_t TurnQueue::GetRunningCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_.size();
}

std::size_t TurnQueue::GetWaitingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_.size();
}

}  // namespace Tavrin::Server
