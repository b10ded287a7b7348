#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "Protocol/ISocket.h"
#include "Protocol/PrimitiveCodec.h"
#include "Server/Dispatch/ClientId.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/WorkspaceTaskQueue.h"
#include "Support/CriticalSection.h"
#include "Support/MemoryShare.h"
#include "Support/Semaphore.h"

namespace Tavrin::Protocol {
class RequestDispatchable;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ICredentialFactory;
class ICredentials;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class HandleRegistry;
class SocketWorkspace;
class WorkspacePool;

/// Keeps count of the connections before login: a workspace's login goes through it, so that the flag is
/// set under the watcher's lock (and the workspace's) and read consistently under either.
class ILoginWatcher {
public:
    virtual ~ILoginWatcher() = default;
    /// Sets the workspace's flag (SocketWorkspace::SetLoggedIn) under the watcher's lock.
    virtual void LoggedIn(SocketWorkspace& workspace) = 0;
    /// Brings a worker to the workspace, which has work that is no task (SocketWorkspace::
    /// IsHeldMemoryReleaseOwed). Any thread, no lock of the workspace held.
    virtual void ServeSoon(SocketWorkspace& /*workspace*/) {}
};

/// The server-side home of one client connection: its socket, the incoming and pending task queues,
/// the client id that owns its handles and the client's tally of the registry's resource bounds, made once
/// for each connection and handed to the message reader and to the logins, the connection handle of its
/// login, the credentials of an
/// integrated-security login, the codec of its incoming strings and the request being dispatched.
///
/// Closed workspaces go back to their pool and serve later connections; each connection gets a new
/// client id, so a reused workspace never reaches the handles of its previous client.
///
/// The workspace keeps every connection handle its client's logins created, not only the latest: a
/// client may log in more than once on one connection, and each of those connections is released when
/// the client goes.
class SocketWorkspace final : public IClientWorkspace {
public:
    /// The pool, the registry and the watcher (may be null) outlive the workspace: they belong to the
    /// workspace manager or its owner.
    SocketWorkspace(Protocol::SharedSocketPtr socket, WorkspacePool& pool, HandleRegistry& registry,
                    ILoginWatcher* watcher = nullptr);
    /// Closes the workspace without returning it to the pool.
    ~SocketWorkspace();
    SocketWorkspace(const SocketWorkspace&) = delete;
    SocketWorkspace& operator=(const SocketWorkspace&) = delete;

    /// Makes a closed workspace serve a new connection: a new client id and tally, fresh queues, connection
    /// handle 0, the codec back to UTF-16LE, no credentials, not closing.
    void Reuse(Protocol::SharedSocketPtr socket);

    /// The client's address as its socket gave it when the workspace took the connection (empty when it
    /// could not say); still known once the connection has ended, for the messages about its end.
    std::string GetClientAddress() const;
    /// The client network the connection counts against for the share of connections before login of one
    /// address: its address, or the /64 network of an IPv6 address (Platform::ClientNetworkOf).
    std::string GetClientNetwork() const;

