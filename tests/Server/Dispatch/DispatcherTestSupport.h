/*
 * Lets dispatcher tests serve requests through the dispatchers against a data store whose
 * behaviour is set by flags. One script is passed by reference from the driver to its environment,
 * connections and statements, so a test sets behaviour and reads records in a single place, and
 * the script has to outlive all of them. A test creates a workspace, wraps it in a context whose
 * reply already holds an empty BKPDone, and passes the context with a request to the fixture's
 * serving helper. That helper dispatches the request and turns the one response it added into a
 * short text, which the test compares with an expected string or with the text computed from an
 * error.
 */
#pragma once

// Helpers of the request dispatcher tests: a scripted data store over the real Lumo base classes, the
// workspace of one client as the dispatchers see it, and a fixture that serves requests straight through
// a dispatcher into one BKPDone and describes the responses.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Lumo/IDataEngine.h"
#include "Lumo/LumoConnection.h"
#include "Lumo/LumoDriver.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Lumo/LumoEnvironment.h"
#include "Lumo/LumoStatement.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/ISocket.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPUnauth.h"
#include "Protocol/RequestDispatchable.h"
#include "Server/Dispatch/ClientId.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/LumoBkpActionDispatcher.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/WorkspaceResponseMessage.h"
#include "Support/AttributeData.h"
#include "Support/ErrorException.h"
#include "Support/ICredentialFactory.h"
#include "Support/ICredentials.h"
#include "Support/ResourceBounds.h"
#include "Support/SupportMessages.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server::Testing {

using Support::tavrin_wstring;

/// How the scripted data store behaves, and what it saw. One per test, outliving the driver.
struct DataStoreScript {
    // Behaviour.
    bool give_connection = true;
    // When false, CreateStatement returns null rather than throwing, so a caller meets an absent
    // statement instead of an error.
    bool give_statement = true;
    // Checked after foreign_failure, so that one wins when both are set. The request is already in
    // updates by the time either of them throws.
    bool fail_update = false;  // UpdateConnectionSettings throws "LumoReqSettingNotFound" (SQLSTATE 28000)
    bool foreign_failure = false;  // UpdateConnectionSettings throws something that is not one
    bool fail_connect = false;     // Connect throws the same
    // Checked before fail_connect, so the lost connection wins when both are set. Neither failure
    // raises connects.
    bool lose_connect = false;     // Connect throws ThreadInterruptException "IOError", as a lost connection
    // Compared for equality with each key being set, so the default of -1 stays inert as long as
    // nobody sets a property with that key.
    std::int32_t lose_property = -1;  // setting this connection property throws the same
    // Settings the data store asks for until a login supplies them: name, label (null for none), values.
    struct Wanted {
        std::string name;
        const char16_t* label;
        // A null pointer in this list is added as a Variant over a default-constructed
        // tavrin_wstring.
        std::vector<const char16_t*> values;
        // Decides when the setting is satisfied: kKindOptional drops out once the request names
        // it, while another kind is asked for again in every round, even if it was supplied.
        std::int32_t kind = Lumo::ConnectionSetting::kKindOptional;
    };
    // By default a request without a DSN gets that one setting back, and a request that names a
    // DSN gets nothing added to the response.
    std::vector<Wanted> wanted = {{"DSN", u"Data Source", {u"?"}}};

    // Records.
    std::vector<std::map<std::string, std::string>> updates;  // request maps, names and values as UTF-8
    // Raised after both failure checks of Connect have passed, so it counts the connects that
    // succeeded.
    int connects = 0;
    int disconnects = 0;
    int statements_deleted = 0;
};

// A statement that can be created and destroyed but has no data engine to offer. The destructor
// reports to the script, so a test sees when the object is really gone and not merely when its
// handle was given up.
class ScriptedStatement final : public Lumo::LumoStatement {
public:
    ScriptedStatement(Lumo::IConnection& connection, DataStoreScript& script)
        : LumoStatement(connection, false), script_(script) {}
    ~ScriptedStatement() override { ++script_.statements_deleted; }
    std::unique_ptr<Lumo::IDataEngine> CreateDataEngine() override { return nullptr; }

private:
    DataStoreScript& script_;
};

