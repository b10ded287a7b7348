#include "Server/ThreadWork.h"

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Lumo/IConnection.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPWriteData.h"
#include "Protocol/RequestDispatchable.h"
#include "Protocol/WriteWait.h"
#include "Server/ClientInLog.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/DriverThreadHook.h"
#include "Server/ITaskProcessor.h"
#include "Server/ReadHandover.h"
#include "Server/SocketWorkspace.h"
#include "Server/Task.h"
#include "Server/TaskProcessor.h"
#include "Server/TaskResumption.h"
#include "Server/ThreadWorkPool.h"
#include "Server/WorkspaceManager.h"
#include "Support/ClientLogScope.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/MemoryShare.h"
#include "Support/PooledMemory.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Server {

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "ThreadWork";
// How long a worker without a ready workspace waits for one to close.
constexpr std::uint32_t kClosingWait = 10;

// The decoding failure of a message, logged with its client already; the connection is dropped as the
// serving unwinds (QueueOwnership).
class UndecodableMessage final : public Support::ErrorException {
public:
    explicit UndecodableMessage(const Support::ErrorException& error) : ErrorException(error) {}
};

/// Keeps the pool's busy count for one step.
class BusyMark {
public:
    explicit BusyMark(ThreadWorkPool& pool) : pool_(pool) { pool_.MarkBusy(); }
    ~BusyMark() { pool_.MarkIdle(); }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    ThreadWorkPool& pool_;
};

/// Ends the connection of a workspace whose serving failed: its messages can no longer be answered in
/// step, and a connection left open would only wait for replies that never come. The select thread sees
/// the end and sends the workspace to be closed.
void DropConnection(SocketWorkspace& workspace) noexcept {
    Support::RunReportingErrors(nullptr, {kNamespace, kClass, "DropConnection"}, [&workspace] {
        if (Protocol::SharedSocketPtr socket = workspace.GetSocket()) {
            socket->Disconnect();
        }
    });
}

/// Owns an acquired workspace queue. One still owned when the scope ends (a failure, or the worker stops
/// between tasks) is released. A failure leaves the connection unable to go on in step: the workspace is
/// marked closing and its connection dropped first, while the queue still keeps its close waiting, so
/// that the marks cannot reach a workspace already handed to the next connection.
class QueueOwnership {
public:
    QueueOwnership(WorkspaceTaskQueue& queue, SocketWorkspace& workspace)
        : queue_(&queue), workspace_(workspace), exceptions_(std::uncaught_exceptions()) {}
    ~QueueOwnership() {
        if (queue_ == nullptr) {
            return;
        }
        if (std::uncaught_exceptions() > exceptions_) {
            workspace_.MarkClosing(false);
            DropConnection(workspace_);
        }
        queue_->Release();
    }
    QueueOwnership(const QueueOwnership&) = delete;
    QueueOwnership& operator=(const QueueOwnership&) = delete;

    /// Gives the queue up when it is empty; true then, and it is owned no longer.
    bool ReleaseIfEmpty() {
        if (!queue_->ReleaseIfEmpty()) {
            return false;
        }
        queue_ = nullptr;
        return true;
    }

private:
    WorkspaceTaskQueue* queue_;
    SocketWorkspace& workspace_;
    int exceptions_;
};

/// Keeps the workspace's pending queue disabled for a scope: its serving worker gives it up after its
/// current task.
class PendingPause {
public:
    explicit PendingPause(WorkspaceTaskQueue& pending) : pending_(pending) { pending_.SetEnabled(false); }
    ~PendingPause() { pending_.SetEnabled(true); }
    PendingPause(const PendingPause&) = delete;
    PendingPause& operator=(const PendingPause&) = delete;

private:
    WorkspaceTaskQueue& pending_;
};

/// The request a task set aside waits with, or null.
const Protocol::RequestDispatchable* WaitingRequest(Task& task) {
    const TaskResumption* waiting = task.GetResumption();
    if (waiting == nullptr || waiting->payload >= task.GetMessage().GetPayloadCount()) {
        return nullptr;
    }
    const auto* action =
        dynamic_cast<const Protocol::BKPAction*>(task.GetMessage().GetPayloads()[waiting->payload].get());
    if (action == nullptr || waiting->request >= action->GetRequestCount()) {
        return nullptr;
    }
    return action->GetRequests()[waiting->request].get();
}

