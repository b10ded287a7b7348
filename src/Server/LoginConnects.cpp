#include "Server/LoginConnects.h"

#include <algorithm>
#include <utility>

namespace Tavrin::Server {

namespace {
// The maps are pruned once they have doubled since the last pruning, and not below this size.
constexpr std::size_t kPruneFrom = 64;
}  // namespace

LoginConnects::LoginConnects(TurnQueue::MakeReady make_ready, Support::ResourceBounds& bounds)
    : bounds_(bounds), line_(std::move(make_ready), Support::Resource::kLoginConnects) {}

std::shared_ptr<Support::ResourceTally> LoginConnects::TallyOf(const std::string& network) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::weak_ptr<Support::ResourceTally>& kept = tallies_[network];
    std::shared_ptr<Support::ResourceTally> tally = kept.lock();
    if (!tally) {
        tally = std::make_shared<Support::ResourceTally>(bounds_, Support::BoundLevel::kClient,
                                                         bounds_.GetServerTally());
        kept = tally;
    }
    if (tallies_.size() >= std::max(kPruneFrom, 2 * tallies_pruned_at_)) {
        std::erase_if(tallies_, [](const auto& entry) { return entry.second.expired(); });
        tallies_pruned_at_ = tallies_.size();
    }
    return tally;
}

LoginConnects::Clock::time_point LoginConnects::NotBefore(const std::string& network) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = failures_.find(network);
    if (found == failures_.end() || found->second.count == 0) {
        return {};
    }
    return found->second.last + DelayAfter(found->second.count);
}

void LoginConnects::NoteOutcome(const std::string& network, bool connected, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected) {
        failures_.erase(network);
        return;
    }
    Failures& failures = failures_[network];
    if (failures.count != 0 && now - failures.last >= kForgetAfter) {
        failures.count = 0;
    }
    failures.count = failures.count < 64 ? failures.count + 1 : failures.count;
    failures.last = now;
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
    const std::uint32_t doublings = std::min<std::uint32_t>(failures - 1, 16);
    return std::min(kFirstDelay * (std::int64_t{1} << doublings), kLongestDelay);
}

}  // namespace Tavrin::Server