// Plays both halves of a login: UpdateConnectionSettings answers which settings are still wanted,
// and Connect succeeds or fails as scripted. The rest of the behaviour, such as storing
// properties, is left to the real base class.
class ScriptedConnection final : public Lumo::LumoConnection {
public:
    ScriptedConnection(Lumo::IEnvironment& environment, DataStoreScript& script)
        : LumoConnection(environment), script_(script) {}

    void UpdateConnectionSettings(const Support::VariantMap& request,
                                  Lumo::ConnectionSettingMap& response) override {
        std::map<std::string, std::string> seen;
        for (const auto& [name, value] : request) {
            // The suffix keeps the variant's type visible in the record: a value "joe" that
            // arrives as kVariantString is stored as "joe (narrow)", and one of another type as
            // "joe".
            seen[name.GetAsUTF8()] = value.GetWString().GetAsUTF8() +
                                     (value.GetType() == Support::kVariantString ? " (narrow)" : "");
        }
        // Recorded before the failures below, so a test can also check what a failing login sent.
        script_.updates.push_back(seen);
        if (script_.foreign_failure) {
            throw std::runtime_error("not an ErrorException");
        }
        if (script_.fail_update) {
            ThrowDataStoreError();
        }
        // The response map is not cleared first; the wanted settings are added to whatever the
        // caller left in it.
        for (const auto& wanted : script_.wanted) {
            const tavrin_wstring name(wanted.name);
            // The name alone satisfies an optional setting. The value is not looked at, so an
            // empty one counts as supplied too.
            if (wanted.kind == Lumo::ConnectionSetting::kKindOptional && request.count(name) != 0) {
                continue;
            }
            auto setting = std::make_unique<Lumo::ConnectionSetting>(wanted.kind);
            if (wanted.label != nullptr) {
                setting->SetLabel(tavrin_wstring(wanted.label));
            }
            for (const char16_t* value : wanted.values) {
                setting->AddValue(value != nullptr ? Support::Variant(tavrin_wstring(value))
                                                   : Support::Variant(tavrin_wstring()));
            }
            // Assigning by name means that the last entry stands if the script wants the same name
            // twice.
            response[name] = std::move(setting);
        }
    }
    void Connect(const Support::VariantMap&) override {
        // Both failures are thrown before the counter moves, and the settings passed in are
        // ignored, so the outcome depends on the script alone.
        if (script_.lose_connect) {
            throw Support::ThreadInterruptException(Support::kIOError);
        }
        if (script_.fail_connect) {
            ThrowDataStoreError();
        }
        ++script_.connects;
    }
    void Disconnect() override { ++script_.disconnects; }
    void SetProperty(std::int32_t key, std::unique_ptr<Support::AttributeData> value) override {
        // Thrown before the base class is called, so the value of the lost property is never
        // stored.
        if (key == script_.lose_property) {
            throw Support::ThreadInterruptException(Support::kIOError);
        }
        // Other keys reach the real base class, which takes over the value.
        LumoConnection::SetProperty(key, std::move(value));
    }
    std::unique_ptr<Lumo::IStatement> CreateStatement() override {
        if (!script_.give_statement) {
            return nullptr;
        }
        // The statement gets this connection as its parent by reference, so the connection has to
        // live longer than the statement.
        return std::make_unique<ScriptedStatement>(*this, script_);
    }
    bool QueryExtension(std::int32_t, std::int32_t, void*, std::int32_t) override { return false; }

private:
    // A failure of the data store that carries an SQLSTATE, as the ODBC bridge's do.
    [[noreturn]] static void ThrowDataStoreError() {
        throw Support::ErrorException(Support::SqlState("28000"), Support::kComponentLumo,
                                      tavrin_wstring(u"LumoReqSettingNotFound"), {tavrin_wstring(u"PWD")}, -1,
                                      -1);
    }

