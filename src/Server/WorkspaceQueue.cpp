#include "Server/WorkspaceQueue.h"

#include <algorithm>

namespace Tavrin::Server {

using Support::CriticalSectionLock;

void WorkspaceQueue::Push(SocketWorkspace* workspace) {
    Waiter* waiter = nullptr;
    {
        CriticalSectionLock lock(lock_);
        if (waiters_.empty()) {
            entries_.push_back(workspace);
            return;
        }
        waiter = waiters_.back();
        waiters_.pop_back();
        waiter->entry = workspace;
        waiter->given = true;
        // Posted under the lock: a taker whose wait just timed out takes the lock before it may leave,
        // so its slot outlives the post.
        waiter->given_signal.Post();
    }
}

bool WorkspaceQueue::Take(SocketWorkspace*& out, std::uint32_t milliseconds) {
    out = nullptr;
    Waiter waiter;
    {
        CriticalSectionLock lock(lock_);
        if (!entries_.empty()) {
            out = entries_.front();
            entries_.pop_front();
            return true;
        }
        waiters_.push_back(&waiter);
    }
    // Whether the wait ends by the signal, by the time-out or by a failure, the slot tells what was
    // handed over: an entry may come between the time-out and taking the lock.
    if (milliseconds == 0) {
        (void)waiter.given_signal.Wait();
    } else {
        (void)waiter.given_signal.Wait(milliseconds);
    }
    CriticalSectionLock lock(lock_);
    if (!waiter.given) {
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
        return false;
    }
    out = waiter.entry;
    return true;
}

std::size_t WorkspaceQueue::Clear() {
    CriticalSectionLock lock(lock_);
    const std::size_t dropped = entries_.size();
    entries_.clear();
    return dropped;
}

std::size_t WorkspaceQueue::GetCount() const {
    CriticalSectionLock lock(lock_);
    return entries_.size();
}

}  // namespace Tavrin::Server
