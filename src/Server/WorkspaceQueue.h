#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "Support/CriticalSection.h"
#include "Support/Semaphore.h"

namespace Tavrin::Server {

class SocketWorkspace;

/// A queue of workspaces that threads wait on: a lock, a semaphore counting the entries and the
/// entries themselves, appended at the back and taken from the front. A null entry only wakes a taker.
/// The entries are not owned.
class WorkspaceQueue {
public:
    WorkspaceQueue() = default;
    WorkspaceQueue(const WorkspaceQueue&) = delete;
    WorkspaceQueue& operator=(const WorkspaceQueue&) = delete;

    /// Appends the workspace (null: a wake-up) and posts.
    void Push(SocketWorkspace* workspace);
    /// Waits up to milliseconds (0: without limit) for an entry and takes it; false on time-out.
    [[nodiscard]] bool Take(SocketWorkspace*& out, std::uint32_t milliseconds);
    /// Takes every entry whose count can be had now; returns how many were dropped.
    std::size_t Clear();
    std::size_t GetCount() const;

private:
    mutable Support::CriticalSection lock_;
    Support::Semaphore count_;
    std::deque<SocketWorkspace*> entries_;
};

}  // namespace Tavrin::Server
