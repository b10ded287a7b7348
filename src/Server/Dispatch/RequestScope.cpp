/*
 * Ties a request to its statement for the life of the scope. Hold and Use both go through
 * KeepAlive, which closes work still open on the earlier statement before it takes the new one.
 */
#include "Server/Dispatch/RequestScope.h"

#include <utility>

#include "Protocol/RequestDispatchable.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Support/MemoryShare.h"

namespace Tavrin::Server {

RequestScope::RequestScope(std::unique_ptr<DiagnosticsManager> own, Protocol::RequestDispatchable* request)
    : request_(request), own_(std::move(own)) {}

RequestScope::~RequestScope() {
    // Set only where Hold called BeginWork, so the two calls stay paired. Members are released
    // after this body, so the statement still exists here.
    if (work_scope_ != nullptr) {
        statement_->EndWork();
    }
    if (request_ != nullptr) {
        request_->SetStatementContext(nullptr);
    }
}

void RequestScope::Hold(std::shared_ptr<LumoContextStatement> statement) {
    KeepAlive(std::move(statement));
    work_scope_ = Support::MemoryShareScope::Current();
    if (work_scope_ != nullptr) {
        statement_->BeginWork(work_scope_);
    }
}

void RequestScope::KeepAlive(std::shared_ptr<LumoContextStatement> statement) {
    // Must come before the assignment below, after which the earlier statement can no longer be
    // reached through statement_.
    if (work_scope_ != nullptr) {
        statement_->EndWork();
        work_scope_ = nullptr;
    }
    statement_ = std::move(statement);
    if (request_ != nullptr) {
        request_->SetStatementContext(statement_.get());
    }
}

bool RequestScope::WasCanceledInDataStore() const {
    return work_scope_ != nullptr && work_scope_->IsRefused();
}

void RequestScope::Use(std::shared_ptr<LumoContextStatement> statement) {
    Hold(std::move(statement));
    statement_->GetDiagnosticsManager().BeginRequest();
    // Dropped last, because Diagnostics prefers the request's own manager as long as it exists.
    own_.reset();
}

DiagnosticsManager* RequestScope::Diagnostics() const {
    if (own_ != nullptr) {
        return own_.get();
    }
    return statement_ != nullptr ? &statement_->GetDiagnosticsManager() : nullptr;
}

}  // namespace Tavrin::Server
