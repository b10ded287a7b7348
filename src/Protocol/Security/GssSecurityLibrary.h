#pragma once

#include <gssapi/gssapi.h>

#include <memory>
#include <string>

#include "Support/ISecurityLibrary.h"
#include "Support/SupportError.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol::Security {

/// Kerberos through MIT GSSAPI. Stateless: the credentials and contexts it makes use it only for the
/// texts of status codes and the reporting of failed calls.
class GssSecurityLibrary final : public Support::ISecurityLibrary {
public:
    // ISecurityLibrary
    std::unique_ptr<Support::ICredentialFactory> CreateCredentialFactory(Support::ILogger& logger) override;

    /// The text of a failed call that any log level and the client may see: the general status text and
    /// the mechanism's code as a number. The mechanism's own text is left out, since it may name
    /// principals and key tables.
    Support::tavrin_wstring GetStatusCodeText(OM_uint32 major, OM_uint32 minor) const;
    /// The mechanism's own text of a minor status; only for Debug logs.
    std::string GetDetailText(OM_uint32 minor) const;

    /// Logs "<what>: <status text>" at Error (the mechanism's text at Debug) and throws a SupportException
    /// of the error with the status text as its parameter.
    [[noreturn]] void Fail(Support::ILogger& logger, const char* cls, const char* method, const char* what,
                           Support::SupportErrorId error, OM_uint32 major, OM_uint32 minor) const;
};

}  // namespace Tavrin::Protocol::Security
