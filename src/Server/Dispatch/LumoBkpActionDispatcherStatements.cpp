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
#include "Server/Dispatch/RequestScope.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/StatementOperations.h"
#include "Server/Dispatch/WorkspaceResponseMessage.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

using Protocol::MessagesDispatchableContext;

namespace {

// Answers the requests that prepare a statement, feed it parameters, execute it and operate its
// cursor. Each Dispatch hands a lambda to a shared serving routine; the lambda finds the
// statement, ties it to the RequestScope, does the work and returns the response, or throws to
// make the request fail. Prepare and execute fill MetadataBlocks and send them with the lists
// needed to read them. State passes between requests in the statement: a prepare leaves an
// executor or a current result, and execute runs that executor and starts its results. An SQL
// execute therefore depends on an earlier prepare.
constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "LumoBkpActionDispatcher";

/// A metadata block of a response: a pool block and the writer that fills it.
struct MetadataBlock {
    // Takes a block from the pool, or an empty one for a part with nothing to describe, and sets a
    // writer on it. A missing pool or block throws, so once constructed both members are set and
    // users need no null tests.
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
    // Gives the start of the block and the writer's present position as its end. Call it after the
    // last write, or the response leaves out what is written later.
    Protocol::WireBlock Wire() const {
        return {Protocol::BufferPosition(block, 0), writer->GetStreamPosition()};
    }

    // Declared before the writer and so destroyed after it: the writer does not outlive this hold
    // on the block it writes to.
    Protocol::BufferDescriptorPtr block;
    std::unique_ptr<Protocol::BufferDescriptorWriter> writer;
};

}  // namespace

// Turns a client's handle into its statement or throws, so callers never get null. The lookup
// takes the client id of the workspace along with the handle, and a handle that is not found gives
// the same error as 0. The shared pointer lets a request scope hold the statement while the
// request runs.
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

// Prepares SQL text on an existing statement and answers with one block for the parameters and one
// for the result columns. The counts sent beside them make the blocks readable: a query with 2
// parameters and a single result of 3 columns gives parameter counts {2} and column counts {3}.
bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPPrepareSQL& request,
                                       MessagesDispatchableContext& context) {
    return ServeStatementRequest(
        "RKPPrepareSQL", kUnknownPreparationError, request, context,
        [&](RequestScope& scope) -> std::unique_ptr<Protocol::IResponse> {
            // Both blocks are taken before the statement is touched, so a failure to get one
            // leaves the previous query in place.
            MetadataBlock columns(false);
            MetadataBlock parameters(false);
            const Protocol::PrimitiveCodec codec;
            const std::uint32_t handle =
                ResolveHandle(request.GetHandle(), Protocol::kHandleTypeStatement, context);
            // A handle of 0 and a null text share one error. Both are tested before the old
            // executor is dropped, so such a request does not cost the statement its query.
            if (handle == 0 || request.GetStatementText().IsNull()) {
                throw ServerException(kInvalidStatementHandle);
            }
            std::shared_ptr<LumoContextStatement> statement = FindStatement(handle, context);
            // The previous query goes even when this prepare fails later.
            statement->SetQueryExecutor(nullptr);
            // The local pointer is moved from here, hence the reference taken back from the scope.
            // Diagnostics must be asked for after Use, which makes the statement's manager the one
            // of the request.
            scope.Use(std::move(statement));
            LumoContextStatement& prepared = scope.Statement();
            DiagnosticsManager& diagnostics = *scope.Diagnostics();
            // Has to leave a new executor on the statement or throw: the old one is gone, and the
            // next step dereferences the pointer without a test.
            PrepareStatement(prepared, request.GetStatementText());

            Lumo::IQueryExecutor& executor = *prepared.GetQueryExecutor();
            // A single entry, as one text is prepared. For a query without parameters it is 0 and
            // nothing is written to the parameter block.
            Protocol::UInt32List parameter_counts{executor.GetNumParams()};
            ParameterMetadataToBuffer(diagnostics, prepared.GetParameterManager(), parameter_counts,
                                      *parameters.writer, codec);
            Lumo::IResults* results = executor.GetResults();
            if (results == nullptr) {
                throw ServerException(kLumoMetadataCreationFailed);
            }
            ResultsMetadata described =
                ResultsMetadataToBuffer(diagnostics, *results, *columns.writer, codec);
            // The warnings are collected after both blocks are filled, so whatever the describing
            // steps posted travels with this response.
            return std::make_unique<Protocol::RKPMetaPrepared>(
                TakeWarnings(diagnostics), described.result_count, std::move(described.result_types),
                std::move(described.has_row_counts), std::move(described.row_counts),
                std::move(parameter_counts), std::move(described.column_counts), parameters.Wire(),
                columns.Wire());
        });
}

