/*
 * Runs the accepting half of a Kerberos exchange, one client token per call, and hands out
 * credentials once the context is complete. The half-built context stays in pending_ between
 * calls, so the tokens of one exchange must reach the same factory in order. The accepting
 * credentials are created on the first token and reused afterwards. A finished context moves into
 * TavrinAuthenticatedCredentials together with whatever the client delegated.
 */
#include "Protocol/Security/TavrinCredentialFactory.h"

#include <utility>

#include "Protocol/Security/GssSecurityLibrary.h"
#include "Protocol/Security/TavrinAuthenticatedCredentials.h"
#include "Protocol/Security/TavrinLocalCredentials.h"
#include "Support/ILogger.h"

namespace Tavrin::Protocol::Security {

namespace {

constexpr const char* kNamespace = "Tavrin::Protocol::Security";
constexpr const char* kClass = "TavrinCredentialFactory";

}  // namespace

TavrinCredentialFactory::TavrinCredentialFactory(Support::ILogger& logger, const GssSecurityLibrary& library)
    : logger_(logger), library_(library) {
    logger_.LogFunctionEntry(kNamespace, kClass, kClass);
}

TavrinCredentialFactory::~TavrinCredentialFactory() = default;

std::unique_ptr<Support::ICredentials> TavrinCredentialFactory::GetLocalCredentials() {
    logger_.LogFunctionEntry(kNamespace, kClass, "GetLocalCredentials");
    return std::make_unique<TavrinLocalCredentials>(logger_, library_, false);
}

std::unique_ptr<Support::ICredentials> TavrinCredentialFactory::GetAuthenticatedCredentials(
    Support::TokenBuffer input, Support::TokenBuffer& output) {
    logger_.LogFunctionEntry(kNamespace, kClass, "GetAuthenticatedCredentials");
    if (server_credentials_ == nullptr) {
        server_credentials_ = std::make_unique<TavrinLocalCredentials>(logger_, library_, true);
    }
    if (logger_.GetLogLevel() >= Support::kLogDebug) {
        logger_.LogDebug(kNamespace, kClass, "GetAuthenticatedCredentials",
                         "The size of received security token from client is : %llu bytes",
                         static_cast<unsigned long long>(input.bytes.size()));
    }
    // Fetched before pending_ is released: a failed acquisition throws here and leaves the
    // half-built context owned.
    const gss_cred_id_t server_handle = server_credentials_->GetCredentialHandle();
    gss_buffer_desc input_buffer{input.bytes.size(), input.bytes.data()};
    ContextBufferHolder produced;
    OM_uint32 minor = 0;
    OM_uint32 flags = 0;
    gss_cred_id_t delegated_handle = GSS_C_NO_CREDENTIAL;
    // The library may replace or delete the handle it is given, so pending_ must not own it during
    // the call. Null, as on the first token, asks for a new context.
    gss_ctx_id_t context = pending_.release();
    const OM_uint32 major =
        gss_accept_sec_context(&minor, &context, server_handle, &input_buffer, GSS_C_NO_CHANNEL_BINDINGS,
                               nullptr, nullptr, produced.Get(), &flags, nullptr, &delegated_handle);
    // Both handles get their owners back before the status is checked, because the failure path
    // leaves by exception and would leak them.
    pending_.reset(context);
    GssCred delegated(delegated_handle);
    if (GSS_ERROR(major)) {
        library_.Fail(logger_, kClass, "GetAuthenticatedCredentials", "Failed accepting security token",
                      Support::SupportErrorId::IntegratedSecurityAuthFailed, major, minor);
    }

    const auto bytes = produced.Bytes();
    if (!bytes.empty()) {
        if (logger_.GetLogLevel() >= Support::kLogDebug) {
            logger_.LogDebug(kNamespace, kClass, "GetAuthenticatedCredentials",
                             "The generated security token to be sent is %llu bytes.",
                             static_cast<unsigned long long>(bytes.size()));
        }
        output.bytes.assign(bytes.begin(), bytes.end());
    } else {
        // Clears what the caller's buffer held before, so that it is not taken for a token to
        // send.
        output.bytes.clear();
    }
    // The status decides: an established context may still have a last token for the client.
    if ((major & GSS_S_CONTINUE_NEEDED) != 0) {
        // Null tells the caller to send the output and come back with the client's next token;
        // pending_ keeps the context until then.
        return nullptr;
    }
    logger_.LogInfo(kNamespace, kClass, "GetAuthenticatedCredentials",
                    "Security context has been established.");
    // Without the flag the credentials get a null handle, store no cache, and their ExecuteAs
    // refuses to run.
    if ((flags & GSS_C_DELEG_FLAG) == 0) {
        delegated.reset();
    }
    return std::make_unique<TavrinAuthenticatedCredentials>(logger_, library_, std::move(pending_),
                                                            std::move(delegated));
}

}  // namespace Tavrin::Protocol::Security
