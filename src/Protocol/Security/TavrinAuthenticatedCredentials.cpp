#include "Protocol/Security/TavrinAuthenticatedCredentials.h"

#include <krb5/krb5.h>

#include <atomic>
#include <optional>
#include <utility>

#include "Protocol/Security/GssSecurityLibrary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/SupportError.h"

namespace Tavrin::Protocol::Security {

namespace {

constexpr const char* kNamespace = "Tavrin::Protocol::Security";
constexpr const char* kClass = "TavrinAuthenticatedCredentials";
constexpr const char* kImpersonationFailed = "Failed to apply credential impersonation";

std::atomic<unsigned long long> g_next_cache{1};

struct Krb5ContextFree {
    void operator()(krb5_context context) const noexcept { krb5_free_context(context); }
};
using Krb5Context = std::unique_ptr<std::remove_pointer_t<krb5_context>, Krb5ContextFree>;

Krb5Context NewKrb5Context() {
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0) {
        return nullptr;
    }
    return Krb5Context(context);
}

// The default cache of a thread that set none of its own: what the environment and the configuration
// give.
std::optional<std::string> ProcessDefaultCacheName() {
    const Krb5Context context = NewKrb5Context();
    const char* name = context != nullptr ? krb5_cc_default_name(context.get()) : nullptr;
    return name != nullptr ? std::optional<std::string>(name) : std::nullopt;
}

void DestroyCache(Support::ILogger& logger, const std::string& name) {
    const Krb5Context context = NewKrb5Context();
    krb5_ccache cache = nullptr;
    if (context == nullptr || krb5_cc_resolve(context.get(), name.c_str(), &cache) != 0 ||
        krb5_cc_destroy(context.get(), cache) != 0) {
        logger.LogWarning(kNamespace, kClass, "~TavrinAuthenticatedCredentials",
                          "Failed to destroy the delegated credentials cache.");
    }
}

// Makes the cache the calling thread's default credentials cache for its life, and puts back what the
// thread had before: its own cache when it had set one, else the process default (which then follows
// the environment again).
class ImpersonationScope {
public:
    ImpersonationScope(Support::ILogger& logger, const GssSecurityLibrary& library,
                       const std::string& cache) {
        OM_uint32 minor = 0;
        const char* previous = nullptr;
        const OM_uint32 major = gss_krb5_ccache_name(&minor, cache.c_str(), &previous);
        if (GSS_ERROR(major)) {
            library.Fail(logger, kClass, "ExecuteAs", kImpersonationFailed,
                         Support::SupportErrorId::ThreadImpersonationFailed, major, minor);
        }
        // The library keeps the previous name only until the thread's next call: copy it now.
        if (previous != nullptr && std::optional<std::string>(previous) != ProcessDefaultCacheName()) {
            previous_ = previous;
        }
    }
    ~ImpersonationScope() {
        OM_uint32 minor = 0;
        (void)gss_krb5_ccache_name(&minor, previous_ ? previous_->c_str() : nullptr, nullptr);
    }
    ImpersonationScope(const ImpersonationScope&) = delete;
    ImpersonationScope& operator=(const ImpersonationScope&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace

TavrinAuthenticatedCredentials::TavrinAuthenticatedCredentials(Support::ILogger& logger,
                                                               const GssSecurityLibrary& library,
                                                               GssContext context, GssCred delegated)
    : AbstractCredentials(logger, library), context_(std::move(context)) {
    logger_.LogFunctionEntry(kNamespace, kClass, kClass);
    if (delegated == nullptr) {
        return;
    }
    // A memory cache lives in this process only; its name is unique per connection and carries nothing
    // of the client.
    std::string name = "MEMORY:tavrin_delegated_" + std::to_string(g_next_cache.fetch_add(1));
    gss_key_value_element_desc element{"ccache", name.c_str()};
    gss_key_value_set_desc store{1, &element};
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_store_cred_into(&minor, delegated.get(), GSS_C_INITIATE, gss_mech_krb5, 1, 0,
                                                &store, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        // The connection stays authenticated; only running as the client will fail.
        logger_.LogError(kNamespace, kClass, kClass, "Failed to store the delegated credentials: %s",
                         library_.GetStatusCodeText(major, minor).GetAsUTF8().c_str());
        DestroyCache(logger_, name);
        return;
    }
    cache_name_ = std::move(name);
}

TavrinAuthenticatedCredentials::~TavrinAuthenticatedCredentials() {
    if (!cache_name_.empty()) {
        DestroyCache(logger_, cache_name_);
    }
}

std::unique_ptr<Support::ISecurityContext> TavrinAuthenticatedCredentials::GetSecurityContext(
    const Support::tavrin_wstring& /*target*/) {
    logger_.LogFunctionEntry(kNamespace, kClass, "GetSecurityContext");
    throw Support::InvalidOperationException(
        Support::SupportError(Support::SupportErrorId::InvalidOperation),
        {Support::tavrin_wstring("TavrinAuthenticatedCredentials::GetSecurityContext"),
         Support::tavrin_wstring("Security\\TavrinAuthenticatedCredentials_Windows"),
         Support::tavrin_wstring("50")});
}

gss_cred_id_t TavrinAuthenticatedCredentials::GetCredentialHandle() {
    logger_.LogFunctionEntry(kNamespace, kClass, "GetCredentialHandle");
    throw Support::InvalidOperationException(
        Support::SupportError(Support::SupportErrorId::InvalidOperation),
        {Support::tavrin_wstring("TavrinAuthenticatedCredentials::GetCredentialHandle"),
         Support::tavrin_wstring("Security\\TavrinAuthenticatedCredentials_Windows"),
         Support::tavrin_wstring("40")});
}

Support::tavrin_wstring TavrinAuthenticatedCredentials::GetName() {
    logger_.LogFunctionEntry(kNamespace, kClass, "GetName");
    gss_name_t raw_name = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    OM_uint32 major = gss_inquire_context(&minor, context_.get(), &raw_name, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    const GssName name(raw_name);
    std::string text;
    if (!GSS_ERROR(major)) {
        text = DisplayName(name.get(), major, minor);
    }
    if (GSS_ERROR(major)) {
        library_.Fail(logger_, kClass, "GetName", "Failed to query context for name",
                      Support::SupportErrorId::FailedToGetUsername, major, minor);
    }
    return Support::tavrin_wstring(text);
}

int TavrinAuthenticatedCredentials::ExecuteAs(PrivilegedAction& action) {
    logger_.LogFunctionEntry(kNamespace, kClass, "ExecuteAs");
    if (cache_name_.empty()) {
        // Running as the server's own account instead would hand the client the server's rights.
        library_.Fail(logger_, kClass, "ExecuteAs", kImpersonationFailed,
                      Support::SupportErrorId::ThreadImpersonationFailed, GSS_S_NO_CRED, 0);
    }
    const ImpersonationScope scope(logger_, library_, cache_name_);
    return action.Run();
}

}  // namespace Tavrin::Protocol::Security