    // IClientWorkspace
    /// The connection's socket; null once the workspace is closed.
    Protocol::SharedSocketPtr GetSocket() const override;
    ClientId GetClientId() const override;
    std::shared_ptr<Support::ResourceTally> GetClientTally() const override;
    /// The client's share of SQLite's memory, over its tally: the workers serving the client count on it.
    Support::MemoryShareHolder GetMemoryShare() const;
    /// The codec the connection's incoming strings are read with; the client handshake sets its encoding.
    Protocol::PrimitiveCodec& GetCodec() override { return codec_; }
    /// Not owned by the caller; null when none.
    Support::ICredentials* GetCredentials() const override;
    /// Called by the thread that dispatches a request: the request before its dispatch, null after it
    /// (also when it failed). Close cancels the current request and waits for its dispatch to return;
    /// once Close has begun a request is refused with ThreadInterruptException "IOError".
    /// One request at a time is current: a cancel, which runs beside the request it cancels, never
    /// becomes current, and a thread that did not make its request current cannot clear another's.
    void SetCurrentRequest(Protocol::RequestDispatchable* request) override;
    /// Records the handle and makes it the connection handle.
    void AddConnectionHandle(std::uint32_t handle) override;
    /// Forgets the handle; the connection handle becomes 0 when it was that one.
    void RemoveConnectionHandle(std::uint32_t handle) override;
    std::set<std::uint32_t> GetConnectionHandles() const override;
    /// Whether a connect of this connection's logins has succeeded.
    bool HasLoggedIn() const override;
    /// Through the watcher, when there is one; counted (GetConnectsDone).
    void MarkLoggedIn() override;
    void NoteConnectFailed(bool refused = false) override {
        if (refused) {
            connects_refused_.fetch_add(1, std::memory_order_relaxed);
        }
        connects_failed_.fetch_add(1, std::memory_order_relaxed);
    }
    /// The connects of the connection's logins that succeeded and those that failed at the data source.
    std::uint64_t GetConnectsDone() const { return connects_done_.load(std::memory_order_relaxed); }
    std::uint64_t GetConnectsFailed() const { return connects_failed_.load(std::memory_order_relaxed); }
    /// Of those that failed, the ones the data source refused (NoteConnectFailed).
    std::uint64_t GetConnectsRefused() const { return connects_refused_.load(std::memory_order_relaxed); }
    std::uint64_t CountFailure() override { return ++failures_; }
    /// Calls RequestHeldMemoryRelease for this workspace's present client.
    std::function<void()> HeldMemoryReleaseRequest() override;
    /// Any thread: when the workspace still serves the client and is not closing, a worker is to call
    /// Lumo::IConnection::GiveBackHeldMemory on the client's connections between its requests; the watcher
    /// brings one (ILoginWatcher::ServeSoon).
    void RequestHeldMemoryRelease(ClientId client);
    bool IsHeldMemoryReleaseOwed() const { return release_owed_.load(std::memory_order_acquire); }
    /// For the worker that owns the pending queue: true once for each request.
    bool TakeHeldMemoryRelease() { return release_owed_.exchange(false, std::memory_order_acq_rel); }

