#pragma once

#include "Protocol/RecordTypes.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class DiagnosticsManager;

/// The diagnostics of one request on a client's connection: the request's own manager and the
/// connection's, to which the data store posts while it serves the request. The connection's warnings go
/// into the request's answer behind the request's own; when the request fails, the connection's errors
/// join the request's, which make the error answer, and its warnings, which no error answer carries, are
/// logged and dropped. Nothing the request left in the connection's manager is kept for later.
///
/// Made once the request has found its connection, and ended before the error answer is made (the
/// dispatcher's boundary makes it after the body has unwound). The connection must outlive it.
class ConnectionDiagnostics {
public:
    /// connection is the connection's manager, null for a request on a statement (then only the
    /// request's own warnings are taken). Drops the errors earlier requests left in it.
    ConnectionDiagnostics(DiagnosticsManager& request, DiagnosticsManager* connection,
                          Support::ILogger& logger);
    /// A request left by an exception, or without taking its warnings, failed: the connection's errors go
    /// to the request's manager, its warnings to the log. After a success the connection's errors (those of
    /// parts that failed along the way) are dropped.
    ~ConnectionDiagnostics();
    ConnectionDiagnostics(const ConnectionDiagnostics&) = delete;
    ConnectionDiagnostics& operator=(const ConnectionDiagnostics&) = delete;

    /// The warnings posted so far for an answer of the request: the request's own, then the
    /// connection's; taken out of both managers.
    Protocol::StringList TakeWarnings();
    /// For a request that answers a failure itself, before it makes the answer: the connection's errors go
    /// to the request's manager (behind its own), its warnings to the log.
    void Fail();

private:
    void DropWarnings() noexcept;

    DiagnosticsManager& request_;
    DiagnosticsManager* connection_;
    Support::ILogger& logger_;
    const int unwinding_;
    bool taken_ = false;
};

}  // namespace Tavrin::Server
