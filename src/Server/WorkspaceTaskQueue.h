#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Support/CriticalSection.h"
#include "Support/Semaphore.h"

namespace Tavrin::Server {

class Task;

/// One of a workspace's two queues of tasks, with a token that makes one thread at a time its owner.
/// Only the owner takes tasks out; any thread may append. A worker takes ownership with TryAcquire,
/// which never waits, and gives it up through ReleaseIfEmpty before each task, which lets go as soon
/// as the queue is empty, closed, disabled or set aside, or another thread waits for it. A waiter
/// (Acquire, Close) therefore gets the token after at most the task the owner is serving.
class WorkspaceTaskQueue {
public:
    WorkspaceTaskQueue();
    /// Deletes the tasks still queued.
    ~WorkspaceTaskQueue();
    WorkspaceTaskQueue(const WorkspaceTaskQueue&) = delete;
    WorkspaceTaskQueue& operator=(const WorkspaceTaskQueue&) = delete;

    /// Appends at the back; neither checks the flags nor wakes anybody.
    void Push(std::unique_ptr<Task> task);
    /// The front task, or null when empty. For the owner.
    std::unique_ptr<Task> Pop();
    /// Moves every task, in order, to the end of out. For the owner.
    void TakeAll(std::vector<std::unique_ptr<Task>>& out);

    /// For the owner: puts the task back in front, and the queue waits for it until Resume: nobody takes
    /// ownership with TryAcquire, and the owner gives it up.
    void SetAside(std::unique_ptr<Task> task);
    /// Ends the wait of SetAside.
    void Resume();

    /// Takes ownership when nobody owns or waits for the queue, it holds a task, is open and enabled, and
    /// no task of it is set aside.
    [[nodiscard]] bool TryAcquire();
    /// Takes ownership of an empty queue when nobody owns or waits for it and it is open and enabled: the
    /// owner is then the only one to queue a task on it.
    [[nodiscard]] bool TryAcquireEmpty();
    /// Gives ownership up when the queue is empty, closed, disabled or set aside, or somebody waits for
    /// it; false when the owner is to go on.
    [[nodiscard]] bool ReleaseIfEmpty();
    /// Waits without limit for ownership.
    void Acquire();
    void Release();
    /// A disabled queue is given up by its owner after the current task and cannot be acquired by
    /// TryAcquire; Acquire still succeeds.
    void SetEnabled(bool enabled);
    /// Waits for ownership, closes the queue and deletes its tasks; tasks pushed later stay unserved.
    void Close();
    /// For a queue nobody uses: deletes the tasks and makes it as new.
    void Reset();

    std::size_t GetTaskCount() const;
    bool IsClosed() const;
    /// Threads blocked in Acquire or Close.
    std::uint16_t GetWaiterCount() const;
    /// For tests: runs in the owner's thread each time it gives the queue up, between clearing the owner
    /// flag and giving the token back, so that a test can hold it there. Set before the queue is shared.
    void SetGiveUpHook(std::function<void()> hook) { give_up_hook_ = std::move(hook); }

private:
    /// Takes ownership as TryAcquire does, of a queue holding tasks, or else of an empty one.
    bool TryAcquireWhen(bool empty);
    /// Clears the owner flag and gives the token back; under the lock.
    void GiveUp();

    mutable Support::CriticalSection lock_;
    Support::Semaphore token_{1};
    std::deque<std::unique_ptr<Task>> tasks_;
    bool acquired_ = false;
    bool enabled_ = true;
    bool closed_ = false;
    bool set_aside_ = false;
    std::uint16_t waiters_ = 0;
    std::function<void()> give_up_hook_;
};

}  // namespace Tavrin::Server
