#include "Server/TaskProcessor.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Lumo/IDriver.h"
#include "Lumo/IQueryExecutor.h"
#include "Lumo/LumoDriver.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/IDispatcher.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RequestDispatchable.h"
#include "Server/AdmissionPolicy.h"
#include "Server/ClientInLog.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/ServerMessagesVersionContext.h"
#include "Server/Dispatch/WorkspaceResponseMessage.h"
#include "Server/LoginConnects.h"
#include "Server/SocketWorkspace.h"
#include "Server/Task.h"
#include "Server/TaskResumption.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ICredentials.h"
#include "Support/ILogger.h"
#include "Support/TavrinSettingReader.h"
#include "Support/Thread.h"

namespace Tavrin::Server {

using Protocol::BKPMessage;
using Protocol::MessagesDispatchableContext;
using Support::tavrin_wstring;

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "TaskProcessor";

// What a connection refused for room is answered (AdmissionPolicy::AnswerKeyOf).
const char* RefusalKeyOf(const SocketWorkspace& workspace) {
    return AdmissionPolicy::AnswerKeyOf(workspace.IsRefusedOnArrival(), workspace.IsRefusedAtLimit());
}

// A payload that is answered by no payload of its own.
bool IsUnanswered(std::uint8_t type_id) {
    return type_id == Protocol::kPayloadGetStatus || type_id == Protocol::kPayloadCancel;
}

// The workspace behind the reply context, or null for one that serves none.
IClientWorkspace* WorkspaceOf(MessagesDispatchableContext& context) {
    auto* served = dynamic_cast<WorkspaceResponseMessage*>(&context);
    return served != nullptr ? &served->GetWorkspace() : nullptr;
}

// Whether the message's serving is past its allowance: the context names it as served.
bool PastAllowance(const MessagesDispatchableContext& context) {
    const BKPMessage* served = context.GetServedMessage();
    return served != nullptr && served->IsPastAllowance();
}

// A token of the security exchange that takes a step of it (begin or continue).
bool IsExchangeStep(const Protocol::AbstractBKPPayload& payload) {
    const auto* token = dynamic_cast<const Protocol::BKPSecurityToken*>(&payload);
    return token != nullptr && (token->GetState() == 0 || token->GetState() == 1);
}

std::size_t ReplyPayloadCount(const MessagesDispatchableContext& context) {
    BKPMessage* reply = context.GetCurrentMessage();
    return reply != nullptr ? reply->GetPayloadCount() : 0;
}

/// The request being dispatched on the workspace for a scope, so that a close can cancel it; cleared
/// however the dispatch ends.
class CurrentRequest {
public:
    CurrentRequest(IClientWorkspace& workspace, Protocol::RequestDispatchable* request)
        : workspace_(workspace) {
        workspace_.SetCurrentRequest(request);
    }
    ~CurrentRequest() { workspace_.SetCurrentRequest(nullptr); }
    CurrentRequest(const CurrentRequest&) = delete;
    CurrentRequest& operator=(const CurrentRequest&) = delete;

private:
    IClientWorkspace& workspace_;
};

// The served version of the message: the one its header decode attached, else the one its header names.
// Throws MessagesException "UnsupportedVersion" for a version that is not served.
const ServerMessagesVersionContext& ServedVersionOf(const BKPMessage& message) {
    const Protocol::MessagesVersionContext* attached = message.GetVersionContext();
    const Protocol::MessageHeader::VersionBytes& version = message.GetHeader().GetVersionBytes();
    if (attached == nullptr) {
        if (const Protocol::MessagesVersionRegistry* registry =
                Protocol::MessagesVersionRegistry::GetInstance()) {
            attached = &registry->GetVersionContext(version[0], version[1], version[2]);
        }
    }
    const auto* served = dynamic_cast<const ServerMessagesVersionContext*>(attached);
    if (served == nullptr) {
        throw Protocol::MessagesException(Protocol::kUnsupportedVersion,
                                          Protocol::MessagesVersionRegistry::VersionParameters(version));
    }
    return *served;
}

/// Whether the request executes a statement of the workspace's client whose text may hold several
/// statements, which takes a turn; then the statement and the data-source connection's tally the turn
/// counts on. A request that fails to find its statement takes none: its dispatch answers the failure.
bool NeedsTurn(const Protocol::RequestDispatchable& request, IClientWorkspace& workspace,
               HandleRegistry& registry, TaskResumption& stop) {
    if (request.GetTypeId() != Protocol::kRequestExecute) {
        return false;
    }
    const auto* execute = dynamic_cast<const Protocol::RKPExecute*>(&request);
    if (execute == nullptr || execute->GetHandle() == 0) {
        return false;
    }
    const std::shared_ptr<LumoContextStatement> statement =
        registry.GetStatement(execute->GetHandle(), workspace.GetClientId());
    Lumo::IQueryExecutor* executor = statement != nullptr ? statement->GetQueryExecutor() : nullptr;
    if (executor == nullptr || !executor->RunsSeveralStatements()) {
        return false;
    }
    stop.statement = execute->GetHandle();
    stop.connection_tally = statement->GetConnectionContext().GetTally();
    return true;
}

/// Tells the logins' line, when the scope ends, whether the connect of the workspace's login in the scope
/// succeeded or failed; nothing when a connection logged in before did not connect again.
class ConnectOutcome {
public:
    ConnectOutcome(LoginConnects* logins, SocketWorkspace* workspace)
        : logins_(workspace != nullptr ? logins : nullptr),
          workspace_(workspace),
          done_(logins_ != nullptr ? workspace->GetConnectsDone() : 0),
          failed_(logins_ != nullptr ? workspace->GetConnectsFailed() : 0),
          refused_(logins_ != nullptr ? workspace->GetConnectsRefused() : 0),
          began_(std::chrono::steady_clock::now()) {}
    ~ConnectOutcome() {
        if (logins_ == nullptr) {
            return;
        }
        const bool connected = workspace_->GetConnectsDone() != done_;
        // A login refused before its connect (a data source or database the client may not name, say)
        // failed as one the data source refused does: its own fault, telling nothing of the data source.
        if (connected || workspace_->GetConnectsFailed() != failed_ || !workspace_->HasLoggedIn()) {
            const bool not_reached =
                workspace_->GetConnectsFailed() != failed_ && workspace_->GetConnectsRefused() == refused_;
            const auto outcome = connected     ? LoginConnects::Outcome::kConnected
                                 : not_reached ? LoginConnects::Outcome::kFailed
                                               : LoginConnects::Outcome::kRefused;
            Support::RunReportingErrors(nullptr, {kNamespace, kClass, "ProcessTask"}, [&] {
                logins_->NoteOutcome(workspace_->GetClientNetwork(), outcome, began_);
            });
        }
    }
    ConnectOutcome(const ConnectOutcome&) = delete;
    ConnectOutcome& operator=(const ConnectOutcome&) = delete;

private:
    LoginConnects* logins_;
    SocketWorkspace* workspace_;
    std::uint64_t done_;
    std::uint64_t failed_;
    std::uint64_t refused_;
    std::chrono::steady_clock::time_point began_;
};

/// Whether the request is a login that connects to the data source, which takes a turn of the logins' line;
/// then the tally of the workspace's client network the turn counts on, and when it may come at the soonest.
bool NeedsLoginTurn(const Protocol::RequestDispatchable& request, LoginConnects* logins,
                    const SocketWorkspace* workspace, TaskResumption& stop) {
    if (logins == nullptr || workspace == nullptr || request.GetTypeId() != Protocol::kRequestLogin) {
        return false;
    }
    const auto* login = dynamic_cast<const Protocol::RKPLogin*>(&request);
    if (login == nullptr || !login->GetConnectFlag()) {
        return false;
    }
    const std::string network = workspace->GetClientNetwork();
    stop.login = true;
    stop.connection_tally = logins->TallyOf(network);
    stop.not_before = logins->NotBefore(network);
    stop.window = logins->WindowOf(network);
    stop.rank = logins->RankOf(network);
    return true;
}

}  // namespace