    DataStoreScript& script_;
};

class ScriptedEnvironment final : public Lumo::LumoEnvironment {
public:
    ScriptedEnvironment(Lumo::IDriver& driver, DataStoreScript& script)
        : LumoEnvironment(driver), script_(script) {}
    // Ignores the credentials and forwards to the other overload, so give_connection governs both
    // ways of asking for a connection.
    std::unique_ptr<Lumo::IConnection> CreateConnection(Support::ICredentials&) override {
        return CreateConnection();
    }
    std::unique_ptr<Lumo::IConnection> CreateConnection() override {
        if (!script_.give_connection) {
            return nullptr;
        }
        return std::make_unique<ScriptedConnection>(*this, script_);
    }

private:
    DataStoreScript& script_;
};

// The start of the chain. The fixture hands it to the LumoContextDriver, which owns it, while the
// script stays with the fixture.
class ScriptedDriver final : public Lumo::LumoDriver {
public:
    explicit ScriptedDriver(DataStoreScript& script) : script_(script) {}
    std::unique_ptr<Lumo::IEnvironment> CreateEnvironment() override {
        return std::make_unique<ScriptedEnvironment>(*this, script_);
    }
    Lumo::ThreadCallback GetThreadCallback() override { return nullptr; }

private:
    DataStoreScript& script_;
};

/// A socket that only tells its peer's address: all that a login reads of the connection's socket.
class AddressOnlySocket final : public Protocol::ISocket {
public:
    explicit AddressOnlySocket(std::string address) : address_(std::move(address)) {}
    Protocol::SocketDescriptor GetSocket() const override { return Protocol::kNoSocketDescriptor; }
    std::unique_ptr<Protocol::ISocket> Accept(std::uint32_t) override { return nullptr; }
    bool Connect(std::uint32_t) override { return false; }
    void Disconnect() override {}
    // Zero bytes, here and in Read: a caller never gets data from this socket.
    std::int32_t Peek(std::span<std::byte>) override { return 0; }
    std::int32_t Read(std::span<std::byte>) override { return 0; }
    // Reports the full size as written and drops the bytes, so a sender sees a complete write and
    // has nothing left to send.
    std::int32_t Write(std::span<const std::byte> data) override {
        return static_cast<std::int32_t>(data.size());
    }
    std::string GetRemoteIP() const override { return address_; }

private:
    std::string address_;
};

/// The workspace of one client: a client id of its own, the handles it was told of, the requests that
/// were made current.
class TestWorkspace final : public IClientWorkspace {
public:
    // Without an argument the workspace has no socket and GetSocket returns null; a test that
    // needs a peer address passes an AddressOnlySocket.
    explicit TestWorkspace(Protocol::SharedSocketPtr socket = nullptr) : socket_(std::move(socket)) {}

    ClientId GetClientId() const override { return client_; }
    std::shared_ptr<Support::ResourceTally> GetClientTally() const override { return client_tally_; }
    Protocol::SharedSocketPtr GetSocket() const override { return socket_; }
    Protocol::PrimitiveCodec& GetCodec() override { return codec_; }
    Support::ICredentials* GetCredentials() const override { return credentials; }
    // Takes ownership and redirects the plain pointer. Credentials owned before are destroyed by
    // the assignment, so a pointer to them from an earlier GetCredentials must not be used
    // afterwards.
    void SetCredentials(std::unique_ptr<Support::ICredentials> replacement) override {
        owned_credentials = std::move(replacement);
        credentials = owned_credentials.get();
    }
    Support::ICredentialFactory* GetCredentialFactory() const override { return factory.get(); }
    void SetCredentialFactory(std::unique_ptr<Support::ICredentialFactory> replacement) override {
        factory = std::move(replacement);
    }
    void SetCurrentRequest(Protocol::RequestDispatchable* request) override {
        // Appends every call in order, a null pointer included. The requests are not owned, so an
        // entry may outlive its request and is then good for comparing addresses at most.
        current_requests.push_back(request);
    }
    void AddConnectionHandle(std::uint32_t handle) override { handles.insert(handle); }
    void RemoveConnectionHandle(std::uint32_t handle) override { handles.erase(handle); }
    // Returns a copy, so a caller can remove handles from the workspace while it walks the set.
    std::set<std::uint32_t> GetConnectionHandles() const override { return handles; }
    bool HasLoggedIn() const override { return logged_in; }
    void MarkLoggedIn() override { logged_in = true; }
    // Counts first and then returns, so the first failure yields 1.
    std::uint64_t CountFailure() override { return ++failures; }

