#pragma once

namespace Tavrin::Support {
class Thread;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class HandleRegistry;
class LoginConnects;
class SocketWorkspace;
class Task;

/// What the serving of a task needs of the worker that serves it: where the client's statements are filed,
/// the worker's thread, asked before each payload and each request whether it still runs, and the line of
/// the logins' data-source connects (none: a login connects at once).
struct TaskServing {
    HandleRegistry& registry;
    Support::Thread& worker;
    LoginConnects* logins = nullptr;
};

/// Serves one task: turns its message into its reply on the task's connection, through the dispatcher
/// chain of the message's protocol version. The worker loop hands every task to it.
class ITaskProcessor {
public:
    virtual ~ITaskProcessor() = default;

    /// Runs on the worker that owns the workspace's pending queue, or, for the cancel requests of a
    /// message, on the worker that found them while another worker may be serving the same workspace.
    /// An exception that escapes means the connection cannot go on: the worker drops it.
    virtual void ProcessTask(Task& task, SocketWorkspace& workspace, const TaskServing& serving) = 0;
};

}  // namespace Tavrin::Server