// The work of one action, run directly or under the client's identity. Failures stay inside: they are
// answered in the action's BKPDone, except a ThreadInterruptException, kept for ProcessTask to raise again.
class TaskProcessor::ProcessBKPAction final : public Support::ICredentials::PrivilegedAction {
public:
    /// turns: null when no request waits for a turn; resumed there, the action goes on from its request.
    ProcessBKPAction(const TaskProcessor& processor, WorkspaceResponseMessage& context,
                     Protocol::BKPAction& action, IClientWorkspace& workspace, Protocol::IDispatcher& chain,
                     const RunningCheck& running, TaskTurns* turns)
        : processor_(processor),
          context_(context),
          action_(action),
          workspace_(workspace),
          chain_(chain),
          running_(running),
          turns_(turns),
          resumed_(turns != nullptr ? turns->resumed.get() : nullptr) {}

    int Run() override {
        try {
            RunRequests();
        } catch (const Support::ThreadInterruptException& interrupt) {
            pending_.emplace(interrupt);
        }
        return 0;
    }

    bool DoneAdded() const { return done_added_; }
    /// Raises a ThreadInterruptException that the action kept.
    void RaisePending() const {
        if (pending_) {
            throw *pending_;
        }
    }

private:
    void RunRequests() {
        const std::size_t count = action_.GetRequestCount();
        try {
            std::size_t index = 0;
            if (resumed_ != nullptr) {
                // The BKPDone and the answers before the request that waited are in the reply already.
                index = resumed_->request;
                first_unanswered_ = index;
            } else {
                BKPMessage* reply = context_.GetCurrentMessage();
                if (reply == nullptr) {
                    throw ServerException(kIllegalArgument);
                }
                reply->AddPayload(std::make_unique<Protocol::BKPDone>());
            }
            done_added_ = true;
            for (; index < count && running_(); ++index) {
                if (PastAllowance(context_)) {
                    // Served no further: the connection is dropped once the action returns.
                    return;
                }
                if (!DispatchRequest(index)) {
                    return;
                }
            }
            if (first_unanswered_ < count) {
                processor_.ReportActionError(ServerException(kNoPayloadGenerated), context_,
                                             first_unanswered_, count);
            }
        } catch (...) {
            Answer(Support::CaughtFailure(ServerException(kUnknownTaskError)), count);
        }
    }

