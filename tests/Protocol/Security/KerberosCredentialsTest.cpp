// The Kerberos credentials and security contexts against a private KDC on loopback: the client's
// context and the server's credential factory exchange tokens in-process.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/Security/GssSecurityLibrary.h"
#include "Protocol/Security/KerberosSecurity.h"
#include "Protocol/Security/TavrinAuthenticatedCredentials.h"
#include "Support/ErrorException.h"
#include "Support/ICredentialFactory.h"
#include "Support/ICredentials.h"
#include "Support/ISecurityContext.h"
#include "Support/RecordingLogger.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/KerberosRealm.h"

namespace Tavrin::Protocol::Security {
namespace {

using Support::ICredentials;
using Support::TokenBuffer;
using Testing::KerberosRealm;
using Testing::ScopedThreadCache;

// Lets a test pass a lambda as the action to run under impersonation. The body's result and its
// exceptions go through unchanged, and the lambdas below capture locals by reference, so an action
// must not outlive its test.
class RecordingAction final : public ICredentials::PrivilegedAction {
public:
    explicit RecordingAction(std::function<int()> body) : body_(std::move(body)) {}
    int Run() override { return body_(); }

private:
    std::function<int()> body_;
};

/// The message key of what the call throws; empty when it throws nothing.
std::string KeyOf(const std::function<void()>& call) {
    // Only ErrorException and the types derived from it become a key. Another exception escapes
    // and fails the test, so it cannot be mistaken for the empty string of a call that succeeded.
    try {
        call();
    } catch (const Support::ErrorException& error) {
        return error.GetMessageKey().GetAsUTF8();
    }
    return {};
}

class KerberosCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a usable KDC the case is skipped, not failed. GTEST_SKIP returns from here, so
        // the realm and the factory are not touched.
        if (const std::string why = KerberosRealm::Unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        realm_ = &KerberosRealm::Shared();
        Support::TavrinSettingReader::Initialize(Support::tavrin_wstring(u"Tavrin"),
                                                 Support::tavrin_wstring(u"Server"));
        factory_ = library_.CreateCredentialFactory(logger_);
    }
    // The settings are static state shared by the cases, and some cases point the key table
    // elsewhere, so they are dropped after each one.
    void TearDown() override { Support::TavrinSettingReader::Destroy(); }

    /// A client context over the calling thread's default cache (the user's, unless the case says
    /// otherwise), kept with its credentials.
    Support::ISecurityContext& NewClient(bool mutual, bool delegate) {
        client_credentials_ = factory_->GetLocalCredentials();
        client_ = client_credentials_->GetSecurityContext(Support::tavrin_wstring(KerberosRealm::kTarget));
        client_->SetRequestMutualAuthentication(mutual);
        client_->SetRequestDelegation(delegate);
        return *client_;
    }

    /// Carries tokens between the client and a fresh factory until the factory gives credentials.
    std::unique_ptr<ICredentials> Exchange(bool mutual, bool delegate) {
        // The user's cache is the thread's default only inside this function. After it returns,
        // the thread is back on its former cache, which the impersonation cases rely on when they
        // look for the service's own name.
        const ScopedThreadCache user(realm_->UserCache());
        Support::ISecurityContext& client = NewClient(mutual, delegate);
        // One factory serves all steps of an exchange, since it continues from the tokens it has
        // already seen. It is destroyed on return, so the credentials must be usable without it.
        auto factory = library_.CreateCredentialFactory(logger_);
        TokenBuffer token = client.GetToken();
        // The bound turns an exchange that never finishes into a failure instead of a hang. The
        // caller then gets null and has to check for it.
        for (int step = 0; step < 8; ++step) {
            TokenBuffer answer;
            std::unique_ptr<ICredentials> credentials = factory->GetAuthenticatedCredentials(token, answer);
            if (credentials != nullptr) {
                // The last answer completes the client's side, as in mutual authentication where
                // the server proves itself. The client must then be established and have nothing
                // more to send.
                if (!answer.IsEmpty()) {
                    EXPECT_TRUE(client.UpdateToken(answer).IsEmpty());
                }
                EXPECT_TRUE(client.IsEstablished());
                return credentials;
            }
            EXPECT_FALSE(answer.IsEmpty()) << "a continuing exchange always has a token for the client";
            token = client.UpdateToken(answer);
        }
        ADD_FAILURE() << "the exchange did not end";
        return nullptr;
    }

    /// The client's first token of a context without mutual authentication: the only one it sends.
    TokenBuffer FirstToken(bool delegate = false) {
        // The user's cache is needed only to make the token. The server's half of the case runs
        // afterwards on the thread's former cache.
        const ScopedThreadCache user(realm_->UserCache());
        return NewClient(false, delegate).GetToken();
    }

