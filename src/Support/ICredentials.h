#pragma once

#include <memory>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

class ISecurityContext;

/// The credentials of a login: the process's own account or a client authenticated by integrated
/// security. The data store opens a client's connection with them, and the server runs actions under
/// them when the driver asks for impersonation.
class ICredentials {
public:
    /// Work to run under an identity.
    class PrivilegedAction {
    public:
        virtual ~PrivilegedAction() = default;
        virtual int Run() = 0;
    };

    virtual ~ICredentials() = default;

    /// A new initiating security context for the target (a service principal name); the caller owns it.
    virtual std::unique_ptr<ISecurityContext> GetSecurityContext(const tavrin_wstring& target) = 0;
    /// The account name.
    virtual tavrin_wstring GetName() = 0;
    /// Runs the action under this identity on the calling thread and returns its result. The thread is
    /// back to its own identity when this returns or throws; a failure of the action propagates.
    virtual int ExecuteAs(PrivilegedAction& action) = 0;
};

}  // namespace Tavrin::Support
