#pragma once

namespace Tavrin::Protocol {

/// The server's context of the statement that a request works on, as far as the protocol needs it: a
/// cancel served by another worker finds it through the request and cancels the work running on it.
class IStatementContext {
public:
    virtual ~IStatementContext() = default;

    /// Called from a thread other than the one running the statement's work.
    virtual void Cancel() = 0;
    /// As Cancel, when the client has left: the work running on the statement ends whatever a client's
    /// cancel would do, since nobody is left to wait for it.
    virtual void Interrupt() { Cancel(); }
};

}  // namespace Tavrin::Protocol
