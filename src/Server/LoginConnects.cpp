/*
 * Keeps, per client network, the failure delay and the connect window that pace its logins, and
 * gives the line its cap for the lowest rank. NoteOutcome updates both from each ended connect;
 * NotBefore and WindowOf hand them out, the window as a shared atomic whose holders see later
 * changes without the lock. One mutex guards the record and tally maps; ranks come from the
 * standing alone.
 */
#include "Server/LoginConnects.h"

#include <algorithm>
#include <utility>

namespace Tavrin::Server {

namespace {
// The maps are pruned once they have doubled since the last pruning, and not below this size.
constexpr std::size_t kPruneFrom = 64;
}  // namespace

LoginConnects::LoginConnects(TurnQueue::MakeReady make_ready, Support::ResourceBounds& bounds,
                             AddressStanding* standing)
    : bounds_(bounds), standing_(standing), line_(std::move(make_ready), Support::Resource::kLoginConnects) {
    // Connects of networks that failed leave a part of the server's turns to the others.
    line_.SetLastRankMost([this] {
        const std::uint64_t most =
            bounds_.GetLimit(Support::Resource::kLoginConnects, Support::BoundLevel::kServer);
        // The limit is read anew at each call. A limit of 8 leaves failed networks 6 turns; below
        // 4 the division gives 0 and nothing is kept back; the result is never under 1.
        return static_cast<std::size_t>(std::max<std::uint64_t>(1, most - most / kKeptForUnfailed));
    });
}

std::shared_ptr<Support::ResourceTally> LoginConnects::TallyOf(const std::string& network) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::weak_ptr<Support::ResourceTally>& kept = tallies_[network];
    std::shared_ptr<Support::ResourceTally> tally = kept.lock();
    if (!tally) {
        // At the connection's level, which bounds no connects: the network's window does.
        tally = std::make_shared<Support::ResourceTally>(bounds_, Support::BoundLevel::kConnection,
                                                         bounds_.GetServerTally());
        kept = tally;
    }
    if (tallies_.size() >= std::max(kPruneFrom, 2 * tallies_pruned_at_)) {
        // The tally being returned is held by the local pointer, so its own entry is not expired
        // and stays. With 40 entries left, the next pruning comes at 80.
        std::erase_if(tallies_, [](const auto& entry) { return entry.second.expired(); });
        tallies_pruned_at_ = tallies_.size();
    }
    return tally;
}

std::uint64_t LoginConnects::FirstWindow() const {
    const Support::ResourceLimits limits = bounds_.GetLimits(Support::Resource::kLoginConnects);
    return std::max<std::uint64_t>(1, std::min(limits.client, limits.server));
}

LoginConnects::Failures& LoginConnects::RecordOf(const std::string& network) {
    Failures& record = failures_[network];
    // A new record gets its window here, so callers may use it without a null check.
    if (!record.window) {
        record.window = std::make_shared<Window>(FirstWindow());
    }
    return record;
}

TurnQueue::Rank LoginConnects::RankOf(const std::string& network) const {
    if (standing_ == nullptr) {
        return kUnknownRank;
    }
    const Clock::time_point now = Clock::now();
    return standing_->IsGood(network, now)      ? kGoodRank
           : standing_->HasFailed(network, now) ? kFailedRank
                                                : kUnknownRank;
}

std::shared_ptr<const LoginConnects::Window> LoginConnects::WindowOf(const std::string& network) {
    std::lock_guard<std::mutex> lock(mutex_);
    return RecordOf(network).window;
}

LoginConnects::Clock::time_point LoginConnects::NotBefore(const std::string& network) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = failures_.find(network);
    if (found == failures_.end() || found->second.count == 0) {
        return {};
    }
    // Counted from the end of the last connect: three failures in a row give 400 ms after it.
    return found->second.last + DelayAfter(found->second.count);
}

void LoginConnects::NoteOutcome(const std::string& network, Outcome outcome, Clock::time_point began,
                                Clock::time_point now) {
    const bool connected = outcome == Outcome::kConnected;
    // Told before the lock is taken, so mutex_ is not held during the call. A refused login counts
    // as a fault here, though it leaves the window alone.
    if (standing_ != nullptr) {
        if (connected) {
            standing_->NoteLoggedIn(network, now);
        } else {
            standing_->NoteFault(network, AddressStanding::Fault::kLoginFailed, now);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Failures& failures = RecordOf(network);
    if (now - failures.last >= kForgetAfter) {
        failures.count = 0;
        failures.connected = false;
        // Stored into the existing window, not a new one, so that those who already hold it see
        // the reset.
        failures.window->store(FirstWindow());
    }
    failures.last = now;
    const std::uint64_t window = failures.window->load();
    if (connected) {
        failures.count = 0;
        failures.connected = true;
        failures.connected_at = now;
        const std::uint64_t most =
            bounds_.GetLimit(Support::Resource::kLoginConnects, Support::BoundLevel::kServer);
        // With a limit of 8, a window of 4 becomes 5 and one of 8 stays; the outer max keeps a
        // success from ever shrinking it.
        failures.window->store(std::max(window, std::min(window + 1, most)));
        return;
    }
    // The data source answers while it refuses logins itself, or connects others of the network meanwhile.
    const bool answered =
        outcome == Outcome::kRefused || (failures.connected && failures.connected_at > began);
    if (!answered) {
        // Integer halving, held at one: 5, 2, 1, 1.
        failures.window->store(std::max<std::uint64_t>(1, window / 2));
    }
    // Stops at 64 so that the count cannot wrap to 0 and lift the delay, which is at its longest
    // from 6 failures on.
    failures.count = failures.count < 64 ? failures.count + 1 : failures.count;
    if (failures_.size() >= std::max(kPruneFrom, 2 * failures_pruned_at_)) {
        std::erase_if(failures_,
                      [now](const auto& entry) { return now - entry.second.last >= kForgetAfter; });
        failures_pruned_at_ = failures_.size();
    }
}

std::chrono::milliseconds LoginConnects::DelayAfter(std::uint32_t failures) {
    if (failures == 0) {
        return std::chrono::milliseconds{0};
    }
    // The cap keeps the shift and the product within range however large the count; kLongestDelay
    // is reached at 5 doublings.
    const std::uint32_t doublings = std::min<std::uint32_t>(failures - 1, 16);
    return std::min(kFirstDelay * (std::int64_t{1} << doublings), kLongestDelay);
}

}  // namespace Tavrin::Server
