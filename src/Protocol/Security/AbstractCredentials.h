#pragma once

#include <gssapi/gssapi.h>

#include "Support/ICredentials.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol::Security {

class GssSecurityLibrary;

/// What the credentials of integrated security share: the logger and the security library, both of
/// which outlive them (the library belongs to the process-wide SecurityProvider).
class AbstractCredentials : public Support::ICredentials {
public:
    /// The GSSAPI credentials handle, still owned by these credentials.
    virtual gss_cred_id_t GetCredentialHandle() = 0;

protected:
    AbstractCredentials(Support::ILogger& logger, const GssSecurityLibrary& library)
        : logger_(logger), library_(library) {}

    Support::ILogger& logger_;
    const GssSecurityLibrary& library_;
};

}  // namespace Tavrin::Protocol::Security