    /// No name of a principal in a log line above Debug.
    void ExpectNoNamesAboveDebug() const {
        for (const auto& entry : logger_.entries) {
            // Level numbers grow with detail, so this passes over Debug and anything more detailed
            // and checks the rest.
            if (entry.level >= Support::kLogDebug) {
                continue;
            }
            for (const char* name : {"alice", "tavrin/localhost", "TAVRIN.TEST", "keytab", "ccache"}) {
                EXPECT_EQ(entry.message.find(name), std::string::npos) << entry.message;
            }
        }
    }

    // Members are destroyed in reverse order: the context goes before its credentials, those
    // before the factory, and the logger outlives them all. Keep that order when adding a member.
    // The realm is shared and not owned.
    KerberosRealm* realm_ = nullptr;
    Support::Fakes::RecordingLogger logger_;
    GssSecurityLibrary library_;
    std::unique_ptr<Support::ICredentialFactory> factory_;
    std::unique_ptr<ICredentials> client_credentials_;
    std::unique_ptr<Support::ISecurityContext> client_;
};

TEST_F(KerberosCredentialsTest, TheTokenLoopEndsWithTheUsersName) {
    struct Case {
        bool mutual;
        bool delegate;
    };
    // With mutual authentication on, the server has to send a token back; with it off, the client
    // is done after its first. The four combinations take the loop through both paths, with and
    // without forwarded tickets.
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string("mutual ") + (c.mutual ? "on" : "off") + ", delegation " +
                     (c.delegate ? "on" : "off"));
        const std::unique_ptr<ICredentials> credentials = Exchange(c.mutual, c.delegate);
        ASSERT_NE(credentials, nullptr);
        EXPECT_EQ(credentials->GetName().GetAsUTF8(), KerberosRealm::kUserPrincipal);
        const auto& authenticated = dynamic_cast<TavrinAuthenticatedCredentials&>(*credentials);
        // A cache name exists exactly when the client delegated: the left side is true for no
        // cache, the right side for no delegation.
        EXPECT_EQ(authenticated.GetCacheName().empty(), !c.delegate);
    }
    {
        const ScopedThreadCache user(realm_->UserCache());
        EXPECT_EQ(factory_->GetLocalCredentials()->GetName().GetAsUTF8(), KerberosRealm::kUserPrincipal);
    }
    ExpectNoNamesAboveDebug();
}

TEST_F(KerberosCredentialsTest, CorruptTruncatedAndReplayedTokensFail) {
    const TokenBuffer genuine = FirstToken();
    // Guards the edits below, which change the middle byte and cut the token in half and so need a
    // token of some size.
    ASSERT_GT(genuine.bytes.size(), 64u);
    TokenBuffer corrupt = genuine;
    // An exclusive or with a nonzero value changes the byte whatever it was, so the copy cannot
    // end up equal to the genuine token.
    corrupt.bytes[corrupt.bytes.size() / 2] ^= std::byte{0x5A};
    TokenBuffer truncated = genuine;
    truncated.bytes.resize(genuine.bytes.size() / 2);
    TokenBuffer garbage;
    garbage.bytes.assign(40, std::byte{0x60});
    struct Case {
        const char* name;
        const TokenBuffer& token;
    };
    for (const Case& c : {Case{"corrupt", corrupt}, Case{"truncated", truncated}, Case{"garbage", garbage}}) {
        SCOPED_TRACE(c.name);
        // Each bad token gets a factory of its own, so an exchange that failed cannot influence
        // the next.
        auto factory = library_.CreateCredentialFactory(logger_);
        TokenBuffer answer;
        EXPECT_EQ(KeyOf([&] { (void)factory->GetAuthenticatedCredentials(c.token, answer); }),
                  "IntegratedSecurityAuthFailed");
    }
    // The genuine token is accepted once; the same token again is a replay.
    auto first = library_.CreateCredentialFactory(logger_);
    TokenBuffer answer;
    const std::unique_ptr<ICredentials> credentials = first->GetAuthenticatedCredentials(genuine, answer);
    ASSERT_NE(credentials, nullptr);
    // The replay is presented to a different factory and still refused, so what remembers used
    // tokens lies outside the factory, as Kerberos does with its replay cache.
    auto second = library_.CreateCredentialFactory(logger_);
    EXPECT_EQ(KeyOf([&] { (void)second->GetAuthenticatedCredentials(genuine, answer); }),
              "IntegratedSecurityAuthFailed");
    ExpectNoNamesAboveDebug();
}