    /// When the connection was accepted (or the workspace reused for it).
    std::chrono::steady_clock::time_point GetAcceptedAt() const;
    /// Sets the logged-in flag; called by the watcher under its lock.
    void SetLoggedIn();
    /// Marks a message of the client as being served until the mark goes (the task that holds it): a
    /// connection whose request the server is carrying out never makes room for a new one.
    std::shared_ptr<void> MarkInService();
    bool IsInService() const;
    /// When the last mark went (its message answered); the clock's epoch when none has.
    std::chrono::steady_clock::time_point GetServedAt() const;
    /// Records that the client has sent bytes: the selector reported the connection ready, or a message
    /// of it arrived (who makes room before login goes by it: AdmissionPolicy).
    void NoteHeardFrom();
    bool HasBeenHeardFrom() const { return heard_from_.load(std::memory_order_relaxed); }
    /// Whether a message of the client is partly read, the rest still to come; set by the select thread,
    /// with the bytes of it read and those it has at least (0: not known). Its first piece's time is kept
    /// until the message is whole.
    void NoteMessageUnderWay(bool under_way, std::uint64_t read = 0, std::uint64_t length = 0);
    bool HasMessageUnderWay() const { return under_way_.load(std::memory_order_relaxed); }
    /// Of the message under way: when its first piece was read, its bytes read, and the bytes it has at
    /// least (0: not known).
    std::chrono::steady_clock::time_point GetMessageBeganAt() const;
    std::uint64_t GetMessageRead() const { return message_read_.load(std::memory_order_relaxed); }
    std::uint64_t GetMessageLength() const { return message_length_.load(std::memory_order_relaxed); }
    /// Whether the connection's login waits in the logins' line (LoginConnects), its connect not begun; set
    /// by the worker that puts it there, cleared by the one that serves the connection next.
    void NoteLoginWaiting(bool waiting) { login_waiting_.store(waiting, std::memory_order_relaxed); }
    bool IsLoginWaiting() const { return login_waiting_.load(std::memory_order_relaxed); }
    /// The connection made room for a new one while its login waited in the logins' line or unread in its
    /// socket: that login is answered so and the connection closed (WorkspaceManager::Admit).
    void NoteRefusedForRoom() { refused_for_room_.store(true, std::memory_order_relaxed); }
    bool IsRefusedForRoom() const { return refused_for_room_.load(std::memory_order_relaxed); }
    /// The connection was accepted when no connection before login could make room for it: its first
    /// message is answered so ("NoRoomBeforeLogin") and the connection closed, as one refused for room is
    /// (WorkspaceManager::Admit).
    void NoteRefusedOnArrival() {
        refused_on_arrival_.store(true, std::memory_order_relaxed);
        NoteRefusedForRoom();
    }
    bool IsRefusedOnArrival() const { return refused_on_arrival_.load(std::memory_order_relaxed); }
    /// Refused on arrival at "MaxConnections" rather than at a share before login: its first message is
    /// answered "ConnectionLimitReached".
    void NoteRefusedAtLimit() {
        refused_at_limit_.store(true, std::memory_order_relaxed);
        NoteRefusedOnArrival();
    }
    bool IsRefusedAtLimit() const { return refused_at_limit_.load(std::memory_order_relaxed); }
    /// Counts a whole message of the client read before login; returns the count.
    std::uint32_t CountMessageBeforeLogin() { return messages_before_login_.fetch_add(1) + 1; }
    std::uint32_t GetMessagesBeforeLogin() const {
        return messages_before_login_.load(std::memory_order_relaxed);
    }
    /// Counts bytes of the client's messages read; the select thread counts them before login.
    void NoteReceived(std::uint64_t bytes) { received_.fetch_add(bytes, std::memory_order_relaxed); }
    std::uint64_t GetReceivedBytes() const { return received_.load(std::memory_order_relaxed); }
    /// When the client last sent bytes; when it was accepted if it has sent none.
    std::chrono::steady_clock::time_point GetLastHeardAt() const;

    /// The handle of the latest connection a login created and the client has not destroyed; 0 when none.
    std::uint32_t GetConnectionHandle() const;
    void SetConnectionHandle(std::uint32_t handle);
    WorkspaceTaskQueue& GetIncomingQueue() { return incoming_; }
    WorkspaceTaskQueue& GetPendingQueue() { return pending_; }

    /// The setters take ownership and delete the previous one.
    void SetCredentials(std::unique_ptr<Support::ICredentials> credentials) override;
    Support::ICredentialFactory* GetCredentialFactory() const override;
    void SetCredentialFactory(std::unique_ptr<Support::ICredentialFactory> factory) override;

    Protocol::RequestDispatchable* GetCurrentRequest() const;

    /// A closing workspace is served no more. With notify, Close posts the closed signal when done.
    void MarkClosing(bool notify);
    bool IsClosing() const;
    /// Waits until a close asked for with notify has finished or the deadline has passed; true when it
    /// finished.
    bool WaitUntilClosed(std::chrono::steady_clock::time_point deadline);
    /// Ends the connection: disconnects the socket (a worker blocked writing to a client that does not
    /// read returns), interrupts the current request and waits for its dispatch, closes both queues,
    /// releases every connection of the client, deletes the credentials; then returns the workspace to its
    /// pool when asked. A second close of a closed workspace only gives the notice.
    void Close(bool return_to_pool);

private:
    /// Interrupts the current request's statement (whatever a cancel of the client's would do) and waits
    /// until its dispatch has returned.
    void CancelCurrentRequest();

