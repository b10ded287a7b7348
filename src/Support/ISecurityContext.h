#pragma once

#include "Support/TokenBuffer.h"

namespace Tavrin::Support {

/// The initiating side of a security-token exchange, made by ICredentials::GetSecurityContext for one
/// target. Used by one thread at a time.
class ISecurityContext {
public:
    virtual ~ISecurityContext() = default;

    /// Begins the exchange: the first token to send. Called once, before UpdateToken.
    virtual TokenBuffer GetToken() = 0;
    /// Takes the token the accepting side sent back and returns the next one to send (empty when there
    /// is nothing to send).
    virtual TokenBuffer UpdateToken(TokenBuffer input) = 0;
    /// Whether the last GetToken or UpdateToken established the context. A context may be established
    /// with a token still to send (the accepting side's last step), so the token does not tell.
    virtual bool IsEstablished() const = 0;
    /// The request flags may only be set before GetToken ("SecurityContextInProgress" afterwards).
    virtual void SetRequestMutualAuthentication(bool request) = 0;
    virtual bool GetRequestMutualAuthentication() const = 0;
    virtual void SetRequestDelegation(bool request) = 0;
    virtual bool GetRequestDelegation() const = 0;
};

}  // namespace Tavrin::Support
