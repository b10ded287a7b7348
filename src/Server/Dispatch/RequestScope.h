#pragma once

#include <memory>

namespace Tavrin::Protocol {
class RequestDispatchable;
}  // namespace Tavrin::Protocol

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

    /// From here on the request works on the statement: it stays alive, and a cancel reaches it.
    void Hold(std::shared_ptr<LumoContextStatement> statement);
    /// As Hold, and from here on the request posts to the statement's manager (BeginRequest first).
    void Use(std::shared_ptr<LumoContextStatement> statement);
    LumoContextStatement& Statement() const { return *statement_; }
    /// The manager in use: the request's own until Use, then the statement's; null with neither.
    DiagnosticsManager* Diagnostics() const;
    /// The request has put its responses into the reply itself.
    void SetAnswered() { answered_ = true; }
    bool IsAnswered() const { return answered_; }

private:
    Protocol::RequestDispatchable* request_;
    std::unique_ptr<DiagnosticsManager> own_;
    std::shared_ptr<LumoContextStatement> statement_;
    bool answered_ = false;
};

}  // namespace Tavrin::Server
