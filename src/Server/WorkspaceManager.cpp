#include "Server/WorkspaceManager.h"

#include <algorithm>
#include <thread>
#include <tuple>
#include <utility>

#include "Platform/AddressResolver.h"
#include "Platform/PosixSocket.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Task.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

using Support::CriticalSectionLock;

namespace {
constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "WorkspaceManager";
// How often a shutdown looks whether the closes of removed workspaces have finished.
constexpr std::chrono::milliseconds kClosingPoll{10};

std::string PeerAddressOf(const Protocol::SharedSocketPtr& socket) {
    try {
        return socket->GetRemoteIP();
    } catch (const Support::ErrorException&) {
        return {};
    }
}
}  // namespace

WorkspaceManager::WorkspaceManager(Support::ILogger& logger, std::uint32_t max_connections,
                                   HandleRegistry& registry, ConnectionShares shares)
    : logger_(logger),
      max_connections_(max_connections),
      shares_(shares),
      registry_(registry),
      turns_([this](SocketWorkspace& workspace) {
          workspace.GetPendingQueue().Resume();
          try {
              ready_queue_.Push(&workspace);
          } catch (...) {
              // Not queued (no memory), the workspace would wait for ever: its connection is ended
              // instead, and the select thread sends it to be closed.
              logger_.LogError(kNamespace, kClass, "MakeReady",
                               "A connection whose turn came could not be queued for a worker; it is ended.");
              if (Protocol::SharedSocketPtr socket = workspace.GetSocket()) {
                  Support::RunReportingErrors(&logger_, {kNamespace, kClass, "MakeReady"},
                                              [&socket] { socket->Disconnect(); });
              }
          }
      }),
      pool_(registry) {
    logger_.LogFunctionEntry(kNamespace, kClass, kClass);
}

WorkspaceManager::~WorkspaceManager() = default;

bool WorkspaceManager::CanAccept() const {
    CriticalSectionLock map_lock(map_lock_);
    {
        CriticalSectionLock state_lock(state_lock_);
        if (shutting_down_) {
            return false;
        }
    }
    return workspaces_.size() < max_connections_ ||
           std::any_of(workspaces_.begin(), workspaces_.end(),
                       [](const auto& entry) { return !entry.second->HasLoggedIn(); });
}

WorkspaceManager::Making WorkspaceManager::RoomFor(const std::string& network) {
    Making making;
    making.victim = workspaces_.end();
    const std::size_t most_shared =
        std::min<std::size_t>({max_connections_, shares_.before_login, shares_.before_login_per_address});
    // Fewer filed than the smallest bound: none can be full.
    if (workspaces_.size() < most_shared) {
        return making;
    }
    struct Candidate {
        std::map<Protocol::SocketDescriptor, SocketWorkspace*>::iterator entry;
        std::string network;
        bool heard_from;
        std::chrono::steady_clock::time_point accepted_at;
    };
    std::vector<Candidate> before_login;
    std::map<std::string, std::uint32_t> per_network;
    for (auto entry = workspaces_.begin(); entry != workspaces_.end(); ++entry) {
        SocketWorkspace& workspace = *entry->second;
        if (!workspace.HasLoggedIn()) {
            before_login.push_back({entry, workspace.GetClientNetwork(), workspace.HasBeenHeardFrom(),
                                    workspace.GetAcceptedAt()});
            ++per_network[before_login.back().network];
        }
    }
    const auto same = per_network.find(network);
    const bool own_share_full = same != per_network.end() && same->second >= shares_.before_login_per_address;
    if (own_share_full) {
        making.full_share = "MaxConnectionsBeforeLoginPerAddress";
        making.share = shares_.before_login_per_address;
    } else if (before_login.size() >= shares_.before_login) {
        making.full_share = "MaxConnectionsBeforeLogin";
        making.share = shares_.before_login;
    } else if (workspaces_.size() >= max_connections_) {
        making.full_share = "MaxConnections";
        making.share = max_connections_;
    } else {
        return making;
    }
    // Of the network whose share is full, or of any: first one that has sent nothing, then one of the
    // network that holds the most, then the oldest.
    const auto rank = [&](const Candidate& candidate) {
        const std::uint32_t held = own_share_full ? 0 : per_network[candidate.network];
        return std::make_tuple(candidate.heard_from, ~held, candidate.accepted_at);
    };
    for (;;) {
        Candidate* victim = nullptr;
        for (Candidate& candidate : before_login) {
            if ((!own_share_full || candidate.network == network) &&
                (victim == nullptr || rank(candidate) < rank(*victim))) {
                victim = &candidate;
            }
        }
        if (victim == nullptr) {
            making.refused = true;
            break;
        }
        // Bytes the select thread has not looked at yet count as sent: a client whose first message
        // waits in the system is not one that sends nothing.
        if (!victim->heard_from && Platform::ReceivedBytes(static_cast<int>(victim->entry->first)) != 0) {
            victim->heard_from = true;
            victim->entry->second->NoteHeardFrom();
            continue;
        }
        making.victim = victim->entry;
        break;
    }
    return making;
}