    WorkspacePool& pool_;
    HandleRegistry& registry_;
    ILoginWatcher* watcher_;
    // Guards the socket, the ids, the credentials and the flags.
    mutable Support::CriticalSection state_lock_;
    Protocol::SharedSocketPtr socket_;
    std::string client_address_;
    std::string client_network_;
    ClientId client_id_;
    std::shared_ptr<Support::ResourceTally> client_tally_;
    Support::MemoryShareHolder memory_share_;
    std::uint32_t connection_handle_ = 0;
    std::set<std::uint32_t> connection_handles_;
    std::chrono::steady_clock::time_point accepted_at_ = std::chrono::steady_clock::now();
    bool logged_in_ = false;
    // The messages being served, and when the last was; new for each connection, as marks of the one before
    // may remain.
    struct Service {
        std::atomic<std::uint32_t> count{0};
        std::atomic<std::chrono::steady_clock::rep> ended_at{0};
    };
    std::shared_ptr<Service> in_service_ = std::make_shared<Service>();
    // Counted by the one worker that serves the connection's messages at a time.
    std::atomic<std::uint64_t> failures_{0};
    std::atomic<bool> heard_from_{false};
    std::atomic<std::uint64_t> received_{0};
    std::atomic<bool> under_way_{false};
    std::atomic<std::chrono::steady_clock::rep> message_began_at_{0};
    std::atomic<std::uint64_t> message_read_{0};
    std::atomic<std::uint64_t> message_length_{0};
    std::atomic<bool> login_waiting_{false};
    std::atomic<bool> refused_for_room_{false};
    std::atomic<bool> refused_on_arrival_{false};
    std::atomic<bool> refused_at_limit_{false};
    std::atomic<std::uint32_t> messages_before_login_{0};
    // RequestHeldMemoryRelease: set under the state lock for the client it names.
    std::atomic<bool> release_owed_{false};
    std::atomic<std::uint64_t> connects_done_{0};
    std::atomic<std::uint64_t> connects_failed_{0};
    std::atomic<std::uint64_t> connects_refused_{0};
    std::atomic<std::chrono::steady_clock::rep> last_heard_at_{accepted_at_.time_since_epoch().count()};
    WorkspaceTaskQueue pending_;
    WorkspaceTaskQueue incoming_;
    // 0 while a request of this workspace is being dispatched.
    Support::Semaphore dispatch_token_{1};
    mutable Support::CriticalSection current_request_lock_;
    Protocol::RequestDispatchable* current_request_ = nullptr;
    // Set by Close: from then on no request is made current.
    bool dispatch_closed_ = false;
    // The thread whose request is current; read without the lock when the request is cleared.
    std::atomic<std::thread::id> dispatching_thread_{};
    Protocol::PrimitiveCodec codec_;
    Support::Semaphore closed_signal_{0};
    bool closing_ = false;
    bool notify_when_closed_ = false;
    bool closed_ = false;
    std::unique_ptr<Support::ICredentialFactory> credential_factory_;
    std::unique_ptr<Support::ICredentials> credentials_;
};

/// The closed workspaces kept for later connections. The pool owns every workspace it ever made, so a
/// workspace is deleted only with its pool, after every thread that could reach it has ended.
class WorkspacePool {
public:
    /// The watcher (may be null) is handed to every workspace the pool makes.
    explicit WorkspacePool(HandleRegistry& registry, ILoginWatcher* watcher = nullptr);
    ~WorkspacePool();
    WorkspacePool(const WorkspacePool&) = delete;
    WorkspacePool& operator=(const WorkspacePool&) = delete;

    /// A free workspace reused for the socket, or a new one.
    SocketWorkspace& Get(Protocol::SharedSocketPtr socket);
    /// Takes a closed workspace back.
    void Return(SocketWorkspace& workspace);

    std::size_t GetFreeCount() const;
    std::size_t GetCreatedCount() const;

private:
    HandleRegistry& registry_;
    ILoginWatcher* watcher_;
    mutable Support::CriticalSection lock_;
    std::vector<std::unique_ptr<SocketWorkspace>> created_;
    std::vector<SocketWorkspace*> free_;
};

}  // namespace Tavrin::Server
