#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Protocol/ISocket.h"
#include "Server/DropTally.h"
#include "Server/SelectorPass.h"
#include "Support/Semaphore.h"
#include "Support/Thread.h"

namespace Tavrin::Protocol {
class Selector;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class WorkspaceManager;
struct Admission;

/// How long the listener pauses while accepts are refused: kFirst after the first refusal of a run, twice
/// as long after each further one, up to kLongest. A run ends with an accept, or once no refusal came for
/// kQuietSpell: no connection waited meanwhile, so a later refusal begins a run of its own.
class AcceptBackOff {
public:
    static constexpr std::chrono::milliseconds kFirst{10};
    static constexpr std::chrono::milliseconds kLongest{1000};
    /// Longer than any pause: within a run the next refusal follows its pause at once.
    static constexpr std::chrono::milliseconds kQuietSpell = 2 * kLongest;

    struct Step {
        /// The refusal begins a run, which the caller logs.
        bool first = false;
        /// The refusals of the run that a quiet spell ended before this one (0: none).
        std::uint32_t ended_quietly = 0;
        std::chrono::milliseconds pause{0};
    };
    Step Refused(std::chrono::steady_clock::time_point now);
    /// The refusals of the run that the accept ends (0: none).
    std::uint32_t Accepted() { return std::exchange(refusals_, 0); }

private:
    std::uint32_t refusals_ = 0;
    std::chrono::steady_clock::time_point last_refusal_{};
};

/// Accepts client connections on the listening sockets. Each connection the workspace manager admits
/// gets a workspace and joins the connection selector that the select thread reads; any other is
/// closed at once ("Dropping incoming connection; at connection limit."). It accepts, and the admission
/// judges each newcomer by its address, known only once it is accepted (the backlog cannot be sorted by
/// address): one of an address that failed may be turned away at once. Only while the manager holds new
/// connections (AdmissionPolicy::Hold: a newcomer could be neither placed nor answered) does it accept
/// nothing, for a short while: they wait in the backlog and are taken in arrival order once there is room. A connection that had not logged in and was dropped to make room for a new one
/// (WorkspaceManager::Admit) is logged too. Of a run of each kind of drop, and of failed accepts, the first
/// is logged and the rest counted (DropTally), so that a flood of connections writes a few lines. The
/// listening sockets are non-blocking, and so are the connections accepted on them.
///
/// While fewer than kDescriptorReserve descriptors are free, it accepts nothing, so that the clients it
/// serves can still log in and spill; an accept the system refuses for want of descriptors or memory is
/// handled the same way. The connection stays in the backlog, so the listening socket stays ready: the
/// thread then pauses before it tries again (AcceptBackOff), and logs the first refusal of a run and,
/// once it accepts again or no connection waits any more, how many were refused.
class ThreadListen final : public Support::Thread {
public:
    static constexpr unsigned kDescriptorReserve = 16;
    static constexpr std::chrono::milliseconds kDescriptorsRecounted{50};

    /// Owns the listening socket and the listening selector, to which it adds the socket (a second,
    /// IPv4 listening socket may have been added to the selector before). The logger, the connection
    /// selector and the manager outlive the thread.
    ThreadListen(Support::ILogger& logger, std::unique_ptr<Protocol::ISocket> listening_socket,
                 std::unique_ptr<Protocol::Selector> listening_selector,
                 Protocol::Selector& connection_selector, WorkspaceManager& manager,
                 std::uint32_t accept_timeout_seconds);
    ~ThreadListen() override;

    /// Accepts one connection on the ready listening socket and admits or drops it.
    void ProcessRead(Protocol::SharedSocketPtr listening_socket);
    const Protocol::SharedSocketPtr& GetListeningSocket() const { return listening_socket_; }

protected:
    // Thread
    void DoExecute() override;
    /// Interrupts the wait, ends a pause after a failed wait and closes the listening socket.
    void DoStop() override;

private:
    /// Leaves new connections in the backlog until then (WorkspaceManager::HoldNewConnections) or until a
    /// connection logs in or leaves, and at most a short while.
    void HoldInBacklog(std::chrono::steady_clock::time_point until);
    /// After an accept refused for the reason given: logs the first of a run, then pauses.
    void AcceptRefused(const std::string& reason);
    /// Whether kDescriptorReserve descriptors are free, from a count kept a short while.
    bool DescriptorsFree();
    /// Logs what the admission dropped or refused: the first of a run in full, the rest counted.
    void LogAdmission(const Admission& admission);
    /// Logs the counts of the drops not logged yet, when due.
    void LogDropCounts();

    Support::ILogger& logger_;
    // The accepts refused in a row, and what ends a pause after one early.
    AcceptBackOff back_off_;
    DropTally refused_;
    DropTally made_room_;
    DropTally failed_;
    Support::Semaphore accept_wake_;
    SelectPacing pacing_;
    std::unique_ptr<Protocol::Selector> listening_selector_;
    Protocol::SharedSocketPtr listening_socket_;
    Protocol::Selector& connection_selector_;
    WorkspaceManager& manager_;
    std::uint32_t accept_timeout_;
    // The last count of free descriptors, when it was taken, and the connections accepted since.
    long free_descriptors_ = 0;
    std::chrono::steady_clock::time_point counted_at_{};
    std::uint32_t accepted_since_count_ = 0;
};

}  // namespace Tavrin::Server