template <class Request>
std::uint32_t HandleOf(const Protocol::RequestDispatchable& request) {
    const auto* typed = dynamic_cast<const Request*>(&request);
    return typed != nullptr ? typed->GetHandle() : 0;
}

template <class Request>
std::uint32_t StatementHandleOf(const Protocol::RequestDispatchable& request) {
    const auto* typed = dynamic_cast<const Request*>(&request);
    return typed != nullptr && typed->GetHandleType() == Protocol::kHandleTypeStatement ? typed->GetHandle()
                                                                                        : 0;
}

}  // namespace

/// The connection a worker has borrowed while it serves a workspace; given back at the latest when the
/// serving ends.
class ThreadWork::BorrowedConnection {
public:
    explicit BorrowedConnection(ReadHandover& handover) : handover_(handover) {}
    ~BorrowedConnection() { GiveBack(); }
    BorrowedConnection(const BorrowedConnection&) = delete;
    BorrowedConnection& operator=(const BorrowedConnection&) = delete;

    /// Borrows the connection, or goes on with the loan of it held already; false when refused.
    bool Borrow(Protocol::SocketDescriptor descriptor) {
        if (loan_ != ReadHandover::kNoLoan && descriptor != descriptor_) {
            GiveBack();
        }
        descriptor_ = descriptor;
        loan_ = handover_.Lend(descriptor, loan_);
        return loan_ != ReadHandover::kNoLoan;
    }
    void BeginServing() { handover_.BeginServing(descriptor_, loan_); }
    void GiveBack() {
        if (loan_ != ReadHandover::kNoLoan) {
            handover_.GiveBack(descriptor_, std::exchange(loan_, ReadHandover::kNoLoan));
        }
    }

private:
    ReadHandover& handover_;
    Protocol::SocketDescriptor descriptor_ = Protocol::kNoSocketDescriptor;
    ReadHandover::LoanId loan_ = ReadHandover::kNoLoan;
};

ThreadWork::ThreadWork(Support::ILogger& logger, WorkspaceManager& manager, std::uint32_t task_queue_wait,
                       ThreadWorkPool& pool)
    : Thread(&pool),
      logger_(logger),
      manager_(manager),
      task_queue_wait_(task_queue_wait),
      pool_(pool),
      serving_{manager.GetHandleRegistry(), *this, &manager.GetLoginConnects()} {
    logger_.LogFunctionEntry(kNamespace, kClass, kClass);
}

ThreadWork::~ThreadWork() { StopAndJoin(); }

void ThreadWork::DoExecute() {
    DriverThreadHook hook;
    // The pool learns of this worker's waits for its clients' sockets.
    Protocol::SetThreadWriteWaitObserver(&pool_);
    logger_.LogFunctionEntry(kNamespace, kClass, "DoExecute");
    RunLoop(logger_, kNamespace, kClass, [this] { ServeNextWorkspace(); });
}

void ThreadWork::DoStop() {
    if (retiring_.load()) {
        return;
    }
    Wake();
}

void ThreadWork::Wake() {
    manager_.WakeReadyQueue();
    manager_.WakeClosingQueue();
}

