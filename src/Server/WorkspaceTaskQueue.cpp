#include "Server/WorkspaceTaskQueue.h"

#include <utility>

#include "Server/Task.h"

namespace Tavrin::Server {

using Support::CriticalSectionLock;

WorkspaceTaskQueue::WorkspaceTaskQueue() = default;

WorkspaceTaskQueue::~WorkspaceTaskQueue() = default;

void WorkspaceTaskQueue::Push(std::unique_ptr<Task> task) {
    CriticalSectionLock lock(lock_);
    tasks_.push_back(std::move(task));
}

std::unique_ptr<Task> WorkspaceTaskQueue::Pop() {
    CriticalSectionLock lock(lock_);
    if (tasks_.empty()) {
        return nullptr;
    }
    std::unique_ptr<Task> task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

void WorkspaceTaskQueue::TakeAll(std::vector<std::unique_ptr<Task>>& out) {
    CriticalSectionLock lock(lock_);
    for (std::unique_ptr<Task>& task : tasks_) {
        out.push_back(std::move(task));
    }
    tasks_.clear();
}

void WorkspaceTaskQueue::SetAside(std::unique_ptr<Task> task) {
    CriticalSectionLock lock(lock_);
    tasks_.push_front(std::move(task));
    set_aside_ = true;
}

void WorkspaceTaskQueue::Resume() {
    CriticalSectionLock lock(lock_);
    set_aside_ = false;
}

bool WorkspaceTaskQueue::TryAcquire() { return TryAcquireWhen(false); }

bool WorkspaceTaskQueue::TryAcquireEmpty() { return TryAcquireWhen(true); }

bool WorkspaceTaskQueue::TryAcquireWhen(bool empty) {
    CriticalSectionLock lock(lock_);
    if (acquired_ || tasks_.empty() != empty || closed_ || !enabled_ || set_aside_ || waiters_ != 0) {
        return false;
    }
    if (!token_.TryWait()) {
        return false;
    }
    acquired_ = true;
    return true;
}

bool WorkspaceTaskQueue::ReleaseIfEmpty() {
    CriticalSectionLock lock(lock_);
    if (!tasks_.empty() && waiters_ == 0 && !closed_ && enabled_ && !set_aside_) {
        return false;
    }
    GiveUp();
    return true;
}

void WorkspaceTaskQueue::Acquire() {
    {
        CriticalSectionLock lock(lock_);
        ++waiters_;
    }
    // Outside the lock: the owner takes it to give the token up.
    while (!token_.Wait()) {
    }
    CriticalSectionLock lock(lock_);
    --waiters_;
    acquired_ = true;
}

void WorkspaceTaskQueue::Release() {
    CriticalSectionLock lock(lock_);
    GiveUp();
}

void WorkspaceTaskQueue::GiveUp() {
    // The token goes back under the lock, in the same step as the flag: a TryAcquire that sees the queue
    // unowned must find the token there, or the task its caller just queued would wait, with nobody to
    // serve it, until the connection sends again.
    acquired_ = false;
    if (give_up_hook_) {
        give_up_hook_();
    }
    token_.Post();
}

void WorkspaceTaskQueue::SetEnabled(bool enabled) {
    CriticalSectionLock lock(lock_);
    enabled_ = enabled;
}

void WorkspaceTaskQueue::Close() {
    Acquire();
    std::deque<std::unique_ptr<Task>> doomed;
    {
        CriticalSectionLock lock(lock_);
        closed_ = true;
        doomed.swap(tasks_);
    }
    // Deleting a task releases its blocks and its socket; none of that needs the queue's lock.
    doomed.clear();
    Release();
}

void WorkspaceTaskQueue::Reset() {
    std::deque<std::unique_ptr<Task>> doomed;
    CriticalSectionLock lock(lock_);
    doomed.swap(tasks_);
    (void)token_.TryWait();
    token_.Post();
    acquired_ = false;
    enabled_ = true;
    closed_ = false;
    set_aside_ = false;
    waiters_ = 0;
}

std::size_t WorkspaceTaskQueue::GetTaskCount() const {
    CriticalSectionLock lock(lock_);
    return tasks_.size();
}

bool WorkspaceTaskQueue::IsClosed() const {
    CriticalSectionLock lock(lock_);
    return closed_;
}

std::uint16_t WorkspaceTaskQueue::GetWaiterCount() const {
    CriticalSectionLock lock(lock_);
    return waiters_;
}

}  // namespace Tavrin::Server
