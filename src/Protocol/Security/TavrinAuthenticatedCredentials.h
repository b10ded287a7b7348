#pragma once

#include <atomic>
#include <string>

#include "Protocol/Security/AbstractCredentials.h"
#include "Protocol/Security/GssApi.h"

namespace Tavrin::Protocol::Security {

/// The credentials of a client that a completed exchange authenticated: the established context and,
/// when the client delegated its credentials, a memory credentials cache of this connection holding
/// them. Running an action as the client makes that cache the calling thread's default for the action.
class TavrinAuthenticatedCredentials final : public AbstractCredentials {
public:
    /// Takes the context and the delegated credentials (null when the client delegated nothing) over.
    TavrinAuthenticatedCredentials(Support::ILogger& logger, const GssSecurityLibrary& library,
                                   GssContext context, GssCred delegated);
    /// Deletes the context and destroys the connection's credentials cache.
    ~TavrinAuthenticatedCredentials() override;

    // ICredentials
    /// Not supported: InvalidOperationException "InvalidOperation".
    std::unique_ptr<Support::ISecurityContext> GetSecurityContext(
        const Support::tavrin_wstring& target) override;
    /// The client's principal name. Throws "FailedToGetUsername".
    Support::tavrin_wstring GetName() override;
    /// Runs the action with the delegated credentials as the thread's default cache, and puts the
    /// thread's own default back when the action returns or throws. Throws "ThreadImpersonationFailed",
    /// without running the action, when the client delegated nothing, the cache cannot be applied, or an
    /// earlier put-back failed.
    ///
    /// When the thread's own default cannot be put back, the thread would go on with the client's tickets:
    /// the failure is logged at Error, the connection's cache is emptied (nothing the thread runs next can
    /// use it), these credentials run nothing more, and ThreadInterruptException "ThreadImpersonationFailed"
    /// ends the connection in place of the action's result. The next impersonation on the thread puts back
    /// what the thread had before the failed one.
    int ExecuteAs(PrivilegedAction& action) override;

    /// How a thread's default cache is named. gss_krb5_ccache_name unless a test replaces it: no real
    /// call can be made to fail on demand. Returns the function in use before.
    using CacheNameFunction = OM_uint32 (*)(OM_uint32* minor, const char* name, const char** previous);
    static CacheNameFunction SetCacheNameFunction(CacheNameFunction function);

    // AbstractCredentials
    /// Not supported: InvalidOperationException "InvalidOperation".
    gss_cred_id_t GetCredentialHandle() override;

    /// The name of the connection's credentials cache ("MEMORY:..."); empty when nothing was delegated.
    const std::string& GetCacheName() const { return cache_name_; }

private:
    GssContext context_;
    std::string cache_name_;
    // Set once a put-back failed and the cache was emptied; read by every worker that serves the
    // connection.
    std::atomic<bool> abandoned_{false};
};

}  // namespace Tavrin::Protocol::Security