    // False when the request waits for its turn: the serving stops before it.
    bool DispatchRequest(std::size_t index) {
        Protocol::RequestDispatchable* request = action_.GetRequests()[index].get();
        // Held until the request's dispatch has returned.
        TurnQueue::Claim turn;
        bool login_turn = false;
        if (resumed_ != nullptr && index == resumed_->request) {
            turn = std::move(resumed_->turn);
            login_turn = resumed_->login;
            const bool canceled = std::exchange(resumed_, nullptr)->canceled;
            if (canceled) {
                processor_.ReportActionError(ServerException(kOperationCanceled), context_, index, index + 1);
                first_unanswered_ = index + 1;
                return true;
            }
            if (login_turn && turns_ != nullptr && turns_->workspace != nullptr &&
                turns_->workspace->IsRefusedForRoom()) {
                // Taken out of line to make room for a new connection: the login and the requests after
                // it are answered so (the line logged as a client's before login: the first of each
                // address and each doubling), and the connection is closed once the reply is out.
                processor_.ReportActionError(ServerException(RefusalKeyOf(*turns_->workspace)), context_,
                                             index, action_.GetRequestCount(), true);
                first_unanswered_ = action_.GetRequestCount();
                return false;
            }
        } else if (turns_ != nullptr && turns_->workspace != nullptr &&
                   turns_->workspace->IsRefusedForRoom()) {
            // Accepted when no connection before login could make room for it, or taken out of those before
            // login with this message unread: answered so, every request, and closed once the reply is out.
            processor_.ReportActionError(ServerException(RefusalKeyOf(*turns_->workspace)), context_, index,
                                         action_.GetRequestCount(), true);
            first_unanswered_ = action_.GetRequestCount();
            return false;
        } else if (turns_ != nullptr && request != nullptr) {
            auto stop = std::make_unique<TaskResumption>();
            if (NeedsTurn(*request, workspace_, turns_->registry, *stop) ||
                NeedsLoginTurn(*request, turns_->logins, turns_->workspace, *stop)) {
                stop->request = index;
                turns_->stopped = std::move(stop);
                return false;
            }
        }
        const std::size_t before = context_.GetResponseCount();
        responses_before_ = before;
        // A request that was read over, not built, is answered with the reason and not served.
        if (request != nullptr && request->GetRefusal() != nullptr) {
            processor_.ReportActionError(*request->GetRefusal(), context_, index, index + 1);
            first_unanswered_ = index + 1;
            return true;
        }
        {
            // Before the turn ends, however the dispatch ends: the next connect of the client network
            // waits after a failure.
            const ConnectOutcome outcome(login_turn && turns_ != nullptr ? turns_->logins : nullptr,
                                         turns_ != nullptr ? turns_->workspace : nullptr);
            const CurrentRequest current(workspace_, request);
            if (request != nullptr) {
                request->Dispatch(chain_, context_);
            }
        }
        if (context_.GetResponseCount() == before) {
            // A request that left without its response must not leave the client waiting for it.
            processor_.ReportActionError(ServerException(kNoPayloadGenerated), context_, index, index + 1);
        }
        first_unanswered_ = index + 1;
        return true;
    }

