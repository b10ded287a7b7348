#pragma once

namespace Tavrin::Brovane {

/// A statement of a connection as the connection reaches it (ODBCConnContext::AddStatement), so that the
/// connection needs no more of it than this, as it needs no more of a background fetch than
/// IBackgroundFetch.
class IConnectionStatement {
public:
    virtual ~IConnectionStatement() = default;

    /// The connection is being closed for what its driver holds: the statement lets go of its handle.
    /// On the connection's worker; never throws.
    virtual void ReleaseForClose() = 0;
};

}  // namespace Tavrin::Brovane
