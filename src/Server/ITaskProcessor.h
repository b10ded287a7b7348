#pragma once

namespace Tavrin::Server {

class SocketWorkspace;
class Task;
class ThreadWork;

/// Serves one task: turns its message into its reply on the task's connection, through the dispatcher
/// chain of the message's protocol version. The worker loop hands every task to it.
class ITaskProcessor {
public:
    virtual ~ITaskProcessor() = default;

    /// Runs on the worker that owns the workspace's pending queue, or, for the cancel requests of a
    /// message, on the worker that found them while another worker may be serving the same workspace.
    /// worker tells whether the worker is still running. An exception that escapes means the connection
    /// cannot go on: the worker drops it.
    virtual void ProcessTask(Task& task, SocketWorkspace& workspace, ThreadWork& worker) = 0;
};

}  // namespace Tavrin::Server
