#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "Support/CriticalSection.h"
#include "Support/Semaphore.h"

namespace Tavrin::Server {

class SocketWorkspace;

/// A queue of workspaces that threads wait on: entries are appended at the back and taken from the front.
/// A null entry only wakes a taker. The entries are not owned.
///
/// An entry pushed while threads wait goes straight to the one that began waiting last: that thread ran
/// most recently, so its stack and the data it touched are most likely still in the processor's caches,
/// and a steady stream of requests keeps being served by the same few threads instead of going round all
/// of them.
class WorkspaceQueue {
public:
    WorkspaceQueue() = default;
    WorkspaceQueue(const WorkspaceQueue&) = delete;
    WorkspaceQueue& operator=(const WorkspaceQueue&) = delete;

    /// Hands the workspace (null: a wake-up) to the latest waiting taker, else appends it.
    void Push(SocketWorkspace* workspace);
    /// Waits up to milliseconds (0: without limit) for an entry and takes it; false on time-out.
    [[nodiscard]] bool Take(SocketWorkspace*& out, std::uint32_t milliseconds);
    /// Takes every entry not yet handed to a taker; returns how many were dropped.
    std::size_t Clear();
    /// The entries not yet handed to a taker.
    std::size_t GetCount() const;

private:
    // A taker waiting on the queue: it gets its entry through the slot, under the lock.
    struct Waiter {
        Support::Semaphore given_signal;
        SocketWorkspace* entry = nullptr;
        bool given = false;
    };

    mutable Support::CriticalSection lock_;
    std::deque<SocketWorkspace*> entries_;
    // The takers waiting now, the one that began last at the back.
    std::vector<Waiter*> waiters_;
};

}  // namespace Tavrin::Server
