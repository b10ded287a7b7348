/*
 * Decides where the messages on a client's connection go when one request ends. The constructor
 * clears old errors, TakeWarnings collects for the answer, and the destructor uses taken_ and the
 * count of exceptions in flight to tell success from failure. Fail moves errors into the request's
 * manager and then logs the warnings; without a connection manager it does nothing.
 */
#include "Server/Dispatch/ConnectionDiagnostics.h"

#include <exception>
#include <iterator>
#include <utility>

#include "Server/Dispatch/DiagnosticsManager.h"
#include "Support/ErrorBoundary.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "ConnectionDiagnostics";

}  // namespace

// One manager passed as both counts as no connection, as there is then no second manager to clear
// or to move errors from.
ConnectionDiagnostics::ConnectionDiagnostics(DiagnosticsManager& request, DiagnosticsManager* connection,
                                             Support::ILogger& logger)
    : request_(request),
      connection_(connection == &request ? nullptr : connection),
      logger_(logger),
      unwinding_(std::uncaught_exceptions()) {
    if (connection_ != nullptr) {
        connection_->BeginRequest();
    }
}

ConnectionDiagnostics::~ConnectionDiagnostics() {
    if (connection_ == nullptr) {
        return;
    }
    // The count is compared with the one at construction, not with zero: an object made while one
    // exception is unwinding sees 1 against 1 on a normal exit and 2 against 1 when another
    // exception leaves it.
    Support::RunReportingErrors(&logger_, {kNamespace, kClass, "~ConnectionDiagnostics"}, [this] {
        // Left by an exception, or without an answer that took the warnings: the request failed.
        if (taken_ && std::uncaught_exceptions() == unwinding_) {
            connection_->BeginRequest();
        } else {
            Fail();
        }
    });
}

Protocol::StringList ConnectionDiagnostics::TakeWarnings() {
    taken_ = true;
    Protocol::StringList warnings;
    request_.SerializeWarnings(warnings);
    if (connection_ != nullptr) {
        Protocol::StringList posted;
        connection_->SerializeWarnings(posted);
        warnings.insert(warnings.end(), std::make_move_iterator(posted.begin()),
                        std::make_move_iterator(posted.end()));
    }
    return warnings;
}

void ConnectionDiagnostics::Fail() {
    if (connection_ == nullptr) {
        return;
    }
    connection_->MoveErrorsTo(request_);
    DropWarnings();
}

void ConnectionDiagnostics::DropWarnings() noexcept {
    Support::RunReportingErrors(&logger_, {kNamespace, kClass, "DropWarnings"}, [this] {
        Protocol::StringList dropped;
        connection_->SerializeWarnings(dropped);
        for (const Support::tavrin_wstring& warning : dropped) {
            logger_.LogWarning(kNamespace, kClass, "DropWarnings", "Not sent with the failed request: %s",
                               warning.GetAsUTF8().c_str());
        }
    });
}

}  // namespace Tavrin::Server