// Answers a catalog query, where the metadata map and the restrictions take the place of SQL text.
// The result the data engine makes becomes the statement's current result at once, so its rows can
// be read without an execute.
bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPPrepareMeta& request,
                                       MessagesDispatchableContext& context) {
    return ServeStatementRequest(
        "RKPPrepareMeta", kUnknownPreparationError, request, context,
        [&](RequestScope& scope) -> std::unique_ptr<Protocol::IResponse> {
            MetadataBlock columns(false);
            // Stays unwritten: a catalog query has no parameters, but the response still takes a
            // position for their block.
            MetadataBlock parameters(true);
            const Protocol::PrimitiveCodec codec;
            // Taken before Hold, so parsing the map and describing the result post to the manager
            // the scope had on entry, and TakeWarnings below collects from that same one.
            DiagnosticsManager& diagnostics = *scope.Diagnostics();
            const Protocol::MetadataMap map = request.GetMetadataMap();
            const std::uint32_t handle =
                ResolveHandle(request.GetHandle(), Protocol::kHandleTypeStatement, context);
            if (handle == 0 || map.empty()) {
                throw ServerException(kInvalidStatementHandle);
            }
            scope.Hold(FindStatement(handle, context));
            LumoContextStatement* statement = &scope.Statement();
            // The new engine is stored first and tested afterwards through the statement, so a
            // failed creation does not leave an earlier engine to be used by mistake.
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
            // The move below empties the pointer, not the object. This reference still reaches the
            // result once the statement holds it.
            Lumo::IResult& kept = *result;
            statement->SetCurrentResult(std::move(result));
            ResultsMetadata described;
            ResultMetadataToBuffer(diagnostics, kept, described, *columns.writer, codec);
            // Collected before the column cache is built, so a message posted by that step is not
            // part of this response.
            Protocol::StringList warnings = TakeWarnings(diagnostics);
            statement->BuildColumnCache();
            return std::make_unique<Protocol::RKPMetaPrepared>(
                std::move(warnings), 1, std::move(described.result_types),
                std::move(described.has_row_counts), std::move(described.row_counts), Protocol::UInt32List{},
                std::move(described.column_counts), parameters.Wire(), columns.Wire());
        });
}

// Runs the query that an earlier prepare left on the statement, describes its results again and
// opens them for reading. The order matters: describing walks through the results and moves the
// current one, so StartResults has to come last.
bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPExecute& request, MessagesDispatchableContext& context) {
    LogEntry(kClass, "Dispatch(RKPExecute)");
    // No manager of its own: a failure before the statement is known is logged, and answered from a
    // fresh manager.
    RequestScope scope(nullptr, &request);
    return Serve(
        "RKPExecute", kUnknownExecutionError, context, scope,
        [&](RequestScope& in) -> std::unique_ptr<Protocol::IResponse> {
            try {
                // Handle 0 fails either way, and the text picks the error: without text there is
                // nothing to run, with text the client asks for an execution without a prepare,
                // which is not offered.
                if (request.GetHandle() == 0) {
                    throw ServerException(request.GetStatementText().IsNull() ? kUnsupportedExecuteAction
                                                                              : kDirectExecutionUnsupported);
                }
                in.Use(FindStatement(request.GetHandle(), context));
            } catch (const Support::ErrorException& error) {
                // Covers finding the statement only. The rethrow passes the same error on to
                // Serve, and failures of the execution itself do not come through here.
                logger_.LogError(kNamespace, kClass, "Dispatch(RKPExecute)", error);
                throw;
            }
            LumoContextStatement& statement = in.Statement();
            DiagnosticsManager& diagnostics = *in.Diagnostics();
            // Belongs before the run: a cancel left from an earlier request could stop this one,
            // and clearing it later could lose a cancel meant for it.
            statement.ClearCancel();
            Protocol::ByteList statuses = ExecuteStatement(statement, &logger_);

            Lumo::IResults* results = statement.GetQueryExecutor()->GetResults();
            // A missing results object is an error, while an object that holds no results passes
            // and is answered with empty lists.
            if (results == nullptr) {
                throw ServerException(kLumoMetadataNotFound);
            }
            // From here on the query has run, so an error answer does not mean that nothing was
            // executed.
            MetadataBlock columns(false);
            MetadataBlock empty(true);
            const Protocol::PrimitiveCodec codec;
            ResultsMetadata described =
                ResultsMetadataToBuffer(diagnostics, *results, *columns.writer, codec);
            Protocol::StringList warnings = TakeWarnings(diagnostics);
            // The first result is current, with one value buffer per column for the reads that follow.
            statement.StartResults();
            return std::make_unique<Protocol::RKPMetaExecuted>(
                std::move(warnings), 0, described.result_count, std::move(described.result_types),
                std::move(described.has_row_counts), std::move(described.row_counts), Protocol::UInt32List{},
                std::move(described.column_counts), std::move(statuses), empty.Wire(), columns.Wire());
        });
}

