// Prepare SQL, prepare a catalog query, execute and operate the cursor: the requests that work on a
// statement's query and its results. Once the statement is found, each works with the statement's own
// diagnostics manager, so that what the data store posts to the statement reaches the client.

#include <memory>
#include <string>
#include <utility>

#include "Lumo/IDataEngine.h"
#include "Lumo/IQueryExecutor.h"
#include "Lumo/IResult.h"
#include "Lumo/IResults.h"
#include "Lumo/IStatement.h"
#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPWriteData.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/LumoBkpActionDispatcher.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ParameterDataWrites.h"
#include "Server/Dispatch/ParameterManager.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/StatementOperations.h"
#include "Server/Dispatch/WorkspaceResponseMessage.h"
#include "Server/ServerMessages.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

using Protocol::MessagesDispatchableContext;

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "LumoBkpActionDispatcher";

/// A metadata block of a response: a pool block and the writer that fills it.
struct MetadataBlock {
    explicit MetadataBlock(bool empty) {
        Protocol::AbstractBufferDescriptorManager* pool =
            Protocol::AbstractBufferDescriptorManager::GetInstance();
        if (pool == nullptr) {
            throw ServerException(kIllegalArgument);
        }
        if (empty) {
            pool->CreateEmptyBuffer(block);
        } else {
            pool->GetBuffer(block);
        }
        if (!block) {
            throw ServerException(kServerOutOfMemError);
        }
        writer = std::make_unique<Protocol::BufferDescriptorWriter>(block);
    }
    Protocol::WireBlock Wire() const {
        return {Protocol::BufferPosition(block, 0), writer->GetStreamPosition()};
    }

    Protocol::BufferDescriptorPtr block;
    std::unique_ptr<Protocol::BufferDescriptorWriter> writer;
};

}  // namespace

/// The diagnostics of a request that switches to its statement's manager once the statement is found, and
/// the statement it works on, which it keeps alive and tells the request about (so that a cancel from
/// another worker reaches it) until the request ends.
class LumoBkpActionDispatcher::StatementScope {
public:
    StatementScope(LumoBkpActionDispatcher& dispatcher, Protocol::RequestDispatchable& request,
                   bool own_manager)
        : request_(request) {
        if (own_manager) {
            own_ = std::make_unique<DiagnosticsManager>(&dispatcher.GetLogger(),
                                                        dispatcher.GetDriverContext().GetMessageSource(),
                                                        dispatcher.UseSqlStateKeys());
        }
    }
    ~StatementScope() { request_.SetStatementContext(nullptr); }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

    /// From here on the request works on the statement: it stays alive, and a cancel reaches it.
    void Hold(std::shared_ptr<LumoContextStatement> statement) {
        statement_ = std::move(statement);
        request_.SetStatementContext(statement_.get());
    }
    /// As Hold, and from here on the request posts to the statement's manager.
    void Use(std::shared_ptr<LumoContextStatement> statement) {
        Hold(std::move(statement));
        statement_->GetDiagnosticsManager().BeginRequest();
        own_.reset();
    }
    LumoContextStatement& Statement() const { return *statement_; }
    /// The manager in use: the request's own until Use, then the statement's (null when the request has
    /// neither yet).
    DiagnosticsManager* Diagnostics() const {
        if (own_ != nullptr) {
            return own_.get();
        }
        return statement_ != nullptr ? &statement_->GetDiagnosticsManager() : nullptr;
    }

private:
    Protocol::RequestDispatchable& request_;
    std::unique_ptr<DiagnosticsManager> own_;
    std::shared_ptr<LumoContextStatement> statement_;
};

bool LumoBkpActionDispatcher::ServeStatementRequest(const char* request_name, const char* catch_all_key,
                                                    Protocol::RequestDispatchable& request,
                                                    MessagesDispatchableContext& context,
                                                    const StatementBody& body) {
    const std::string method = std::string("Dispatch(") + request_name + ")";
    logger_.LogInfo(kNamespace, kClass, method.c_str(), "Dispatching %s", request_name);
    StatementScope scope(*this, request, true);
    return FinishStatementRequest(catch_all_key, context, scope, body);
}

