#pragma once

#include "Protocol/Security/GssApi.h"
#include "Support/ISecurityContext.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol::Security {

class GssSecurityLibrary;
class TavrinLocalCredentials;

/// The initiating side of a Kerberos exchange for a target "service@host" (a host-based service name),
/// over the initiating credentials of the process's own account, which outlive it.
class TavrinSecurityContext final : public Support::ISecurityContext {
public:
    TavrinSecurityContext(Support::ILogger& logger, const GssSecurityLibrary& library,
                          TavrinLocalCredentials& credentials, const Support::tavrin_wstring& target);
    ~TavrinSecurityContext() override;

    // ISecurityContext
    Support::TokenBuffer GetToken() override;
    /// Throws "IntegratedSecurityAuthFailed" when the library rejects the token or the target, and
    /// "FailedToAcquireCredentials" when the process has no usable credentials.
    Support::TokenBuffer UpdateToken(Support::TokenBuffer input) override;
    bool IsEstablished() const override { return established_; }
    void SetRequestMutualAuthentication(bool request) override;
    bool GetRequestMutualAuthentication() const override { return mutual_; }
    void SetRequestDelegation(bool request) override;
    bool GetRequestDelegation() const override { return delegation_; }

private:
    void CheckNotStarted() const;

    Support::ILogger& logger_;
    const GssSecurityLibrary& library_;
    TavrinLocalCredentials& credentials_;
    Support::tavrin_wstring target_;
    GssName target_name_;
    GssContext context_;
    bool started_ = false;
    bool established_ = false;
    bool mutual_ = false;
    bool delegation_ = false;
};

}  // namespace Tavrin::Protocol::Security