    // What GetCredentials returns. A test may point it at credentials it keeps itself;
    // SetCredentials points it at owned_credentials.
    Support::ICredentials* credentials = nullptr;
    std::unique_ptr<Support::ICredentials> owned_credentials;
    std::unique_ptr<Support::ICredentialFactory> factory;
    std::set<std::uint32_t> handles;
    bool logged_in = false;
    std::vector<Protocol::RequestDispatchable*> current_requests;
    std::uint64_t failures = 0;

private:
    // Drawn once per workspace, so two workspaces in one test act as two different clients.
    const ClientId client_ = NewClientId();
    const std::shared_ptr<Support::ResourceTally> client_tally_ =
        Support::ResourceBounds::Process().NewClient();
    Protocol::SharedSocketPtr socket_;
    Protocol::PrimitiveCodec codec_;
};

/// "RKPHandle 3", "RKPOk", "RKPUnauth 3 [missing][given][others]", "RKPError <texts>"; warnings as
/// " warnings: <texts>".
inline std::string DescribeResponse(const Protocol::IResponse& response) {
    auto join = [](const Protocol::StringList& list) {
        std::string text;
        for (const auto& item : list) {
            // The separator goes in front of each item once there is text: "a", a null item and
            // "b" give "a|<null>|b".
            text += text.empty() ? "" : "|";
            text += item.IsNull() ? std::string("<null>") : item.GetAsUTF8();
        }
        return text;
    };
    auto warnings = [&](const Protocol::StringList& list) {
        // Adds nothing for an empty list, so a response without warnings compares equal to plain
        // "RKPOk" or "RKPHandle 3".
        return list.empty() ? std::string() : " warnings: " + join(list);
    };
    if (const auto* error = dynamic_cast<const Protocol::RKPError*>(&response)) {
        return "RKPError " + join(error->GetDiagnostics());
    }
    if (const auto* handle = dynamic_cast<const Protocol::RKPHandle*>(&response)) {
        return "RKPHandle " + std::to_string(handle->GetHandle()) + warnings(handle->GetDiagnostics());
    }
    if (const auto* ok = dynamic_cast<const Protocol::RKPOk*>(&response)) {
        return "RKPOk" + warnings(ok->GetDiagnostics());
    }
    // The second list is printed before the first: for handle 3 with PWD in the second list, UID
    // in the first and an empty third, the text is "RKPUnauth 3 [PWD][UID][]".
    if (const auto* unauth = dynamic_cast<const Protocol::RKPUnauth*>(&response)) {
        // The lists as the login fills them: missing, given, others.
        return "RKPUnauth " + std::to_string(unauth->GetConnectionHandle()) + " [" +
               join(unauth->GetSecondSettingsList()) + "][" + join(unauth->GetFirstSettingsList()) + "][" +
               join(unauth->GetThirdSettingsList()) + "]" + warnings(unauth->GetDiagnostics());
    }
    // A type without a description of its own still yields a text, so the test fails on a readable
    // comparison that shows the type id.
    return "response " + std::to_string(response.GetTypeId());
}