bool LumoBkpActionDispatcher::FinishStatementRequest(const char* catch_all_key,
                                                     MessagesDispatchableContext& context,
                                                     StatementScope& scope, const StatementBody& body) {
    std::unique_ptr<Protocol::IResponse> response;
    std::unique_ptr<Support::ErrorException> failure;
    try {
        response = body(scope);
        if (response == nullptr) {
            throw ServerException(catch_all_key);
        }
    } catch (const Support::ErrorException& error) {
        failure = std::make_unique<Support::ErrorException>(error);
    } catch (...) {
        failure = std::make_unique<ServerException>(catch_all_key);
    }
    if (failure != nullptr) {
        Protocol::StringList texts;
        DiagnosticsManager* diagnostics = scope.Diagnostics();
        if (diagnostics != nullptr) {
            diagnostics->PostError(*failure);
            diagnostics->SerializeError(texts);
        } else {
            // A request without a manager of its own answers from a fresh one.
            DiagnosticsManager fresh(&logger_, driver_context_.GetMessageSource(), UseSqlStateKeys());
            fresh.PostError(*failure);
            fresh.SerializeError(texts);
        }
        response = std::make_unique<Protocol::RKPError>(std::move(texts));
    }
    AddResponse(context, std::move(response));
    return failure == nullptr;
}