    // Answers, with the failure, every request from the one that failed on (that one only when it has no
    // response yet).
    void Answer(const Support::ErrorException& error, std::size_t count) {
        if (!done_added_) {
            processor_.LogErrorText(error, context_);
            return;
        }
        std::size_t first = first_unanswered_;
        if (first < count && context_.GetResponseCount() > responses_before_) {
            ++first;
        }
        try {
            processor_.ReportActionError(error, context_, first, count);
        } catch (...) {
            // The reply cannot take the answers; the payload-level handling answers what it can.
            Support::ThrowIfInterrupt();
        }
    }

    const TaskProcessor& processor_;
    WorkspaceResponseMessage& context_;
    Protocol::BKPAction& action_;
    IClientWorkspace& workspace_;
    Protocol::IDispatcher& chain_;
    const RunningCheck& running_;
    TaskTurns* turns_;
    // The resumption's request, until it is dispatched.
    TaskResumption* resumed_;
    bool done_added_ = false;
    std::size_t first_unanswered_ = 0;
    std::size_t responses_before_ = 0;
    std::optional<Support::ThreadInterruptException> pending_;
};

TaskProcessor::TaskProcessor(Support::ILogger& logger, LumoContextDriver& driver_context,
                             const Protocol::PrimitiveCodec& reply_codec)
    : logger_(logger),
      driver_context_(driver_context),
      reply_codec_(reply_codec),
      security_exchange_(logger, driver_context, reply_codec) {}

void TaskProcessor::ProcessTask(BKPMessage& message, IClientWorkspace& workspace,
                                const RunningCheck& running) const {
    Serve(message, workspace, running, nullptr);
}