Admission WorkspaceManager::Admit(const Protocol::SharedSocketPtr& socket) {
    Admission admission;
    if (!socket) {
        return admission;
    }
    const Protocol::SocketDescriptor id = socket->GetSocket();
    const std::string network = Platform::ClientNetworkOf(PeerAddressOf(socket));
    Protocol::SharedSocketPtr dropped;
    {
        CriticalSectionLock map_lock(map_lock_);
        {
            // Under the map lock, so that BeginShutdown, which sets the flag under it too, either finds
            // this workspace filed and closes it, or the workspace is never filed.
            CriticalSectionLock state_lock(state_lock_);
            if (shutting_down_) {
                return admission;
            }
        }
        // A descriptor number is reused only once its socket is gone, and a socket goes only after its
        // workspace was unfiled; an id still filed means a fault elsewhere, and the new connection is
        // refused rather than given a workspace that belongs to another.
        if (workspaces_.count(id) != 0) {
            return admission;
        }
        // Every count is within its bound before, and the new connection adds one to each: one that goes
        // from the network whose share is full, or from any when another bound is, makes room for it.
        const Making making = RoomFor(network);
        if (making.refused) {
            admission.full_share = making.full_share;
            admission.share = making.share;
            return admission;
        }
        if (making.victim != workspaces_.end()) {
            SocketWorkspace* workspace = making.victim->second;
            admission.dropped = 1;
            admission.dropped_address = workspace->GetClientAddress();
            admission.full_share = making.full_share;
            admission.share = making.share;
            // Taken before it is queued: once closed, the workspace may serve another connection.
            dropped = workspace->GetSocket();
            workspace->MarkClosing(false);
            workspaces_.erase(making.victim);
            closing_queue_.Push(workspace);
        }
        workspaces_.emplace(id, &pool_.Get(socket));
        admission.filed = true;
    }
    // Ended now, so that the client learns at once and the select thread drops its side; the close
    // follows on the closing queue.
    if (dropped) {
        Support::RunReportingErrors(&logger_, {kNamespace, kClass, "Admit"},
                                    [&dropped] { dropped->Disconnect(); });
    }
    return admission;
}

void WorkspaceManager::AddTaskToWorkspace(std::unique_ptr<Task> task, Protocol::SocketDescriptor id) {
    CriticalSectionLock map_lock(map_lock_);
    const auto found = workspaces_.find(id);
    if (found == workspaces_.end()) {
        throw ServerException(kInvalidWorkspaceId);
    }
    SocketWorkspace* workspace = found->second;
    workspace->NoteHeardFrom();
    workspace->GetIncomingQueue().Push(std::move(task));
    // Once per task: every task brings a worker to the workspace.
    ready_queue_.Push(workspace);
}

SocketWorkspace& WorkspaceManager::GetWorkspace(Protocol::SocketDescriptor id) {
    CriticalSectionLock map_lock(map_lock_);
    const auto found = workspaces_.find(id);
    if (found == workspaces_.end()) {
        throw ServerException(kInvalidWorkspaceId);
    }
    return *found->second;
}

Protocol::PrimitiveCodec& WorkspaceManager::GetWorkspaceCodec(Protocol::SocketDescriptor id) {
    return GetWorkspace(id).GetCodec();
}

void WorkspaceManager::NoteHeardFrom(Protocol::SocketDescriptor id) {
    CriticalSectionLock map_lock(map_lock_);
    if (const auto found = workspaces_.find(id); found != workspaces_.end()) {
        found->second->NoteHeardFrom();
    }
}

void WorkspaceManager::RemoveWorkspace(Protocol::SocketDescriptor id) {
    CriticalSectionLock map_lock(map_lock_);
    {
        CriticalSectionLock state_lock(state_lock_);
        if (shutting_down_) {
            return;
        }
    }
    const auto found = workspaces_.find(id);
    if (found == workspaces_.end()) {
        return;
    }
    SocketWorkspace* workspace = found->second;
    workspace->MarkClosing(false);
    workspaces_.erase(found);
    closing_queue_.Push(workspace);
}

