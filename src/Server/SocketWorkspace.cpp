#include "Server/SocketWorkspace.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Platform/AddressResolver.h"
#include "Protocol/IStatementContext.h"
#include "Protocol/RequestDispatchable.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ICredentialFactory.h"
#include "Support/ICredentials.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Server {

using Support::CriticalSectionLock;

namespace {
// How long a close waits for the cancelled dispatch to return before it cancels again.
constexpr std::uint32_t kCancelRepeatMilliseconds = 50;

// The socket's peer address, empty when it cannot say (its connection already ended).
std::string AddressOf(const Protocol::SharedSocketPtr& socket) {
    try {
        return socket ? socket->GetRemoteIP() : std::string();
    } catch (const Support::ErrorException&) {
        return {};
    }
}
}  // namespace

SocketWorkspace::SocketWorkspace(Protocol::SharedSocketPtr socket, WorkspacePool& pool,
                                 HandleRegistry& registry, ILoginWatcher* watcher)
    : pool_(pool),
      registry_(registry),
      watcher_(watcher),
      socket_(std::move(socket)),
      client_address_(AddressOf(socket_)),
      client_network_(Platform::ClientNetworkOf(client_address_)),
      client_id_(NewClientId()),
      client_tally_(registry.GetBounds().NewClient()),
      memory_share_(client_tally_),
      codec_(Support::kEncodingUtf16Le) {}

SocketWorkspace::~SocketWorkspace() { Close(false); }

void SocketWorkspace::Reuse(Protocol::SharedSocketPtr socket) {
    incoming_.Reset();
    pending_.Reset();
    (void)dispatch_token_.TryWait();
    dispatch_token_.Post();
    (void)closed_signal_.TryWait();
    // The encoding a previous client chose in its handshake is no business of the next one.
    codec_.SetEncoding(Support::kEncodingUtf16Le);
    {
        CriticalSectionLock lock(current_request_lock_);
        current_request_ = nullptr;
        dispatching_thread_.store(std::thread::id());
        dispatch_closed_ = false;
    }
    Protocol::SharedSocketPtr previous;
    std::string address = AddressOf(socket);
    std::string network = Platform::ClientNetworkOf(address);
    std::shared_ptr<Support::ResourceTally> client_tally = registry_.GetBounds().NewClient();
    Support::MemoryShareHolder memory_share(client_tally);
    auto in_service = std::make_shared<Service>();
    CriticalSectionLock lock(state_lock_);
    previous = std::exchange(socket_, std::move(socket));
    client_address_ = std::move(address);
    client_network_ = std::move(network);
    client_id_ = NewClientId();
    client_tally_ = std::move(client_tally);
    memory_share_ = std::move(memory_share);
    connection_handle_ = 0;
    connection_handles_.clear();
    accepted_at_ = std::chrono::steady_clock::now();
    logged_in_ = false;
    in_service_ = std::move(in_service);
    failures_ = 0;
    heard_from_.store(false, std::memory_order_relaxed);
    received_.store(0, std::memory_order_relaxed);
    under_way_.store(false, std::memory_order_relaxed);
    message_began_at_.store(0, std::memory_order_relaxed);
    message_read_.store(0, std::memory_order_relaxed);
    message_length_.store(0, std::memory_order_relaxed);
    login_waiting_.store(false, std::memory_order_relaxed);
    refused_for_room_.store(false, std::memory_order_relaxed);
    refused_on_arrival_.store(false, std::memory_order_relaxed);
    refused_at_limit_.store(false, std::memory_order_relaxed);
    messages_before_login_.store(0, std::memory_order_relaxed);
    release_owed_.store(false, std::memory_order_relaxed);
    connects_done_.store(0, std::memory_order_relaxed);
    connects_failed_.store(0, std::memory_order_relaxed);
    last_heard_at_.store(accepted_at_.time_since_epoch().count(), std::memory_order_relaxed);
    closing_ = false;
    notify_when_closed_ = false;
    closed_ = false;
}

Protocol::SharedSocketPtr SocketWorkspace::GetSocket() const {
    CriticalSectionLock lock(state_lock_);
    return socket_;
}

