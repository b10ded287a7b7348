/*
 * Drives the initiating half of a Kerberos exchange: GetToken makes the first token, and
 * UpdateToken takes each reply until IsEstablished turns true. The imported target name and the
 * context handle are kept between calls. Mutual authentication and delegation have to be chosen
 * before the first token, since the setters throw once the exchange has started.
 */
#include "Protocol/Security/TavrinSecurityContext.h"

#include <string>
#include <utility>

#include "Protocol/Security/GssSecurityLibrary.h"
#include "Protocol/Security/TavrinLocalCredentials.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/SupportError.h"

namespace Tavrin::Protocol::Security {

namespace {

constexpr const char* kNamespace = "Tavrin::Protocol::Security";
constexpr const char* kClass = "TavrinSecurityContext";

}  // namespace

TavrinSecurityContext::TavrinSecurityContext(Support::ILogger& logger, const GssSecurityLibrary& library,
                                             TavrinLocalCredentials& credentials,
                                             const Support::tavrin_wstring& target)
    : logger_(logger), library_(library), credentials_(credentials), target_(target) {
    logger_.LogFunctionEntry(kNamespace, kClass, kClass);
}

TavrinSecurityContext::~TavrinSecurityContext() = default;

Support::TokenBuffer TavrinSecurityContext::GetToken() {
    logger_.LogFunctionEntry(kNamespace, kClass, "GetToken");
    // An empty input reaches the library as GSS_C_NO_BUFFER, which is how an initiator begins.
    return UpdateToken(Support::TokenBuffer{});
}

Support::TokenBuffer TavrinSecurityContext::UpdateToken(Support::TokenBuffer input) {
    logger_.LogFunctionEntry(kNamespace, kClass, "UpdateToken");
    OM_uint32 minor = 0;
    OM_uint32 major = 0;
    // The name is imported once and reused for later tokens. A failed import throws before
    // started_ is set, so the request settings can still change.
    if (target_name_ == nullptr) {
        const std::string target = target_.GetAsUTF8();
        gss_buffer_desc text{target.size(), const_cast<char*>(target.data())};
        gss_name_t name = GSS_C_NO_NAME;
        major = gss_import_name(&minor, &text, GSS_C_NT_HOSTBASED_SERVICE, &name);
        target_name_.reset(name);
        if (GSS_ERROR(major)) {
            library_.Fail(logger_, kClass, "UpdateToken", "Failed accepting security token",
                          Support::SupportErrorId::IntegratedSecurityAuthFailed, major, minor);
        }
    }
    // Asked for before context_ is released, so a failed acquisition loses no context and does not
    // mark the exchange as started.
    const gss_cred_id_t credentials = credentials_.GetCredentialHandle();
    OM_uint32 requirements = 0;
    requirements |= mutual_ ? GSS_C_MUTUAL_FLAG : 0;
    requirements |= delegation_ ? GSS_C_DELEG_FLAG : 0;
    gss_buffer_desc input_buffer{input.bytes.size(), input.bytes.data()};
    ContextBufferHolder output;
    // The library may replace or delete the handle, so context_ gives it up for the call and takes
    // back the result before the status is checked.
    gss_ctx_id_t context = context_.release();
    // Set before the call, so even a rejected first attempt locks the request settings.
    started_ = true;
    major =
        gss_init_sec_context(&minor, credentials, &context, target_name_.get(), gss_mech_krb5, requirements,
                             0, GSS_C_NO_CHANNEL_BINDINGS, input.IsEmpty() ? GSS_C_NO_BUFFER : &input_buffer,
                             nullptr, output.Get(), nullptr, nullptr);
    context_.reset(context);
    if (GSS_ERROR(major)) {
        library_.Fail(logger_, kClass, "UpdateToken", "Failed accepting security token",
                      Support::SupportErrorId::IntegratedSecurityAuthFailed, major, minor);
    }
    // Without mutual authentication the first call normally completes at once and still yields a
    // token to send. With it, the first call returns GSS_S_CONTINUE_NEEDED and the server's reply
    // completes the context, usually with an empty result.
    established_ = (major & GSS_S_CONTINUE_NEEDED) == 0;
    if (established_) {
        logger_.LogInfo(kNamespace, kClass, "UpdateToken", "Security context has been established.");
    }
    Support::TokenBuffer result;
    const auto bytes = output.Bytes();
    if (!bytes.empty()) {
        if (logger_.GetLogLevel() >= Support::kLogDebug) {
            logger_.LogDebug(kNamespace, kClass, "UpdateToken", "Output token size: %llu",
                             static_cast<unsigned long long>(bytes.size()));
        }
        result.bytes.assign(bytes.begin(), bytes.end());
    }
    return result;
}

void TavrinSecurityContext::SetRequestMutualAuthentication(bool request) {
    logger_.LogFunctionEntry(kNamespace, kClass, "SetRequestMutualAuthentication");
    CheckNotStarted();
    mutual_ = request;
}

void TavrinSecurityContext::SetRequestDelegation(bool request) {
    logger_.LogFunctionEntry(kNamespace, kClass, "SetRequestDelegation");
    CheckNotStarted();
    delegation_ = request;
}

void TavrinSecurityContext::CheckNotStarted() const {
    // The setters call this before assigning, so a refused change leaves the old value. Nothing
    // resets started_, so a new exchange with other settings needs a new object.
    if (started_) {
        throw Support::SupportException(
            Support::SupportError(Support::SupportErrorId::SecurityContextInProgress));
    }
}

}  // namespace Tavrin::Protocol::Security
