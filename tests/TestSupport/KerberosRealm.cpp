/*
 * Builds a throwaway Kerberos realm from the MIT command-line programs, run as children, and fills
 * two ticket caches through libkrb5 in this process. The constructor's order carries it:
 * configuration and environment variables, then the database, the principals and key tables, then
 * the KDC, and last the tickets, which need a KDC that answers. Children get an explicit
 * environment, while library calls here read the variables set with setenv. The GSS-API helpers at
 * the end work on the calling thread's default cache.
 */
#include "TestSupport/KerberosRealm.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport/ChildProcess.h"
#include "TestSupport/RequiredBackends.h"

namespace Tavrin::Testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUserPassword = "alice-password-1";
constexpr const char* kMasterPassword = "master-password-1";

// The client's view of the realm: no DNS, no reverse lookups, forwardable tickets, the KDC over TCP.
constexpr const char* kKrb5Conf = R"([libdefaults]
  default_realm = TAVRIN.TEST
  dns_lookup_kdc = false
  dns_lookup_realm = false
  dns_canonicalize_hostname = false
  rdns = false
  forwardable = true
  udp_preference_limit = 1
[realms]
  TAVRIN.TEST = {
    kdc = @KDC@
  }
[domain_realm]
  localhost = TAVRIN.TEST
)";

// Both listen settings take one address, so a single port number serves UDP and TCP. The
// constructor searches the log named here to learn that the port was taken.
constexpr const char* kKdcConf = R"([realms]
  TAVRIN.TEST = {
    database_name = @DIR@/principal
    key_stash_file = @DIR@/stash
    acl_file = @DIR@/kadm5.acl
    kdc_listen = @KDC@
    kdc_tcp_listen = @KDC@
    max_life = 10h
  }
[logging]
  kdc = FILE:@DIR@/kdc.log
)";

// The text with every placeholder replaced.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [placeholder, value] : values) {
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

std::string FindProgram(const std::string& name) {
    for (const char* directory : {"/usr/sbin", "/usr/local/sbin", "/usr/bin"}) {
        const fs::path path = fs::path(directory) / name;
        std::error_code error;
        if (fs::is_regular_file(path, error)) {
            return path.string();
        }
    }
    return {};
}

std::string Krb5Error(krb5_context context, krb5_error_code code) {
    const char* text = krb5_get_error_message(context, code);
    std::string copy = text != nullptr ? text : "unknown error";
    krb5_free_error_message(context, text);
    return copy;
}

}  // namespace

std::string KerberosRealm::Unavailable() {
    std::string why;
    for (const char* program : {"krb5kdc", "kdb5_util", "kadmin.local"}) {
        if (why.empty() && FindProgram(program).empty()) {
            why = std::string("the KDC program ") + program +
                  " is not installed (scripts/install-deps.sh installs krb5-kdc and krb5-admin-server)";
        }
    }
    return BackendSkipReason("kdc", why);
}

KerberosRealm& KerberosRealm::Shared() {
    static std::string failure;
    static std::unique_ptr<KerberosRealm> realm;
    if (!realm && failure.empty()) {
        try {
            realm.reset(new KerberosRealm());
        } catch (const std::exception& error) {
            // Keeping the text makes later calls throw it at once, without building the realm
            // again.
            failure = error.what();
        }
    }
    if (!realm) {
        throw std::runtime_error(failure);
    }
    return *realm;
}

