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

/// The parts of "MaxConnections" that connections which have not logged in may hold: all of them together,
/// and those of one client network (an address, or the /64 network of an IPv6 one).
struct ConnectionShares {
    std::uint32_t before_login = kDefaultMaxConnectionsBeforeLogin;
    std::uint32_t before_login_per_address = kDefaultMaxConnectionsBeforeLoginPerAddress;
};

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
    /// A new connection that has sent bytes is kept from making room while it is young (accepted less than
    /// kYoungFor ago) and has not stalled (heard from less than kStalledAfter ago): an honest client's TLS
    /// and protocol handshakes and its login follow one another within round trips, while a handshake
    /// that stalls makes room after kStalledAfter, so a flood of them turns over quickly and a client
    /// waiting in the backlog behind it is soon taken. kYoungFor bounds what a client gains by sending
    /// whole messages now and then, kMessagesToLogin how many it may send so. A connection that sent
    /// nothing has made no progress and is never kept, nor is one whose message arrives in pieces (a
    /// trickle of bytes, however fast its pieces come): an honest client sends each message whole.
    static constexpr std::chrono::milliseconds kYoungFor{1000};
    static constexpr std::chrono::milliseconds kStalledAfter{250};
    /// Whole messages before login past which a connection is no longer making its way to a login: a
    /// handshake, the steps of a security exchange, a login that asks for the settings, the login.
    static constexpr std::uint32_t kMessagesToLogin = 8;
    /// A connection of a network in good standing (AddressStanding::IsGood) whose message arrives in
    /// pieces is kept while its pieces come less than kPieceGap apart, for kPiecesFor after its accept at
    /// most: a slow link, or a large login the network delivers in pieces, is read to its end.
    static constexpr std::chrono::milliseconds kPieceGap{2000};
    static constexpr std::chrono::seconds kPiecesFor{5};
    /// Time a connection of a network in good standing is given to send its first bytes (a busy or distant
    /// client of an address that logged in lately).
    static constexpr std::chrono::milliseconds kGoodFirstBytesGrace{1000};
    /// Time a connection just accepted is given to send its first bytes before it counts as one that sent
    /// nothing: kStalledAfter, as for the next bytes of a handshake, since a client sends as soon as its
    /// connect returns but on a busy host that may be long after the server accepted it; kFirstBytesGrace
    /// for a network one of whose connections was dropped as one that sent nothing less than
    /// kSilentRemembered ago, so that a flood of silent connections turns over quickly after its first.
    static constexpr std::chrono::milliseconds kFirstBytesGrace{50};
    static constexpr std::chrono::seconds kSilentRemembered{10};
    /// Networks whose silent drops are remembered, at most; past it they are all forgotten (each then
    /// gives kStalledAfter to its next connection once).
    static constexpr std::size_t kSilentNetworks = 4096;
    /// Connections that seem to have sent nothing for which HoldNewConnections asks the system whether
    /// bytes wait, at most, at each look.
    static constexpr std::uint32_t kSilentAsked = 8;
    /// New connections for which no room could be made that are filed at once only to answer their first
    /// message so and be closed, at most; while that many are, new connections wait in the backlog. One not
    /// being answered is closed kStalledAfter after its accept when it has sent nothing, kYoungFor after it
    /// when it has sent no whole message.
    static constexpr std::size_t kRefusalsAnswered = 128;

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
    /// A new connection has not logged in. While fewer than the maximum are filed and fewer than the share
    /// of all connections before login, it is filed, however many its client network holds. Otherwise one
    /// connection before login makes room for it: of the newcomer's network when that holds its share
    /// (MaxConnectionsBeforeLoginPerAddress) or more, else of any network (and, when none of its own can
    /// go, one of another network that sent nothing past its grace). Standing comes before any count: one
    /// at fault (sent nothing past its grace, its message trickles in, messages without a login) or of a
    /// network that failed (AddressStanding) first, and none that is neither goes for a newcomer of another
    /// network while a connection of a network that failed holds a slot before login (the newcomer is
    /// refused, and HoldNewConnections holds new ones meanwhile). Then one that has sent nothing (no bytes
    /// read nor waiting in the system) past its grace for its first bytes, then one of the network
    /// that holds the most, then the one that sent the fewest bytes of messages (read or waiting; a stalled
    /// handshake before a login under way), then the one heard from longest ago; one still within its grace,
    /// and after it one whose new message waits unread, last. One whose message waits unread, or whose
    /// message arrives in pieces and whose network has not failed (while fewer than half of
    /// kRefusalsAnswered are being answered), is told why once its message is whole, not dropped; one of a
    /// network in good standing whose pieces keep coming is kept (kPieceGap, kPiecesFor). A connection that
    /// has logged in, one of whose
    /// messages (its login) the server is carrying out, one that has sent bytes and is young and not
    /// stalled (kYoungFor, kStalledAfter), and one answered less than kStalledAfter ago that sent nothing
    /// since never makes room; when none can, the newcomer is refused. The one
    /// that goes is unfiled and queued for closing as RemoveWorkspace does, and its socket disconnected at
    /// once. A newcomer refused so is filed all the same, outside the shares before login, while fewer than
    /// kRefusalsAnswered are, below the maximum or, when a share before login is what refused it, past the
    /// maximum by those at most: its first message is answered
    /// "NoRoomBeforeLogin" and it is closed (a client that sent its login learns why), or it is closed
    /// unanswered when it sends none in time (kRefusalsAnswered). Refused at the maximum, it is filed so only
    /// when its first bytes wait in its socket already (answered "ConnectionLimitReached"), else closed at
    /// once.
    Admission Admit(const Protocol::SharedSocketPtr& socket,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    /// Until when the listener leaves new connections in the system's backlog: every slot a new
    /// connection could take is held, and none of the connections before login can make room now, but one
    /// will (a young one grows old or stalls then; one whose login is served logs in or fails). Nothing
    /// when a new connection may be accepted: there is room, a connection may make room (Admit may still
    /// refuse one of a network past its share), or every slot is logged in (Admit refuses it). At the
    /// maximum a login being served, or a connection answered that it made room, will free a slot.
    /// While kRefusalsAnswered newcomers refused on arrival wait for their answers, new connections wait
    /// too, until one of those leaves or is due to be closed unanswered.
    /// After a hold, WaitForRoom returns early once a connection logs in or leaves. As in Admit, while a
    /// connection of a network that failed holds a slot before login, one that is not at fault and of a
    /// network that has not failed counts as one that cannot make room: new connections wait until one that
    /// failed may go, rather than being accepted to be refused.
    ///
    /// New connections wait too rather than push out one that has sent nothing yet within its grace for
    /// its first bytes (kStalledAfter, or kFirstBytesGrace for a network whose silent connections were
    /// dropped lately): a pool connecting at once would otherwise push out its own members before they
    /// send, while a flood of silent connections must turn over quickly (Admit takes first a silent
    /// connection past its grace, and one within it last).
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
    /// rest still to come; nothing for an id not filed. Its whole message, handed over, ends that.
    void NoteUnderWay(Protocol::SocketDescriptor id);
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

private:
    using Filed = std::map<Protocol::SocketDescriptor, SocketWorkspace*>;
    struct BeforeLogin {
        SocketWorkspace* workspace;
        std::string network;
        // The network's standing as last looked up (StandingOf), at most kStandingKept ago.
        mutable bool failed = false;
        mutable bool good = false;
        mutable std::chrono::steady_clock::time_point standing_at{};
    };
    /// How long a connection before login goes by its network's standing as looked up once: admissions
    /// and holds look at every such connection, so each looks its network up at most this often.
    static constexpr std::chrono::milliseconds kStandingKept{100};

    /// Under the map lock: the filed workspace that must go so that a connection of the network may be
    /// filed, with the share that is full; the end of the map when none must go, or none can.
    struct Making {
        Filed::iterator victim;
        std::string_view full_share;
        std::uint32_t share = 0;
        bool refused = false;
        /// The victim's login waited in the logins' line and was taken out, or its message waits unread:
        /// it is answered, not dropped.
        bool answered = false;
        bool message_waiting = false;
    };
    /// Resumes the workspace's pending queue and puts it on the ready queue: its request's wait has ended.
    void MakeReady(SocketWorkspace& workspace);
    Making RoomFor(const std::string& network, std::chrono::steady_clock::time_point now);
    /// Whether the connection before login may make room now (nothing when it may), else until when it is
    /// kept (the time point's maximum: while its message is served).
    std::optional<std::chrono::steady_clock::time_point> KeptUntil(
        const BeforeLogin& entry, std::chrono::steady_clock::time_point now) const;
    /// Under the map lock: the entry with its network's standing looked up again when it is older than
    /// kStandingKept.
    const BeforeLogin& StandingOf(const BeforeLogin& entry, std::chrono::steady_clock::time_point now) const;
    /// Whether the connection before login is at fault now, or its network failed: it makes room before
    /// any that is not.
    bool IsAtFault(const BeforeLogin& entry, std::chrono::steady_clock::time_point now) const;
    /// Under the map lock: until when the connection before login may send its first bytes.
    std::chrono::steady_clock::time_point FirstBytesDue(const BeforeLogin& entry,
                                                        std::chrono::steady_clock::time_point now) const;
    /// Under the map lock: a connection of the network that sent nothing was dropped.
    void NoteSilentDrop(const std::string& network, std::chrono::steady_clock::time_point now);
    /// The client's bytes waiting in the system, unread; when there are some it is noted as heard from.
    static std::size_t NoteWaitingBytes(Protocol::SocketDescriptor id, SocketWorkspace& workspace);
    /// Under the map lock: closes the newcomers refused on arrival that are not being answered past their
    /// time (kRefusalsAnswered); their sockets go to be disconnected outside the lock. When the next of
    /// those left is due (the time point's maximum: none).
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
    void Unlist(std::map<Protocol::SocketDescriptor, BeforeLogin>::iterator entry);

    mutable Support::CriticalSection map_lock_;
    Support::ILogger& logger_;
    std::uint32_t max_connections_;
    ConnectionShares shares_;
    Filed workspaces_;
    // The filed workspaces that have not logged in, and how many of them each client network holds.
    std::map<Protocol::SocketDescriptor, BeforeLogin> before_login_;
    std::map<std::string, std::uint32_t> per_network_;
    // Connections taken out of those before login to make room, and newcomers refused on arrival, filed
    // until their answer is out.
    std::size_t answering_ = 0;
    // The newcomers refused on arrival, with when each was accepted, and the connections whose message
    // waited unread when they made room, with when they did: each is closed should its message not be
    // answered in time (kRefusalsAnswered).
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