void ThreadWork::ServeNextWorkspace() {
    SocketWorkspace* workspace = manager_.GetReadyWorkspace(task_queue_wait_);
    if (workspace == nullptr) {
        SocketWorkspace* closing = manager_.GetClosingWorkspace(kClosingWait);
        if (closing != nullptr) {
            BusyMark busy(pool_);
            closing->Close(true);
            idle_since_ = std::chrono::steady_clock::now();
        } else {
            // Nothing to do: what this thread keeps of SQLite's freed blocks goes back to the pool, which
            // hands their spans back to the system once empty.
            Support::PooledMemory::GiveBackIdleMemory();
            if (pool_.RetireIdle(*this, idle_since_)) {
                retiring_.store(true);
                Stop();
            }
        }
        return;
    }
    BusyMark busy(pool_);
    // However the serving ends, the idle time counts from its end.
    struct IdleFromNow {
        std::chrono::steady_clock::time_point& since;
        ~IdleFromNow() { since = std::chrono::steady_clock::now(); }
    } idle_from_now{idle_since_};
    // Taken now: the connection may end under the serving, and the workspace go to another one after.
    const std::string address = workspace->GetClientAddress();
    // What serving a client that has not logged in logs is bounded per address: a refused request,
    // a failed security step or login a line each would let any client fill the log.
    const Support::ClientLogScope::AddressBeforeLogin before_login =
        [workspace, &address]() -> std::optional<std::string> {
        if (workspace->HasLoggedIn()) {
            return std::nullopt;
        }
        return address;
    };
    const Support::ClientLogScope scope(before_login);
    try {
        ServeWorkspace(*workspace);
    } catch (const UndecodableMessage&) {
        // Logged where it was found, with the client's address and port.
    } catch (const MessagePastAllowance&) {
        // Logged by the serving, as a failure of the connection.
    } catch (const Support::ErrorException& error) {
        // The connection was ended (the select thread drops it once its client has gone) or lost: a
        // client that leaves before its reply is not the server's fault.
        const std::string key = error.GetMessageKey().GetAsUTF8();
        if (!manager_.IsShuttingDown() && (key == Protocol::kInvalidState || key == Support::kIOError)) {
            logger_.LogInfo(kNamespace, kClass, "DoExecute",
                            "The client at \"%s\" left before its reply was sent (%s).", address.c_str(),
                            key.c_str());
            return;
        }
        Support::ThrowIfInterrupt();
        // The shutdown closes every connection, also one whose reply is being written: that is the stop
        // at work, not a fault.
        if (!manager_.IsShuttingDown()) {
            throw;
        }
        logger_.LogDebug(kNamespace, kClass, "DoExecute",
                         "A reply ended with its connection at the shutdown (%s).", key.c_str());
    }
}

void ThreadWork::ServeWorkspace(SocketWorkspace& workspace) {
    // What SQLite allocates while the worker serves the client counts on the client's share.
    const Support::MemoryShareHolder share = workspace.GetMemoryShare();
    const Support::MemoryShareScope counted(share.Get());
    WorkspaceTaskQueue& pending = workspace.GetPendingQueue();
    // The connection this worker has borrowed, if any: given back however the serving ends.
    BorrowedConnection borrowed(manager_.GetReadHandover());
    for (;;) {
        // Incoming phase: new tasks are looked at for cancels in arrival order and then queued.
        if (!ServeQueue(workspace, workspace.GetIncomingQueue(), [&](std::unique_ptr<Task> task) {
                if (CheckForCancel(*task, workspace)) {
                    pending.Push(std::move(task));
                }
            })) {
            return;
        }
        // Pending phase: one task at a time, in order.
        std::size_t answered = 0;
        if (!ServePending(workspace, answered)) {
            return;
        }
        if (answered == 0) {
            return;
        }
        // The worker that answered the connection waits for its next message itself, when it can. A task
        // the select thread queued while this worker owned the incoming queue is served too: whoever was
        // woken for it found the queue owned.
        if (!ReadNextMessage(workspace, borrowed) && workspace.GetIncomingQueue().GetTaskCount() == 0) {
            return;
        }
    }
}

bool ThreadWork::ReadNextMessage(SocketWorkspace& workspace, BorrowedConnection& borrowed) {
    ReadHandover& handover = manager_.GetReadHandover();
    // Never the last free worker: the connections' messages read by the select thread need one. Nor a
    // connection without a login, whose time-out the select thread watches.
    if (handover.GetLoanTime().count() <= 0 || !IsRunning() || !pool_.HasIdleWorker() ||
        !workspace.HasLoggedIn() || workspace.IsClosing() ||
        workspace.GetPendingQueue().GetTaskCount() != 0) {
        borrowed.GiveBack();
        return false;
    }
    // Owned while the worker reads: only this worker queues on it, and a close of the workspace
    // (which ends the connection first, so the wait ends) waits until the worker is done with it.
    WorkspaceTaskQueue& incoming = workspace.GetIncomingQueue();
    if (!incoming.TryAcquireEmpty()) {
        borrowed.GiveBack();
        return false;
    }
    QueueOwnership owned(incoming, workspace);
    const Protocol::SharedSocketPtr socket = workspace.GetSocket();
    if (!socket || !borrowed.Borrow(socket->GetSocket())) {
        borrowed.GiveBack();
        return false;
    }
    ReceivedMessage received = handover.ReadNextMessage(*socket, workspace.GetCodec(),
                                                        workspace.HasLoggedIn(), workspace.GetClientTally());
    if (!received.message) {
        borrowed.GiveBack();
        return false;
    }
    auto task = std::make_unique<Task>(&logger_, socket, std::move(received.message));
    task->HoldBytes(std::move(received.held));
    incoming.Push(std::move(task));
    // Only once the message is queued may the loan run out: the select thread that takes the connection
    // back reads and queues the messages behind it, and they would otherwise go ahead of it.
    borrowed.BeginServing();
    return true;
}

