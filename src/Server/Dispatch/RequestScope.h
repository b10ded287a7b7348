#pragma once

#include <memory>

namespace Tavrin::Protocol {
class RequestDispatchable;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class MemoryShareScope;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class DiagnosticsManager;
class LumoContextStatement;

/// The diagnostics of one request and the statement it works on. A request either has a manager of its
/// own from the start, which it gives up for its statement's once it has found the statement (Use), or it
/// has none until then. The statement is kept alive and told to the request, so that a cancel from another
/// worker reaches it, until the scope ends.
class RequestScope {
public:
    /// own may be null; request is null for a request that never works on a statement.
    RequestScope(std::unique_ptr<DiagnosticsManager> own, Protocol::RequestDispatchable* request);
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

    /// From here on the request works on the statement: it stays alive, and a cancel reaches it, also by
    /// refusing the SQLite allocations of this thread's scope (LumoContextStatement::BeginWork).
    void Hold(std::shared_ptr<LumoContextStatement> statement);
    /// The statement stays alive and is told to the request, which does not work on it (a cancel).
    void KeepAlive(std::shared_ptr<LumoContextStatement> statement);
    /// Whether a cancel refused the data store's allocations of the request's work: what failed since
    /// failed for the cancel.
    bool WasCanceledInDataStore() const;
    /// As Hold, and from here on the request posts to the statement's manager (BeginRequest first).
    void Use(std::shared_ptr<LumoContextStatement> statement);
    LumoContextStatement& Statement() const { return *statement_; }
    bool HasStatement() const { return statement_ != nullptr; }
    /// The request the scope was made for; null for one that never works on a statement.
    const Protocol::RequestDispatchable* Request() const { return request_; }
    /// The manager in use: the request's own until Use, then the statement's; null with neither.
    DiagnosticsManager* Diagnostics() const;
    /// The request has put its responses into the reply itself.
    void SetAnswered() { answered_ = true; }
    bool IsAnswered() const { return answered_; }

private:
    Protocol::RequestDispatchable* request_;
    std::unique_ptr<DiagnosticsManager> own_;
    std::shared_ptr<LumoContextStatement> statement_;
    // The scope under which the work's allocations count, told to the statement by Hold.
    Support::MemoryShareScope* work_scope_ = nullptr;
    bool answered_ = false;
};

}  // namespace Tavrin::Server