ClientId SocketWorkspace::GetClientId() const {
    CriticalSectionLock lock(state_lock_);
    return client_id_;
}

std::function<void()> SocketWorkspace::HeldMemoryReleaseRequest() {
    return [this, client = GetClientId()] { RequestHeldMemoryRelease(client); };
}

void SocketWorkspace::RequestHeldMemoryRelease(ClientId client) {
    {
        CriticalSectionLock lock(state_lock_);
        // A client that left gives its connections back as the workspace closes.
        if (client != client_id_ || closing_ || closed_) {
            return;
        }
        release_owed_.store(true, std::memory_order_release);
    }
    if (watcher_ != nullptr) {
        watcher_->ServeSoon(*this);
    }
}

std::shared_ptr<Support::ResourceTally> SocketWorkspace::GetClientTally() const {
    CriticalSectionLock lock(state_lock_);
    return client_tally_;
}

Support::MemoryShareHolder SocketWorkspace::GetMemoryShare() const {
    CriticalSectionLock lock(state_lock_);
    return memory_share_;
}

std::uint32_t SocketWorkspace::GetConnectionHandle() const {
    CriticalSectionLock lock(state_lock_);
    return connection_handle_;
}

void SocketWorkspace::SetConnectionHandle(std::uint32_t handle) {
    CriticalSectionLock lock(state_lock_);
    connection_handle_ = handle;
}

void SocketWorkspace::AddConnectionHandle(std::uint32_t handle) {
    CriticalSectionLock lock(state_lock_);
    connection_handles_.insert(handle);
    connection_handle_ = handle;
}

std::chrono::steady_clock::time_point SocketWorkspace::GetAcceptedAt() const {
    CriticalSectionLock lock(state_lock_);
    return accepted_at_;
}

bool SocketWorkspace::HasLoggedIn() const {
    CriticalSectionLock lock(state_lock_);
    return logged_in_;
}

void SocketWorkspace::SetLoggedIn() {
    CriticalSectionLock lock(state_lock_);
    logged_in_ = true;
}

void SocketWorkspace::MarkLoggedIn() {
    connects_done_.fetch_add(1, std::memory_order_relaxed);
    if (watcher_ != nullptr) {
        watcher_->LoggedIn(*this);
    } else {
        SetLoggedIn();
    }
}

std::shared_ptr<void> SocketWorkspace::MarkInService() {
    std::shared_ptr<Service> service;
    {
        CriticalSectionLock lock(state_lock_);
        service = in_service_;
    }
    service->count.fetch_add(1);
    return std::shared_ptr<void>(nullptr, [service](void*) {
        service->ended_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
        service->count.fetch_sub(1);
    });
}

bool SocketWorkspace::IsInService() const {
    CriticalSectionLock lock(state_lock_);
    return in_service_->count.load() != 0;
}

std::chrono::steady_clock::time_point SocketWorkspace::GetServedAt() const {
    CriticalSectionLock lock(state_lock_);
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(in_service_->ended_at.load()));
}

void SocketWorkspace::NoteHeardFrom() {
    heard_from_.store(true, std::memory_order_relaxed);
    last_heard_at_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_relaxed);
}

void SocketWorkspace::NoteMessageUnderWay(bool under_way, std::uint64_t read, std::uint64_t length) {
    if (under_way && !under_way_.exchange(true, std::memory_order_relaxed)) {
        message_began_at_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                std::memory_order_relaxed);
    } else if (!under_way) {
        under_way_.store(false, std::memory_order_relaxed);
    }
    message_read_.store(under_way ? read : 0, std::memory_order_relaxed);
    message_length_.store(under_way ? length : 0, std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point SocketWorkspace::GetMessageBeganAt() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(message_began_at_.load(std::memory_order_relaxed)));
}

std::chrono::steady_clock::time_point SocketWorkspace::GetLastHeardAt() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_heard_at_.load(std::memory_order_relaxed)));
}

