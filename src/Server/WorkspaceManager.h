#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Protocol/ISocket.h"
#include "Server/AddressStanding.h"
#include "Server/AdmissionPolicy.h"
#include "Server/LoginConnects.h"
#include "Server/ReadHandover.h"
#include "Server/ServerDefaults.h"
#include "Server/SocketWorkspace.h"
#include "Server/TurnQueue.h"
#include "Server/WorkspaceQueue.h"
#include "Support/CriticalSection.h"
#include "Support/Semaphore.h"

namespace Tavrin::Protocol {
class PrimitiveCodec;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class HandleRegistry;
class Task;

/// What admitting a connection did.
struct Admission {
    bool filed = false;
    /// Connections before login dropped to make room for this one; their sockets are disconnected.
    std::uint32_t dropped = 0;
    /// The address of the first one dropped, the setting whose share was full and its value.
    std::string dropped_address;
    std::string_view full_share;
    std::uint32_t share = 0;
    /// The one dropped had sent a login that waited for its turn to connect: its worker answers it
    /// ("RoomMadeBeforeLogin") and then closes it, rather than the socket being disconnected at once.
    bool answered = false;
    /// The one dropped to be answered had not sent its whole message yet, or it waited unread (not a login
    /// waiting for its connect): it is answered once its message is read.
    bool answered_once_read = false;
    /// No connection could make room for this one, which is filed only to be answered so
    /// ("NoRoomBeforeLogin") and closed: it holds no share before login.
    bool refused_answered = false;
    /// Refused so at "MaxConnections", its first bytes already arrived: answered "ConnectionLimitReached".
    bool refused_at_limit = false;
    /// Refused on its accept as one of a network that failed, while such networks fill their part of the
    /// shares before login (AdmissionPolicy::FailedFill): answered "NoRoomBeforeLogin" when its first bytes
    /// had arrived (refused_answered), else closed at once.
    bool refused_failed = false;
    /// The address of the newcomer refused so.
    std::string refused_address;
};

/// Owns the connections' workspaces: files them by socket id, keeps the ready queue of workspaces that
/// have work, the closing queue of workspaces to close and the line of requests that wait for their turn
/// to execute, admits new connections and runs the workspace side of a server shutdown. It keeps the
/// connections before login apart, with their count per client network, so that an admission looks at
/// them alone and only when room must be made; a workspace's login state is set under the map lock too.
///
/// The listen thread files workspaces, the select thread hands them tasks and removes them, workers and
/// the cancel thread take them from the queues. Lock order: the map lock before the state lock and a
/// workspace's own lock, all before a queue's lock; the pool's lock is taken under the map lock; the
/// turns' lock before a queue's.
class WorkspaceManager final : public ILoginWatcher {
public:
    /// Networks whose silent drops are remembered (AdmissionPolicy::kSilentRemembered), at most; past it they
    /// are all forgotten (each then gives AdmissionPolicy::kFirstBytesGrace to its next connection once).
    static constexpr std::size_t kSilentNetworks = 4096;

    /// At most max_connections workspaces are filed at a time, of which at most the shares' connections
    /// have not logged in. The logger and the registry outlive the manager.
    WorkspaceManager(Support::ILogger& logger, std::uint32_t max_connections, HandleRegistry& registry,
                     ConnectionShares shares = {});
    /// The pool closes the workspaces that are left.
    ~WorkspaceManager() override;
    WorkspaceManager(const WorkspaceManager&) = delete;
    WorkspaceManager& operator=(const WorkspaceManager&) = delete;