void TaskProcessor::Serve(BKPMessage& message, IClientWorkspace& workspace, const RunningCheck& running,
                          TaskTurns* turns) const {
    logger_.LogFunctionEntry(kNamespace, kClass, "ProcessTask");
    // Before anything can be answered: a version that is not served has no serializer for a reply.
    Protocol::IDispatcher& chain = ServedVersionOf(message).GetDispatcher();

    std::unique_ptr<WorkspaceResponseMessage> reply;
    std::size_t index = 0;
    std::size_t answers_before = 0;
    std::size_t resumed_payload = message.GetPayloads().size();
    if (turns != nullptr && turns->resumed != nullptr) {
        reply = std::move(turns->resumed->reply);
        index = turns->resumed->payload;
        resumed_payload = index;
        answers_before = turns->resumed->answers_before;
    } else {
        reply = std::make_unique<WorkspaceResponseMessage>(&logger_, workspace, reply_codec_);
        BeginResponse(*reply, message);
    }
    WorkspaceResponseMessage& context = *reply;
    context.SetServedMessage(&message);
    const std::uint32_t security_flags = driver_context_.GetIntegratedSecurityFlags();

    bool decoded = false;
    // The failing payload (unless it answered before it failed) and every later one get the error; a message
    // that could not be decoded gets one more for the payload that broke off.
    auto missing_answers = [&] {
        const std::size_t total = message.GetPayloads().size() + (decoded ? 0 : 1);
        const bool answered = decoded && ReplyPayloadCount(context) > answers_before;
        return total - index - (answered ? 1 : 0);
    };
    try {
        // Decoded already when the worker looked for cancels; a message served otherwise is decoded here.
        message.DecodePayloads();
        const std::size_t count = message.GetPayloads().size();
        decoded = true;
        bool exchange_step = false;
        for (; index < count && running() && !message.IsPastAllowance(); ++index) {
            if (index != resumed_payload) {
                answers_before = ReplyPayloadCount(context);
            }
            if (IsExchangeStep(*message.GetPayloads()[index])) {
                if (std::exchange(exchange_step, true)) {
                    throw ServerException(kSecurityStepsInOneMessage);
                }
            }
            ServePayload(message, index, context, workspace, chain, security_flags, running, turns);
            if (turns == nullptr) {
                continue;
            }
            turns->resumed.reset();
            if (turns->stopped != nullptr) {
                // Not answered yet: the reply waits with the task.
                turns->stopped->reply = std::move(reply);
                turns->stopped->payload = index;
                turns->stopped->answers_before = answers_before;
                return;
            }
        }
    } catch (...) {
        const Support::ErrorException failure = Support::CaughtFailure(ServerException(kUnknownTaskError));
        if (decoded) {
            ReportTaskError(failure, context, missing_answers());
        } else {
            // The client's message itself is at fault: the line names the client.
            if (IClientWorkspace::LogsFailure(workspace.CountFailure())) {
                const Protocol::SharedSocketPtr socket = workspace.GetSocket();
                logger_.LogError(kNamespace, kClass, "ProcessTask",
                                 "Socket %u - The message of the client at %s cannot be decoded: %s",
                                 socket ? static_cast<unsigned>(socket->GetSocket()) : 0U,
                                 socket ? ClientAddressAndPort(*socket, logger_).c_str() : "",
                                 LoggedErrorText(failure).c_str());
            }
            AddProtoErrors(MakeProtoError(failure), context, missing_answers());
        }
    }
    if (message.IsPastAllowance()) {
        DropPastAllowance(message, workspace);
    }
    if (message.GetDroppedPayloads() != 0) {
        logger_.LogDebug(
            kNamespace, kClass, "ProcessTask",
            "The message held %llu further payloads of types the server does not serve; the first "
            "was answered for them all.",
            static_cast<unsigned long long>(message.GetDroppedPayloads()));
    }
    context.SendCurrentMessage();
}

void TaskProcessor::ProcessTask(Task& task, SocketWorkspace& workspace, const TaskServing& serving) {
    TaskTurns turns{serving.registry, task.TakeResumption(), nullptr, serving.logins, &workspace};
    Serve(
        task.GetMessage(), workspace, [&serving] { return serving.worker.IsRunning(); }, &turns);
    task.SetResumption(std::move(turns.stopped));
}

