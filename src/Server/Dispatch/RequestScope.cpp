#include "Server/Dispatch/RequestScope.h"

#include <utility>

#include "Protocol/RequestDispatchable.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoContextStatement.h"

namespace Tavrin::Server {

RequestScope::RequestScope(std::unique_ptr<DiagnosticsManager> own, Protocol::RequestDispatchable* request)
    : request_(request), own_(std::move(own)) {}

RequestScope::~RequestScope() {
    if (request_ != nullptr) {
        request_->SetStatementContext(nullptr);
    }
}

void RequestScope::Hold(std::shared_ptr<LumoContextStatement> statement) {
    statement_ = std::move(statement);
    if (request_ != nullptr) {
        request_->SetStatementContext(statement_.get());
    }
}

void RequestScope::Use(std::shared_ptr<LumoContextStatement> statement) {
    Hold(std::move(statement));
    statement_->GetDiagnosticsManager().BeginRequest();
    own_.reset();
}

DiagnosticsManager* RequestScope::Diagnostics() const {
    if (own_ != nullptr) {
        return own_.get();
    }
    return statement_ != nullptr ? &statement_->GetDiagnosticsManager() : nullptr;
}

}  // namespace Tavrin::Server
