// Transact, translate and cancel: the requests that make one call each on a client's connection or
// statement. A cancel is served by whichever worker takes it, beside the request it cancels.

#include <memory>
#include <utility>

#include "Lumo/IConnection.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPTranslated.h"
#include "Server/Dispatch/ConnectionDiagnostics.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/LumoBkpActionDispatcher.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/RequestScope.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/WorkspaceResponseMessage.h"

namespace Tavrin::Server {

using Protocol::MessagesDispatchableContext;

std::shared_ptr<LumoContextConnection> LumoBkpActionDispatcher::FindConnection(
    std::uint32_t handle, MessagesDispatchableContext& context, const char* missing_key) const {
    if (handle == 0) {
        throw ServerException(missing_key);
    }
    // Another client's connection is answered as an unknown one.
    std::shared_ptr<LumoContextConnection> connection =
        handle_registry_.GetConnection(handle, WorkspaceResponseMessage::WorkspaceOf(context).GetClientId());
    if (connection == nullptr) {
        throw ServerException(missing_key);
    }
    return connection;
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPTransact& request, MessagesDispatchableContext& context) {
    return ServeRequest("RKPTransact", kUnknownTransactError, context,
                        [&](DiagnosticsManager& diagnostics) -> std::unique_ptr<Protocol::IResponse> {
                            const std::shared_ptr<LumoContextConnection> connection =
                                FindConnection(request.GetHandle(), context, kInvalidHandle);
                            ConnectionDiagnostics request_diagnostics(
                                diagnostics, &connection->GetDiagnosticsManager(), logger_);
                            Lumo::IConnection& data_store = connection->GetConnection();
                            // The flag changes only once the data source has done its part: a failed commit,
                            // rollback or begin leaves it as it was.
                            switch (request.GetTransactType()) {
                                case Protocol::kTransactCommit:
                                    data_store.Commit();
                                    connection->SetInTransaction(false);
                                    break;
                                case Protocol::kTransactRollback:
                                    data_store.Rollback();
                                    connection->SetInTransaction(false);
                                    break;
                                case Protocol::kTransactBegin:
                                    data_store.BeginTransaction();
                                    connection->SetInTransaction(true);
                                    break;
                                default:
                                    throw ServerException(kUnsupportedTransactionType);
                            }
                            return std::make_unique<Protocol::RKPOk>(request_diagnostics.TakeWarnings());
                        });
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPTranslate& request,
                                       MessagesDispatchableContext& context) {
    // A failure that is not an ErrorException is reported as the unsupported type as well.
    return ServeRequest("RKPTranslate", kUnsupportedTranslationType, context,
                        [&](DiagnosticsManager& diagnostics) -> std::unique_ptr<Protocol::IResponse> {
                            const std::shared_ptr<LumoContextConnection> connection =
                                FindConnection(request.GetHandle(), context, kInvalidConnectionHandle);
                            ConnectionDiagnostics request_diagnostics(
                                diagnostics, &connection->GetDiagnosticsManager(), logger_);
                            request.SetConnectionHandle(request.GetHandle());
                            if (request.GetTranslateType() != Protocol::kTranslateNative) {
                                throw ServerException(kUnsupportedTranslationType);
                            }
                            Support::tavrin_wstring native;
                            connection->GetConnection().ToNativeSQL(request.GetText(), native);
                            return std::make_unique<Protocol::RKPTranslated>(
                                request_diagnostics.TakeWarnings(), std::move(native));
                        });
}

bool LumoBkpActionDispatcher::Dispatch(Protocol::RKPCancel& request, MessagesDispatchableContext& context) {
    return ServeStatementRequest(
        "RKPCancel", kUnknownCancelError, request, context,
        [&](RequestScope& scope) -> std::unique_ptr<Protocol::IResponse> {
            if (request.GetHandle() == 0) {
                throw ServerException(kInvalidHandle);
            }
            if (request.GetHandleType() != Protocol::kHandleTypeStatement) {
                throw ServerException(kInvalidHandleType);
            }
            // Another client's statement is answered as an unknown one, and nothing of it is touched.
            std::shared_ptr<LumoContextStatement> statement = handle_registry_.GetStatement(
                request.GetHandle(), WorkspaceResponseMessage::WorkspaceOf(context).GetClientId());
            if (statement == nullptr) {
                throw ServerException(kInvalidHandle);
            }
            scope.KeepAlive(statement);
            // Without an execution under way there is nothing to stop; the next execution clears what a
            // cancel left.
            statement->Cancel();
            return std::make_unique<Protocol::RKPOk>(TakeWarnings(*scope.Diagnostics()));
        });
}

}  // namespace Tavrin::Server
