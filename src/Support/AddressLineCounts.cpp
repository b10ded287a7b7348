/*
 * Keeps a locked tally of log lines for each address and line, and words the note that a written
 * line carries.
 */
#include "Support/AddressLineCounts.h"

namespace Tavrin::Support {

AddressLineCounts::Counted AddressLineCounts::Count(const std::string& address, const void* line) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(address, line);
    if (auto found = counts_.find(key); found != counts_.end()) {
        return {++found->second, false};
    }
    // A pair already in the table keeps its own count when the table is full; only new pairs fall
    // through to the count their line shares, which starts at 1.
    if (counts_.size() < kMaxCounted) {
        counts_.emplace(std::move(key), 1);
        return {1, false};
    }
    return {++other_addresses_[line], true};
}

std::string AddressLineCounts::Suffix(const Counted& counted, const std::string& address) {
    const std::string whose = counted.other_addresses
                                  ? std::string("clients of addresses not counted one by one")
                                  : "the client at \"" + address + "\"";
    return " (" + std::to_string(counted.count) + " such lines for " + whose +
           " before login since start-up; only the first and each doubling are logged)";
}

}  // namespace Tavrin::Support