void SocketWorkspace::RemoveConnectionHandle(std::uint32_t handle) {
    CriticalSectionLock lock(state_lock_);
    connection_handles_.erase(handle);
    if (connection_handle_ == handle) {
        connection_handle_ = 0;
    }
}

std::set<std::uint32_t> SocketWorkspace::GetConnectionHandles() const {
    CriticalSectionLock lock(state_lock_);
    return connection_handles_;
}

Support::ICredentials* SocketWorkspace::GetCredentials() const {
    CriticalSectionLock lock(state_lock_);
    return credentials_.get();
}

void SocketWorkspace::SetCredentials(std::unique_ptr<Support::ICredentials> credentials) {
    std::unique_ptr<Support::ICredentials> previous;
    CriticalSectionLock lock(state_lock_);
    if (credentials.get() != credentials_.get()) {
        previous = std::exchange(credentials_, std::move(credentials));
    } else {
        (void)credentials.release();
    }
}

Support::ICredentialFactory* SocketWorkspace::GetCredentialFactory() const {
    CriticalSectionLock lock(state_lock_);
    return credential_factory_.get();
}

void SocketWorkspace::SetCredentialFactory(std::unique_ptr<Support::ICredentialFactory> factory) {
    std::unique_ptr<Support::ICredentialFactory> previous;
    CriticalSectionLock lock(state_lock_);
    if (factory.get() != credential_factory_.get()) {
        previous = std::exchange(credential_factory_, std::move(factory));
    } else {
        (void)factory.release();
    }
}

void SocketWorkspace::SetCurrentRequest(Protocol::RequestDispatchable* request) {
    const std::thread::id self = std::this_thread::get_id();
    if (request != nullptr) {
        // A cancel is served at once, beside the request it cancels: it must not take that request's
        // place, or Close would no longer find the running request to cancel.
        if (request->GetTypeId() == Protocol::kRequestCancel) {
            return;
        }
        CriticalSectionLock lock(current_request_lock_);
        // Once Close has begun, no request starts: one that became current before is cancelled by the
        // close, and one after it could run for as long as the data store lets it, with the close
        // waiting for it.
        if (dispatch_closed_) {
            throw Support::ThreadInterruptException(Support::kIOError);
        }
        if (!dispatch_token_.TryWait()) {
            return;
        }
        current_request_ = request;
        dispatching_thread_.store(self);
        return;
    }
    // Only the thread that made its request current gives the token back, so the token never counts
    // above 1 however the calls of several threads meet.
    if (dispatching_thread_.load() != self) {
        return;
    }
    dispatching_thread_.store(std::thread::id());
    dispatch_token_.Post();
    CriticalSectionLock lock(current_request_lock_);
    current_request_ = nullptr;
}

Protocol::RequestDispatchable* SocketWorkspace::GetCurrentRequest() const {
    CriticalSectionLock lock(current_request_lock_);
    return current_request_;
}

void SocketWorkspace::MarkClosing(bool notify) {
    CriticalSectionLock lock(state_lock_);
    closing_ = true;
    if (notify) {
        notify_when_closed_ = true;
    }
}

std::string SocketWorkspace::GetClientAddress() const {
    CriticalSectionLock lock(state_lock_);
    return client_address_;
}

std::string SocketWorkspace::GetClientNetwork() const {
    CriticalSectionLock lock(state_lock_);
    return client_network_;
}

bool SocketWorkspace::IsClosing() const {
    CriticalSectionLock lock(state_lock_);
    return closing_;
}

bool SocketWorkspace::WaitUntilClosed(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return closed_signal_.TryWait();
        }
        if (closed_signal_.Wait(static_cast<std::uint32_t>(std::min<std::int64_t>(left.count(), 1000)))) {
            return true;
        }
    }
}