KerberosRealm::KerberosRealm() : owner_(getpid()) {
    const std::string dir = directory_.Path();
    // The KDC takes its port from the configuration: another program may take a free port before the
    // KDC binds it, and then the KDC is started again on another.
    int port = 0;
    std::string krb5_conf;
    std::string kdc_conf;
    // Each call asks for a port again but rewrites the same two file names, so the variables and
    // the child environment below, set once, still hold when the KDC is retried.
    const auto configure = [&] {
        port = FreeLoopbackPort();
        const std::string address = "127.0.0.1:" + std::to_string(port);
        krb5_conf = directory_.WriteFile("krb5.conf", Fill(kKrb5Conf, {{"@KDC@", address}, {"@DIR@", dir}}));
        kdc_conf = directory_.WriteFile("kdc.conf", Fill(kKdcConf, {{"@KDC@", address}, {"@DIR@", dir}}));
    };
    configure();
    directory_.WriteFile("kadm5.acl", "");
    fs::create_directories(dir + "/rcache");
    // These come before the first Kadmin call, which reads two of them back, and before GetTickets
    // opens a context in this process.
    setenv("KRB5_CONFIG", krb5_conf.c_str(), 1);
    setenv("KRB5_KDC_PROFILE", kdc_conf.c_str(), 1);
    setenv("KRB5RCACHEDIR", (dir + "/rcache").c_str(), 1);
    setenv("KRB5_KTNAME", ("FILE:" + ServiceKeytab()).c_str(), 1);
    setenv("KRB5CCNAME", ServerCache().c_str(), 1);

    const std::string output = directory_.PathOf("programs.log");
    const std::vector<std::string> environment{"KRB5_CONFIG=" + krb5_conf, "KRB5_KDC_PROFILE=" + kdc_conf,
                                               "LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/bin"};
    // With -s the master key is stashed in a file, so the later programs open the database without
    // asking for the password.
    if (RunChild({FindProgram("kdb5_util"), "-r", kRealm, "create", "-s", "-P", kMasterPassword},
                 ChildAccount{}, output, environment) != 0) {
        throw std::runtime_error("kdb5_util create failed: " + directory_.ReadFile("programs.log"));
    }
    Kadmin("addprinc -randkey tavrin/localhost");
    // The first export's key is replaced by the second's: tickets are sealed with the second only.
    Kadmin("ktadd -k " + StaleKeytab() + " tavrin/localhost");
    // ktadd makes a new random key each time, so the order matters: swapped, StaleKeytab() would
    // hold the current key.
    Kadmin("ktadd -k " + ServiceKeytab() + " tavrin/localhost");
    Kadmin(std::string("addprinc -pw ").append(kUserPassword).append(" alice"));

    // Up to five starts: a taken port on attempts 0 to 3 leads to another try, on attempt 4 it
    // throws. Each start has its own 60-second deadline.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            configure();
        }
        // Emptied so that an "in use" line from the last attempt is not read as this one's.
        directory_.WriteFile("kdc.log", "");
        // -n keeps krb5kdc in the foreground, so kdc_ is the process that listens and can be
        // signalled.
        kdc_ = SpawnChild({FindProgram("krb5kdc"), "-n", "-r", kRealm}, ChildAccount{}, output, environment);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool port_taken = false;
        // Its own socket on the port, not merely something accepting there.
        while (LoopbackListeningPort(kdc_) != port && !port_taken) {
            port_taken = directory_.ReadFile("kdc.log").find("in use") != std::string::npos;
            if (std::chrono::steady_clock::now() > deadline || (port_taken && attempt == 4)) {
                throw std::runtime_error("krb5kdc did not start: " + directory_.ReadFile("programs.log") +
                                         directory_.ReadFile("kdc.log"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!port_taken) {
            break;
        }
        kill(kdc_, SIGTERM);
        WaitForChild(kdc_);
        kdc_ = -1;
    }
    GetTickets(kUserPrincipal, UserCache(), kUserPassword, {});
    GetTickets(kServicePrincipal, ServerCache(), nullptr, ServiceKeytab());
}

// kdc_ > 0 also guards the kill, since a pid of -1 would signal every process this user may
// signal. The body runs before directory_, which holds the KDC's files, is destroyed.
KerberosRealm::~KerberosRealm() {
    // A forked child (a death test) that exits must not stop its parent's KDC.
    if (kdc_ > 0 && getpid() == owner_) {
        kill(kdc_, SIGTERM);
        WaitForChild(kdc_);
    }
}

// kadmin.local opens the database itself, so this works before the KDC runs. The query goes as one
// argument, and kadmin.local splits it at its spaces.
void KerberosRealm::Kadmin(const std::string& query) const {
    const std::vector<std::string> environment{
        "KRB5_CONFIG=" + std::string(std::getenv("KRB5_CONFIG")),
        "KRB5_KDC_PROFILE=" + std::string(std::getenv("KRB5_KDC_PROFILE")), "LC_ALL=C",
        "PATH=/usr/sbin:/usr/bin:/bin"};
    if (RunChild({FindProgram("kadmin.local"), "-r", kRealm, "-q", query}, ChildAccount{},
                 directory_.PathOf("programs.log"), environment) != 0) {
        throw std::runtime_error("kadmin.local " + query + " failed: " + directory_.ReadFile("programs.log"));
    }
}

// Each step runs only while code is 0, so the first error survives to the end, where the cleanup
// frees just what was made and the throw comes last. A null password selects the key table.
void KerberosRealm::GetTickets(const std::string& principal, const std::string& cache, const char* password,
                               const std::string& keytab) const {
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0) {
        throw std::runtime_error("krb5_init_context failed");
    }
    // Owned from here on, so the context outlives the cleanup of the other handles, which needs
    // it, and is freed on a throw too.
    const std::unique_ptr<std::remove_pointer_t<krb5_context>, void (*)(krb5_context)> context_owner(
        context, krb5_free_context);
    krb5_principal client = nullptr;
    krb5_get_init_creds_opt* options = nullptr;
    krb5_keytab table = nullptr;
    krb5_ccache target = nullptr;
    krb5_creds credentials{};
    bool have_credentials = false;
    krb5_error_code code = krb5_parse_name(context, principal.c_str(), &client);
    if (code == 0) {
        code = krb5_get_init_creds_opt_alloc(context, &options);
    }
    if (code == 0) {
        krb5_get_init_creds_opt_set_forwardable(options, 1);
        if (password != nullptr) {
            code = krb5_get_init_creds_password(context, &credentials, client, password, nullptr, nullptr, 0,
                                                nullptr, options);
        } else {
            code = krb5_kt_resolve(context, ("FILE:" + keytab).c_str(), &table);
            if (code == 0) {
                code = krb5_get_init_creds_keytab(context, &credentials, client, table, 0, nullptr, options);
            }
        }
        // Recorded apart from code, because a later cache error must still free these credentials.
        have_credentials = code == 0;
    }
    if (code == 0) {
        code = krb5_cc_resolve(context, cache.c_str(), &target);
    }
    if (code == 0) {
        // Initializing empties the cache and names its principal, so it has to come before the
        // credential is stored.
        code = krb5_cc_initialize(context, target, client);
    }
    if (code == 0) {
        code = krb5_cc_store_cred(context, target, &credentials);
    }
    // Taken before the cleanup, whose calls use the same context that holds the message.
    const std::string error = code != 0 ? Krb5Error(context, code) : std::string();
    if (target != nullptr) {
        krb5_cc_close(context, target);
    }
    if (have_credentials) {
        krb5_free_cred_contents(context, &credentials);
    }
    if (table != nullptr) {
        krb5_kt_close(context, table);
    }
    if (options != nullptr) {
        krb5_get_init_creds_opt_free(context, options);
    }
    if (client != nullptr) {
        krb5_free_principal(context, client);
    }
    if (code != 0) {
        throw std::runtime_error("cannot get tickets for " + principal + ": " + error + "\n" +
                                 directory_.ReadFile("kdc.log"));
    }
}