TEST_F(KerberosCredentialsTest, AKeyTheTicketWasNotSealedWithFails) {
    const TokenBuffer token = FirstToken();
    // The factory was made in SetUp, before this change, yet the new key table takes effect: the
    // setting is read when a token is accepted, not when the factory is created.
    Support::TavrinSettingReader::SetSetting(kSettingKerberosKeytab, realm_->StaleKeytab());
    TokenBuffer answer;
    EXPECT_EQ(KeyOf([&] { (void)factory_->GetAuthenticatedCredentials(token, answer); }),
              "IntegratedSecurityAuthFailed");
    ExpectNoNamesAboveDebug();
}

TEST_F(KerberosCredentialsTest, MissingCredentialsCannotBeAcquired) {
    {
        // The client has no credentials cache.
        const ScopedThreadCache none(realm_->MissingCache());
        // Getting the credentials and the context succeeds even without a cache; the failure shows
        // only when the first token is requested.
        auto credentials = factory_->GetLocalCredentials();
        auto client = credentials->GetSecurityContext(Support::tavrin_wstring(KerberosRealm::kTarget));
        EXPECT_EQ(KeyOf([&] { (void)client->GetToken(); }), "FailedToAcquireCredentials");
    }
    // The server has no key table.
    const TokenBuffer token = FirstToken();
    // A key table that does not exist gives a different key from one with the wrong key in it: the
    // server cannot acquire its own credentials, so the client's token is not at fault.
    Support::TavrinSettingReader::SetSetting(kSettingKerberosKeytab, realm_->StaleKeytab() + ".missing");
    TokenBuffer answer;
    EXPECT_EQ(KeyOf([&] { (void)factory_->GetAuthenticatedCredentials(token, answer); }),
              "FailedToAcquireCredentials");
    ExpectNoNamesAboveDebug();
}

TEST_F(KerberosCredentialsTest, ImpersonationRunsTheActionOnTheDelegatedCacheAndPutsTheThreadBack) {
    // Delegation has to be on here, since the action runs on the tickets the client forwarded.
    const std::unique_ptr<ICredentials> credentials = Exchange(true, true);
    ASSERT_NE(credentials, nullptr);
    std::string inside;
    RecordingAction record([&] {
        inside = Testing::DefaultInitiatorName();
        return 7;
    });
    // A thread without a cache of its own: the process default, the server's own tickets.
    ASSERT_EQ(Testing::DefaultInitiatorName(), KerberosRealm::kServicePrincipal);
    EXPECT_EQ(credentials->ExecuteAs(record), 7);
    EXPECT_EQ(inside, KerberosRealm::kUserPrincipal);
    EXPECT_EQ(Testing::DefaultInitiatorName(), KerberosRealm::kServicePrincipal);

    // An action that fails leaves the thread put back too.
    RecordingAction failing([&]() -> int {
        inside = Testing::DefaultInitiatorName();
        throw Support::SupportException(Support::SupportError(Support::SupportErrorId::InvalidArgument));
    });
    // Cleared so that the name left by the first run cannot satisfy the check after the failing
    // one.
    inside.clear();
    EXPECT_EQ(KeyOf([&] { (void)credentials->ExecuteAs(failing); }), "InvalidArgument");
    EXPECT_EQ(inside, KerberosRealm::kUserPrincipal);
    EXPECT_EQ(Testing::DefaultInitiatorName(), KerberosRealm::kServicePrincipal);

    // A thread with a cache of its own gets that one back.
    const ScopedThreadCache own(realm_->MissingCache());
    inside.clear();
    EXPECT_EQ(credentials->ExecuteAs(record), 7);
    EXPECT_EQ(inside, KerberosRealm::kUserPrincipal);
    EXPECT_EQ(Testing::DefaultInitiatorName(), "<none>");
}

/// While alive, giving a thread its own cache back fails as the library does when memory runs out; taking
/// a client's cache on still works.
class FailingPutBack {
public:
    // The setter returns the function it replaces, which the destructor installs again. The hook
    // is static, so it affects all credentials while this object lives, and copying is disabled
    // because a copy would restore it a second time.
    FailingPutBack() : saved_(TavrinAuthenticatedCredentials::SetCacheNameFunction(&Name)) {}
    ~FailingPutBack() { TavrinAuthenticatedCredentials::SetCacheNameFunction(saved_); }
    FailingPutBack(const FailingPutBack&) = delete;
    FailingPutBack& operator=(const FailingPutBack&) = delete;

private:
    // Taking a cache on asks for the previous name; the put-back does not.
    static OM_uint32 Name(OM_uint32* minor, const char* name, const char** previous) {
        // A null out-pointer marks the put-back, and only that call fails. Other calls go to the
        // real GSS function, so impersonation itself starts normally.
        if (previous == nullptr) {
            *minor = ENOMEM;
            return GSS_S_FAILURE;
        }
        return gss_krb5_ccache_name(minor, name, previous);
    }

    TavrinAuthenticatedCredentials::CacheNameFunction saved_;
};

