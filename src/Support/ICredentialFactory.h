#pragma once

#include <memory>

#include "Support/TokenBuffer.h"

namespace Tavrin::Support {

class ICredentials;

/// Carries one accepting security-token exchange of one connection, token by token, until the client's
/// credentials come back. Used by one thread at a time; deleted once credentials came back or the
/// exchange failed.
class ICredentialFactory {
public:
    virtual ~ICredentialFactory() = default;

    /// The process's own outbound credentials, for initiating contexts; the caller owns them.
    virtual std::unique_ptr<ICredentials> GetLocalCredentials() = 0;
    /// Processes one client token (taken over) and refills output with the token to send back (empty
    /// when there is none). Returns the client's credentials, owned by the caller, once the context is
    /// established, and null while the exchange continues. Throws SupportException
    /// "IntegratedSecurityAuthFailed" when the token is rejected.
    virtual std::unique_ptr<ICredentials> GetAuthenticatedCredentials(TokenBuffer input,
                                                                      TokenBuffer& output) = 0;
};

}  // namespace Tavrin::Support