SocketWorkspace* WorkspaceManager::GetReadyWorkspace(std::uint32_t milliseconds) {
    SocketWorkspace* workspace = nullptr;
    if (!ready_queue_.Take(workspace, milliseconds) || workspace == nullptr) {
        return nullptr;
    }
    CriticalSectionLock state_lock(state_lock_);
    // After shutdown began, an entry may point at a workspace already closed; it is not looked at.
    if (shutting_down_ || workspace->IsClosing()) {
        return nullptr;
    }
    return workspace;
}

SocketWorkspace* WorkspaceManager::GetClosingWorkspace(std::uint32_t milliseconds) {
    SocketWorkspace* workspace = nullptr;
    if (!closing_queue_.Take(workspace, milliseconds)) {
        return nullptr;
    }
    return workspace;
}

void WorkspaceManager::WakeReadyQueue() { ready_queue_.Push(nullptr); }

void WorkspaceManager::WakeClosingQueue() { closing_queue_.Push(nullptr); }

void WorkspaceManager::BeginShutdown() {
    logger_.LogFunctionEntry(kNamespace, kClass, "BeginShutdown");
    CriticalSectionLock map_lock(map_lock_);
    {
        CriticalSectionLock state_lock(state_lock_);
        if (shutting_down_) {
            return;
        }
        shutting_down_ = true;
        ready_queue_.Clear();
    }
    for (const auto& [id, workspace] : workspaces_) {
        workspace->MarkClosing(true);
        closing_queue_.Push(workspace);
    }
}

std::size_t WorkspaceManager::WaitForWorkspacesToShutdown(std::chrono::steady_clock::time_point deadline) {
    logger_.LogFunctionEntry(kNamespace, kClass, "WaitForWorkspacesToShutdown");
    BeginShutdown();
    // Closing never takes the map lock, so the workers and the cancel thread finish the closes while
    // it is held here.
    CriticalSectionLock map_lock(map_lock_);
    std::size_t closing = 0;
    for (auto entry = workspaces_.begin(); entry != workspaces_.end();) {
        if (entry->second->WaitUntilClosed(deadline)) {
            entry = workspaces_.erase(entry);
        } else {
            ++closing;
            ++entry;
        }
    }
    // The workspaces of clients that left before are no longer filed: their closes are counted, filed
    // or not, by the pool's workspaces not back in it.
    for (;;) {
        const std::size_t removed = GetClosingCount();
        if (removed == 0 || std::chrono::steady_clock::now() >= deadline) {
            return closing + removed;
        }
        std::this_thread::sleep_for(kClosingPoll);
    }
}

void WorkspaceManager::CloseAllWorkspaces() {
    logger_.LogFunctionEntry(kNamespace, kClass, "CloseAllWorkspaces");
    CriticalSectionLock map_lock(map_lock_);
    for (const auto& [id, workspace] : workspaces_) {
        workspace->Close(true);
    }
    workspaces_.clear();
}

std::size_t WorkspaceManager::GetWorkspaceCount() const {
    CriticalSectionLock map_lock(map_lock_);
    return workspaces_.size();
}

std::size_t WorkspaceManager::GetClosingCount() const {
    CriticalSectionLock map_lock(map_lock_);
    // Every workspace the pool made is filed, free in the pool, or removed and not yet closed.
    const std::size_t busy = pool_.GetCreatedCount() - pool_.GetFreeCount();
    return busy > workspaces_.size() ? busy - workspaces_.size() : 0;
}

std::vector<Protocol::SharedSocketPtr> WorkspaceManager::GetLoginOverdue(
    std::chrono::steady_clock::time_point deadline) const {
    std::vector<Protocol::SharedSocketPtr> overdue;
    CriticalSectionLock map_lock(map_lock_);
    for (const auto& [id, workspace] : workspaces_) {
        if (!workspace->HasLoggedIn() && workspace->GetAcceptedAt() < deadline) {
            if (Protocol::SharedSocketPtr socket = workspace->GetSocket()) {
                overdue.push_back(std::move(socket));
            }
        }
    }
    return overdue;
}

bool WorkspaceManager::IsShuttingDown() const {
    CriticalSectionLock state_lock(state_lock_);
    return shutting_down_;
}

}  // namespace Tavrin::Server