void ThreadWork::ServeTask(std::unique_ptr<Task> task, SocketWorkspace& workspace) {
    ITaskProcessor& processor = pool_.GetTaskProcessor();
    workspace.NoteLoginWaiting(false);
    processor.ProcessTask(*task, workspace, serving_);
    while (TaskResumption* stopped = task->GetResumption()) {
        TurnQueue& turns = stopped->login ? manager_.GetLoginConnects().GetLine() : manager_.GetTurnQueue();
        if (!turns.Take(workspace, stopped->connection_tally, stopped->turn, stopped->not_before,
                        stopped->window, stopped->rank)) {
            // In line: the task is set aside before its workspace may be made ready for its turn. A login
            // waiting so may be taken out of line to make room for a new connection.
            TurnQueue::Claim& claim = stopped->turn;
            workspace.NoteLoginWaiting(stopped->login);
            workspace.GetPendingQueue().SetAside(std::move(task));
            turns.SetAside(claim);
            return;
        }
        processor.ProcessTask(*task, workspace, serving_);
    }
    if (workspace.IsRefusedForRoom()) {
        // Answered that it made room: closed now that the answer is out.
        if (const Protocol::SharedSocketPtr socket = workspace.GetSocket()) {
            manager_.RemoveWorkspace(socket->GetSocket());
        }
    }
}

void ThreadWork::CancelTurn(Task& task, const std::unordered_map<std::uint32_t, std::size_t>& ranks) {
    TaskResumption* waiting = task.GetResumption();
    if (waiting == nullptr || waiting->login || !ranks.contains(waiting->statement)) {
        return;
    }
    waiting->canceled = true;
    // Out of line, its workspace is ready again; a turn that came already goes to the next in line.
    if (!manager_.GetTurnQueue().Withdraw(waiting->turn)) {
        waiting->turn = TurnQueue::Claim();
    }
}

bool ThreadWork::ServePending(SocketWorkspace& workspace, std::size_t& answered) {
    WorkspaceTaskQueue& pending = workspace.GetPendingQueue();
    for (;;) {
        if (!pending.TryAcquire() && !(workspace.IsHeldMemoryReleaseOwed() && pending.TryAcquireEmpty())) {
            // Its owner, or the worker its set-aside task's turn brings, looks at the release once it is
            // done.
            return true;
        }
        {
            QueueOwnership owned(pending, workspace);
            for (;;) {
                // Between the client's requests: never inside one set aside in front for its turn.
                if (pending.GetTaskCount() == 0) {
                    GiveBackHeldMemory(workspace);
                }
                if (owned.ReleaseIfEmpty()) {
                    break;
                }
                if (!IsRunning()) {
                    return false;
                }
                if (std::unique_ptr<Task> task = pending.Pop()) {
                    if (task->GetResumption() == nullptr) {
                        GiveBackHeldMemory(workspace);
                    }
                    ServeTask(std::move(task), workspace);
                    ++answered;
                }
            }
        }
        // A release asked for once this worker had looked, while the queue was still its own, found the
        // queue owned: it is done here.
        if (!workspace.IsHeldMemoryReleaseOwed()) {
            return true;
        }
    }
}

void ThreadWork::GiveBackHeldMemory(SocketWorkspace& workspace) noexcept {
    if (!workspace.TakeHeldMemoryRelease()) {
        return;
    }
    Support::RunReportingErrors(&logger_, {kNamespace, kClass, "GiveBackHeldMemory"}, [&] {
        const ClientId client = workspace.GetClientId();
        for (const std::uint32_t handle : workspace.GetConnectionHandles()) {
            if (const std::shared_ptr<LumoContextConnection> connection =
                    serving_.registry.GetConnection(handle, client)) {
                (void)connection->GetConnection().GiveBackHeldMemory();
            }
        }
    });
}