// The former name is not asked for, so scopes do not nest: when an inner one ends, the thread is
// on the process default, not on the outer cache.
ScopedThreadCache::ScopedThreadCache(const std::string& cache) {
    OM_uint32 minor = 0;
    if (GSS_ERROR(gss_krb5_ccache_name(&minor, cache.c_str(), nullptr))) {
        throw std::runtime_error("cannot set the thread's credentials cache");
    }
}

ScopedThreadCache::~ScopedThreadCache() {
    OM_uint32 minor = 0;
    (void)gss_krb5_ccache_name(&minor, nullptr, nullptr);
}

std::string DefaultInitiatorName() {
    OM_uint32 minor = 0;
    gss_OID_set_desc mechanisms{1, gss_mech_krb5};
    gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
    if (GSS_ERROR(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms, GSS_C_INITIATE,
                                   &credentials, nullptr, nullptr))) {
        return "<none>";
    }
    gss_name_t name = GSS_C_NO_NAME;
    std::string text = "<none>";
    if (!GSS_ERROR(gss_inquire_cred(&minor, credentials, &name, nullptr, nullptr, nullptr))) {
        gss_buffer_desc buffer = GSS_C_EMPTY_BUFFER;
        if (!GSS_ERROR(gss_display_name(&minor, name, &buffer, nullptr))) {
            text.assign(static_cast<const char*>(buffer.value), buffer.length);
        }
        gss_release_buffer(&minor, &buffer);
        gss_release_name(&minor, &name);
    }
    gss_release_cred(&minor, &credentials);
    return text;
}

}  // namespace Tavrin::Testing
