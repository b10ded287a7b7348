#pragma once

// Serves one incoming message (a task) on the worker that owns its workspace and sends exactly one reply
// message on the same connection. A request that must wait for its turn to execute (TurnQueue) stops the
// serving there: the task keeps its reply so far (TaskResumption) and is served on from that request once
// the turn comes, so the one reply still answers every request in order. The version bytes of the message
// pick the dispatcher chain; each payload is then handled in order: a security token by the
// integrated-security exchange, an action by running its requests through the request dispatcher (under
// the client's identity when the driver asks for impersonation), anything else by the chain.
//
// What is owed: every payload but a get-status or cancel payload gets one answer payload, and every
// request of an action one response in the action's BKPDone. Whatever a failure leaves unanswered is
// answered with an error built from it, and answers given before the failure stay. Only a message of a
// version that is not served, a driver without integrated-security flags, and a ThreadInterruptException
// (the worker is stopping or the connection broke) leave the message without a reply.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Server/ITaskProcessor.h"
#include "Server/SecurityTokenExchange.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol {
class BKPAction;
class BKPProtoError;
class BKPMessage;
class IDispatcher;
class MessagesDispatchableContext;
class PrimitiveCodec;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class HandleRegistry;
class IClientWorkspace;
class LoginConnects;
class LumoContextDriver;
class SocketWorkspace;
class WorkspaceResponseMessage;
struct TaskResumption;

/// A message whose serving built more than its allowance (BKPMessage::IsPastAllowance): it was served no
/// further and its reply was not sent; logged already. The connection is dropped, as for a message that
/// cannot be decoded.
class MessagePastAllowance final : public Support::ErrorException {
public:
    explicit MessagePastAllowance(const Support::ErrorException& error) : ErrorException(error) {}
};

/// The serving of tasks for every worker of the pool.
class TaskProcessor final : public ITaskProcessor {
public:
    /// Whether the worker still runs; asked before each payload and each request.
    using RunningCheck = std::function<bool()>;

    /// reply_codec is the server's own string codec, with which replies are written. All outlive the
    /// processor, which keeps nothing of a task: every worker serves its tasks through the same one.
    TaskProcessor(Support::ILogger& logger, LumoContextDriver& driver_context,
                  const Protocol::PrimitiveCodec& reply_codec);

    /// Serves the message of the workspace's connection whole and sends the reply; running tells whether
    /// the serving worker still runs. Takes no turn: an execution of a text of several statements runs at
    /// once, without waiting in the TurnQueue's line (for callers that serve no client's task, such as a
    /// test's or a tool's). Throws, without a reply, MessagesException "UnsupportedVersion" for a version
    /// triple that is not served, the driver's error when it has no integrated-security flags,
    /// ThreadInterruptException, and MessagePastAllowance ("ServedMessageTooLarge") for a message whose
    /// answers built more than its allowance.
    ///
    /// What the answers build (token answers with their pool blocks, handshake answers, protocol errors and
    /// error responses with their texts, done payloads) counts against the message's allowance as it is
    /// built, after what its payloads and records took when decoded; the serving stops at the next payload or
    /// request once it is past. A message serves one step of the security exchange (a token of state 0 or 1):
    /// the next step needs the answer to this one, and each step may cost the security library much.
    void ProcessTask(Protocol::BKPMessage& message, IClientWorkspace& workspace,
                     const RunningCheck& running) const;

    // ITaskProcessor
    /// The task's message, while the worker runs. An execution of a statement whose text may hold several
    /// statements (Lumo::IQueryExecutor::RunsSeveralStatements) stops the serving before it: the task then
    /// holds its resumption, and the worker finds the execution its turn. A task that holds one is served
    /// on from there, its execution with the turn the resumption holds, or answered "OperationCanceled"
    /// when a cancel took it out of line.
    void ProcessTask(Task& task, SocketWorkspace& workspace, const TaskServing& serving) override;

    /// Makes the reply of the request message the context's current message: the request's header as a
    /// response header, no payloads yet.
    static void BeginResponse(Protocol::MessagesDispatchableContext& context,
                              const Protocol::BKPMessage& request);
    /// Logs the error's text and adds one BKPProtoError with its native code and text for each of the
    /// missing answers.
    void ReportTaskError(const Support::ErrorException& error, Protocol::MessagesDispatchableContext& context,
                         std::size_t missing_answers) const;
    /// Logs the error's text and answers each of the requests from first_unanswered to count with an
    /// RKPError made from it, in the action's BKPDone; its texts in the driver's locale. A refusal of a
    /// connection before login for room (the server working as set, not failing) is logged at Warning.
    void ReportActionError(const Support::ErrorException& error, WorkspaceResponseMessage& context,
                           std::size_t first_unanswered, std::size_t count, bool refusal = false) const;

private:
    class ProcessBKPAction;
    /// The turns of a task that a worker serves: where the statements are filed, where the serving goes
    /// on from, and where it stopped.
    struct TaskTurns {
        HandleRegistry& registry;
        std::unique_ptr<TaskResumption> resumed;
        std::unique_ptr<TaskResumption> stopped;
        /// The line of the logins' data-source connects and the workspace served; a login connects at
        /// once when either is null.
        LoginConnects* logins = nullptr;
        SocketWorkspace* workspace = nullptr;
    };

    /// The message's serving, resumed and stopped through turns when it is not null.
    void Serve(Protocol::BKPMessage& message, IClientWorkspace& workspace, const RunningCheck& running,
               TaskTurns* turns) const;

    /// One payload, answered unless it is a get-status or cancel payload.
    void ServePayload(Protocol::BKPMessage& message, std::size_t index, WorkspaceResponseMessage& context,
                      IClientWorkspace& workspace, Protocol::IDispatcher& chain, std::uint32_t security_flags,
                      const RunningCheck& running, TaskTurns* turns) const;
    /// The payload-level answer of the error, its texts in the driver's locale.
    std::unique_ptr<Protocol::BKPProtoError> MakeProtoError(const Support::ErrorException& error) const;
    /// Adds the answer, and a copy of it for each further missing answer, to the context's reply, each
    /// counted against the served message's allowance; the copies stop once it is past.
    static void AddProtoErrors(std::unique_ptr<Protocol::BKPProtoError> answer,
                               Protocol::MessagesDispatchableContext& context, std::size_t missing_answers);
    /// Logs the error's text at Error (or Warning), unless the connection's failures are past the ones the
    /// log tells of (IClientWorkspace::CountFailure).
    void LogErrorText(const Support::ErrorException& error, Protocol::MessagesDispatchableContext& context,
                      bool warning = false) const;
    /// The message is past its allowance: logged (as a failure of its connection) and thrown as
    /// MessagePastAllowance.
    [[noreturn]] void DropPastAllowance(const Protocol::BKPMessage& message,
                                        IClientWorkspace& workspace) const;

    Support::ILogger& logger_;
    LumoContextDriver& driver_context_;
    const Protocol::PrimitiveCodec& reply_codec_;
    SecurityTokenExchange security_exchange_;
};

}  // namespace Tavrin::Server
