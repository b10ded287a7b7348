#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Server/AddressStanding.h"
#include "Server/TurnQueue.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Server {

/// The data-source connects of logins: a data source may take long to answer a connect (a network away,
/// hashing a password), and a login costs its sender nothing, so a connect waits for its turn in a line of
/// its own (Support::Resource::kLoginConnects: "MaxLoginConnects" for the server,
/// "MaxLoginConnectsPerAddress" for one client network) holding no worker while it waits, and the workers
/// stay free for the requests of clients logged in and for handshakes. A connect that failed makes the next
/// one of its client network wait a while before its turn: kFirstDelay, doubling with each failure in a row
/// up to kLongestDelay, none after a connect that succeeded, as password checks of other servers slow down
/// repeated failures; other networks' logins go ahead meanwhile.
///
/// A network's connects under way at once are held to its window: "MaxLoginConnectsPerAddress" at first,
/// one more with each connect that succeeds and half as many (one at least) with each that fails while the
/// data source does not answer, never more than the server's "MaxLoginConnects", as TCP's window grows and
/// shrinks: a pool of one address logs in as fast as its data source connects, a network whose logins fail
/// is held to one at a time. The window follows whether the data source answers, not whether a login's
/// credentials were right: a connect the data source refused itself (kRefused: a wrong password, a missing
/// database) shrinks nothing, nor does one that failed while another of its network connected after it
/// began (the data source answers them). Any thread.
class LoginConnects {
public:
    using Clock = std::chrono::steady_clock;
    using Window = std::atomic<std::uint64_t>;
    static constexpr std::chrono::milliseconds kFirstDelay{100};
    static constexpr std::chrono::milliseconds kLongestDelay{3200};
    /// A network's failures, and its window, are forgotten this long after its last connect.
    static constexpr std::chrono::seconds kForgetAfter{60};
    /// One part in this many of the server's turns ("MaxLoginConnects") is kept for the connects of networks
    /// that have not failed: those of networks that failed (kFailedRank) hold the rest at most.
    static constexpr std::uint64_t kKeptForUnfailed = 4;

    /// make_ready as for TurnQueue; bounds holds the server's tally the networks' tallies count on; the
    /// connects' outcomes go to standing too, when given (it outlives this).
    LoginConnects(TurnQueue::MakeReady make_ready, Support::ResourceBounds& bounds,
                  AddressStanding* standing = nullptr);

    TurnQueue& GetLine() { return line_; }
    /// The tally the connects of the client network count on, below the server's: one while any holder of it
    /// lives. Only the server's bound and the network's window (WindowOf) hold them back.
    std::shared_ptr<Support::ResourceTally> TallyOf(const std::string& network);
    /// The class of the client network's connects in line (TurnQueue::Rank): kGoodRank for a network in
    /// good standing (AddressStanding::IsGood: a login of it connected lately, and it has not failed since),
    /// kUnknownRank for one that has not failed, kFailedRank for one that failed
    /// (AddressStanding::HasFailed). So the logins of addresses that log in go ahead of a flood's, even while
    /// the flood's addresses are new, and an address new to the server goes ahead of those whose logins
    /// failed.
    TurnQueue::Rank RankOf(const std::string& network) const;
    static constexpr TurnQueue::Rank kGoodRank = 0;
    static constexpr TurnQueue::Rank kUnknownRank = 1;
    static constexpr TurnQueue::Rank kFailedRank = 2;
    static_assert(kFailedRank < TurnQueue::kRanks);
    /// The connects of the client network under way at once, at most, as it is now and as it changes.
    std::shared_ptr<const Window> WindowOf(const std::string& network);
    /// When the next connect of the client network may have its turn: after its failures' delay, the
    /// clock's start when none holds it back.
    Clock::time_point NotBefore(const std::string& network) const;
    /// How a connect ended: connected; refused by the data source itself (the login's own fault); failed
    /// otherwise (not reached, timed out, or a driver that does not say).
    enum class Outcome : std::uint8_t { kConnected, kRefused, kFailed };
    /// A connect of the client network, begun then, has ended: a failure adds to its delay, a success ends
    /// the delay and widens the window by one; kFailed halves the window unless a connect of the network
    /// succeeded since it began.
    void NoteOutcome(const std::string& network, Outcome outcome, Clock::time_point began,
                     Clock::time_point now = Clock::now());
    /// The same for a connect begun now.
    void NoteOutcome(const std::string& network, bool connected, Clock::time_point now = Clock::now()) {
        NoteOutcome(network, connected ? Outcome::kConnected : Outcome::kFailed, now, now);
    }
    /// The delay after failures in a row.
    static std::chrono::milliseconds DelayAfter(std::uint32_t failures);

private:
    struct Failures {
        std::uint32_t count = 0;
        Clock::time_point last{};
        // When a connect of it last succeeded.
        Clock::time_point connected_at{};
        bool connected = false;
        std::shared_ptr<Window> window;
    };
    /// Under the lock: the window's size for a network with no connect remembered.
    std::uint64_t FirstWindow() const;
    /// Under the lock: the record of the network's connects, with its window.
    Failures& RecordOf(const std::string& network);

    mutable std::mutex mutex_;
    Support::ResourceBounds& bounds_;
    AddressStanding* standing_;
    // Pruned of the tallies nobody holds, and of failures forgotten, whenever the maps have doubled since.
    std::map<std::string, std::weak_ptr<Support::ResourceTally>> tallies_;
    std::size_t tallies_pruned_at_ = 0;
    std::map<std::string, Failures> failures_;
    std::size_t failures_pruned_at_ = 0;
    TurnQueue line_;
};

}  // namespace Tavrin::Server
