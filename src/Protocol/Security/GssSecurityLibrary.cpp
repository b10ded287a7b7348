/*
 * Creates the Kerberos library and its credential factory, and turns failed GSSAPI calls into log
 * entries and exceptions. Failures go through Fail, which sends the general status text to the
 * client and keeps the mechanism's own text for Debug logs.
 */
#include "Protocol/Security/GssSecurityLibrary.h"

#include <string>

#include "Protocol/Security/GssApi.h"
#include "Protocol/Security/KerberosSecurity.h"
#include "Protocol/Security/TavrinCredentialFactory.h"
#include "Protocol/Security/TavrinLocalCredentials.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Protocol {

std::unique_ptr<Support::ISecurityLibrary> CreateKerberosSecurityLibrary() {
    return std::make_unique<Security::GssSecurityLibrary>();
}

void AcquireServiceCredentials(Support::ILogger& logger) {
    const Security::GssSecurityLibrary library;
    // Declared after the library, which it refers to, so that it is destroyed first. Both go at
    // return.
    Security::TavrinLocalCredentials credentials(logger, library, true);
    (void)credentials.GetCredentialHandle();
}

}  // namespace Tavrin::Protocol

namespace Tavrin::Protocol::Security {

namespace {

constexpr const char* kLogNamespace = "Tavrin::Protocol::Security";

// Every message of the status, joined by "; ".
std::string DisplayStatus(OM_uint32 status, int type, gss_OID mechanism) {
    std::string text;
    OM_uint32 context = 0;
    // One status can carry several messages: the library leaves context nonzero while more remain,
    // and the next call continues from it. Messages "A" and "B" give "A; B". A failed call ends
    // the loop and keeps the text gathered so far.
    do {
        OM_uint32 minor = 0;
        // A new holder for each pass, so each message is freed before the next is fetched.
        ContextBufferHolder message;
        if (GSS_ERROR(gss_display_status(&minor, status, type, mechanism, &context, message.Get()))) {
            break;
        }
        text += text.empty() ? "" : "; ";
        text += message.Text();
    } while (context != 0);
    return text;
}

}  // namespace

std::unique_ptr<Support::ICredentialFactory> GssSecurityLibrary::CreateCredentialFactory(
    Support::ILogger& logger) {
    return std::make_unique<TavrinCredentialFactory>(logger, *this);
}

Support::tavrin_wstring GssSecurityLibrary::GetStatusCodeText(OM_uint32 major, OM_uint32 minor) const {
    std::string text = DisplayStatus(major, GSS_C_GSS_CODE, GSS_C_NO_OID);
    // Without any text the number stands in: major 851968 with minor 5 gives "Status Code: 851968
    // (minor status 5)".
    if (text.empty()) {
        text = "Status Code: " + std::to_string(major);
    }
    if (minor != 0) {
        text += " (minor status " + std::to_string(minor) + ")";
    }
    return Support::tavrin_wstring(text);
}

std::string GssSecurityLibrary::GetDetailText(OM_uint32 minor) const {
    return DisplayStatus(minor, GSS_C_MECH_CODE, gss_mech_krb5);
}

void GssSecurityLibrary::Fail(Support::ILogger& logger, const char* cls, const char* method, const char* what,
                              Support::SupportErrorId error, OM_uint32 major, OM_uint32 minor) const {
    const Support::tavrin_wstring text = GetStatusCodeText(major, minor);
    logger.LogError(kLogNamespace, cls, method, "%s: %s", what, text.GetAsUTF8().c_str());
    // The level is tested first so that the detail text is not built when nobody will log it.
    if (minor != 0 && logger.GetLogLevel() >= Support::kLogDebug) {
        logger.LogDebug(kLogNamespace, cls, method, "%s: %s", what, GetDetailText(minor).c_str());
    }
    throw Support::SupportException(Support::SupportError(error), {text});
}

}  // namespace Tavrin::Protocol::Security