std::shared_ptr<LumoContextStatement> LumoBkpActionDispatcher::FindStatement(
    std::uint32_t handle, MessagesDispatchableContext& context) const {
    if (handle == 0) {
        throw ServerException(kInvalidStatementHandle);
    }
    IClientWorkspace& workspace = WorkspaceResponseMessage::WorkspaceOf(context);
    std::shared_ptr<LumoContextStatement> statement =
        handle_registry_.GetStatement(handle, workspace.GetClientId());
    if (statement == nullptr) {
        throw ServerException(kInvalidStatementHandle);
    }
    return statement;
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPPrepareSQL& request,
                                       MessagesDispatchableContext& context) {
    return ServeStatementRequest(
        "RKPPrepareSQL", kUnknownPreparationError, request, context,
        [&](StatementScope& scope) -> std::unique_ptr<Protocol::IResponse> {
            MetadataBlock columns(false);
            MetadataBlock parameters(false);
            const Protocol::PrimitiveCodec codec;
            const std::uint32_t handle =
                ResolveHandle(request.GetHandle(), Protocol::kHandleTypeStatement, context);
            if (handle == 0 || request.GetStatementText().IsNull()) {
                throw ServerException(kInvalidStatementHandle);
            }
            std::shared_ptr<LumoContextStatement> statement = FindStatement(handle, context);
            // The previous query goes even when this prepare fails later.
            statement->SetQueryExecutor(nullptr);
            scope.Use(std::move(statement));
            LumoContextStatement& prepared = scope.Statement();
            DiagnosticsManager& diagnostics = *scope.Diagnostics();
            PrepareStatement(prepared, request.GetStatementText());

            Lumo::IQueryExecutor& executor = *prepared.GetQueryExecutor();
            Protocol::UInt32List parameter_counts{executor.GetNumParams()};
            ParameterMetadataToBuffer(diagnostics, prepared.GetParameterManager(), parameter_counts,
                                      *parameters.writer, codec);
            Lumo::IResults* results = executor.GetResults();
            if (results == nullptr) {
                throw ServerException(kLumoMetadataCreationFailed);
            }
            std::uint32_t result_count = 0;
            Protocol::ByteList result_types;
            Protocol::BoolList row_count_flags;
            Protocol::UInt64List row_counts;
            Protocol::UInt32List column_counts;
            ResultsMetadataToBuffer(diagnostics, *results, result_count, result_types, row_count_flags,
                                    row_counts, column_counts, *columns.writer, codec);
            return std::make_unique<Protocol::RKPMetaPrepared>(
                TakeWarnings(diagnostics), result_count, std::move(result_types), std::move(row_count_flags),
                std::move(row_counts), std::move(parameter_counts), std::move(column_counts),
                parameters.Wire(), columns.Wire());
        });
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPPrepareMeta& request,
                                       MessagesDispatchableContext& context) {
    return ServeStatementRequest(
        "RKPPrepareMeta", kUnknownPreparationError, request, context,
        [&](StatementScope& scope) -> std::unique_ptr<Protocol::IResponse> {
            MetadataBlock columns(false);
            MetadataBlock parameters(true);
            const Protocol::PrimitiveCodec codec;
            DiagnosticsManager& diagnostics = *scope.Diagnostics();
            const Protocol::MetadataMap map = request.GetMetadataMap();
            const std::uint32_t handle =
                ResolveHandle(request.GetHandle(), Protocol::kHandleTypeStatement, context);
            if (handle == 0 || map.empty()) {
                throw ServerException(kInvalidStatementHandle);
            }
            scope.Hold(FindStatement(handle, context));
            LumoContextStatement* statement = &scope.Statement();
            statement->SetDataEngine(statement->GetStatement().CreateDataEngine());
            Lumo::IDataEngine* engine = statement->GetDataEngine();
            if (engine == nullptr) {
                throw ServerException(kLumoDataEngineCreationFailed);
            }
            const CatalogQuery query = ParseMetadataMap(diagnostics, map, request.GetRestrictions());
            std::unique_ptr<Lumo::IResult> result = engine->MakeNewMetadataResult(
                query.table_id, query.restrictions, query.text_a, query.text_b, query.flag);
            if (result == nullptr) {
                throw ServerException(kLumoMetadataCreationFailed);
            }
            Lumo::IResult& kept = *result;
            statement->SetCurrentResult(std::move(result));
            Protocol::ByteList result_types;
            Protocol::BoolList row_count_flags;
            Protocol::UInt64List row_counts;
            Protocol::UInt32List column_counts;
            ResultMetadataToBuffer(diagnostics, kept, result_types, row_count_flags, row_counts,
                                   column_counts, *columns.writer, codec);
            Protocol::StringList warnings = TakeWarnings(diagnostics);
            statement->BuildColumnCache();
            return std::make_unique<Protocol::RKPMetaPrepared>(
                std::move(warnings), 1, std::move(result_types), std::move(row_count_flags),
                std::move(row_counts), Protocol::UInt32List{}, std::move(column_counts), parameters.Wire(),
                columns.Wire());
        });
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPExecute& request, MessagesDispatchableContext& context) {
    LogEntry(kClass, "Dispatch(RKPExecute)");
    // No manager of its own: a failure before the statement is known is logged, and answered from a
    // fresh manager.
    StatementScope scope(*this, request, false);
    return FinishStatementRequest(
        kUnknownExecutionError, context, scope,
        [&](StatementScope& in) -> std::unique_ptr<Protocol::IResponse> {
            try {
                if (request.GetHandle() == 0) {
                    throw ServerException(request.GetStatementText().IsNull() ? kUnsupportedExecuteAction
                                                                              : kDirectExecutionUnsupported);
                }
                in.Use(FindStatement(request.GetHandle(), context));
            } catch (const Support::ErrorException& error) {
                logger_.LogError(kNamespace, kClass, "Dispatch(RKPExecute)", error);
                throw;
            }
            LumoContextStatement& statement = in.Statement();
            DiagnosticsManager& diagnostics = *in.Diagnostics();
            statement.ClearCancel();
            Protocol::ByteList statuses = ExecuteStatement(statement, &logger_);

            Lumo::IResults* results = statement.GetQueryExecutor()->GetResults();
            if (results == nullptr) {
                throw ServerException(kLumoMetadataNotFound);
            }
            MetadataBlock columns(false);
            MetadataBlock empty(true);
            const Protocol::PrimitiveCodec codec;
            std::uint32_t result_count = 0;
            Protocol::ByteList result_types;
            Protocol::BoolList row_count_flags;
            Protocol::UInt64List row_counts;
            Protocol::UInt32List column_counts;
            ResultsMetadataToBuffer(diagnostics, *results, result_count, result_types, row_count_flags,
                                    row_counts, column_counts, *columns.writer, codec);
            Protocol::StringList warnings = TakeWarnings(diagnostics);
            // One value buffer per column of the current result, for the reads that follow.
            statement.BuildColumnCache();
            return std::make_unique<Protocol::RKPMetaExecuted>(
                std::move(warnings), 0, result_count, std::move(result_types), std::move(row_count_flags),
                std::move(row_counts), Protocol::UInt32List{}, std::move(column_counts), std::move(statuses),
                empty.Wire(), columns.Wire());
        });
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPCursor& request, MessagesDispatchableContext& context) {
    return ServeStatementRequest("RKPCursor", kUnknownCursorAction, request, context,
                                 [&](StatementScope& scope) -> std::unique_ptr<Protocol::IResponse> {
                                     const std::uint32_t handle = ResolveHandle(
                                         request.GetHandle(), Protocol::kHandleTypeStatement, context);
                                     if (handle == 0) {
                                         throw ServerException(kInvalidStatementHandle);
                                     }
                                     const Protocol::OptionMap& options = request.GetOptions();
                                     const auto action = options.find(kCursorOptionAction);
                                     if (action == options.end()) {
                                         throw ServerException(kUnsupportedCursorAction);
                                     }
                                     scope.Use(FindStatement(handle, context));
                                     LumoContextStatement& statement = scope.Statement();
                                     DiagnosticsManager& diagnostics = *scope.Diagnostics();
                                     Lumo::IResult* result = statement.GetCurrentResult();
                                     // An action whose high half is set is none of the three.
                                     const std::uint64_t code = action->second;
                                     if (code == kCursorClose) {
                                         statement.CloseCursor();
                                     } else if (code == kCursorMove) {
                                         MoveCursor(result, options, diagnostics);
                                     } else if (code == kCursorText) {
                                         if (!request.GetText().IsNull()) {
                                             statement.GetStatement().SetStatementTag(request.GetText());
                                         }
                                     } else {
                                         throw ServerException(kUnsupportedCursorAction);
                                     }
                                     return std::make_unique<Protocol::RKPOk>(TakeWarnings(diagnostics));
                                 });
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPWriteData& request,
                                       MessagesDispatchableContext& context) {
    return ServeStatementRequest(
        "RKPWriteData", kUnknownWriteError, request, context,
        [&](StatementScope& scope) -> std::unique_ptr<Protocol::IResponse> {
            scope.Hold(FindStatement(request.GetHandle(), context));
            LumoContextStatement& statement = scope.Statement();
            statement.ClearCancel();
            switch (request.GetWriteType()) {
                case Protocol::kWriteParameterData:
                    if (request.GetFlag()) {
                        KeepInputParameterData(statement, request, logger_);
                    } else {
                        DispatchWriteInputParameterData(statement, request.GetDataDescriptors(),
                                                        request.GetDataBuffer(), logger_);
                    }
                    break;
                case Protocol::kWriteValue:
                    statement.SetParameterSetCount(ReadParameterSetCount(request.GetDataBuffer()));
                    break;
                default:
                    throw ServerException(kUnsupportedWriteType);
            }
            return std::make_unique<Protocol::RKPOk>(TakeWarnings(*scope.Diagnostics()));
        });
}

}  // namespace Tavrin::Server
