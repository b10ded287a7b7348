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
    /// Takes the token the accepting side sent back and returns the next one to send; an empty token
    /// means the context is established.
    virtual TokenBuffer UpdateToken(TokenBuffer input) = 0;
    /// The request flags may only be set before GetToken ("SecurityContextInProgress" afterwards).
    virtual void SetRequestMutualAuthentication(bool request) = 0;
    virtual bool GetRequestMutualAuthentication() const = 0;
    virtual void SetRequestDelegation(bool request) = 0;
    virtual bool GetRequestDelegation() const = 0;
};

}  // namespace Tavrin::Support