void SocketWorkspace::CancelCurrentRequest() {
    // The target is copied under the lock and cancelled outside it. The cancel is repeated until the
    // dispatch returns: one that comes before the request has found its statement, or before the data
    // store has started the work, finds nothing to stop.
    for (;;) {
        Protocol::IStatementContext* target = nullptr;
        {
            CriticalSectionLock lock(current_request_lock_);
            if (current_request_ == nullptr) {
                return;
            }
            target = current_request_->GetStatementContext();
        }
        // The statement stays filed in the registry until this close removes the client's handles. The
        // client has left: its work ends whatever its own cancel would do.
        if (target != nullptr) {
            target->Interrupt();
        }
        // The dispatching thread posts the token when its dispatch returns.
        if (dispatch_token_.Wait(kCancelRepeatMilliseconds)) {
            break;
        }
    }
    {
        CriticalSectionLock lock(current_request_lock_);
        current_request_ = nullptr;
    }
    dispatch_token_.Post();
}

void SocketWorkspace::Close(bool return_to_pool) {
    Protocol::SharedSocketPtr socket;
    ClientId client = kNoClient;
    std::set<std::uint32_t> connections;
    {
        CriticalSectionLock lock(state_lock_);
        if (closed_) {
            // Nothing left to close, but a waiter for the notice must not wait for ever.
            if (std::exchange(notify_when_closed_, false)) {
                closed_signal_.Post();
            }
            return;
        }
        closed_ = true;
        closing_ = true;
        socket = socket_;
        client = client_id_;
        connections = std::exchange(connection_handles_, {});
    }
    // First of all: a worker blocked writing to a client that does not read would otherwise hold the
    // queue this close waits for, and the close (and a server shutdown with it) would never end.
    if (socket) {
        // Logged, and the connection is given up either way.
        Support::RunReportingErrors(nullptr, {"Tavrin::Server", "SocketWorkspace", "Close"},
                                    [&socket] { socket->Disconnect(); });
    }
    {
        CriticalSectionLock lock(current_request_lock_);
        dispatch_closed_ = true;
    }
    CancelCurrentRequest();
    incoming_.Close();
    pending_.Close();
    // A request may have started before the queues closed.
    CancelCurrentRequest();

    // Every connection the client's logins made goes (with its statements), then whatever else the
    // client still owns. Rows fetched ahead of a reader come on threads of their own, which no request
    // names: each statement is interrupted first, so that its teardown does not wait for such a fetch.
    for (const std::uint32_t handle : connections) {
        registry_.InterruptConnection(handle, client);
        registry_.RemoveConnection(handle, client);
    }
    registry_.RemoveClient(client);
    std::unique_ptr<Support::ICredentials> credentials;
    std::unique_ptr<Support::ICredentialFactory> factory;
    bool notify = false;
    {
        CriticalSectionLock lock(state_lock_);
        socket_.reset();
        connection_handle_ = 0;
        credentials = std::move(credentials_);
        factory = std::move(credential_factory_);
        notify = notify_when_closed_;
    }
    credentials.reset();
    factory.reset();
    socket.reset();
    if (return_to_pool) {
        pool_.Return(*this);
    }
    if (notify) {
        closed_signal_.Post();
    }
}

WorkspacePool::WorkspacePool(HandleRegistry& registry, ILoginWatcher* watcher)
    : registry_(registry), watcher_(watcher) {}

WorkspacePool::~WorkspacePool() {
    // Workspaces close themselves as they go; the free list only points at them.
    free_.clear();
    created_.clear();
}

SocketWorkspace& WorkspacePool::Get(Protocol::SharedSocketPtr socket) {
    CriticalSectionLock lock(lock_);
    if (free_.empty()) {
        created_.push_back(std::make_unique<SocketWorkspace>(std::move(socket), *this, registry_, watcher_));
        return *created_.back();
    }
    SocketWorkspace* workspace = free_.back();
    free_.pop_back();
    workspace->Reuse(std::move(socket));
    return *workspace;
}

void WorkspacePool::Return(SocketWorkspace& workspace) {
    CriticalSectionLock lock(lock_);
    free_.push_back(&workspace);
}

std::size_t WorkspacePool::GetFreeCount() const {
    CriticalSectionLock lock(lock_);
    return free_.size();
}

std::size_t WorkspacePool::GetCreatedCount() const {
    CriticalSectionLock lock(lock_);
    return created_.size();
}

}  // namespace Tavrin::Server
