#pragma once

#include <optional>
#include <string>

#include "TestSupport/TempDirectory.h"

namespace Tavrin::Testing {

/// A private Kerberos realm for the tests of one program, started on first use and stopped when the
/// program ends: kdb5_util makes the database and kadmin.local the principals in a temporary directory,
/// and krb5kdc serves it on a free loopback port. The process then points the library at it: KRB5_CONFIG,
/// KRB5_KDC_PROFILE, KRB5RCACHEDIR (a replay cache of its own), KRB5_KTNAME (the service's key table) and
/// KRB5CCNAME (the service's own tickets, the server's default cache). Nothing under /etc is touched.
///
/// Principals: the service "tavrin/localhost" with its keys in ServiceKeytab() (and an older key, which
/// the realm no longer issues tickets for, in StaleKeytab()), and the user "alice" with a password,
/// whose forwardable tickets are in UserCache().
class KerberosRealm {
public:
    static constexpr const char* kRealm = "TAVRIN.TEST";
    /// The service's target name as a client gives it.
    static constexpr const char* kTarget = "tavrin@localhost";
    static constexpr const char* kServicePrincipal = "tavrin/localhost@TAVRIN.TEST";
    static constexpr const char* kUserPrincipal = "alice@TAVRIN.TEST";

    /// Why this machine cannot run a KDC (its programs are not installed), or empty when it can; tests
    /// skip with this text. Where the run requires the back end, a reason also fails the running test
    /// (see BackendSkipReason).
    static std::string Unavailable();
    /// The realm of this program; throws std::runtime_error, with the KDC's log, when it cannot start.
    static KerberosRealm& Shared();

    ~KerberosRealm();
    KerberosRealm(const KerberosRealm&) = delete;
    KerberosRealm& operator=(const KerberosRealm&) = delete;

    std::string ServiceKeytab() const { return directory_.PathOf("service.keytab"); }
    std::string StaleKeytab() const { return directory_.PathOf("stale.keytab"); }
    std::string UserCache() const { return "FILE:" + directory_.PathOf("alice.ccache"); }
    std::string ServerCache() const { return "FILE:" + directory_.PathOf("server.ccache"); }
    /// A cache name with no cache behind it.
    std::string MissingCache() const { return "FILE:" + directory_.PathOf("missing.ccache"); }

private:
    KerberosRealm();
    void Kadmin(const std::string& query) const;
    void GetTickets(const std::string& principal, const std::string& cache, const char* password,
                    const std::string& keytab) const;

    TempDirectory directory_;
    pid_t kdc_ = -1;
    pid_t owner_;
};

/// Makes a credentials cache the calling thread's default for the scope's life (the client's side of a
/// test that also serves in-process), then puts the thread back on the process default.
class ScopedThreadCache {
public:
    explicit ScopedThreadCache(const std::string& cache);
    ~ScopedThreadCache();
    ScopedThreadCache(const ScopedThreadCache&) = delete;
    ScopedThreadCache& operator=(const ScopedThreadCache&) = delete;
};

/// The principal whose tickets the calling thread's default cache holds, or "<none>" when it has none.
std::string DefaultInitiatorName();

}  // namespace Tavrin::Testing
