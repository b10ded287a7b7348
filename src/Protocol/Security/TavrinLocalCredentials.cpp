/*
 * Acquires the Kerberos credentials of the process's own account on demand and keeps the handle
 * for later callers. GetName and the security contexts made here reach it through
 * GetCredentialHandle, as does TavrinCredentialFactory for the accepting side. The inbound flag,
 * fixed at construction, decides between accepting and initiating credentials and whether the key
 * table setting is read.
 */
#include "Protocol/Security/TavrinLocalCredentials.h"

#include <string>

#include "Protocol/Security/GssSecurityLibrary.h"
#include "Protocol/Security/KerberosSecurity.h"
#include "Protocol/Security/TavrinSecurityContext.h"
#include "Support/ILogger.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Protocol::Security {

namespace {

constexpr const char* kNamespace = "Tavrin::Protocol::Security";
constexpr const char* kClass = "TavrinLocalCredentials";

}  // namespace

TavrinLocalCredentials::TavrinLocalCredentials(Support::ILogger& logger, const GssSecurityLibrary& library,
                                               bool inbound)
    : AbstractCredentials(logger, library), inbound_(inbound) {
    logger_.LogFunctionEntry(kNamespace, kClass, kClass);
}

TavrinLocalCredentials::~TavrinLocalCredentials() = default;

std::unique_ptr<Support::ISecurityContext> TavrinLocalCredentials::GetSecurityContext(
    const Support::tavrin_wstring& target) {
    logger_.LogFunctionEntry(kNamespace, kClass, "GetSecurityContext");
    // Nothing is acquired yet: the context keeps a reference to this object and asks for the
    // handle when it processes a token.
    return std::make_unique<TavrinSecurityContext>(logger_, library_, *this, target);
}

Support::tavrin_wstring TavrinLocalCredentials::GetName() {
    logger_.LogFunctionEntry(kNamespace, kClass, "GetName");
    gss_name_t raw_name = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    // The handle may be acquired within this call, so GetName can also fail with
    // "FailedToAcquireCredentials".
    OM_uint32 major = gss_inquire_cred(&minor, GetCredentialHandle(), &raw_name, nullptr, nullptr, nullptr);
    const GssName name(raw_name);
    if (GSS_ERROR(major)) {
        library_.Fail(logger_, kClass, "GetName", "Failed to get name",
                      Support::SupportErrorId::FailedToGetUsername, major, minor);
    }
    // Accepting credentials over a whole key table have no single name.
    if (name == nullptr) {
        // The inquiry succeeded, so major holds no error to report; GSS_S_NO_CRED stands in for
        // it.
        library_.Fail(logger_, kClass, "GetName", "Failed to get name",
                      Support::SupportErrorId::FailedToGetUsername, GSS_S_NO_CRED, 0);
    }
    // DisplayName reports its own outcome through major and minor, hence the second check.
    const std::string text = DisplayName(name.get(), major, minor);
    if (GSS_ERROR(major)) {
        library_.Fail(logger_, kClass, "GetName", "Failed to get name",
                      Support::SupportErrorId::FailedToGetUsername, major, minor);
    }
    // A name is not written to logs above Debug.
    if (logger_.GetLogLevel() >= Support::kLogDebug) {
        logger_.LogDebug(kNamespace, kClass, "GetName",
                         "Successfully queried credentials to get username: %s", text.c_str());
    }
    return Support::tavrin_wstring(text);
}

int TavrinLocalCredentials::ExecuteAs(PrivilegedAction& action) {
    logger_.LogFunctionEntry(kNamespace, kClass, "ExecuteAs");
    return action.Run();
}

gss_cred_id_t TavrinLocalCredentials::GetCredentialHandle() {
    logger_.LogFunctionEntry(kNamespace, kClass, "GetCredentialHandle");
    if (handle_ == nullptr) {
        DelayAcquireCredentials();
    }
    return handle_.get();
}

void TavrinLocalCredentials::DelayAcquireCredentials() {
    logger_.LogFunctionEntry(kNamespace, kClass, "DelayAcquireCredentials");
    gss_cred_id_t raw = GSS_C_NO_CREDENTIAL;
    OM_uint32 minor = 0;
    OM_uint32 major = 0;
    // Outbound credentials skip the setting and so always take the second branch below. The string
    // must live until the acquisition returns, since the store element only points into it.
    const std::string keytab =
        inbound_ ? Support::TavrinSettingReader::GetSetting(kSettingKerberosKeytab) : "";
    if (!keytab.empty()) {
        gss_key_value_element_desc element{"keytab", keytab.c_str()};
        gss_key_value_set_desc store{1, &element};
        // GSS_C_ACCEPT can be fixed here because only inbound credentials can have a non-empty
        // keytab.
        major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &KerberosMechanisms(),
                                      GSS_C_ACCEPT, &store, &raw, nullptr, nullptr);
    } else {
        major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &KerberosMechanisms(),
                                 inbound_ ? GSS_C_ACCEPT : GSS_C_INITIATE, &raw, nullptr, nullptr);
    }
    // Owned before the check, so that each throw below releases the handle.
    GssCred acquired(raw);
    if (GSS_ERROR(major)) {
        library_.Fail(logger_, kClass, "DelayAcquireCredentials", "Failed to acquire credentials",
                      Support::SupportErrorId::FailedToAcquireCredentials, major, minor);
    }
    // Initiating credentials are only looked up here; a cache without a usable ticket shows when the
    // name is asked for, which fails as an acquisition does.
    if (!inbound_) {
        gss_name_t name = GSS_C_NO_NAME;
        OM_uint32 lifetime = 0;
        major = gss_inquire_cred(&minor, acquired.get(), &name, &lifetime, nullptr, nullptr);
        const GssName inquired_name(name);
        // An inquiry can succeed and still report a lifetime of 0. Its major is then no error, so
        // GSS_S_CREDENTIALS_EXPIRED is reported in its place; a lifetime of 36000 seconds passes.
        if (GSS_ERROR(major) || lifetime == 0) {
            library_.Fail(logger_, kClass, "DelayAcquireCredentials", "Failed to acquire credentials",
                          Support::SupportErrorId::FailedToAcquireCredentials,
                          GSS_ERROR(major) ? major : GSS_S_CREDENTIALS_EXPIRED, minor);
        }
    }
    // Stored only after every check has passed. A handle kept earlier would make
    // GetCredentialHandle return unusable credentials instead of acquiring again.
    handle_ = std::move(acquired);
    logger_.LogInfo(kNamespace, kClass, "DelayAcquireCredentials",
                    "Successfully acquired credentials for current user.");
}

}  // namespace Tavrin::Protocol::Security
