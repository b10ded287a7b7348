#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Tavrin::Server {

/// The standing of each client network (an address, or the /64 network of an IPv6 one), earned by what
/// its connections did before login: a login that connected raises it, and a login that failed at the data
/// source, a connection that sent nothing in its time, one whose message trickled in past its time, and one
/// that sent messages without ever logging in lower it. Faults weigh less as time passes (kHalfLife) and a
/// login halves what they weigh, as per-source penalties of other servers are lifted with time. Who makes
/// room before login follows it: a network counts as one that failed while its faults weigh kFailedFrom or
/// more, and as one in good standing while a login of it connected less than kGoodFor ago and it does not
/// count as one that failed. At most kNetworks are kept; past them those whose standing is spent go first,
/// then those that never logged in, then all. Any thread.
class AddressStanding {
public:
    using Clock = std::chrono::steady_clock;

    /// kInPieces: a connection made room while its message arrived in pieces (it is answered once the
    /// message is whole); kTrickled: the message never came whole in its time; kRefused: a newcomer of the
    /// network, which had failed, was refused on its accept while such networks filled their part of the
    /// slots before login.
    enum class Fault : std::uint8_t { kLoginFailed, kSilent, kInPieces, kTrickled, kNoLogin, kRefused };

    /// How long until a fault weighs half.
    static constexpr std::chrono::seconds kHalfLife{30};
    /// The weight of faults from which a network counts as one that failed: one failed login, a message
    /// trickled past its time or a run of messages without a login; two connections that sent nothing, or
    /// that made room while their messages arrived in pieces.
    static constexpr double kFailedFrom = 0.5;
    /// How long a login that connected keeps its network in good standing.
    static constexpr std::chrono::seconds kGoodFor{300};
    static constexpr std::size_t kNetworks = 4096;

    /// What one fault of the kind weighs when it happens.
    static double WeightOf(Fault fault);

    /// A login of the network connected at the data source.
    void NoteLoggedIn(const std::string& network, Clock::time_point now = Clock::now());
    void NoteFault(const std::string& network, Fault fault, Clock::time_point now = Clock::now());

    /// What the network's faults weigh now.
    double FaultWeight(const std::string& network, Clock::time_point now = Clock::now()) const;
    /// Whether its faults weigh kFailedFrom or more.
    bool HasFailed(const std::string& network, Clock::time_point now = Clock::now()) const;
    /// Whether a login of it connected less than kGoodFor ago and it does not count as one that failed.
    bool IsGood(const std::string& network, Clock::time_point now = Clock::now()) const;
    std::size_t GetNetworkCount() const;

private:
    struct Record {
        double faults = 0;
        Clock::time_point faulted_at{};
        Clock::time_point logged_in_at{};
        bool logged_in = false;
    };
    static double Decayed(const Record& record, Clock::time_point now);
    /// Under the lock: the record of the network, made room for when new.
    Record& RecordOf(const std::string& network, Clock::time_point now);

    mutable std::mutex mutex_;
    std::map<std::string, Record> records_;
};

}  // namespace Tavrin::Server
