#pragma once

#include <memory>

#include "Protocol/Security/GssApi.h"
#include "Support/ICredentialFactory.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol::Security {

class GssSecurityLibrary;
class TavrinLocalCredentials;

/// Accepts the tokens of one client's Kerberos exchange until the context is established, with the
/// service keys of the server's key table. The logger and the library outlive the factory.
class TavrinCredentialFactory final : public Support::ICredentialFactory {
public:
    TavrinCredentialFactory(Support::ILogger& logger, const GssSecurityLibrary& library);
    ~TavrinCredentialFactory() override;

    // ICredentialFactory
    std::unique_ptr<Support::ICredentials> GetLocalCredentials() override;
    /// Throws "FailedToAcquireCredentials" when the service keys cannot be had and
    /// "IntegratedSecurityAuthFailed" for a token the library rejects (corrupt, truncated, replayed, for
    /// another key). After credentials came back a further token starts a new context.
    std::unique_ptr<Support::ICredentials> GetAuthenticatedCredentials(Support::TokenBuffer input,
                                                                       Support::TokenBuffer& output) override;

private:
    Support::ILogger& logger_;
    const GssSecurityLibrary& library_;
    std::unique_ptr<TavrinLocalCredentials> server_credentials_;
    GssContext pending_;
};

}  // namespace Tavrin::Protocol::Security