template <typename Serve>
bool ThreadWork::ServeQueue(SocketWorkspace& workspace, WorkspaceTaskQueue& queue, Serve&& serve) {
    if (!queue.TryAcquire()) {
        return true;
    }
    QueueOwnership owned(queue, workspace);
    while (!owned.ReleaseIfEmpty()) {
        if (!IsRunning()) {
            return false;
        }
        if (std::unique_ptr<Task> task = queue.Pop()) {
            serve(std::move(task));
        }
    }
    return true;
}

bool ThreadWork::CheckForCancel(Task& task, SocketWorkspace& workspace) {
    Protocol::BKPMessage& message = task.GetMessage();
    // The one step that decodes the payloads; the cancels among the requests are marked on the way.
    try {
        message.DecodePayloads();
    } catch (const Support::ThreadInterruptException&) {
        throw;
    } catch (const Support::ErrorException& error) {
        const Protocol::SharedSocketPtr& socket = task.GetSocket();
        logger_.LogError(kNamespace, kClass, "CheckForCancel",
                         "Socket %u - Dropping the connection of the client at %s, whose message cannot be "
                         "decoded: %s",
                         socket ? static_cast<unsigned>(socket->GetSocket()) : 0U,
                         socket ? ClientAddressAndPort(*socket, logger_).c_str() : "",
                         LoggedErrorText(error).c_str());
        throw UndecodableMessage(error);
    }
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> cancels = message.TakeCancelRequests();
    if (cancels.empty()) {
        return true;
    }

    // The cancels become a message of their own, served now and answered at once; the rest of the
    // message waits its turn in the pending queue, so that the workspace's ordinary requests are still
    // dispatched by one worker at a time.
    std::vector<const Protocol::RKPCancel*> targets;
    auto cancel_action = std::make_unique<Protocol::BKPAction>();
    for (std::unique_ptr<Protocol::RequestDispatchable>& cancel : cancels) {
        targets.push_back(dynamic_cast<const Protocol::RKPCancel*>(cancel.get()));
        cancel_action->AddRequest(std::move(cancel));
    }
    auto cancel_message = std::make_unique<Protocol::BKPMessage>(message.GetHeader());
    cancel_message->SetVersionContext(message.GetVersionContext());
    cancel_message->AddPayload(std::move(cancel_action));
    Task cancel_task(&logger_, task.GetSocket(), std::move(cancel_message));

    // The worker serving the pending queue gives it up after its current task, so that no further
    // request of a cancelled statement starts before ClearCanceledTask takes it out.
    const PendingPause pause(workspace.GetPendingQueue());
    pool_.GetTaskProcessor().ProcessTask(cancel_task, workspace, serving_);
    ClearCanceledTask(targets, workspace);
    return message.GetPayloadCount() > 0;
}