void TaskProcessor::ServePayload(BKPMessage& message, std::size_t index, WorkspaceResponseMessage& context,
                                 IClientWorkspace& workspace, Protocol::IDispatcher& chain,
                                 std::uint32_t security_flags, const RunningCheck& running,
                                 TaskTurns* turns) const {
    auto* payload = dynamic_cast<Protocol::BKPDispatchablePayload*>(message.GetPayloads()[index].get());
    const std::size_t before = ReplyPayloadCount(context);
    if (payload == nullptr) {
        ReportTaskError(ServerException(kNoPayloadGenerated), context, 1);
        return;
    }
    // A connection refused for room: each of its requests is told so, its other payloads too, and the
    // connection is closed once the answer is out.
    const bool refused =
        turns != nullptr && turns->workspace != nullptr && turns->workspace->IsRefusedForRoom();
    if (refused && payload->GetTypeId() != Protocol::kPayloadAction) {
        ReportTaskError(ServerException(RefusalKeyOf(*turns->workspace)), context, 1);
        return;
    }
    bool answered = false;
    switch (payload->GetTypeId()) {
        case Protocol::kPayloadSecurityToken:
            security_exchange_.Process(
                static_cast<Protocol::BKPSecurityToken&>(*payload), context, workspace,
                [&](const Support::ErrorException& error) { ReportTaskError(error, context, 1); });
            answered = ReplyPayloadCount(context) > before;
            break;
        case Protocol::kPayloadAction: {
            Support::ICredentials* credentials = workspace.GetCredentials();
            if (!refused && (security_flags & Lumo::kIntegratedSecurityRequired) != 0 &&
                credentials == nullptr) {
                ReportTaskError(ServerException(kIntegratedSecurityAuthRequired), context, 1);
                return;
            }
            ProcessBKPAction action(*this, context, static_cast<Protocol::BKPAction&>(*payload), workspace,
                                    chain, running, turns);
            if (!refused && (security_flags & Lumo::kIntegratedSecurityImpersonate) != 0 &&
                credentials != nullptr) {
                // The action keeps its own failures, so a failure here is the impersonation's: the
                // action did not run and only its payload is answered with it.
                try {
                    credentials->ExecuteAs(action);
                } catch (const Support::ErrorException& error) {
                    Support::ThrowIfInterrupt();
                    if (!action.DoneAdded()) {
                        ReportTaskError(error, context, 1);
                        return;
                    }
                    throw;
                }
            } else {
                action.Run();
            }
            action.RaisePending();
            answered = action.DoneAdded();
            break;
        }
        default:
            payload->Dispatch(chain, context);
            answered = ReplyPayloadCount(context) > before;
            break;
    }
    if (!answered && !IsUnanswered(payload->GetTypeId())) {
        ReportTaskError(ServerException(kNoPayloadGenerated), context, 1);
    }
}

void TaskProcessor::BeginResponse(MessagesDispatchableContext& context, const BKPMessage& request) {
    context.SetCurrentMessage(request.MakeResponse());
}

std::unique_ptr<Protocol::BKPProtoError> TaskProcessor::MakeProtoError(
    const Support::ErrorException& error) const {
    DiagnosticsManager diagnostics(&logger_, driver_context_.GetMessageSource(), false);
    diagnostics.SetLocale(Support::TavrinSettingReader::GetDriverLocale());
    return diagnostics.MakeProtoError(error);
}

