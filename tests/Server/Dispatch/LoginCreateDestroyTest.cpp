/*
 * Tests how the dispatcher serves the requests that log in, create a statement and destroy a
 * handle. The helpers build a request, NewContext ties it to a TestWorkspace standing for one
 * client, and Serve returns the answer as text. script_ sets how the data store behind the
 * dispatcher behaves and counts what was asked of it, while registry_ holds the live connections
 * and statements. The tests compare these with the handles the workspace lists as its client's
 * own. A login may take several requests: the first makes the connection, later ones name its
 * handle until a connect succeeds.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DispatcherTestSupport.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPLogin.h"
#include "Server/Dispatch/LumoBkpActionDispatcherVersions.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/ServerMessages.h"

namespace Tavrin::Server {
namespace {

using Support::tavrin_wstring;
using Testing::AddressOnlySocket;
using Testing::DispatcherTest;
using Testing::TestWorkspace;

// Handle 0 asks for a new connection, and another number continues the login of an existing one.
// With connect false the request merely asks which settings are wanted.
std::unique_ptr<Protocol::RKPLogin> Login(std::uint32_t handle,
                                          const std::map<std::string, std::string>& settings,
                                          bool connect = true) {
    auto request = std::make_unique<Protocol::RKPLogin>();
    request->SetHandle(handle);
    Protocol::SettingsMap map;
    for (const auto& [name, value] : settings) {
        map[tavrin_wstring(name)] = tavrin_wstring(value);
    }
    request->SetSettings(std::move(map));
    request->SetConnectFlag(connect);
    return request;
}

// Type 2, the default, is a statement. It is the one type that a create accepts.
std::unique_ptr<Protocol::RKPCreate> Create(std::uint32_t parent, std::int32_t handle_type = 2) {
    auto request = std::make_unique<Protocol::RKPCreate>();
    request->SetHandle(parent);
    request->SetHandleType(handle_type);
    return request;
}

// The type has to come with the handle because connections and statements are numbered separately:
// connection 1 and statement 1 can exist together.
std::unique_ptr<Protocol::RKPDestroy> Destroy(std::uint32_t handle, std::int32_t handle_type) {
    auto request = std::make_unique<Protocol::RKPDestroy>();
    request->SetHandle(handle);
    request->SetHandleType(handle_type);
    return request;
}

class LoginCreateDestroyTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        // The base SetUp has to run first, as the dispatcher is built from driver_context_.
        dispatcher_ = std::make_unique<LumoBkpActionDispatcherV6>(driver_context_.get(), 8192, 0, registry_);
    }
    void TearDown() override {
        // Mirrors SetUp: the dispatcher goes before the base class tears down what it was built
        // on.
        dispatcher_.reset();
        DispatcherTest::TearDown();
    }

    /// Serves the request in a fresh action of the workspace.
    std::string ServeAlone(Protocol::RequestDispatchable& request, TestWorkspace& workspace) {
        // The context ends with this call. Tests that look at the created handle afterwards make
        // their own context and call Serve directly.
        auto context = NewContext(workspace);
        return Serve(*dispatcher_, request, *context);
    }
    /// A connected connection of the workspace; its handle.
    std::uint32_t Connected(TestWorkspace& workspace) {
        auto login = Login(0, {{"DSN", "source"}});
        auto context = NewContext(workspace);
        const std::string answer = Serve(*dispatcher_, *login, *context);
        // rfind with position 0 is a test for a prefix, so the handle number behind it may be
        // anything.
        EXPECT_EQ(answer.rfind("RKPHandle ", 0), 0u) << answer;
        // Serving the login writes the new handle back into the request.
        return login->GetConnectionHandle();
    }

    std::unique_ptr<LumoBkpActionDispatcher> dispatcher_;
};

TEST_F(LoginCreateDestroyTest, AnIncompleteLoginKeepsItsConnectionForTheNextOne) {
    TestWorkspace workspace(std::make_shared<AddressOnlySocket>("192.0.2.7"));

    auto first = Login(0, {{"uid", "ada"}}, false);
    auto context = NewContext(workspace);
    // The answer names handle 1 although nothing is connected yet, and its first list holds the
    // setting still to supply. The client sends that handle with its next login.
    EXPECT_EQ(Serve(*dispatcher_, *first, *context), "RKPUnauth 1 [DSN:Data Source|?][][]");
    EXPECT_EQ(first->GetConnectionHandle(), 1u);
    std::uint32_t created = 0;
    // The new handle is reported in three places, namely the request, the action's context and the
    // workspace, and they must agree.
    EXPECT_TRUE(context->GetCreatedHandle(created));
    EXPECT_EQ(created, 1u);
    EXPECT_EQ(context->GetCreatedHandleType(), Protocol::kHandleTypeConnection);
    EXPECT_EQ(workspace.handles, (std::set<std::uint32_t>{1}));
    EXPECT_EQ(script_.connects, 0);
    // The settings reach the data store even when no connect follows. The server adds the client's
    // address to them, and the client's "uid" arrives as "UID".
    ASSERT_EQ(script_.updates.size(), 1u);
    EXPECT_EQ(script_.updates[0], (std::map<std::string, std::string>{
                                      {"RemoteTavrinClientIP", "192.0.2.7 (narrow)"}, {"UID", "ada"}}));

    // The connect flag alone does not connect while the data store still wants a setting.
    auto still_missing = Login(1, {{"uid", "ada"}});
    EXPECT_EQ(ServeAlone(*still_missing, workspace), "RKPUnauth 1 [DSN:Data Source|?][][]");
    EXPECT_EQ(script_.connects, 0);

    // Continues on handle 1 with the missing setting, again in lower case. One connect follows and
    // the registry still holds one connection, so no second one was made.
    auto second = Login(1, {{"uid", "ada"}, {"dsn", "source"}});
    EXPECT_EQ(ServeAlone(*second, workspace), "RKPHandle 1");
    EXPECT_EQ(script_.connects, 1);
    EXPECT_EQ(registry_.GetConnectionCount(), 1u);
    EXPECT_NE(Log().find("Dispatch(RKPLogin): User: \"\" Connected from: \"192.0.2.7\"."), std::string::npos)
        << Log();
    EXPECT_NE(Log().find("Dispatch(RKPLogin): Dispatching RKPLogin"), std::string::npos);

    // A connected connection is not logged in again: that would reconnect under its statements.
    auto third = Login(1, {{"dsn", "source"}});
    EXPECT_EQ(ServeAlone(*third, workspace), ErrorResponse(kConnectionAlreadyOpen));
    // The refusal must come before the data store is asked, so the count stays at 1.
    EXPECT_EQ(script_.connects, 1);
}

TEST_F(LoginCreateDestroyTest, BuildsTheRequestMapFromTheClientSettings) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        std::map<std::string, std::string> request_map;
    };
    // std::map sorts "UID" before "uid", as capitals come first in ASCII. The lower-case entry is
    // therefore the later one and its value "a" wins.
    const Case cases[] = {
        {"names differing in case are one setting, the later one winning",
         {{"UID", "b"}, {"uid", "a"}},
         {{"UID", "a"}, {"RemoteTavrinClientIP", "198.51.100.1 (narrow)"}}},
        {"the client cannot name its own address",
         {{"remotetavrinclientip", "203.0.113.9"}, {"DSN", "x"}},
         {{"DSN", "x"}, {"RemoteTavrinClientIP", "198.51.100.1 (narrow)"}}},
        {"no settings", {}, {{"RemoteTavrinClientIP", "198.51.100.1 (narrow)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), false);
        Protocol::SettingsMap settings;
        for (const auto& [name, value] : c.settings) {
            settings[tavrin_wstring(name)] = tavrin_wstring(value);
        }
        Support::VariantMap request_map;
        // Called directly, without a login, so that the whole map can be compared. The last
        // argument is the address that must replace whatever the client sent under that name, in
        // whatever case.
        LumoBkpActionDispatcher::PopulateLumoConnectionRequestMap(diagnostics, settings, request_map,
                                                                  "198.51.100.1");
        std::map<std::string, std::string> seen;
        for (const auto& [name, value] : request_map) {
            // Marks values held as narrow strings. The address must be one, while the client's
            // settings must not, and a comparison of the text alone would miss the difference.
            seen[name.GetAsUTF8()] =
                value.GetAsUTF8() + (value.GetType() == Support::kVariantString ? " (narrow)" : "");
        }
        EXPECT_EQ(seen, c.request_map);
    }
}

TEST_F(LoginCreateDestroyTest, SortsTheReportedSettingsIntoThreeLists) {
    using Wanted = Testing::DataStoreScript::Wanted;
    struct Case {
        const char* name;
        std::vector<Wanted> wanted;
        std::string answer;
    };
    // An entry reads name, then a colon and label if there is a label, then a bar and the values.
    // The values a, null, b give "a" and ",b", hence "a,b"; null, b give just ",b", as the comma
    // depends on the position and not on what was written before. Kind 0 goes to the second list
    // and kind 2 to the third.
    const Case cases[] = {
        {"a setting still to supply, with its label",
         {{"DSN", u"Data Source", {u"?"}}},
         "RKPUnauth 1 [DSN:Data Source|?][][]"},
        {"values skip null texts, the comma standing before every later position",
         {{"MODE", nullptr, {u"a", nullptr, u"b"}, 0}, {"ROLE", nullptr, {nullptr, u"b"}, 0}},
         "RKPUnauth 1 [][MODE|a,b|ROLE|,b][]"},
        {"an empty label is still a label; other kinds go to the third list",
         {{"TRACE", u"", {u"on"}, 2}, {"DSN", nullptr, {}}},
         "RKPUnauth 1 [DSN|][][TRACE:|on]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_.wanted = c.wanted;
        TestWorkspace workspace;
        auto login = Login(0, {}, false);
        EXPECT_EQ(ServeAlone(*login, workspace), c.answer);
        // Empties the registry so that the next case gets handle 1 again, which the expected
        // answers contain.
        registry_.Clear();
    }
    // Only a setting of kind 1 keeps a login from connecting.
    script_.wanted = {{"MODE", nullptr, {u"a"}, 0}};
    TestWorkspace workspace;
    auto login = Login(0, {});
    EXPECT_EQ(ServeAlone(*login, workspace), "RKPHandle 1");
}

TEST_F(LoginCreateDestroyTest, AFirstLoginThatFailsLeavesNoHandleBehind) {
    struct Case {
        const char* name;
        bool fail_update;
        bool foreign_failure;
        std::string answer;
    };
    // An empty answer stands for the data store's own error, of which only the state key is
    // checked below. The other failure is not the data store's and gets a fixed message from the
    // server.
    const Case cases[] = {
        {"the data store's error is posted unchanged", true, false, ""},
        {"anything else is an unknown login error", false, true, ErrorResponse(kUnknownLoginError)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_.fail_update = c.fail_update;
        script_.foreign_failure = c.foreign_failure;
        TestWorkspace workspace;
        auto login = Login(0, {{"DSN", "source"}});
        // Kept in a variable because the created handle is looked up after the failure.
        auto context = NewContext(workspace);
        const std::string answer = Serve(*dispatcher_, *login, *context);
        if (c.answer.empty()) {
            EXPECT_NE(answer.find("RKPError StateKey: 28000"), std::string::npos) << answer;
        } else {
            EXPECT_EQ(answer, c.answer);
        }
        // This login made the connection itself, so it has to undo it: out of the registry,
        // disconnected, and gone from the request, the context and the workspace.
        EXPECT_EQ(registry_.GetConnectionCount(), 0u);
        EXPECT_EQ(script_.disconnects, 1) << "the new connection is released at once";
        // The script lasts for the whole test, so the count is reset for the next case.
        script_.disconnects = 0;
        // Nothing goes on naming the removed handle, whose number is free for the next connection.
        EXPECT_EQ(login->GetConnectionHandle(), 0u);
        std::uint32_t created = 0;
        EXPECT_FALSE(context->GetCreatedHandle(created));
        EXPECT_TRUE(workspace.handles.empty());
    }
}

TEST_F(LoginCreateDestroyTest, AFailedConnectKeepsTheConnectionForAnotherLogin) {
    TestWorkspace workspace;
    // Failing in the connect differs from failing while the settings are handed over: the
    // connection stays in the registry and the client may correct its settings.
    script_.fail_connect = true;
    auto first = Login(0, {{"DSN", "source"}});
    const std::string answer = ServeAlone(*first, workspace);
    EXPECT_EQ(answer.rfind("RKPError StateKey: 28000", 0), 0u) << answer;
    EXPECT_EQ(registry_.GetConnectionCount(), 1u);
    EXPECT_EQ(workspace.handles, (std::set<std::uint32_t>{1}));

    script_.fail_connect = false;
    // Names the kept handle from the same workspace. The same number in the answer shows that the
    // connection was reused.
    auto second = Login(1, {{"DSN", "source"}});
    EXPECT_EQ(ServeAlone(*second, workspace), "RKPHandle 1");
}

// A client is logged in from the moment a connect of its succeeded, not when its login made a handle.
TEST_F(LoginCreateDestroyTest, OnlyASucceededConnectLogsTheClientIn) {
    struct Case {
        const char* name;
        bool connect;
        bool fail_connect;
        bool logged_in;
    };
    const Case cases[] = {
        {"a login that only asks for the settings", false, false, false},
        {"a login whose connect fails", true, true, false},
        {"a login that connects", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_.fail_connect = c.fail_connect;
        TestWorkspace workspace;
        auto login = Login(0, {{"DSN", "source"}}, c.connect);
        ServeAlone(*login, workspace);
        // A handle exists in all three cases, even after the failed connect, so owning one says
        // nothing about being logged in.
        EXPECT_EQ(workspace.handles.size(), 1u);
        EXPECT_EQ(workspace.logged_in, c.logged_in);
    }
}

// Before login a new login keeps one data-source connection at most: logins that never connect cannot take
// the data source's connections one after another. Once logged in, the client makes as many as its bound.
TEST_F(LoginCreateDestroyTest, BeforeLoginANewLoginGivesUpTheUnconnectedOneBeforeIt) {
    TestWorkspace workspace;
    // Three rounds show that the count does not grow: each new login releases the unconnected
    // connection of the round before.
    for (int step = 0; step < 3; ++step) {
        auto asking = Login(0, {{"uid", "ada"}}, false);
        EXPECT_EQ(ServeAlone(*asking, workspace).rfind("RKPUnauth", 0), 0u);
        EXPECT_EQ(registry_.GetConnectionCount(), 1u);
        // Compares with the handle just given rather than a fixed number, so the test does not
        // depend on how numbers are reused.
        EXPECT_EQ(workspace.handles, (std::set<std::uint32_t>{asking->GetConnectionHandle()}));
    }
    // This is a new login too, so it replaces the last unconnected connection and leaves one. The
    // login after it comes from a logged-in client and adds to it, which makes two.
    const std::uint32_t connected = Connected(workspace);
    EXPECT_TRUE(workspace.logged_in);
    auto more = Login(0, {{"uid", "ada"}}, false);
    ServeAlone(*more, workspace);
    EXPECT_EQ(registry_.GetConnectionCount(), 2u);
    EXPECT_EQ(workspace.handles, (std::set<std::uint32_t>{connected, more->GetConnectionHandle()}));
}

TEST_F(LoginCreateDestroyTest, ALaterLoginNamesAConnectionOfItsOwnClient) {
    TestWorkspace owner;
    TestWorkspace other;
    auto incomplete = Login(0, {}, false);
    ServeAlone(*incomplete, owner);
    ASSERT_EQ(incomplete->GetConnectionHandle(), 1u);

    // A handle that does not exist and one that belongs to another client get the same answer, so
    // the reply does not reveal which handles are in use.
    auto unknown = Login(7, {{"DSN", "source"}});
    EXPECT_EQ(ServeAlone(*unknown, owner), ErrorResponse(kInvalidConnectionHandle));
    auto foreign = Login(1, {{"DSN", "source"}});
    EXPECT_EQ(ServeAlone(*foreign, other), ErrorResponse(kInvalidConnectionHandle));
    EXPECT_EQ(script_.connects, 0);

    // The driver now hands out no connection at all.
    script_.give_connection = false;
    auto refused = Login(0, {});
    EXPECT_EQ(ServeAlone(*refused, owner), ErrorResponse(kUnknownLoginError));
    // The one left is the incomplete connection from the start. A new login that gets no
    // connection of its own does not cost the client the earlier one.
    EXPECT_EQ(registry_.GetConnectionCount(), 1u);
}

TEST_F(LoginCreateDestroyTest, TheWorkspaceKnowsEveryConnectionItsClientCreated) {
    TestWorkspace workspace;
    const std::uint32_t first = Connected(workspace);
    // The first connection is already connected, so this login with handle 0 adds a second instead
    // of replacing it.
    const std::uint32_t second = Connected(workspace);
    EXPECT_EQ(workspace.handles, (std::set<std::uint32_t>{first, second}));

    auto destroy = Destroy(first, Protocol::kHandleTypeConnection);
    EXPECT_EQ(ServeAlone(*destroy, workspace), "RKPOk");
    // A destroy has to clear the workspace entry along with the registry. A number left behind
    // would let this client claim a later connection that is given the same handle.
    EXPECT_EQ(workspace.handles, (std::set<std::uint32_t>{second}));
    EXPECT_EQ(registry_.GetConnectionCount(), 1u);
    EXPECT_EQ(script_.disconnects, 1);
}

TEST_F(LoginCreateDestroyTest, CreatesStatementsOnlyOnTheClientsConnections) {
    TestWorkspace workspace;
    TestWorkspace other;
    const std::uint32_t connection = Connected(workspace);
    const std::uint32_t foreign = Connected(other);

    struct Case {
        const char* name;
        std::uint32_t parent;
        std::int32_t handle_type;
        const char* key;
    };
    // The second case has two faults, and its key shows that parent 0 is checked before the type.
    // Another client's connection is reported just like an unknown parent.
    const Case cases[] = {
        {"parent 0", 0, 2, kInvalidParentHandle},
        {"parent 0 before the handle type", 0, 1, kInvalidParentHandle},
        {"connections are made by a login", connection, 1, kUnsupportedCreateAction},
        {"an unknown handle type", connection, 3, kUnsupportedCreateAction},
        {"an unknown parent", 99, 2, kInvalidParentHandle},
        {"another client's connection", foreign, 2, kInvalidParentHandle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto create = Create(c.parent, c.handle_type);
        EXPECT_EQ(ServeAlone(*create, workspace), ErrorResponse(c.key));
    }
    EXPECT_EQ(registry_.GetStatementCount(), 0u);

    // The parent is good this time, and the driver is what returns no statement.
    script_.give_statement = false;
    auto refused = Create(connection);
    EXPECT_EQ(ServeAlone(*refused, workspace), ErrorResponse(kLumoStatementCreationFailed));

    script_.give_statement = true;
    auto create = Create(connection);
    auto context = NewContext(workspace);
    // Number 1 shows that the refused attempts used up no statement handle, and that statements
    // are counted apart from the two connections.
    EXPECT_EQ(Serve(*dispatcher_, *create, *context), "RKPHandle 1");
    // Serving the create also writes the parent connection into the request.
    EXPECT_EQ(create->GetConnectionHandle(), connection);
    std::uint32_t created = 0;
    EXPECT_TRUE(context->GetCreatedHandle(created));
    EXPECT_EQ(created, 1u);
    EXPECT_EQ(context->GetCreatedHandleType(), Protocol::kHandleTypeStatement);
    EXPECT_EQ(registry_.GetStatementCount(), 1u);
}

TEST_F(LoginCreateDestroyTest, DestroysOnlyWhatTheClientOwns) {
    TestWorkspace workspace;
    TestWorkspace other;
    const std::uint32_t connection = Connected(workspace);
    // The other client gets connection 2 and, below, statement 2. The cases use both numbers as
    // handles that exist but belong to someone else.
    const std::uint32_t foreign = Connected(other);
    auto create = Create(connection);
    ServeAlone(*create, workspace);
    auto foreign_create = Create(foreign);
    ServeAlone(*foreign_create, other);
    ASSERT_EQ(registry_.GetStatementCount(), 2u);

    struct Case {
        const char* name;
        std::uint32_t handle;
        std::int32_t handle_type;
        std::string answer;
    };
    // Handle 0 and unknown types are errors, but a missing handle answers RKPOk, since the wanted
    // state is already reached. A foreign handle gets that same answer, so the reply alone does
    // not prove that it was left alone; the counts after the loop do.
    const Case cases[] = {
        {"handle 0 of a connection", 0, 1, ErrorResponse(kInvalidHandle)},
        {"handle 0 of a statement", 0, 2, ErrorResponse(kInvalidHandle)},
        {"an unknown handle type", connection, 3, ErrorResponse(kUnsupportedDestroyAction)},
        {"a connection that is not there", 42, 1, "RKPOk"},
        {"a statement that is not there", 42, 2, "RKPOk"},
        {"another client's connection", foreign, 1, "RKPOk"},
        {"another client's statement", 2, 2, "RKPOk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto destroy = Destroy(c.handle, c.handle_type);
        EXPECT_EQ(ServeAlone(*destroy, workspace), c.answer);
    }
    EXPECT_EQ(registry_.GetConnectionCount(), 2u) << "nothing of the other client was released";
    EXPECT_EQ(registry_.GetStatementCount(), 2u);

    // Statement 1 has the same number as this client's connection. The type picks the statement,
    // and the connection must survive for the create below.
    auto statement = Destroy(1, Protocol::kHandleTypeStatement);
    EXPECT_EQ(ServeAlone(*statement, workspace), "RKPOk");
    EXPECT_EQ(registry_.GetStatementCount(), 1u);
    EXPECT_EQ(script_.statements_deleted, 1);

    // A connection goes with its statements; a second destroy of it finds nothing and answers RKPOk.
    auto again = Create(connection);
    ServeAlone(*again, workspace);
    auto destroy = Destroy(connection, Protocol::kHandleTypeConnection);
    EXPECT_EQ(ServeAlone(*destroy, workspace), "RKPOk");
    // The statement left belongs to the other client. The one made just above went with its
    // connection, which brings the deletions to 2.
    EXPECT_EQ(registry_.GetStatementCount(), 1u);
    EXPECT_EQ(script_.statements_deleted, 2);
    EXPECT_TRUE(workspace.handles.empty());
    EXPECT_EQ(ServeAlone(*destroy, workspace), "RKPOk");
}

TEST_F(LoginCreateDestroyTest, ErrorsAreKeyedByTheVersionsStateKeys) {
    // The data store's failure carries an SQLSTATE, which versions 5 and 6 key it by; older ones key it by
    // its diagnostic state, the general error 63. The server's own errors carry no SQLSTATE: 63 in every
    // version.
    struct Case {
        std::uint8_t version;
        const char* data_store_key;
    };
    const Case cases[] = {
        {3, "StateKey: 63 "}, {4, "StateKey: 63 "}, {5, "StateKey: 28000 "}, {6, "StateKey: 28000 "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        std::unique_ptr<LumoBkpActionDispatcher> dispatcher;
        // The four versions are separate classes with the same constructor arguments, so a switch
        // picks the type. The default branch stands for version 6.
        switch (c.version) {
            case 3:
                dispatcher =
                    std::make_unique<LumoBkpActionDispatcherV3>(driver_context_.get(), 8192, 0, registry_);
                break;
            case 4:
                dispatcher =
                    std::make_unique<LumoBkpActionDispatcherV4>(driver_context_.get(), 8192, 0, registry_);
                break;
            case 5:
                dispatcher =
                    std::make_unique<LumoBkpActionDispatcherV5>(driver_context_.get(), 8192, 0, registry_);
                break;
            default:
                dispatcher =
                    std::make_unique<LumoBkpActionDispatcherV6>(driver_context_.get(), 8192, 0, registry_);
                break;
        }
        TestWorkspace workspace;
        // Makes the data store fail while it takes the settings. The failed login removes its
        // connection, so nothing carries over to the next version.
        script_.fail_update = true;
        auto failing = Login(0, {});
        auto context = NewContext(workspace);
        EXPECT_EQ(
            Serve(*dispatcher, *failing, *context).rfind(std::string("RKPError ") + c.data_store_key, 0), 0u);
        // The server itself raises this error, as no connection 5 exists. It is served in the
        // context of the failed login, so the answer must begin with the new error and not repeat
        // the old one.
        auto unknown = Login(5, {});
        EXPECT_EQ(Serve(*dispatcher, *unknown, *context).rfind("RKPError StateKey: 63 ", 0), 0u);
    }
}

}  // namespace
}  // namespace Tavrin::Server
