#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Protocol/ISocket.h"
#include "Server/ReadHandover.h"
#include "Server/ServerDefaults.h"
#include "Server/SocketWorkspace.h"
#include "Server/TurnQueue.h"
#include "Server/WorkspaceQueue.h"
#include "Support/CriticalSection.h"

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
};

/// Owns the connections' workspaces: files them by socket id, keeps the ready queue of workspaces that
/// have work, the closing queue of workspaces to close and the line of requests that wait for their turn
/// to execute, admits new connections and runs the workspace side of a server shutdown.
///
/// The listen thread files workspaces, the select thread hands them tasks and removes them, workers and
/// the cancel thread take them from the queues. Lock order: the map lock before the state lock, both
/// before a queue's lock; the pool's lock is taken under the map lock; the turns' lock before a queue's.
class WorkspaceManager {
public:
    /// At most max_connections workspaces are filed at a time, of which at most the shares' connections
    /// have not logged in. The logger and the registry outlive the manager.
    WorkspaceManager(Support::ILogger& logger, std::uint32_t max_connections, HandleRegistry& registry,
                     ConnectionShares shares = {});
    /// The pool closes the workspaces that are left.
    ~WorkspaceManager();
    WorkspaceManager(const WorkspaceManager&) = delete;
    WorkspaceManager& operator=(const WorkspaceManager&) = delete;

    /// Whether another connection would be admitted: not shutting down, and fewer workspaces than the
    /// maximum or one that has not logged in to make room.
    bool CanAccept() const;
    /// Files a workspace for the socket under its id, when admitted and the id is free. The check and
    /// the filing are one step, so nothing is filed once shutdown has begun.
    ///
    /// A new connection has not logged in. When it would take its client network past its share of
    /// connections before login, one of that network's connections before login goes: one that has sent
    /// nothing (no bytes read nor waiting in the system) before one that has, the oldest first. When it
    /// would take all connections before login past their share, or the workspaces past the maximum, one
    /// of all connections before login goes: one that has sent nothing first, then one of the network
    /// that holds the most, the oldest first. A connection that has logged in never makes room; with every
    /// filed one logged in and the maximum reached, the new connection is refused. The one that goes is
    /// unfiled and queued for closing as RemoveWorkspace does, and its socket disconnected at once.
    Admission Admit(const Protocol::SharedSocketPtr& socket);
    /// Admit, saying only whether the socket was filed.
    [[nodiscard]] bool AddWorkspace(const Protocol::SharedSocketPtr& socket) { return Admit(socket).filed; }
    /// Queues the task on the workspace filed under the id and puts the workspace on the ready queue.
    /// Throws ServerException "InvalidWorkspaceId" for an id not filed; the task is then deleted.
    void AddTaskToWorkspace(std::unique_ptr<Task> task, Protocol::SocketDescriptor id);
    /// Throws ServerException "InvalidWorkspaceId" for an id not filed.
    SocketWorkspace& GetWorkspace(Protocol::SocketDescriptor id);
    Protocol::PrimitiveCodec& GetWorkspaceCodec(Protocol::SocketDescriptor id);
    /// Records that the client of the workspace filed under the id has sent bytes; nothing for an id not
    /// filed.
    void NoteHeardFrom(Protocol::SocketDescriptor id);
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
    /// Where the workspaces' clients file their handles.
    HandleRegistry& GetHandleRegistry() const { return registry_; }

private:
    /// Under the map lock: the filed workspace that must go so that a connection of the network may be
    /// filed, with the share that is full; the end of the map when none must go, or none can.
    struct Making {
        std::map<Protocol::SocketDescriptor, SocketWorkspace*>::iterator victim;
        std::string_view full_share;
        std::uint32_t share = 0;
        bool refused = false;
    };
    Making RoomFor(const std::string& network);

    mutable Support::CriticalSection map_lock_;
    Support::ILogger& logger_;
    std::uint32_t max_connections_;
    ConnectionShares shares_;
    std::map<Protocol::SocketDescriptor, SocketWorkspace*> workspaces_;
    HandleRegistry& registry_;
    // Before the pool: a workspace that goes with it takes its request out of line, which may give the
    // next one its turn.
    WorkspaceQueue ready_queue_;
    WorkspaceQueue closing_queue_;
    TurnQueue turns_;
    WorkspacePool pool_;
    ReadHandover read_handover_;
    mutable Support::CriticalSection state_lock_;
    bool shutting_down_ = false;
};

}  // namespace Tavrin::Server