TEST_F(KerberosCredentialsTest, AThreadThatCannotBePutBackEndsTheConnectionAndKeepsNoneOfTheClientsTickets) {
    // Two sets of credentials, both obtained before the failure is installed: one is spent by it,
    // the other shows later that the thread is still usable.
    const std::unique_ptr<ICredentials> failed = Exchange(true, true);
    const std::unique_ptr<ICredentials> next = Exchange(true, true);
    ASSERT_NE(failed, nullptr);
    ASSERT_NE(next, nullptr);
    std::string inside;
    RecordingAction record([&] {
        inside = Testing::DefaultInitiatorName();
        return 7;
    });
    ASSERT_EQ(Testing::DefaultInitiatorName(), KerberosRealm::kServicePrincipal);
    {
        // The block ends the simulated failure before the last impersonation, whose own put-back
        // has to work.
        const FailingPutBack failing;
        // Caught by its exact type instead of through KeyOf, because the test must see that it is
        // a ThreadInterruptException and not just an error with the right key.
        try {
            (void)failed->ExecuteAs(record);
            // Reached only if ExecuteAs returned; the 7 must be withheld even though the action
            // itself succeeded.
            ADD_FAILURE() << "the action's result was given although the thread kept the client's cache";
        } catch (const Support::ThreadInterruptException& error) {
            EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "ThreadImpersonationFailed");
        }
        EXPECT_EQ(inside, KerberosRealm::kUserPrincipal) << "the action itself ran as the client";
        bool logged = false;
        for (const auto& entry : logger_.entries) {
            // Searches for a fragment of the logged text, so rewording that message in the
            // credentials class means changing it here as well.
            logged = logged || (entry.level == Support::kLogError &&
                                entry.message.find("credentials cache back") != std::string::npos);
        }
        EXPECT_TRUE(logged);
        // Whatever the thread runs next finds none of the client's tickets.
        EXPECT_NE(Testing::DefaultInitiatorName(), KerberosRealm::kUserPrincipal);
        // The failed connection's credentials run nothing more.
        inside.clear();
        // The key alone would not show whether the action ran before the error, so the empty name
        // is checked too.
        EXPECT_EQ(KeyOf([&] { (void)failed->ExecuteAs(record); }), "ThreadImpersonationFailed");
        EXPECT_TRUE(inside.empty());
    }
    // The next impersonation on the thread puts back what the thread had before the failed one.
    EXPECT_EQ(next->ExecuteAs(record), 7);
    EXPECT_EQ(inside, KerberosRealm::kUserPrincipal);
    // The service's name proves that the failed run's cache was not saved as the thread's previous
    // one and then restored.
    EXPECT_EQ(Testing::DefaultInitiatorName(), KerberosRealm::kServicePrincipal);
}

TEST_F(KerberosCredentialsTest, ImpersonationWithoutDelegatedCredentialsDoesNotRunTheAction) {
    const std::unique_ptr<ICredentials> credentials = Exchange(true, false);
    ASSERT_NE(credentials, nullptr);
    bool ran = false;
    RecordingAction action([&] {
        ran = true;
        return 0;
    });
    // Without forwarded tickets the call fails before the action starts; it does not fall back to
    // running it under the server's own identity.
    EXPECT_EQ(KeyOf([&] { (void)credentials->ExecuteAs(action); }), "ThreadImpersonationFailed");
    EXPECT_FALSE(ran);
    // The process's own credentials run it as it is.
    EXPECT_EQ(factory_->GetLocalCredentials()->ExecuteAs(action), 0);
    EXPECT_TRUE(ran);
    // Authenticated credentials initiate nothing.
    EXPECT_EQ(KeyOf([&] {
                  (void)credentials->GetSecurityContext(Support::tavrin_wstring(KerberosRealm::kTarget));
              }),
              "InvalidOperation");
}

TEST_F(KerberosCredentialsTest, RequestFlagsAreFixedOnceTheExchangeBegan) {
    const ScopedThreadCache user(realm_->UserCache());
    Support::ISecurityContext& client = NewClient(true, true);
    EXPECT_TRUE(client.GetRequestMutualAuthentication());
    EXPECT_TRUE(client.GetRequestDelegation());
    (void)client.GetToken();
    // The first token has already carried the requested flags to the server, so a later change
    // could not take effect and is refused.
    EXPECT_EQ(KeyOf([&] { client.SetRequestMutualAuthentication(false); }), "SecurityContextInProgress");
    EXPECT_EQ(KeyOf([&] { client.SetRequestDelegation(false); }), "SecurityContextInProgress");
    EXPECT_FALSE(client.IsEstablished()) << "mutual authentication waits for the server's token";
}

}  // namespace
}  // namespace Tavrin::Protocol::Security
