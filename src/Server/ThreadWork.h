#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Server/ITaskProcessor.h"
#include "Support/Thread.h"

namespace Tavrin::Protocol {
class MessagesDispatchableContext;
class RKPCancel;
class RequestDispatchable;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class SocketWorkspace;
class Task;
class ThreadWorkPool;
class WorkspaceManager;
class WorkspaceTaskQueue;

/// One worker: takes a workspace that has work, becomes the owner of its task queues and serves its
/// tasks one at a time in arrival order. Only the cancel requests of a message do not wait their turn:
/// they are served as soon as a worker scans the incoming queue, every queued request aimed at the
/// cancelled statement is answered at once with "OperationCanceled", and the rest of the message is
/// queued like any other. So at most one worker dispatches a workspace's ordinary requests at a time.
/// A task whose request must wait for its turn to execute is set aside, first of the workspace's pending
/// tasks, and the worker goes on to other workspaces; when the turn comes, the workspace is ready again.
/// With no workspace ready, workers close workspaces from the closing queue; a worker that has had
/// nothing to do for a while asks the pool whether it is one too many, and ends if so.
class ThreadWork final : public Support::Thread {
public:
    /// The logger, the manager and the pool outlive the worker.
    ThreadWork(Support::ILogger& logger, WorkspaceManager& manager, std::uint32_t task_queue_wait,
               ThreadWorkPool& pool);
    ~ThreadWork() override;

    /// One step of the loop: serves one ready workspace, or closes one closing workspace.
    void ServeNextWorkspace();
    /// Takes the cancel requests out of the task and serves them at once, then answers the queued
    /// requests they cancel. True when the task still holds payloads to be queued. A message that cannot
    /// be decoded is logged with its client's address and port, and its error thrown.
    bool CheckForCancel(Task& task, SocketWorkspace& workspace);
    /// Answers with "OperationCanceled", and takes out, every pending request aimed at a statement that
    /// a cancel of handle type 2 names, in one pass over the pending tasks; the replies go out statement
    /// by statement in the order of the cancels, each statement's in task order. A task left with
    /// nothing is deleted, the others keep their order. Of a task set aside for its turn, the requests
    /// after the one that waits are taken out alike, and the one that waits, when it is aimed at such a
    /// statement, leaves the line and is answered "OperationCanceled" in its place in the task's reply.
    void ClearCanceledTask(const std::vector<const Protocol::RKPCancel*>& cancels,
                           SocketWorkspace& workspace);
    /// Adds an error response built from "OperationCanceled" to the done payload that leads the
    /// context's current message.
    void CancelRequest(Protocol::MessagesDispatchableContext& context);
    /// The statement handle a request names, or 0 when it names none.
    static std::uint32_t GetStatementHandle(const Protocol::RequestDispatchable& request);

    Support::ILogger& GetLogger() const { return logger_; }
    WorkspaceManager& GetManager() const { return manager_; }
    /// Wakes one worker waiting for a workspace, whichever it is.
    void Wake();

protected:
    // Thread
    void DoExecute() override;
    /// Wakes the worker where it waits for a workspace.
    void DoStop() override;

private:
    /// Serves the workspace's queues; then, when this worker answered its connection, it may wait briefly
    /// for the connection's next message and serve that too.
    void ServeWorkspace(SocketWorkspace& workspace);
    class BorrowedConnection;
    /// Borrows the connection from the select thread (or goes on with the loan) for a short wait and
    /// queues its next message when it arrives whole; true when a task was queued, and the loan then
    /// goes on while it is served. Otherwise the loan ends.
    bool ReadNextMessage(SocketWorkspace& workspace, BorrowedConnection& borrowed);
    /// Serves a pending task; one whose serving stopped for a request's turn goes on when the turn is free,
    /// or else is set aside on the workspace's pending queue, which this worker owns.
    void ServeTask(std::unique_ptr<Task> task, SocketWorkspace& workspace);
    /// Ends the wait of a task set aside whose request executes a statement a cancel names: the request
    /// is answered "OperationCanceled", and a turn it was given goes to the next in line.
    void CancelTurn(Task& task, const std::unordered_map<std::uint32_t, std::size_t>& ranks);
    /// Serves the workspace's pending tasks as ServeQueue does, counting those answered; between the
    /// client's requests, while it owns the queue, gives back what the client's data-source connections
    /// hold when that was asked for (SocketWorkspace::RequestHeldMemoryRelease), also with no task. False
    /// when the worker stopped.
    bool ServePending(SocketWorkspace& workspace, std::size_t& answered);
    /// Lumo::IConnection::GiveBackHeldMemory on each of the client's connections, once for each request.
    void GiveBackHeldMemory(SocketWorkspace& workspace) noexcept;
    /// Serves the tasks of the workspace's queue one at a time when it can be owned, until it is empty
    /// (given up) or the worker stops (released). False when the worker stopped. What escapes leaves the
    /// workspace closing and its connection dropped.
    template <typename Serve>
    bool ServeQueue(SocketWorkspace& workspace, WorkspaceTaskQueue& queue, Serve&& serve);

    Support::ILogger& logger_;
    WorkspaceManager& manager_;
    std::uint32_t task_queue_wait_;
    ThreadWorkPool& pool_;
    // What the task processor is given of this worker.
    const TaskServing serving_;
    // Since the last workspace served or closed; this worker's thread only.
    std::chrono::steady_clock::time_point idle_since_ = std::chrono::steady_clock::now();
    // Set before the worker stops itself as one too many: nobody else needs waking.
    std::atomic<bool> retiring_{false};
};

}  // namespace Tavrin::Server