    /// Files a workspace for the socket under its id, when admitted and the id is free. The check and
    /// the filing are one step, so nothing is filed once shutdown has begun.
    ///
    /// A new connection has not logged in. Whether it is filed, who makes room for it and what each is told
    /// is AdmissionPolicy::Admit's; the one that goes is unfiled and queued for closing as RemoveWorkspace
    /// does and its socket disconnected at once, or left filed until it is answered; a newcomer refused so is
    /// filed outside the shares before login only to be answered, or closed at once (one refused at
    /// "MaxConnections" is filed so only when its first bytes wait in its socket already, answered
    /// "ConnectionLimitReached").
    Admission Admit(const Protocol::SharedSocketPtr& socket,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    /// Until when the listener leaves new connections in the system's backlog (AdmissionPolicy::Hold);
    /// nothing when a new connection may be accepted. After a hold, WaitForRoom returns early once a
    /// connection logs in or leaves.
    std::optional<std::chrono::steady_clock::time_point> HoldNewConnections(
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    /// Waits up to milliseconds for a connection to log in or leave after a hold, or for WakeRoomWaiter;
    /// true when woken.
    bool WaitForRoom(std::uint32_t milliseconds);
    void WakeRoomWaiter() { room_.Post(); }
    /// Admit, saying only whether the socket was filed.
    [[nodiscard]] bool AddWorkspace(const Protocol::SharedSocketPtr& socket) { return Admit(socket).filed; }
    /// Queues the task on the workspace filed under the id and puts the workspace on the ready queue; for
    /// a connection before login the task marks the workspace as being served while it lives.
    /// Throws ServerException "InvalidWorkspaceId" for an id not filed; the task is then deleted.
    void AddTaskToWorkspace(std::unique_ptr<Task> task, Protocol::SocketDescriptor id);
    /// Throws ServerException "InvalidWorkspaceId" for an id not filed.
    SocketWorkspace& GetWorkspace(Protocol::SocketDescriptor id);
    Protocol::PrimitiveCodec& GetWorkspaceCodec(Protocol::SocketDescriptor id);
    /// Records that the client of the workspace filed under the id has sent bytes; nothing for an id not
    /// filed.
    void NoteHeardFrom(Protocol::SocketDescriptor id);
    /// Counts bytes of a message's payload read from the client of the workspace filed under the id (the
    /// select thread counts them before login), which has been heard from now; nothing for an id not filed
    /// or no bytes.
    void NoteReceived(Protocol::SocketDescriptor id, std::uint64_t bytes);
    /// Records that part of a message of the client of the workspace filed under the id was read now, the
    /// rest still to come: read bytes of it so far, of length at least (0: not known); nothing for an id
    /// not filed. Its whole message, handed over, ends that.
    void NoteUnderWay(Protocol::SocketDescriptor id, std::uint64_t read = 0, std::uint64_t length = 0);
    /// Unfiles the workspace, marks it closing and queues it for closing. Nothing during shutdown (the
    /// shutdown closes every filed workspace) or for an id not filed.
    void RemoveWorkspace(Protocol::SocketDescriptor id);

    /// Waits up to milliseconds (0: without limit) for a workspace with work; null on time-out, for a
    /// wake-up, during shutdown and for a workspace marked closing.
    SocketWorkspace* GetReadyWorkspace(std::uint32_t milliseconds);
    /// Waits up to milliseconds (0: without limit) for a workspace to close; null on time-out or wake-up.
    SocketWorkspace* GetClosingWorkspace(std::uint32_t milliseconds);
    /// Each makes one waiting taker return empty-handed.
    void WakeReadyQueue();
    void WakeClosingQueue();

    /// Refuses new connections from now on, empties the ready queue and queues every filed workspace
    /// for closing with notice. Runs once; later calls do nothing.
    void BeginShutdown();
    /// Waits until every workspace has been closed, those filed and those removed before (their clients
    /// left), or the deadline has passed, and unfiles those closed. Begins the shutdown first when nobody
    /// did, so that it never waits for a workspace nobody will close. Returns how many are still closing;
    /// those filed stay filed, as their closes still use them.
    std::size_t WaitForWorkspacesToShutdown(std::chrono::steady_clock::time_point deadline);
    /// Closes whatever is still filed and unfiles it.
    void CloseAllWorkspaces();

    std::size_t GetWorkspaceCount() const;
    /// The filed workspaces whose connections have not logged in.
    std::size_t GetBeforeLoginCount() const;
    /// Workspaces removed whose close has not finished (they are not back in the pool yet).
    std::size_t GetClosingCount() const;
    /// The sockets of the filed workspaces that were accepted before the deadline and have not logged in.
    std::vector<Protocol::SharedSocketPtr> GetLoginOverdue(
        std::chrono::steady_clock::time_point deadline) const;
    bool IsShuttingDown() const;
    const WorkspacePool& GetPool() const { return pool_; }
    /// Shared by the select thread and the workers: which of them reads a connection's next message.
    ReadHandover& GetReadHandover() { return read_handover_; }
    /// The turns of executions of texts of several statements; a workspace whose request's wait ends is
    /// put on the ready queue.
    TurnQueue& GetTurnQueue() { return turns_; }
    /// The line of the data-source connects of logins; a workspace whose login's wait ends is put on the
    /// ready queue.
    LoginConnects& GetLoginConnects() { return logins_; }
    /// What the client networks' connections did before login: who makes room follows it.
    AddressStanding& GetStanding() { return standing_; }
    /// Where the workspaces' clients file their handles.
    HandleRegistry& GetHandleRegistry() const { return registry_; }

    // ILoginWatcher
    /// Sets the workspace's flag under the map lock: a filed workspace no longer counts before login.
    void LoggedIn(SocketWorkspace& workspace) override;
    /// Puts the workspace on the ready queue.
    void ServeSoon(SocketWorkspace& workspace) override;

private:
    using Filed = std::map<Protocol::SocketDescriptor, SocketWorkspace*>;
    struct BeforeLogin {
        SocketWorkspace* workspace;
        std::string network;
        // Its network's count in per_network_, there while the network holds a connection before login.
        const std::uint32_t* network_count;
        // When it was accepted (the workspace's, which stays while it is filed).
        std::chrono::steady_clock::time_point accepted_at;
        // The network's standing as last looked up (StandingOf), at most kStandingKept ago.
        mutable bool failed = false;
        mutable bool good = false;
        mutable std::chrono::steady_clock::time_point standing_at{};
    };
    using Listed = std::map<Protocol::SocketDescriptor, BeforeLogin>;
    /// How long a connection before login goes by its network's standing as looked up once: admissions
    /// and holds look at every such connection, so each looks its network up at most this often.
    static constexpr std::chrono::milliseconds kStandingKept{100};

    /// Resumes the workspace's pending queue and puts it on the ready queue: its request's wait has ended.
    void MakeReady(SocketWorkspace& workspace);
    /// Under the map lock: the entry with its network's standing looked up again when it is older than
    /// kStandingKept.
    const BeforeLogin& StandingOf(const BeforeLogin& entry, std::chrono::steady_clock::time_point now) const;
    /// Under the map lock: what the policy is told of the connection before login; ranked, with what only
    /// orders those that may go (an admission's, not a hold's).
    AdmissionPolicy::Connection FactsOf(const BeforeLogin& entry, std::chrono::steady_clock::time_point now,
                                        bool ranked) const;
    /// Under the map lock: fills snapshot_ (and listed_, the entries in its order) with the counts and the
    /// connections before login; ranked, also with the connections filed to be answered whose message
    /// arrives in pieces (and in_pieces_, their ids in its order).
    void TakeSnapshot(std::chrono::steady_clock::time_point now, bool ranked);
    /// Under the map lock: what the policy is told of a connection filed to be answered, filed so since.
    AdmissionPolicy::Unanswered UnansweredFacts(const SocketWorkspace& workspace,
                                                std::chrono::steady_clock::time_point since,
                                                std::chrono::steady_clock::time_point now) const;
    /// Under the map lock: closes a connection filed to be answered whose message did not come whole in its
    /// time; its socket goes to be disconnected outside the lock.
    void CloseUnanswered(Filed::iterator filed, std::chrono::steady_clock::time_point now,
                         std::vector<Protocol::SharedSocketPtr>& disconnect);
    /// Under the map lock: asks the system for the bytes waiting in the socket of the snapshot's connection,
    /// and takes its facts again.
    void LookAt(std::size_t index, bool ranked);
    /// Under the map lock: a connection of the network that sent nothing was dropped.
    void NoteSilentDrop(const std::string& network, std::chrono::steady_clock::time_point now);
    /// The client's bytes waiting in the system, unread; when there are some it is noted as heard from.
    static std::size_t NoteWaitingBytes(Protocol::SocketDescriptor id, SocketWorkspace& workspace);
    /// Under the map lock: closes the connections filed to be answered that are not being answered past
    /// their time (AdmissionPolicy::AnswerDue); their sockets go to be disconnected outside the lock. When
    /// the next of those left is due (the time point's maximum: none).
    std::chrono::steady_clock::time_point CloseUnansweredRefusals(
        std::chrono::steady_clock::time_point now, std::vector<Protocol::SharedSocketPtr>& disconnect);
    /// HoldNewConnections under the map lock.
    std::optional<std::chrono::steady_clock::time_point> HoldUnderLock(
        std::chrono::steady_clock::time_point now, std::vector<Protocol::SharedSocketPtr>& disconnect);
    /// Under the map lock: a slot may have come free; wakes the listener when it holds new connections.
    void NoteRoom();
    /// Under the map lock: unfiles the workspace, and from the connections before login when it is one.
    Filed::iterator Unfile(Filed::iterator entry);
    /// Under the map lock: the workspace no longer counts before login.
    void Unlist(Listed::iterator entry);

    mutable Support::CriticalSection map_lock_;
    Support::ILogger& logger_;
    // What the policy is asked about, under the map lock; kept between asks so that its memory is reused.
    AdmissionPolicy::Snapshot snapshot_;
    std::vector<Listed::iterator> listed_;
    std::vector<Protocol::SocketDescriptor> in_pieces_;
    std::uint32_t max_connections_;
    ConnectionShares shares_;
    Filed workspaces_;
    // The filed workspaces that have not logged in, and how many of them each client network holds.
    Listed before_login_;
    std::map<std::string, std::uint32_t> per_network_;
    // Connections taken out of those before login to make room, and newcomers refused on arrival, filed
    // until their answer is out.
    std::size_t answering_ = 0;
    // The newcomers refused on arrival, with when each was accepted, and the connections whose message
    // waited unread when they made room, with when they did: each is closed should its message not be
    // answered in time (AdmissionPolicy::AnswerDue).
    std::map<Protocol::SocketDescriptor, std::chrono::steady_clock::time_point> to_answer_;
    // When a connection of each network was last dropped as one that sent nothing (kSilentNetworks at most).
    std::map<std::string, std::chrono::steady_clock::time_point> silent_dropped_;
    HandleRegistry& registry_;
    AddressStanding standing_;
    // Before the pool: a workspace that goes with it takes its request out of line, which may give the
    // next one its turn.
    WorkspaceQueue ready_queue_;
    WorkspaceQueue closing_queue_;
    TurnQueue turns_;
    LoginConnects logins_;
    WorkspacePool pool_;
    ReadHandover read_handover_;
    mutable Support::CriticalSection state_lock_;
    bool shutting_down_ = false;
    // Posted once per hold, under the map lock, when a connection logs in or leaves.
    Support::Semaphore room_;
    bool room_wanted_ = false;
};

}  // namespace Tavrin::Server
