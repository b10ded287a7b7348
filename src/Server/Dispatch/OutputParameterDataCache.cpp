/*
 * Stores parameter values in one ordered map per set and walks them with a cursor made of set
 * number, parameter number and a pointer to the current value. Sets are filled by
 * CreateParameterSet followed by InsertParameter; a reader calls Reset, then moves to a set before
 * moving to its parameters. The three cursor fields change together, so the pointer is null
 * whenever the parameter number was reset to 0.
 */
#include "Server/Dispatch/OutputParameterDataCache.h"

#include <cstdlib>
#include <utility>

#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/TraceEntry.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Server {

OutputParameterDataCache::OutputParameterDataCache(Support::ILogger* logger) : logger_(logger) {
    if (logger_ == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    LogEntry("OutputParameterDataCache");
}

// Clear writes trace entries, so the logger must still be alive when the cache is destroyed.
OutputParameterDataCache::~OutputParameterDataCache() { Clear(); }

void OutputParameterDataCache::LogEntry(const char* method) const {
    TraceEntry(logger_, "OutputParameterDataCache", method);
}

void OutputParameterDataCache::CreateParameterSet() {
    LogEntry("CreateParameterSet");
    sets_.emplace_back();
    set_number_ = static_cast<std::uint32_t>(sets_.size());
    parameter_number_ = 0;
    current_value_ = nullptr;
}

TypedDataWrapper::SqlData& OutputParameterDataCache::InsertParameter(
    std::uint32_t number, std::unique_ptr<TypedDataWrapper::SqlData> value) {
    LogEntry("InsertParameter");
    if (set_number_ == 0 || value == nullptr) {
        throw ServerException(kUnknownWriteError);
    }
    // The slot is claimed with null first, so a duplicate number leaves the stored value and the
    // position untouched.
    auto [it, inserted] = sets_[set_number_ - 1].emplace(number, nullptr);
    if (!inserted) {
        throw ServerException(kUnknownWriteError);
    }
    it->second = std::move(value);
    parameter_number_ = number;
    current_value_ = it->second.get();
    return *current_value_;
}

bool OutputParameterDataCache::RelativeRepositionParameter(std::int32_t count) {
    LogEntry("RelativeRepositionParameter");
    if (count == 0 || set_number_ == 0) {
        return false;
    }
    ParameterValues& set = sets_[set_number_ - 1];
    if (set.empty()) {
        // An empty set has no parameter to land on in either direction.
        return false;
    }
    // The moves stay within the set, so a count beyond its size can never be made in full.
    const std::uint64_t steps = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(count)));
    if (steps > set.size()) {
        return false;
    }
    ParameterValues::iterator it;
    if (count > 0) {
        // Landing on the first later parameter already counts as one step, so the loop starts at
        // 1. With numbers 2, 5 and 9 and the position at 2, a count of 2 goes to 5, then 9; from
        // before the first it goes to 2, then 5.
        it = parameter_number_ == 0 ? set.begin() : set.upper_bound(parameter_number_);
        for (std::uint64_t step = 1; step < steps && it != set.end(); ++step) {
            ++it;
        }
        if (it == set.end()) {
            return false;
        }
    } else {
        if (parameter_number_ == 0) {
            return false;
        }
        // The lookup succeeds because a nonzero position is a key of this set, and entries are
        // never removed singly. From 9 in the set 2, 5, 9, a count of -2 reaches 2, while -3 stops
        // at the beginning and answers false.
        it = set.find(parameter_number_);
        for (std::uint64_t step = 0; step < steps; ++step) {
            if (it == set.begin()) {
                return false;
            }
            --it;
        }
    }
    // Reached only after a complete move, which is why a failed one leaves the position as it was.
    parameter_number_ = it->first;
    current_value_ = it->second.get();
    return true;
}

bool OutputParameterDataCache::RelativeRepositionParameterSet(std::int32_t count) {
    LogEntry("RelativeRepositionParameterSet");
    // Computed in 64 bits so that neither the sum nor the magnitude of the lowest 32-bit count can
    // overflow. From set 2, a count of -2 gives 0 and is refused: only Reset and Clear go back
    // before the first set.
    const std::int64_t target = std::int64_t{set_number_} + count;
    const std::uint64_t steps = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(count)));
    if (count == 0 || steps > sets_.size() || target < 1 ||
        target > static_cast<std::int64_t>(sets_.size())) {
        return false;
    }
    set_number_ = static_cast<std::uint32_t>(target);
    parameter_number_ = 0;
    current_value_ = nullptr;
    return true;
}

void OutputParameterDataCache::Reset() {
    LogEntry("Reset");
    set_number_ = 0;
    parameter_number_ = 0;
    current_value_ = nullptr;
}

void OutputParameterDataCache::Clear() {
    LogEntry("Clear");
    sets_.clear();
    // Must follow the clearing, which frees the value that the current pointer may still refer to.
    Reset();
}

}  // namespace Tavrin::Server