namespace {

// The error's line: the text alone for the connection's first failure, with the count for a later one
// that the log tells of; nothing for the others.
void LogFailure(Support::ILogger& logger, MessagesDispatchableContext& context, const std::string& text,
                bool warning = false) {
    IClientWorkspace* workspace = WorkspaceOf(context);
    const std::uint64_t failures = workspace != nullptr ? workspace->CountFailure() : 1;
    std::string line = text;
    if (failures != 1 && IClientWorkspace::LogsFailure(failures)) {
        line += " (failure " + std::to_string(failures) +
                " of the connection; those since the last one logged are not)";
    } else if (failures != 1) {
        return;
    }
    if (warning) {
        logger.LogWarning(kNamespace, kClass, "ProcessTask", "%s", line.c_str());
    } else {
        logger.LogError(kNamespace, kClass, "ProcessTask", "%s", line.c_str());
    }
}

}  // namespace

void TaskProcessor::LogErrorText(const Support::ErrorException& error, MessagesDispatchableContext& context,
                                 bool warning) const {
    const std::unique_ptr<Protocol::BKPProtoError> text = MakeProtoError(error);
    LogFailure(logger_, context, text->GetMessage().GetAsUTF8(), warning);
}

void TaskProcessor::ReportTaskError(const Support::ErrorException& error,
                                    MessagesDispatchableContext& context, std::size_t missing_answers) const {
    std::unique_ptr<Protocol::BKPProtoError> answer = MakeProtoError(error);
    LogFailure(logger_, context, answer->GetMessage().GetAsUTF8());
    AddProtoErrors(std::move(answer), context, missing_answers);
}

void TaskProcessor::DropPastAllowance(const BKPMessage& message, IClientWorkspace& workspace) const {
    const ServerException error(kServedMessageTooLarge,
                                {tavrin_wstring(std::to_string(message.GetCharged())),
                                 tavrin_wstring(std::to_string(message.GetMessageLength())),
                                 tavrin_wstring(std::to_string(message.GetAllowance()))});
    // Logged whatever the connection's failures before: it ends the connection, once.
    workspace.CountFailure();
    const Protocol::SharedSocketPtr socket = workspace.GetSocket();
    logger_.LogError(kNamespace, kClass, "ProcessTask",
                     "Socket %u - Dropping the connection of the client at %s, whose message is served no "
                     "further: %s",
                     socket ? static_cast<unsigned>(socket->GetSocket()) : 0U,
                     socket ? ClientAddressAndPort(*socket, logger_).c_str() : "",
                     LoggedErrorText(error).c_str());
    throw MessagePastAllowance(error);
}

void TaskProcessor::AddProtoErrors(std::unique_ptr<Protocol::BKPProtoError> answer,
                                   MessagesDispatchableContext& context, std::size_t missing_answers) {
    BKPMessage* reply = context.GetCurrentMessage();
    if (reply == nullptr || missing_answers == 0) {
        return;
    }
    for (std::size_t added = 1; added < missing_answers && !PastAllowance(context); ++added) {
        reply->AddPayload(std::make_unique<Protocol::BKPProtoError>(answer->GetCode(), answer->GetMessage()));
    }
    reply->AddPayload(std::move(answer));
}

void TaskProcessor::ReportActionError(const Support::ErrorException& error, WorkspaceResponseMessage& context,
                                      std::size_t first_unanswered, std::size_t count, bool refusal) const {
    LogErrorText(error, context, refusal);
    for (std::size_t index = first_unanswered; index < count && !PastAllowance(context); ++index) {
        std::unique_ptr<Protocol::RKPError> response;
        try {
            DiagnosticsManager diagnostics(&logger_, driver_context_.GetMessageSource(), false);
            diagnostics.SetLocale(Support::TavrinSettingReader::GetDriverLocale());
            response = diagnostics.MakeErrorResponse(error);
        } catch (...) {
            // The texts could not be made (the message source failed, or memory ran out): an error
            // response without texts still answers the request, and the error was logged above.
            response = std::make_unique<Protocol::RKPError>(Protocol::StringList{});
        }
        context.AddResponse(std::move(response));
    }
}

}  // namespace Tavrin::Server
