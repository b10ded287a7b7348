#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

namespace Tavrin::Server {

/// Counts connections dropped for one reason, so that a flood of them writes a few log lines rather than one
/// each: the caller logs the first drop of a run in full, and the count of the others once the run has gone
/// quiet for kQuietSpell or, while it goes on, once per kSummaryInterval. Used by one thread.
class DropTally {
public:
    static constexpr std::chrono::milliseconds kQuietSpell{2000};
    static constexpr std::chrono::seconds kSummaryInterval{60};

    using Clock = std::chrono::steady_clock;

    /// One more drop; true when it begins a run, to be logged in full.
    bool Dropped(Clock::time_point now) {
        last_ = now;
        if (!in_run_) {
            in_run_ = true;
            reported_at_ = now;
            return true;
        }
        ++unreported_;
        return false;
    }

    struct Due {
        /// The drops not logged yet; 0: nothing to log now.
        std::uint64_t count = 0;
        /// Whether the run has ended (no drop for kQuietSpell).
        bool ended = false;
    };
    /// What the caller logs now; called after every pass, drops or not.
    Due Take(Clock::time_point now) {
        Due due;
        if (!in_run_) {
            return due;
        }
        due.ended = now - last_ >= kQuietSpell;
        if (due.ended || now - reported_at_ >= kSummaryInterval) {
            due.count = std::exchange(unreported_, 0);
            reported_at_ = now;
            in_run_ = !due.ended;
        }
        return due;
    }

private:
    bool in_run_ = false;
    std::uint64_t unreported_ = 0;
    Clock::time_point last_{};
    Clock::time_point reported_at_{};
};

}  // namespace Tavrin::Server