/// The setting reader with the source tree's messages and a log of its own, a driver context over the
/// scripted data store, and a handle registry.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* source_dir = std::getenv("TAVRIN_SOURCE_DIR");
        // A fatal failure here leaves SetUp, and GoogleTest then skips the test body but still
        // runs TearDown.
        ASSERT_NE(source_dir, nullptr);
        Support::TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        Support::TavrinSettingReader::SetErrorMessagesPath(std::string(source_dir) + "/messages");
        Support::TavrinSettingReader::SetLogPath(dir_.Path());
        Support::TavrinSettingReader::SetLogLevel("LOG_INFO");
        // Built last, so that whatever the context reads from the setting reader while it is
        // constructed finds the paths and the log level in place.
        driver_context_ = std::make_unique<LumoContextDriver>(std::make_unique<ScriptedDriver>(script_));
    }
    void TearDown() override {
        // The order mirrors the dependencies: filed contexts go first because their connections
        // come from the driver, then the driver context, and the setting reader last because
        // teardown may still log.
        registry_.Clear();
        driver_context_.reset();
        Support::TavrinSettingReader::Destroy();
    }

    /// A new context whose reply holds one empty BKPDone, as an action's reply does.
    std::unique_ptr<WorkspaceResponseMessage> NewContext(TestWorkspace& workspace) {
        auto context = std::make_unique<WorkspaceResponseMessage>(nullptr, workspace, reply_codec_);
        auto reply = std::make_unique<Protocol::BKPMessage>(Protocol::MessageHeader());
        // The BKPDone is added before the message becomes current, because DoneOf expects it as
        // the last payload.
        reply->AddPayload(std::make_unique<Protocol::BKPDone>());
        context->SetCurrentMessage(std::move(reply));
        return context;
    }

    static Protocol::BKPDone& DoneOf(WorkspaceResponseMessage& context) {
        // The cast to a reference throws std::bad_cast if the last payload is something else,
        // which fails the test instead of reading a wrong object.
        return dynamic_cast<Protocol::BKPDone&>(*context.GetCurrentMessage()->GetLastPayload());
    }

    /// Serves one request in the context and describes the one response it must have added.
    std::string Serve(LumoBkpActionDispatcher& dispatcher, Protocol::RequestDispatchable& request,
                      WorkspaceResponseMessage& context) {
        // A context may serve several requests in a row, so the check is relative: with two
        // responses already there, exactly three are expected afterwards.
        const std::size_t before = DoneOf(context).GetResponseCount();
        request.Dispatch(dispatcher, context);
        const auto& responses = DoneOf(context).GetResponses();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. The early return below then keeps back() away from an empty list.
        EXPECT_EQ(responses.size(), before + 1) << "every request gets exactly one response";
        if (responses.size() != before + 1) {
            return "no single response";
        }
        return Describe(*responses.back());
    }

    static std::string Describe(const Protocol::IResponse& response) { return DescribeResponse(response); }

    /// The description of the RKPError that the error becomes.
    std::string ErrorResponse(const Support::ErrorException& error, bool sql_state_keys = false) const {
        // Computes the expected text from the message source of the driver context, so tests name
        // an error by its key and do not repeat the wording of the message files.
        DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), sql_state_keys);
        diagnostics.PostError(error);
        Protocol::StringList texts;
        diagnostics.SerializeError(texts);
        return Describe(Protocol::RKPError(texts));
    }
    // Shortcut for errors of the server itself, with the default form of the SQLSTATE keys.
    std::string ErrorResponse(const char* server_key) const {
        return ErrorResponse(ServerException(server_key));
    }

    // Reads from the directory that SetUp gave the setting reader as its log path.
    std::string Log() const { return dir_.ReadFile("driver.log"); }

    ::Tavrin::Testing::TempDirectory dir_;
    // Declared before driver_context_ and therefore destroyed after it, which keeps the references
    // inside the scripted objects valid.
    DataStoreScript script_;
    std::unique_ptr<LumoContextDriver> driver_context_;
    // Declared after driver_context_, so it is also destroyed before it, the same order that
    // TearDown follows.
    HandleRegistry registry_;
    Protocol::PrimitiveCodec reply_codec_;
};

}  // namespace Tavrin::Server::Testing
