#pragma once

#include <memory>

namespace Tavrin::Support {
class ILogger;
class ISecurityLibrary;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

/// The security library of integrated security on this platform (Kerberos over GSSAPI), for the
/// process-wide SecurityProvider. Keeps the GSSAPI headers out of its callers.
std::unique_ptr<Support::ISecurityLibrary> CreateKerberosSecurityLibrary();

/// Acquires the server's accepting credentials once, as a client's exchange would: throws the
/// acquisition's ErrorException ("FailedToAcquireCredentials") when no service key can be had.
void AcquireServiceCredentials(Support::ILogger& logger);

/// The setting that names the key table of the server's service keys; when it is empty the library's
/// default applies (KRB5_KTNAME, else the system's key table).
inline constexpr const char* kSettingKerberosKeytab = "KerberosKeytab";

}  // namespace Tavrin::Protocol