void ThreadWork::ClearCanceledTask(const std::vector<const Protocol::RKPCancel*>& cancels,
                                   SocketWorkspace& workspace) {
    logger_.LogFunctionEntry(kNamespace, kClass, "ClearCanceledTask");
    // Each statement named once, ranked by its first cancel: the answers go out statement by statement.
    // Only a statement is a target; the handle 0 names no statement.
    std::unordered_map<std::uint32_t, std::size_t> ranks;
    for (const Protocol::RKPCancel* cancel : cancels) {
        if (cancel != nullptr && cancel->GetHandleType() == Protocol::kHandleTypeStatement &&
            cancel->GetHandle() != 0) {
            ranks.emplace(cancel->GetHandle(), ranks.size());
        }
    }
    if (ranks.empty()) {
        return;
    }
    WorkspaceTaskQueue& pending = workspace.GetPendingQueue();
    std::vector<std::unique_ptr<Task>> tasks;
    pending.Acquire();
    pending.TakeAll(tasks);
    pending.Release();

    // Each task is walked once. Per statement, in task order, one reply per task that held requests of
    // it, with one "OperationCanceled" answer per request.
    std::vector<std::vector<std::unique_ptr<Protocol::MessagesDispatchableContext>>> replies(ranks.size());
    std::size_t looked_at = 0;
    for (; looked_at < tasks.size() && IsRunning(); ++looked_at) {
        Task& task = *tasks[looked_at];
        // A task set aside keeps the answers it gave before its request that waits: that request is
        // answered in its place, and the requests after it are taken out as those of a queued task are.
        const Protocol::RequestDispatchable* waiting = nullptr;
        if (task.GetResumption() != nullptr) {
            CancelTurn(task, ranks);
            waiting = WaitingRequest(task);
        }
        bool after = task.GetResumption() == nullptr;
        Protocol::BKPMessage& message = task.GetMessage();
        const std::vector<std::unique_ptr<Protocol::RequestDispatchable>> canceled =
            message.TakeRequestsIf([&](const Protocol::RequestDispatchable& request) {
                if (!after) {
                    // Called in message order: the requests up to the waiting one stay.
                    after = &request == waiting;
                    return false;
                }
                return ranks.contains(GetStatementHandle(request));
            });
        std::map<std::size_t, std::size_t> counts;
        for (const std::unique_ptr<Protocol::RequestDispatchable>& request : canceled) {
            ++counts[ranks.at(GetStatementHandle(*request))];
        }
        for (const auto& [rank, count] : counts) {
            auto context = std::make_unique<Protocol::MessagesDispatchableContext>(
                &logger_, workspace.GetSocket(), pool_.GetReplyCodec(), workspace.GetCodec());
            std::unique_ptr<Protocol::BKPMessage> reply = message.MakeResponse();
            reply->AddPayload(std::make_unique<Protocol::BKPDone>());
            context->SetCurrentMessage(std::move(reply));
            for (std::size_t answer = 0; answer < count; ++answer) {
                CancelRequest(*context);
            }
            replies[rank].push_back(std::move(context));
        }
    }
    for (std::vector<std::unique_ptr<Protocol::MessagesDispatchableContext>>& statement_replies : replies) {
        for (std::unique_ptr<Protocol::MessagesDispatchableContext>& context : statement_replies) {
            try {
                (void)context->SendCurrentMessage();
            } catch (...) {
                // The reply context logged the failure and dropped the connection.
            }
        }
    }
    for (std::size_t index = 0; index < looked_at; ++index) {
        if (tasks[index]->GetMessage().GetPayloadCount() > 0) {
            pending.Push(std::move(tasks[index]));
        }
    }
    // Tasks not looked at because the worker stops are deleted with the list.
}

void ThreadWork::CancelRequest(Protocol::MessagesDispatchableContext& context) {
    logger_.LogFunctionEntry(kNamespace, kClass, "CancelRequest");
    Protocol::BKPMessage* reply = context.GetCurrentMessage();
    if (reply == nullptr || reply->GetPayloadCount() == 0) {
        return;
    }
    auto* done = dynamic_cast<Protocol::BKPDone*>(reply->GetFirstPayload());
    if (done == nullptr) {
        return;
    }
    DiagnosticsManager diagnostics(&logger_, pool_.GetMessageSource(), false);
    done->AddResponse(diagnostics.MakeErrorResponse(ServerException(kOperationCanceled)));
}

std::uint32_t ThreadWork::GetStatementHandle(const Protocol::RequestDispatchable& request) {
    switch (request.GetTypeId()) {
        case Protocol::kRequestPrepareSQL:
            return HandleOf<Protocol::RKPPrepareSQL>(request);
        case Protocol::kRequestPrepareMeta:
            return HandleOf<Protocol::RKPPrepareMeta>(request);
        case Protocol::kRequestExecute:
            return HandleOf<Protocol::RKPExecute>(request);
        case Protocol::kRequestCursor:
            return HandleOf<Protocol::RKPCursor>(request);
        case Protocol::kRequestWriteData:
            return HandleOf<Protocol::RKPWriteData>(request);
        case Protocol::kRequestReadData:
            return HandleOf<Protocol::RKPReadData>(request);
        case Protocol::kRequestGetAttr:
            return StatementHandleOf<Protocol::RKPGetAttr>(request);
        case Protocol::kRequestSetAttr:
            return StatementHandleOf<Protocol::RKPSetAttr>(request);
        default:
            return 0;
    }
}

}  // namespace Tavrin::Server