// Closes, moves or tags, as the code in the action option says. A missing option and an unknown
// code give the same error, but the first is noticed before the statement is looked up, the second
// only after.
bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPCursor& request, MessagesDispatchableContext& context) {
    return ServeStatementRequest("RKPCursor", kUnknownCursorAction, request, context,
                                 [&](RequestScope& scope) -> std::unique_ptr<Protocol::IResponse> {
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
                                     // Fetched for the move branch alone. Closing moves the
                                     // statement on to another result, so this pointer must not be
                                     // used after that branch.
                                     Lumo::IResult* result = statement.GetCurrentResult();
                                     // An action whose high half is set is none of the three.
                                     const std::uint64_t code = action->second;
                                     if (code == kCursorClose) {
                                         // The close has to come first, because the move changes
                                         // which result is current. With A current and B next,
                                         // this closes A and leaves B current; the other way round
                                         // B would be closed.
                                         statement.CloseCursor();
                                         // A client's next result: the one after the result closed.
                                         statement.MoveToNextResult();
                                     } else if (code == kCursorMove) {
                                         MoveCursor(result, options, diagnostics);
                                     } else if (code == kCursorText) {
                                         // A null text leaves the tag as it is and is still
                                         // answered with an OK.
                                         if (!request.GetText().IsNull()) {
                                             statement.GetStatement().SetStatementTag(request.GetText());
                                         }
                                     } else {
                                         throw ServerException(kUnsupportedCursorAction);
                                     }
                                     return std::make_unique<Protocol::RKPOk>(TakeWarnings(diagnostics));
                                 });
}

// Takes in what an execute needs beforehand: parameter data, or the number of parameter sets.
bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPWriteData& request,
                                       MessagesDispatchableContext& context) {
    return ServeStatementRequest(
        "RKPWriteData", kUnknownWriteError, request, context,
        [&](RequestScope& scope) -> std::unique_ptr<Protocol::IResponse> {
            // The request's handle is used as it is, without ResolveHandle; FindStatement turns
            // away 0, so no test is needed here.
            scope.Hold(FindStatement(request.GetHandle(), context));
            LumoContextStatement& statement = scope.Statement();
            statement.ClearCancel();
            switch (request.GetWriteType()) {
                case Protocol::kWriteParameterData:
                    // With the flag set the whole request goes to KeepInputParameterData;
                    // otherwise just its descriptors and data buffer are passed on.
                    if (request.GetFlag()) {
                        KeepInputParameterData(statement, request, logger_);
                    } else {
                        DispatchWriteInputParameterData(statement, request.GetDataDescriptors(),
                                                        request.GetDataBuffer(), logger_);
                    }
                    break;
                case Protocol::kWriteValue:
                    // For this type the data buffer holds the set count and not parameter values,
                    // so the descriptors are not looked at.
                    statement.SetParameterSetCount(ReadParameterSetCount(request.GetDataBuffer()));
                    break;
                default:
                    throw ServerException(kUnsupportedWriteType);
            }
            return std::make_unique<Protocol::RKPOk>(TakeWarnings(*scope.Diagnostics()));
        });
}

}  // namespace Tavrin::Server
