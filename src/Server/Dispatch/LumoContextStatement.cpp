#include "Server/Dispatch/LumoContextStatement.h"

#include <utility>

#include "Lumo/IStatement.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/ServerMessages.h"

namespace Tavrin::Server {

LumoContextStatement::LumoContextStatement(Support::ILogger* logger,
                                           std::unique_ptr<Lumo::IStatement> statement,
                                           std::shared_ptr<LumoContextConnection> connection,
                                           std::unique_ptr<DiagnosticsManager> diagnostics)
    : LumoContext(logger),
      connection_(std::move(connection)),
      diagnostics_(std::move(diagnostics)),
      statement_(std::move(statement)) {
    if (connection_ == nullptr || diagnostics_ == nullptr || statement_ == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    statement_->RegisterWarningListener(diagnostics_.get());
    LogEntry("LumoContextStatement", "LumoContextStatement");
}

LumoContextStatement::~LumoContextStatement() {
    cellmarks_.Clear();
    statement_.reset();
}

ClientId LumoContextStatement::GetClient() const { return connection_->GetClient(); }

}  // namespace Tavrin::Server
