/*
 * Keeps a fault weight and the last login for each network, in one map under one mutex. Nothing
 * ages in the background: Decayed works out the present weight from the stored one and its time,
 * and both Note methods store that result afresh before they change it. The queries create no
 * record, so an unknown network simply weighs 0.
 */
#include "Server/AddressStanding.h"

#include <cmath>

namespace Tavrin::Server {

namespace {
// Faults below this weight are spent: the record is kept no further for them.
constexpr double kSpent = 0.05;
}  // namespace

double AddressStanding::WeightOf(Fault fault) {
    // A connection that sent nothing may be a client on a busy host, and one refused on its accept did
    // nothing yet; the others did something.
    return fault == Fault::kSilent || fault == Fault::kInPieces || fault == Fault::kRefused ? kFailedFrom / 2
                                                                                            : 1.0;
}

double AddressStanding::Decayed(const Record& record, Clock::time_point now) {
    if (record.faults <= 0) {
        return 0;
    }
    const double elapsed = std::chrono::duration<double>(now - record.faulted_at).count();
    // Callers may read the clock before they get the lock, so a time can precede the record's; the
    // weight must not grow then.
    if (elapsed <= 0) {
        return record.faults;
    }
    // A weight of 1.0 is 0.5 after 30 seconds and 0.25 after 60.
    return record.faults * std::exp2(-elapsed / std::chrono::duration<double>(kHalfLife).count());
}

AddressStanding::Record& AddressStanding::RecordOf(const std::string& network, Clock::time_point now) {
    if (const auto found = records_.find(network); found != records_.end()) {
        return found->second;
    }
    if (records_.size() >= kNetworks) {
        // A single fault of 1.0 is spent after about 130 seconds.
        std::erase_if(records_, [now](const auto& entry) {
            return Decayed(entry.second, now) < kSpent &&
                   (!entry.second.logged_in || now - entry.second.logged_in_at >= kGoodFor);
        });
    }
    if (records_.size() >= kNetworks) {
        std::erase_if(records_, [](const auto& entry) { return !entry.second.logged_in; });
    }
    if (records_.size() >= kNetworks) {
        // Reached when every record has a login and none is spent; dropping them all keeps the map
        // bounded.
        records_.clear();
    }
    return records_[network];
}

void AddressStanding::NoteLoggedIn(const std::string& network, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Record& record = RecordOf(network, now);
    // Decayed before faulted_at moves, or the time already passed would be lost.
    record.faults = Decayed(record, now) / 2;
    record.faulted_at = now;
    record.logged_in = true;
    record.logged_in_at = now;
}

void AddressStanding::NoteFault(const std::string& network, Fault fault, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Record& record = RecordOf(network, now);
    record.faults = Decayed(record, now) + WeightOf(fault);
    record.faulted_at = now;
}

double AddressStanding::FaultWeight(const std::string& network, Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = records_.find(network);
    return found == records_.end() ? 0 : Decayed(found->second, now);
}

bool AddressStanding::HasFailed(const std::string& network, Clock::time_point now) const {
    // Takes no lock itself: FaultWeight does, and the mutex is not recursive.
    return FaultWeight(network, now) >= kFailedFrom;
}

bool AddressStanding::IsGood(const std::string& network, Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = records_.find(network);
    if (found == records_.end() || !found->second.logged_in || now - found->second.logged_in_at >= kGoodFor) {
        return false;
    }
    return Decayed(found->second, now) < kFailedFrom;
}

std::size_t AddressStanding::GetNetworkCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

}  // namespace Tavrin::Server
