#include "Server/WorkspaceQueue.h"

namespace Tavrin::Server {

using Support::CriticalSectionLock;

void WorkspaceQueue::Push(SocketWorkspace* workspace) {
    {
        CriticalSectionLock lock(lock_);
        entries_.push_back(workspace);
    }
    count_.Post();
}

bool WorkspaceQueue::Take(SocketWorkspace*& out, std::uint32_t milliseconds) {
    out = nullptr;
    const bool counted = milliseconds == 0 ? count_.Wait() : count_.Wait(milliseconds);
    if (!counted) {
        return false;
    }
    CriticalSectionLock lock(lock_);
    // Every entry is counted once, so a count taken always finds its entry.
    if (!entries_.empty()) {
        out = entries_.front();
        entries_.pop_front();
    }
    return true;
}

std::size_t WorkspaceQueue::Clear() {
    std::size_t dropped = 0;
    while (count_.TryWait()) {
        CriticalSectionLock lock(lock_);
        if (!entries_.empty()) {
            entries_.pop_front();
        }
        ++dropped;
    }
    return dropped;
}

std::size_t WorkspaceQueue::GetCount() const {
    CriticalSectionLock lock(lock_);
    return entries_.size();
}

}  // namespace Tavrin::Server
