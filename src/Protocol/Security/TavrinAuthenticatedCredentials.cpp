#include "Protocol/Security/TavrinAuthenticatedCredentials.h"

#include <krb5/krb5.h>

#include <atomic>
#include <exception>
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
std::atomic<TavrinAuthenticatedCredentials::CacheNameFunction> g_cache_name{&gss_krb5_ccache_name};

// Set on a thread whose put-back failed: it still names a client's cache, so the next impersonation on it
// puts back what the thread had before that one (its own cache, or none for the process default), not
// the name the library reports.
thread_local std::optional<std::optional<std::string>> t_owed_put_back;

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

void DestroyCache(Support::ILogger& logger, const char* method, const std::string& name) {
    const Krb5Context context = NewKrb5Context();
    krb5_ccache cache = nullptr;
    if (context == nullptr || krb5_cc_resolve(context.get(), name.c_str(), &cache) != 0 ||
        krb5_cc_destroy(context.get(), cache) != 0) {
        logger.LogWarning(kNamespace, kClass, method, "Failed to destroy the delegated credentials cache.");
    }
}

// Makes the cache the calling thread's default credentials cache for its life, and puts back what the
// thread had before: its own cache when it had set one, else the process default (which then follows
// the environment again).
class ImpersonationScope {
public:
    ImpersonationScope(Support::ILogger& logger, const GssSecurityLibrary& library, const std::string& cache)
        : logger_(logger), library_(library) {
        OM_uint32 minor = 0;
        const char* previous = nullptr;
        const OM_uint32 major = g_cache_name.load()(&minor, cache.c_str(), &previous);
        if (GSS_ERROR(major)) {
            library.Fail(logger, kClass, "ExecuteAs", kImpersonationFailed,
                         Support::SupportErrorId::ThreadImpersonationFailed, major, minor);
        }
        if (t_owed_put_back) {
            previous_ = *t_owed_put_back;
        } else if (previous != nullptr && std::optional<std::string>(previous) != ProcessDefaultCacheName()) {
            // The library keeps the previous name only until the thread's next call: copied now.
            previous_ = previous;
        }
    }
    // Only when something threw before PutBack; ExecuteAs puts back on every path of the action.
    ~ImpersonationScope() {
        if (!put_back_) {
            (void)PutBack();
        }
    }
    ImpersonationScope(const ImpersonationScope&) = delete;
    ImpersonationScope& operator=(const ImpersonationScope&) = delete;

    /// Gives the thread its own default cache back. False when the library refuses: logged at Error, the
    /// status text kept, and the thread marked as owing the put-back.
    bool PutBack() noexcept {
        put_back_ = true;
        OM_uint32 minor = 0;
        const OM_uint32 major =
            g_cache_name.load()(&minor, previous_ ? previous_->c_str() : nullptr, nullptr);
        if (!GSS_ERROR(major)) {
            t_owed_put_back.reset();
            return true;
        }
        try {
            failure_text_ = library_.GetStatusCodeText(major, minor);
            logger_.LogError(kNamespace, kClass, "ExecuteAs",
                             "Failed to give the thread its own credentials cache back: %s",
                             failure_text_.GetAsUTF8().c_str());
            t_owed_put_back = previous_;
        } catch (...) {
            // Memory ran out while reporting; the caller still empties the client's cache.
        }
        return false;
    }
    const Support::tavrin_wstring& GetFailureText() const { return failure_text_; }

private:
    Support::ILogger& logger_;
    const GssSecurityLibrary& library_;
    std::optional<std::string> previous_;
    Support::tavrin_wstring failure_text_;
    bool put_back_ = false;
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
        DestroyCache(logger_, kClass, name);
        return;
    }
    cache_name_ = std::move(name);
}

TavrinAuthenticatedCredentials::~TavrinAuthenticatedCredentials() {
    if (!cache_name_.empty()) {
        DestroyCache(logger_, "~TavrinAuthenticatedCredentials", cache_name_);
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
    if (cache_name_.empty() || abandoned_.load()) {
        // Running as the server's own account instead would hand the client the server's rights.
        library_.Fail(logger_, kClass, "ExecuteAs", kImpersonationFailed,
                      Support::SupportErrorId::ThreadImpersonationFailed, GSS_S_NO_CRED, 0);
    }
    ImpersonationScope scope(logger_, library_, cache_name_);
    std::exception_ptr failure;
    int result = 0;
    try {
        result = action.Run();
    } catch (...) {
        // Raised again once the thread has its own cache back; a failed put-back ends the connection instead.
        failure = std::current_exception();
    }
    if (!scope.PutBack()) {
        // The thread still names the client's cache: emptied, nothing the thread serves next can use the
        // client's tickets.
        abandoned_.store(true);
        DestroyCache(logger_, "ExecuteAs", cache_name_);
        throw Support::ThreadInterruptException(
            Support::SupportError(Support::SupportErrorId::ThreadImpersonationFailed).GetMessageKey(),
            {scope.GetFailureText()});
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result;
}

TavrinAuthenticatedCredentials::CacheNameFunction TavrinAuthenticatedCredentials::SetCacheNameFunction(
    CacheNameFunction function) {
    return g_cache_name.exchange(function);
}

}  // namespace Tavrin::Protocol::Security
