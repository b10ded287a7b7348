#pragma once

#include "Protocol/Security/AbstractCredentials.h"
#include "Protocol/Security/GssApi.h"

namespace Tavrin::Protocol::Security {

/// The Kerberos credentials of the process's own account: accepting (inbound: the service keys of the
/// key table) or initiating (outbound: the default credentials cache of the calling thread). The handle
/// is acquired on first use; a failed acquisition is tried again on the next use.
class TavrinLocalCredentials final : public AbstractCredentials {
public:
    TavrinLocalCredentials(Support::ILogger& logger, const GssSecurityLibrary& library, bool inbound);
    ~TavrinLocalCredentials() override;

    // ICredentials
    /// An initiating context for a target "service@host"; these credentials must outlive it.
    std::unique_ptr<Support::ISecurityContext> GetSecurityContext(
        const Support::tavrin_wstring& target) override;
    /// The principal name. Throws "FailedToGetUsername" when the credentials have no name.
    Support::tavrin_wstring GetName() override;
    /// Runs the action as it is: these are the process's own credentials.
    int ExecuteAs(PrivilegedAction& action) override;

    // AbstractCredentials
    /// Throws "FailedToAcquireCredentials" when the credentials cannot be had.
    gss_cred_id_t GetCredentialHandle() override;

private:
    void DelayAcquireCredentials();

    bool inbound_;
    GssCred handle_;
};

}  // namespace Tavrin::Protocol::Security
