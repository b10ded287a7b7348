#include "Server/WorkspaceManager.h"

#include <thread>
#include <utility>

#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Task.h"
#include "Support/ErrorBoundary.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

using Support::CriticalSectionLock;

namespace {
constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "WorkspaceManager";
// How often a shutdown looks whether the closes of removed workspaces have finished.
constexpr std::chrono::milliseconds kClosingPoll{10};
}  // namespace

WorkspaceManager::WorkspaceManager(Support::ILogger& logger, std::uint32_t max_connections,
                                   HandleRegistry& registry)
    : logger_(logger),
      max_connections_(max_connections),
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
    CriticalSectionLock state_lock(state_lock_);
    return workspaces_.size() < max_connections_ && !shutting_down_;
}

bool WorkspaceManager::AddWorkspace(const Protocol::SharedSocketPtr& socket) {
    if (!socket) {
        return false;
    }
    const Protocol::SocketDescriptor id = socket->GetSocket();
    CriticalSectionLock map_lock(map_lock_);
    {
        // Under the map lock, so that BeginShutdown, which sets the flag under it too, either finds this
        // workspace filed and closes it, or the workspace is never filed.
        CriticalSectionLock state_lock(state_lock_);
        if (shutting_down_ || workspaces_.size() >= max_connections_) {
            return false;
        }
    }
    // A descriptor number is reused only once its socket is gone, and a socket goes only after its
    // workspace was unfiled; an id still filed means a fault elsewhere, and the new connection is refused
    // rather than given a workspace that belongs to another.
    if (workspaces_.count(id) != 0) {
        return false;
    }
    workspaces_.emplace(id, &pool_.Get(socket));
    return true;
}

void WorkspaceManager::AddTaskToWorkspace(std::unique_ptr<Task> task, Protocol::SocketDescriptor id) {
    CriticalSectionLock map_lock(map_lock_);
    const auto found = workspaces_.find(id);
    if (found == workspaces_.end()) {
        throw ServerException(kInvalidWorkspaceId);
    }
    SocketWorkspace* workspace = found->second;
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
