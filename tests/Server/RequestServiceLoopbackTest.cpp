// The request service end to end: a loopback client of the wire protocol against the server's threads,
// its task processor and request dispatchers, and the ODBC bridge on a SQLite data source.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Brovane/BvnDriver.h"
#include "Brovane/OdbcFunctions.h"
#include "ClientCodec/KerberosClient.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPGetStatus.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/MessagesCodecFactory.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPWriteData.h"
#include "Protocol/Security/KerberosSecurity.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/DispatcherTestSupport.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/LumoBkpActionDispatcherVersions.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/ServerMessagesVersionContext.h"
#include "Server/TaskProcessor.h"
#include "Support/ISecurityLibrary.h"
#include "Support/SecurityProvider.h"
#include "Support/SupportError.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/KerberosRealm.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"
#include "TypedDataWrapper/TypedDataWrapperFactory.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::Bytes;
using Support::tavrin_wstring;
using Testing::DescribeResponse;
using Testing::Runtime;
using Testing::SharedLogger;
using Testing::TestClient;
using Version = Protocol::MessageHeader::VersionBytes;

// Goes into the version contexts and into the expected text of Handshake, so the chunk size a
// client is told is compared with the one the server was built with.
constexpr std::uint32_t kChunkSize = 8192;
// The registry is constructed with the first entry, and Start registers a context for each.
// IntegratedSecurityTest::kRecorded has to stay in this list, or its recording dispatcher would
// not be made, and {4, 3, 7} has to stay out of it, because a test uses that as the version nobody
// serves.
const Version kServed[] = {{4, 3, 6}, {4, 3, 5}, {3, 3, 4}};

// Handle 0 asks for a new connection. Any other handle continues the login of that connection, as
// when Login(1, ...) supplies the data source name that the first attempt left out. The narrow
// test strings are converted to the protocol's wide ones here.
std::unique_ptr<Protocol::RequestDispatchable> Login(std::uint32_t handle,
                                                     const std::map<std::string, std::string>& settings) {
    auto login = std::make_unique<Protocol::RKPLogin>();
    login->SetHandle(handle);
    Protocol::SettingsMap map;
    for (const auto& [name, value] : settings) {
        map[tavrin_wstring(name)] = tavrin_wstring(value);
    }
    login->SetSettings(std::move(map));
    return login;
}

// The default type 2 makes a statement, and the parent is the handle of a connection. Statement
// handles are numbered apart from connection handles but across all connections: two creates under
// two different connections are answered with 1 and 2.
std::unique_ptr<Protocol::RequestDispatchable> Create(std::uint32_t parent, std::int32_t handle_type = 2) {
    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(parent);
    create->SetHandleType(handle_type);
    return create;
}

// The type has no default because the number alone is ambiguous: connection 1 and statement 1 can
// exist at the same time, and the type says which of them goes.
std::unique_ptr<Protocol::RequestDispatchable> Destroy(std::uint32_t handle, std::int32_t handle_type) {
    auto destroy = std::make_unique<Protocol::RKPDestroy>();
    destroy->SetHandle(handle);
    destroy->SetHandleType(handle_type);
    return destroy;
}

/// The server as its run wires it, over the bridge on a fresh SQLite data source whose name the clients
/// give: the setting reader, the platform and the process-wide protocol objects, the driver context, the
/// served versions, the task processor and the runtime's threads.
class RequestServiceTest : public ::testing::Test {
protected:
    /// Starts the server; settings are the bridge's, set before the driver is made.
    void Start(const std::map<std::string, std::string>& settings = {}) {
        // The source tree holds the message files. Expected and actual error texts are both looked
        // up through the driver's message source, so the tests don't repeat the wording.
        const char* source_dir = std::getenv("TAVRIN_SOURCE_DIR");
        ASSERT_NE(source_dir, nullptr);
        Support::TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        Support::TavrinSettingReader::SetErrorMessagesPath(std::string(source_dir) + "/messages");
        Support::TavrinSettingReader::SetLogPath(log_dir_.Path());
        Support::TavrinSettingReader::SetLogLevel("LOG_WARNING");
        Support::TavrinSettingReader::SetSetting("ServerDSN", "");
        // Lets a login choose its data source: Connect and the tests pass the SQLite source's name
        // as ServerDSN.
        Support::TavrinSettingReader::SetSetting("AllowClientConfiguredDSN", "true");
        for (const auto& [name, value] : settings) {
            Support::TavrinSettingReader::SetSetting(name, value);
        }
        // The driver manager's encoding is process-wide, so the old value is kept for TearDown to
        // put back before the next test runs.
        saved_encoding_ = tavrin_wstring::GetDriverManagerEncoding();
        tavrin_wstring::SetDriverManagerEncoding(Support::kEncodingUtf16Le);
        environment_ = std::make_unique<Testing::ServerEnvironment>(logger_);

        auto driver = std::make_unique<Brovane::BvnDriver>(true);
        // As the server does at start-up: the typed-data objects of the driver, converter tables and all.
        driver->CreateTypedDataFactories()->InstallInstances();
        // The singleton gets a plain pointer, taken before the next line moves the driver into the
        // context; after the move, driver.get() would be null. From then on the context owns the
        // driver.
        Lumo::LumoDriverSingleton::SetDriver(driver.get(), 0);
        driver_context_ = std::make_unique<LumoContextDriver>(std::move(driver));
        // The select thread takes the current version's reader when it is made: the versions go first.
        auto versions = std::make_unique<Protocol::MessagesVersionRegistry>(kServed[0]);
        // MakeVersionContext is virtual, so a derived fixture can put its own dispatcher behind
        // one version. It hands driver_context_ on as a plain pointer, which is why the context is
        // made before this loop.
        for (const Version& version : kServed) {
            versions->RegisterVersionContext(MakeVersionContext(version));
        }
        Protocol::MessagesVersionRegistry::SetInstance(std::move(versions));
        processor_ = std::make_unique<TaskProcessor>(logger_, *driver_context_, reply_codec_);
        // Comes last because it starts the threads, and those use the processor, the registered
        // versions and the registry made above. Once it exists, GetPort gives the port the test
        // clients connect to.
        runtime_ = std::make_unique<Runtime>(logger_, *processor_, Testing::RuntimeSettings{}, &registry_);
    }

    /// The served version's context, as the server makes it.
    virtual std::unique_ptr<ServerMessagesVersionContext> MakeVersionContext(const Version& version) {
        // Every version gets the same registry_, so handles have one numbering and one set of
        // limits, whichever version a client speaks.
        return ServerMessagesVersionContext::CreateVersionContext(
            version[0], version[1], version[2], &logger_, driver_context_.get(), kChunkSize, 0, registry_);
    }

    // Takes the server down in the reverse of the order in Start. The runtime goes first, so that
    // no thread is still using the processor. The registry is cleared while the driver context
    // still exists, since the connections and statements filed there belong to that driver. When a
    // test was skipped before Start, the pointers are null and resetting them does nothing.
    void TearDown() override {
        runtime_.reset();
        processor_.reset();
        registry_.Clear();
        driver_context_.reset();
        environment_.reset();
        // Still -1 when Start did not get as far as saving the encoding; then there is nothing to
        // restore.
        if (saved_encoding_ >= 0) {
            tavrin_wstring::SetDriverManagerEncoding(saved_encoding_);
        }
        Support::TavrinSettingReader::Destroy();
    }

    /// Sends the message and describes the one reply, payload by payload: "done[<responses>]",
    /// "error <code> <text>", "handshake ..." or "token <state>".
    std::string Exchange(TestClient& client, Protocol::BKPMessage& message) {
        // One message out and one reply back, in lockstep. Since this waits for the reply, a test
        // can look at the registry straight afterwards and see the effect of its requests.
        client.Send(client.Codec().Write(message));
        std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
        if (reply == nullptr) {
            // A text that matches none of the expected replies, so a connection closed by the
            // server shows up as an ordinary mismatch in the calling test.
            return "<closed>";
        }
        // The reply carries the id of the message it answers; a late reply to an earlier message
        // would be caught here.
        EXPECT_EQ(reply->GetHeader().GetMessageId(), message.GetHeader().GetMessageId());
        std::string out;
        // Payloads are joined with " ; " and the responses inside one done with ", ". A message
        // with a handshake, a bad token and a login can thus read "handshake ... ; error ... ;
        // error ...", while two destroys in one action read "done[RKPOk, RKPOk]".
        for (const auto& payload : reply->GetPayloads()) {
            out += out.empty() ? "" : " ; ";
            if (const auto* done = dynamic_cast<const Protocol::BKPDone*>(payload.get())) {
                out += "done[";
                for (std::size_t i = 0; i < done->GetResponses().size(); ++i) {
                    out += i == 0 ? "" : ", ";
                    out += DescribeResponse(*done->GetResponses()[i]);
                }
                out += "]";
            } else if (const auto* error = dynamic_cast<const Protocol::BKPProtoError*>(payload.get())) {
                out += "error " + std::to_string(error->GetCode()) + " " + error->GetMessage().GetAsUTF8();
            } else if (const auto* handshake =
                           dynamic_cast<const Protocol::BKPServerHandshake*>(payload.get())) {
                // The wording and order of these parts must match Handshake() below, because the
                // two are compared as plain text.
                out += "handshake flag=" + std::to_string(handshake->GetFlag()) +
                       " strings=" + std::to_string(handshake->GetStringEncoding()) +
                       " sql=" + std::to_string(handshake->GetSqlCharEncoding()) +
                       " data=" + std::to_string(handshake->GetDataCharEncoding()) +
                       " chunk=" + std::to_string(handshake->GetChunkSize()) +
                       " driver=" + std::to_string(handshake->GetDriverValue());
            } else if (const auto* token = dynamic_cast<const Protocol::BKPSecurityToken*>(payload.get())) {
                out += "token " + std::to_string(token->GetState());
            } else {
                // A payload of any other kind still leaves a mark, so it can't slip past a test
                // that compares the whole reply.
                out += "other";
            }
        }
        return out;
    }

    /// One action of the requests.
    std::string Act(TestClient& client, std::uint32_t id,
                    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests) {
        // The requests travel in a single action payload and are answered by a single done, whose
        // responses stand in request order. Ownership of the requests passes to the action.
        auto message = client.Codec().NewMessage(id);
        auto action = std::make_unique<Protocol::BKPAction>();
        for (auto& request : requests) {
            action->AddRequest(std::move(request));
        }
        message->AddPayload(std::move(action));
        return Exchange(client, *message);
    }

    /// The RKPError response a server error becomes for a client of version 5 or 6.
    std::string ErrorResponse(const Support::ErrorException& error) const {
        // Builds the expected response through DiagnosticsManager, from the driver's own message
        // source, instead of spelling the text out in each test. It therefore needs the driver
        // context and can be called only between Start and TearDown.
        DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), true);
        diagnostics.PostError(error);
        Protocol::StringList texts;
        diagnostics.SerializeError(texts);
        return DescribeResponse(Protocol::RKPError(texts));
    }
    // For the common case of a server message without parameters, named by its key alone.
    std::string ErrorResponse(const char* key) const { return ErrorResponse(ServerException(key)); }
    /// The protocol error that answers a payload with the error.
    std::string ProtoError(const Support::ErrorException& error) const {
        Support::ErrorException copy(error);
        // The native code is signed but is printed here as unsigned 32-bit, to match the code as
        // Exchange prints it: a code of -1 would read 4294967295.
        const std::int32_t code = copy.GetNativeErrorCode(driver_context_->GetMessageSource(), "en-US");
        return "error " + std::to_string(static_cast<std::uint32_t>(code)) + " " +
               copy.GetMessageText(driver_context_->GetMessageSource(), "en-US").GetAsUTF8();
    }

    // The expected description of a server handshake. The strings part is 1 whichever encoding the
    // client announced, since the tests send both UTF-8 and UTF-16LE and expect the same text.
    // What varies between tests is driver_value: 0 with integrated security off, flags when it is
    // required.
    std::string Handshake(std::uint32_t driver_value) const {
        return "handshake flag=1 strings=1 sql=" + std::to_string(tavrin_wstring::GetSqlCharEncoding()) +
               " data=" + std::to_string(tavrin_wstring::GetDataCharEncoding()) +
               " chunk=" + std::to_string(kChunkSize) + " driver=" + std::to_string(driver_value);
    }

    /// Logged in and connected on a new connection: its handle.
    std::uint32_t Connect(TestClient& client, std::uint32_t id) {
        // A login with handle 0 and the data source's name, which completes in one step. The reply
        // must start with a handle; rfind with position 0 is a test for a prefix.
        const std::string reply =
            Act(client, id, Testing::Requests(Login(0, {{"ServerDSN", source_.DsnName()}})));
        EXPECT_EQ(reply.rfind("done[RKPHandle ", 0), 0u) << reply;
        // The prefix "done[RKPHandle " is 15 characters long, so the number starts at index 15,
        // and stoul stops at the closing bracket: "done[RKPHandle 12]" gives 12. Any other reply
        // gives 0, which callers use as the sign of a failed login.
        return reply.rfind("done[RKPHandle ", 0) == 0
                   ? static_cast<std::uint32_t>(std::stoul(reply.substr(15)))
                   : 0;
    }

    ::Tavrin::Testing::SqliteDataSource source_;
    ::Tavrin::Testing::TempDirectory log_dir_;
    // Shared with the server's threads. The integrated security tests read its entries back to
    // check what was logged.
    SharedLogger logger_;
    // -1 means that no encoding has been saved; TearDown tests for it.
    Support::EncodingId saved_encoding_ = -1;
    std::unique_ptr<Testing::ServerEnvironment> environment_;
    // The fixture's own, so that a test's bounds hold for that test only.
    Support::ResourceBounds bounds_;
    // Declared after bounds_ because members are initialised in declaration order and the registry
    // is given the bounds when it is made. It keeps working with that same object: tests call
    // SetLimits after Start, and the new limits hold for the logins and creates that follow.
    HandleRegistry registry_{HandleNumberPool::kMaxHandle, bounds_};
    std::unique_ptr<LumoContextDriver> driver_context_;
    Protocol::PrimitiveCodec reply_codec_;
    std::unique_ptr<TaskProcessor> processor_;
    std::unique_ptr<Runtime> runtime_;
};

TEST_F(RequestServiceTest, AnswersTheHandshakeInEachServedVersion) {
    Start();
    for (const Version& version : kServed) {
        SCOPED_TRACE(std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                     std::to_string(version[2]));
        // The client speaks the version under test, so its messages are served by the context
        // registered for that version.
        TestClient client(runtime_->GetPort(), 0, version);
        auto message = client.Codec().NewMessage(1);
        message->AddPayload(std::make_unique<Protocol::BKPClientHandshake>(Support::kEncodingUtf8));
        // Integrated security is off: the flags are 0 (and message format 3 does not carry them).
        EXPECT_EQ(Exchange(client, *message), Handshake(0));
        // The connection's strings are UTF-8 from now on; the replies' stay UTF-16LE.
        client.Codec().GetWriteCodec().SetEncoding(Support::kEncodingUtf8);
        // Succeeds only if the server reads this message's strings as UTF-8: read in another
        // encoding, the data source's name would not be found.
        const std::string reply = Act(
            client, 2, Testing::Requests(Login(0, {{"ServerDSN", source_.DsnName()}, {"LOCALE", "en-US"}})));
        EXPECT_EQ(reply.rfind("done[RKPHandle ", 0), 0u) << reply;
    }
}

TEST_F(RequestServiceTest, LogsInCreatesAndDestroysStatements) {
    Start();
    TestClient client(runtime_->GetPort());
    // Without the data source's name the login is incomplete: the reply names what is missing.
    EXPECT_EQ(Act(client, 1, Testing::Requests(Login(0, {}))),
              "done[RKPUnauth 1 [ServerDSN:ServerDSN|?][][]]");
    // The incomplete login already holds a connection, number 1. The next login names that handle
    // and completes it instead of opening a second one.
    EXPECT_EQ(registry_.GetConnectionCount(), 1u);
    // The first 1 is the connection, the following 1 and 2 are statements from their own
    // numbering. The creates can stand in the same action as the login because requests are
    // carried out in order, and the connection is open by the time they run.
    EXPECT_EQ(
        Act(client, 2, Testing::Requests(Login(1, {{"ServerDSN", source_.DsnName()}}), Create(1), Create(1))),
        "done[RKPHandle 1, RKPHandle 1, RKPHandle 2]");
    EXPECT_EQ(registry_.GetStatementCount(), 2u);
    // Statement 1 is destroyed twice on purpose: destroying a handle that is already gone is
    // answered with RKPOk, not with an error.
    EXPECT_EQ(Act(client, 3,
                  Testing::Requests(Destroy(1, Protocol::kHandleTypeStatement),
                                    Destroy(1, Protocol::kHandleTypeStatement),
                                    Destroy(2, Protocol::kHandleTypeStatement))),
              "done[RKPOk, RKPOk, RKPOk]");
    EXPECT_EQ(registry_.GetStatementCount(), 0u);
    // Handle 1 is free again and is given to the new statement. Only the connection is destroyed
    // here, yet both counts below drop to 0, so a connection takes its statements with it.
    EXPECT_EQ(Act(client, 4, Testing::Requests(Create(1), Destroy(1, Protocol::kHandleTypeConnection))),
              "done[RKPHandle 1, RKPOk]");
    EXPECT_EQ(registry_.GetConnectionCount(), 0u);
    EXPECT_EQ(registry_.GetStatementCount(), 0u);
}

TEST_F(RequestServiceTest, EveryRequestOfATableOfBadOnesGetsExactlyOneResponse) {
    Start();
    // Two clients on one server, so that the table can use a handle which exists but belongs to
    // somebody else.
    TestClient client(runtime_->GetPort());
    TestClient other(runtime_->GetPort());
    const std::uint32_t connection = Connect(client, 1);
    const std::uint32_t foreign = Connect(other, 1);
    // If the two handles were equal, the cases on another client's connection would address the
    // client's own and prove nothing.
    ASSERT_NE(connection, foreign);

    // Holds a factory and not a request, because sending a request gives it away and each case is
    // sent twice: once in the common action and once alone.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Protocol::RequestDispatchable>()> make;
        std::string response;
    };
    // The text is plain valid SQL in every case, so a refusal can only come from the translation
    // type or from the handle's owner.
    auto translate = [](std::uint32_t handle, std::int32_t type) {
        auto request = std::make_unique<Protocol::RKPTranslate>();
        request->SetHandle(handle);
        request->SetTranslateType(type);
        request->SetText(tavrin_wstring(u"SELECT 1"));
        return request;
    };
    auto transact = [](std::uint32_t handle, std::int32_t type) {
        auto request = std::make_unique<Protocol::RKPTransact>();
        request->SetHandle(handle);
        request->SetTransactType(type);
        return request;
    };
    // Another client's handle is treated just like one that does not exist: logins on 77 and on
    // the foreign handle both get kInvalidConnectionHandle, creates under 55 and under the foreign
    // handle both get kInvalidParentHandle. Destroying the foreign connection even answers RKPOk,
    // and the count at the end shows that nothing was destroyed. The expected texts are built
    // while the table is, so the table has to come after Start.
    const Case cases[] = {
        {"a later login on an unknown connection", [] { return Login(77, {}); },
         ErrorResponse(kInvalidConnectionHandle)},
        {"a later login on another client's connection", [&] { return Login(foreign, {}); },
         ErrorResponse(kInvalidConnectionHandle)},
        {"a second login on a connected connection", [&] { return Login(connection, {}); },
         ErrorResponse(kConnectionAlreadyOpen)},
        {"a statement under parent 0", [] { return Create(0); }, ErrorResponse(kInvalidParentHandle)},
        {"a statement under an unknown parent", [] { return Create(55); },
         ErrorResponse(kInvalidParentHandle)},
        {"a statement under another client's connection", [&] { return Create(foreign); },
         ErrorResponse(kInvalidParentHandle)},
        {"a connection made by create", [&] { return Create(connection, Protocol::kHandleTypeConnection); },
         ErrorResponse(kUnsupportedCreateAction)},
        {"destroying handle 0", [] { return Destroy(0, Protocol::kHandleTypeConnection); },
         ErrorResponse(kInvalidHandle)},
        {"destroying a statement that is not there",
         [] { return Destroy(9, Protocol::kHandleTypeStatement); }, "RKPOk"},
        {"destroying another client's connection",
         [&] { return Destroy(foreign, Protocol::kHandleTypeConnection); }, "RKPOk"},
        {"a translation of type 2", [&] { return translate(connection, 2); },
         ErrorResponse(kUnsupportedTranslationType)},
        {"a translation on another client's connection",
         [&] { return translate(foreign, Protocol::kTranslateNative); },
         ErrorResponse(kInvalidConnectionHandle)},
        {"a transaction of type 4", [&] { return transact(connection, 4); },
         ErrorResponse(kUnsupportedTransactionType)},
        {"a commit on another client's connection",
         [&] { return transact(foreign, Protocol::kTransactCommit); }, ErrorResponse(kInvalidHandle)},
    };
    // First pass: all cases in one action. A refused request must neither end the action nor shift
    // the responses after it. The expected text is joined with ", " as Exchange joins it.
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    std::string expected;
    for (const auto& c : cases) {
        requests.push_back(c.make());
        expected += expected.empty() ? "" : ", ";
        expected += c.response;
    }
    // All in one action: one response each, in request order.
    EXPECT_EQ(Act(client, 2, std::move(requests)), "done[" + expected + "]");
    // Second pass: each case alone, on the same connection as before. The answers must be the
    // same, so no case may leave anything behind. Id 3 can be used again for each message because
    // Act waits for the reply before the next one goes out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Act(client, 3, Testing::Requests(c.make())), "done[" + c.response + "]");
    }
    // Cancels are served apart from the action they came in, in a reply of their own.
    EXPECT_EQ(Act(client, 4, Testing::Requests(Testing::Cancel(connection, Protocol::kHandleTypeConnection))),
              "done[" + ErrorResponse(kInvalidHandleType) + "]");
    EXPECT_EQ(Act(client, 5, Testing::Requests(Testing::Cancel(9))),
              "done[" + ErrorResponse(kInvalidHandle) + "]");
    EXPECT_EQ(registry_.GetConnectionCount(), 2u) << "the other client's connection is untouched";
}

TEST_F(RequestServiceTest, TheConnectionsOfAClientGoWithIt) {
    Start();
    {
        // The client lives in this inner block, so its socket closes at the closing brace while
        // the server runs on.
        TestClient client(runtime_->GetPort());
        const std::uint32_t first = Connect(client, 1);
        const std::uint32_t second = Connect(client, 2);
        EXPECT_NE(first, second);
        EXPECT_EQ(Act(client, 3, Testing::Requests(Create(first), Create(second))),
                  "done[RKPHandle 1, RKPHandle 2]");
        EXPECT_EQ(registry_.GetConnectionCount(), 2u);
    }
    // Both logins' connections and their statements are released, not only the latest.
    EXPECT_TRUE(Testing::WaitUntil([&] { return registry_.GetConnectionCount() == 0; }));
    // Checked without waiting: by the time the connections are out of the registry, their
    // statements must be out too.
    EXPECT_EQ(registry_.GetStatementCount(), 0u);
}

// A connection has at most the limit's statements; one more is refused, and the connection and the client's
// other connections serve on. A statement destroyed makes room for another.
TEST_F(RequestServiceTest, AConnectionCreatesStatementsUpToItsLimitAndServesOnBeyondIt) {
    Start();
    // Set after Start and before the first create. Naming one member leaves the other limits of
    // this resource at their defaults.
    bounds_.SetLimits(Support::Resource::kStatements, {.connection = 2});
    TestClient client(runtime_->GetPort());
    const std::uint32_t connection = Connect(client, 1);
    const std::uint32_t other = Connect(client, 2);
    // The refusal of the third create is one response among three; the two statements before it
    // stay.
    EXPECT_EQ(Act(client, 3, Testing::Requests(Create(connection), Create(connection), Create(connection))),
              "done[RKPHandle 1, RKPHandle 2, " + ErrorResponse(kTooManyStatements) + "]");
    EXPECT_EQ(registry_.GetStatementCount(), 2u);
    // The other connection has room of its own and gets statement 3. Destroying 1 leaves the first
    // connection with one statement, so the next create fits and gets the freed number 1, and the
    // one after it would be the third and is refused. That leaves two statements on the first
    // connection and one on the other, 3 in all.
    EXPECT_EQ(Act(client, 4,
                  Testing::Requests(Create(other), Destroy(1, Protocol::kHandleTypeStatement),
                                    Create(connection), Create(connection))),
              "done[RKPHandle 3, RKPOk, RKPHandle 1, " + ErrorResponse(kTooManyStatements) + "]");
    EXPECT_EQ(registry_.GetStatementCount(), 3u);
}

// A client connection holds at most the limit's data-source connections; one more login is refused, and
// the connection serves on. The limit is the client's own: another client logs in as often.
TEST_F(RequestServiceTest, AClientHoldsDataSourceConnectionsUpToItsLimitAndServesOnBeyondIt) {
    Start();
    bounds_.SetLimits(Support::Resource::kDataSourceConnections, {.client = 3});
    TestClient client(runtime_->GetPort());
    const std::uint32_t first = Connect(client, 1);
    Connect(client, 2);
    Connect(client, 3);
    // Refused twice, so that a refusal which wrongly gave back or used up a slot would show in the
    // second answer or in the count after it.
    for (std::uint32_t id = 4; id <= 5; ++id) {
        EXPECT_EQ(Act(client, id, Testing::Requests(Login(0, {{"ServerDSN", source_.DsnName()}}))),
                  "done[" + ErrorResponse(kTooManyDataSourceConnections) + "]");
    }
    EXPECT_EQ(registry_.GetConnectionCount(), 3u);
    EXPECT_EQ(Act(client, 6, Testing::Requests(Create(first))), "done[RKPHandle 1]");
    // The second client gets its full three although the first still holds three, hence 6
    // connections in the end.
    TestClient other(runtime_->GetPort());
    for (std::uint32_t id = 1; id <= 3; ++id) {
        EXPECT_NE(Connect(other, id), 0u);
    }
    EXPECT_EQ(registry_.GetConnectionCount(), 6u);
}

// A data-source connection destroyed gives its slot back: a client logs in and out on one socket far more
// often than its limit allows at once.
TEST_F(RequestServiceTest, ALogoutGivesItsDataSourceConnectionSlotBack) {
    Start();
    bounds_.SetLimits(Support::Resource::kDataSourceConnections, {.client = 2});
    TestClient client(runtime_->GetPort());
    const std::uint32_t kept = Connect(client, 1);
    ASSERT_NE(kept, 0u);
    // One of the two slots is taken by the kept connection throughout, so each round needs the
    // other one. A logout that failed to return its slot would make the login of the second round
    // fail. Message ids go up in pairs, 2 and 3 in the first round, 16 and 17 in the last.
    for (std::uint32_t round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t connection = Connect(client, 2 + 2 * round);
        ASSERT_NE(connection, 0u);
        EXPECT_EQ(Act(client, 3 + 2 * round,
                      Testing::Requests(Destroy(connection, Protocol::kHandleTypeConnection))),
                  "done[RKPOk]");
    }
    EXPECT_EQ(registry_.GetConnectionCount(), 1u);
}

// The statements of every connection together are bounded: one more, on any connection, is refused, and
// a statement destroyed anywhere makes room for another.
TEST_F(RequestServiceTest, TheServersStatementsAreBoundedAcrossItsConnections) {
    Start();
    bounds_.SetLimits(Support::Resource::kStatements, {.server = 3});
    TestClient client(runtime_->GetPort());
    TestClient other(runtime_->GetPort());
    const std::uint32_t connection = Connect(client, 1);
    const std::uint32_t other_connection = Connect(other, 1);
    // Two statements here and one for the other client fill the bound of 3. The fourth create is
    // refused with the server's error and not the connection's, though its own connection holds
    // just one statement.
    EXPECT_EQ(Act(client, 2, Testing::Requests(Create(connection), Create(connection))),
              "done[RKPHandle 1, RKPHandle 2]");
    EXPECT_EQ(Act(other, 2, Testing::Requests(Create(other_connection), Create(other_connection))),
              "done[RKPHandle 3, " + ErrorResponse(kTooManyServerStatements) + "]");
    // The room is made by one client and used by the other, which also receives the freed handle
    // number 1.
    EXPECT_EQ(Act(client, 3, Testing::Requests(Destroy(1, Protocol::kHandleTypeStatement))), "done[RKPOk]");
    EXPECT_EQ(Act(other, 3, Testing::Requests(Create(other_connection))), "done[RKPHandle 1]");
    EXPECT_EQ(registry_.GetStatementCount(), 3u);
}

// A statement counts against the server's bound until it is freed, not only while it is filed: a client
// that leaves while something still holds one of its statements (a worker inside it) leaves that one
// counted, and another client is refused the room until it is gone.
TEST_F(RequestServiceTest, AStatementOfAClientThatLeftCountsUntilItIsFreed) {
    Start();
    bounds_.SetLimits(Support::Resource::kStatements, {.server = 2});
    // Each accepted connection takes the next client id.
    const ClientId leaving_id = NewClientId() + 1;
    // Has to be the first connection accepted after the id above was drawn, or leaving_id would
    // belong to somebody else. It is held by pointer so that the test can close it halfway.
    auto leaving = std::make_unique<TestClient>(runtime_->GetPort());
    const std::uint32_t connection = Connect(*leaving, 1);
    EXPECT_EQ(Act(*leaving, 2, Testing::Requests(Create(connection), Create(connection))),
              "done[RKPHandle 1, RKPHandle 2]");
    // Plays the part of the busy worker: this reference keeps statement 1 alive after the server
    // has closed its client.
    std::shared_ptr<LumoContextStatement> held = registry_.GetStatement(1, leaving_id);
    ASSERT_NE(held, nullptr);
    leaving.reset();
    // The other statement is freed by the close, after it unfiled both.
    ASSERT_TRUE(Testing::WaitUntil([&] {
        // Two different counts: the registry's covers what is filed, the bounds' covers what has
        // not been freed. Both conditions are needed, because the connection leaves the registry
        // before the second statement is freed, and until then the bound would still stand at 2.
        return registry_.GetConnectionCount() == 0 &&
               bounds_.GetServerCount(Support::Resource::kStatements) == 1;
    }));
    EXPECT_EQ(registry_.GetStatementCount(), 0u) << "unfiled, the held one too";

    TestClient staying(runtime_->GetPort());
    const std::uint32_t other = Connect(staying, 1);
    // Number 1 is free again although the old statement 1 still exists, because numbers go with
    // the filing. The held statement and this new one make 2, so the second create is refused.
    EXPECT_EQ(Act(staying, 2, Testing::Requests(Create(other), Create(other))),
              "done[RKPHandle 1, " + ErrorResponse(kTooManyServerStatements) + "]");
    // The last reference goes here, on the test's own thread, so the statement is freed at once
    // and the count below needs no waiting.
    held.reset();
    EXPECT_EQ(bounds_.GetServerCount(Support::Resource::kStatements), 1u);
    EXPECT_EQ(Act(staying, 3, Testing::Requests(Create(other))), "done[RKPHandle 2]");
}

// The statement handles the driver manager was asked for, through the table below.
std::atomic<int> statement_allocations{0};

// Counts statement handles and passes every call on unchanged, so the bridge works as usual. It is
// called on the server's threads while the test reads the counter, hence the atomic.
SQLRETURN CountingAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    if (type == SQL_HANDLE_STMT) {
        ++statement_allocations;
    }
    return Brovane::DriverManagerFunctions().SQLAllocHandle(type, input, output);
}

// A create that a bound refuses costs no call of the driver manager, whose lists and lock every client's
// login and statements need too: a flood of refusals takes nothing from the others.
TEST_F(RequestServiceTest, ACreateTheBoundsRefuseMakesNoDriverStatement) {
    Start();
    // A copy of the driver manager's table with one entry replaced, so all other calls go where
    // they did before. It is static because what gets installed is its address.
    static Brovane::OdbcFunctions counting = Brovane::DriverManagerFunctions();
    counting.SQLAllocHandle = CountingAllocHandle;
    // Puts the previous table back when the test body ends, also when a failed assertion ends it
    // early. Being declared before the client, it is destroyed after it.
    struct Installed {
        const Brovane::OdbcFunctions* previous = Brovane::SetOdbcFunctions(&counting);
        ~Installed() { Brovane::SetOdbcFunctions(previous); }
    } installed;
    // Both bounds are set so that each kind of refusal can be provoked: two statements fill the
    // first connection, and one more on the second connection fills the server.
    bounds_.SetLimits(Support::Resource::kStatements, {.connection = 2, .server = 3});
    TestClient client(runtime_->GetPort());
    const std::uint32_t connection = Connect(client, 1);
    const std::uint32_t other = Connect(client, 2);
    const std::uint32_t third = Connect(client, 3);
    EXPECT_EQ(Act(client, 4, Testing::Requests(Create(connection), Create(connection), Create(other))),
              "done[RKPHandle 1, RKPHandle 2, RKPHandle 3]");
    // The base for the comparison below. At least one allocation for each of the three statements
    // shows that the counting table is really in use; the exact number does not matter.
    const int made = statement_allocations.load();
    EXPECT_GE(made, 3);
    // The first connection is full and so is the server; the answer names the connection's limit.
    // The third connection has no statements, so what refuses it is the server's bound.
    EXPECT_EQ(
        Act(client, 5, Testing::Requests(Create(connection), Create(third))),
        "done[" + ErrorResponse(kTooManyStatements) + ", " + ErrorResponse(kTooManyServerStatements) + "]");
    EXPECT_EQ(statement_allocations.load(), made)
        << "a refused create asked the driver manager for a statement";
}

TEST_F(RequestServiceTest, AMessageOfAVersionThatIsNotServedEndsTheConnection) {
    Start();
    // Differs from the served 4.3.6 in the last number only: a version has to match in all three
    // parts.
    TestClient client(runtime_->GetPort(), 0, {4, 3, 7});
    auto message = client.Codec().NewMessage(1);
    message->AddPayload(std::make_unique<Protocol::BKPClientHandshake>(Support::kEncodingUtf16Le));
    client.Send(client.Codec().Write(*message));
    EXPECT_TRUE(client.WaitForClose());
}

/// The request dispatcher of version (4, 3, 5) that notes, for each login and each get-status payload,
/// whose tickets the serving thread's default credentials cache holds at that moment.
class CacheRecordingDispatcher final : public LumoBkpActionDispatcherV5 {
public:
    using LumoBkpActionDispatcherV5::Dispatch;
    // The list belongs to the fixture, which reads it after the reply has come, when the worker
    // has already made its notes.
    CacheRecordingDispatcher(LumoContextDriver* driver, HandleRegistry& registry,
                             std::vector<std::string>& seen)
        : LumoBkpActionDispatcherV5(driver, kChunkSize, 0, registry), seen_(seen) {}

    // The name is noted before the request is passed on, on the thread that serves it, so it shows
    // whose credentials the login itself will run with.
    bool Dispatch(Protocol::RKPLogin& request, Protocol::MessagesDispatchableContext& context) override {
        seen_.push_back("login " + ::Tavrin::Testing::DefaultInitiatorName());
        return LumoBkpActionDispatcherV5::Dispatch(request, context);
    }
    // Payloads of any kind come through here; the cast gives null for all but a get-status, and
    // those are passed on without a note.
    bool Dispatch(Protocol::IDispatchable& payload, Protocol::MessagesDispatchableContext& context) override {
        if (dynamic_cast<Protocol::BKPGetStatus*>(&payload) != nullptr) {
            seen_.push_back("status " + ::Tavrin::Testing::DefaultInitiatorName());
        }
        return LumoBkpActionDispatcherV5::Dispatch(payload, context);
    }

private:
    std::vector<std::string>& seen_;
};

/// The server with Kerberos integrated security against the program's private realm; clients use the
/// test client's Kerberos mode with the user's tickets.
class IntegratedSecurityTest : public RequestServiceTest {
protected:
    // Must be one of kServed. A test whose client does not ask for this version leaves seen_
    // empty.
    static constexpr Version kRecorded{4, 3, 5};

    // Without a usable realm the test is skipped and Start is not run; TearDown still is, and has
    // to cope with that. The security provider is installed here so that it is in place before
    // Start makes the driver and the threads.
    void SetUp() override {
        if (const std::string why = ::Tavrin::Testing::KerberosRealm::Unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        realm_ = &::Tavrin::Testing::KerberosRealm::Shared();
        Support::SecurityProvider::SetInstance(
            std::make_unique<Support::SecurityProvider>(Protocol::CreateKerberosSecurityLibrary()));
    }
    // The base goes first because it stops the server's threads; only then is the security
    // provider they use taken away.
    void TearDown() override {
        RequestServiceTest::TearDown();
        Support::SecurityProvider::SetInstance(nullptr);
    }

    // Called from the loop in Start. One version gets the recording dispatcher, the others the
    // usual context. The codecs are asked for 4 and 3, the first two parts of kRecorded, so both
    // numbers must change if kRecorded moves to another format.
    std::unique_ptr<ServerMessagesVersionContext> MakeVersionContext(const Version& version) override {
        if (version != kRecorded) {
            return RequestServiceTest::MakeVersionContext(version);
        }
        return std::make_unique<ServerMessagesVersionContext>(
            version[0], version[1], version[2],
            Protocol::MessagesCodecFactory::CreateSerializer(4, 3, &logger_),
            Protocol::MessagesCodecFactory::CreateDeserializer(4, 3, &logger_),
            std::make_unique<CacheRecordingDispatcher>(driver_context_.get(), registry_, seen_));
    }

    /// The exchange of the test client in Kerberos mode, on the user's tickets.
    Protocol::Client::KerberosClient::Outcome Authenticate(TestClient& client, bool delegate,
                                                           Protocol::Client::Bytes* first_token = nullptr) {
        // Gives this thread the user's tickets until the function returns. The client side runs on
        // the test's thread and the server's side on its workers, so the two identities stay apart
        // within one process.
        const ::Tavrin::Testing::ScopedThreadCache user(realm_->UserCache());
        Protocol::Client::KerberosClient kerberos(logger_, ::Tavrin::Testing::KerberosRealm::kTarget,
                                                  delegate);
        // The Kerberos client drives the exchange; this callback is its transport, sending the
        // bytes of a step and waiting for the server's answer.
        auto outcome = kerberos.Authenticate(client.Codec(), [&](const Bytes& bytes) {
            client.Send(bytes);
            return client.ReadReply();
        });
        // Optional: kept by the test that sends a token which was already accepted a second time.
        if (first_token != nullptr) {
            *first_token = kerberos.GetFirstToken();
        }
        return outcome;
    }

    /// The start of the message text of a Support error, before its parameter.
    std::string TextOf(Support::SupportErrorId id) const {
        // Tests compare this as a prefix or look for it inside a reply, since the real message
        // goes on with details from the security library.
        Support::SupportException error(Support::SupportError(id), {tavrin_wstring(u"")});
        return error.GetMessageText(driver_context_->GetMessageSource(), "en-US").GetAsUTF8();
    }
    std::string RefusedText() const {
        // The refusal is a protocol error in place of the action's done, not an RKPError among its
        // responses, so the expected text comes from ProtoError.
        const std::string refused = ProtoError(ServerException(kIntegratedSecurityAuthRequired));
        return refused;
    }

    /// No log line of the server names the user.
    void ExpectNoUserNameInTheLog() const {
        // Looks at what has been logged up to now, so it belongs at the end of a test.
        for (const auto& entry : logger_.Entries()) {
            EXPECT_EQ(entry.message.find("alice"), std::string::npos) << entry.message;
        }
    }

    ::Tavrin::Testing::KerberosRealm* realm_ = nullptr;
    std::vector<std::string> seen_;
};

TEST_F(IntegratedSecurityTest, NoRequestIsServedWhileIntegratedSecurityIsRequired) {
    Start({{"UseIntegratedSecurity", "Required"}});
    TestClient client(runtime_->GetPort());
    auto message = client.Codec().NewMessage(1);
    message->AddPayload(std::make_unique<Protocol::BKPClientHandshake>(Support::kEncodingUtf16Le));
    // The token's bytes go into the codec first; the payload made next carries just their length
    // and position.
    const Protocol::WireBlock token = client.Codec().WriteBlock(Bytes{0x60, 0x01});
    message->AddPayload(std::make_unique<Protocol::BKPSecurityToken>(0, token.length, token.position));
    auto action = std::make_unique<Protocol::BKPAction>();
    action->AddRequest(Login(0, {{"ServerDSN", source_.DsnName()}}));
    message->AddPayload(std::move(action));
    // The handshake tells the client that integrated security is required; the token does not
    // authenticate, so the login is refused and nothing is connected.
    const std::string reply = Exchange(client, *message);
    const std::string failed = ProtoError(Support::SupportException(
        Support::SupportError(Support::SupportErrorId::IntegratedSecurityAuthFailed), {tavrin_wstring(u"")}));
    // The flags combine to 0xA0000001, so the text has "driver=2684354561". Only the start is
    // compared, because the error text continues with the library's details.
    EXPECT_EQ(reply.rfind(Handshake(0x80000001u | 0x20000000u) + " ; " + failed, 0), 0u) << reply;
    const std::string refused = " ; " + RefusedText();
    // The last payload answers the login. The minimum covers a reply shorter than the expected
    // ending: without it the unsigned subtraction would wrap and substr would throw. "<closed>",
    // for example, is then compared whole and simply fails.
    EXPECT_EQ(reply.substr(reply.size() - std::min(reply.size(), refused.size())), refused) << reply;
    EXPECT_EQ(registry_.GetConnectionCount(), 0u);
}

TEST_F(IntegratedSecurityTest, ALoginIsAdmittedOnlyAfterACompletedExchange) {
    // Impersonation is off so that a client which delegates no credentials can still run its
    // actions; with it on, they are refused.
    Start({{"UseIntegratedSecurity", "Required"}, {"ThreadImpersonation", "Off"}});
    // Connects before the other client authenticates and tries again afterwards, which shows that
    // authentication belongs to one connection and not to the server as a whole.
    TestClient stranger(runtime_->GetPort());
    EXPECT_EQ(Act(stranger, 1, Testing::Requests(Login(0, {{"ServerDSN", source_.DsnName()}}))),
              RefusedText());
    EXPECT_EQ(registry_.GetConnectionCount(), 0u);

    TestClient client(runtime_->GetPort());
    const auto outcome = Authenticate(client, false);
    ASSERT_TRUE(outcome.done) << outcome.error;
    EXPECT_NE(Connect(client, 10), 0u);
    // The stranger is still refused.
    EXPECT_EQ(Act(stranger, 2, Testing::Requests(Login(0, {{"ServerDSN", source_.DsnName()}}))),
              RefusedText());
    ExpectNoUserNameInTheLog();
}

TEST_F(IntegratedSecurityTest, ARejectedTokenFailsThatConnectionOnly) {
    Start({{"UseIntegratedSecurity", "Required"}, {"ThreadImpersonation", "Off"}});
    TestClient first(runtime_->GetPort());
    Bytes genuine;
    // The token must really have been accepted here; otherwise the refusal of its replay below
    // would prove nothing.
    ASSERT_TRUE(Authenticate(first, false, &genuine).done);
    ASSERT_GT(genuine.size(), 64u);
    Bytes corrupt = genuine;
    // XOR with a nonzero value is certain to change the byte, whatever it was, while the length
    // stays the same.
    corrupt[corrupt.size() / 2] ^= 0x5A;
    // The first half of the token: of 1001 bytes, 500 are kept.
    const Bytes truncated(genuine.begin(), genuine.begin() + static_cast<std::ptrdiff_t>(genuine.size() / 2));
    struct Case {
        const char* name;
        const Bytes& token;
    };
    const std::string failed = TextOf(Support::SupportErrorId::IntegratedSecurityAuthFailed);
    for (const Case& c :
         {Case{"replayed", genuine}, Case{"corrupt", corrupt}, Case{"truncated", truncated}}) {
        SCOPED_TRACE(c.name);
        // A new connection for each token, so that one failed exchange has no bearing on the next.
        TestClient other(runtime_->GetPort());
        other.Send(Protocol::Client::KerberosClient::TokenMessage(other.Codec(), 1, 0, c.token));
        const auto reply = other.ReadReply();
        ASSERT_NE(reply, nullptr);
        ASSERT_EQ(reply->GetPayloadCount(), 1u);
        const auto* error = dynamic_cast<const Protocol::BKPProtoError*>(reply->GetFirstPayload());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->GetMessage().GetAsUTF8().rfind(failed, 0), 0u) << error->GetMessage().GetAsUTF8();
        // The connection stays, unauthenticated.
        EXPECT_EQ(Act(other, 2, Testing::Requests(Login(0, {{"ServerDSN", source_.DsnName()}}))),
                  RefusedText());
    }
    // The first client is untouched.
    EXPECT_NE(Connect(first, 20), 0u);
}

TEST_F(IntegratedSecurityTest, AWrongServiceKeyFailsTheExchange) {
    // Only the server's side is off: the client still gets its tickets as usual, and the failure
    // arises when the server takes the token with the stale key table.
    Start({{"UseIntegratedSecurity", "Required"}, {Protocol::kSettingKerberosKeytab, realm_->StaleKeytab()}});
    TestClient client(runtime_->GetPort());
    const auto outcome = Authenticate(client, false);
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.error.rfind(TextOf(Support::SupportErrorId::IntegratedSecurityAuthFailed), 0), 0u)
        << outcome.error;
    EXPECT_EQ(Act(client, 10, Testing::Requests(Login(0, {{"ServerDSN", source_.DsnName()}}))),
              RefusedText());
    ExpectNoUserNameInTheLog();
    // A failed login like any other: at Warning, with the client's address and the library's text.
    const std::string failed =
        "Login failed for the client at \"127.0.0.1\": the Kerberos exchange failed: " +
        TextOf(Support::SupportErrorId::IntegratedSecurityAuthFailed);
    // One matching entry is enough. The text is compared as a prefix, as the library's own details
    // follow it.
    bool logged = false;
    for (const auto& entry : logger_.Entries()) {
        logged = logged || (entry.level == Support::kLogWarning && entry.message.rfind(failed, 0) == 0);
    }
    EXPECT_TRUE(logged) << failed;
}

TEST_F(IntegratedSecurityTest, MissingCredentialsCannotBeAcquired) {
    Start({{"UseIntegratedSecurity", "Required"},
           {Protocol::kSettingKerberosKeytab, realm_->StaleKeytab() + ".gone"}});
    {
        // The client has no credentials cache: nothing is sent.
        TestClient client(runtime_->GetPort());
        // Holds for this block only, so the second half of the test runs with the user's real
        // tickets again.
        const ::Tavrin::Testing::ScopedThreadCache none(realm_->MissingCache());
        Protocol::Client::KerberosClient kerberos(logger_, ::Tavrin::Testing::KerberosRealm::kTarget, false);
        try {
            (void)kerberos.Authenticate(client.Codec(), [](const Bytes&) { return nullptr; });
            ADD_FAILURE() << "authenticated without a credentials cache";
        } catch (const Support::ErrorException& error) {
            // The error is raised in the client itself, so its message key can be compared; the
            // server's failure below arrives as text.
            EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "FailedToAcquireCredentials");
        }
    }
    // The server has no key table.
    TestClient client(runtime_->GetPort());
    // This time the client's tickets are good, so the failure must come from the server's missing
    // key table.
    const auto outcome = Authenticate(client, false);
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.error.rfind(TextOf(Support::SupportErrorId::FailedToAcquireCredentials), 0), 0u)
        << outcome.error;
}

TEST_F(IntegratedSecurityTest, AnImpersonatedActionRunsOnTheClientsDelegatedCache) {
    Start({{"UseIntegratedSecurity", "Required"}, {"ThreadImpersonation", "On"}});
    // Asks for the recorded version; with the default one the logins would not be noted in seen_.
    TestClient client(runtime_->GetPort(), 0, kRecorded);
    ASSERT_TRUE(Authenticate(client, true).done);
    // The action runs as the client; the get-status payload after it, on the same worker, does not.
    auto message = client.Codec().NewMessage(10);
    auto action = std::make_unique<Protocol::BKPAction>();
    action->AddRequest(Login(0, {{"ServerDSN", source_.DsnName()}}));
    message->AddPayload(std::move(action));
    // Sent after the action in the same message, so it shows whether the worker has gone back to
    // the service's own credentials once the action is done.
    message->AddPayload(std::make_unique<Protocol::BKPGetStatus>(0));
    const std::string reply = Exchange(client, *message);
    EXPECT_EQ(reply.rfind("done[RKPHandle ", 0), 0u) << reply;
    // Compared whole and in order: the login under the user's principal, then the status under the
    // service's. An impersonation that outlived its action would show the user twice.
    EXPECT_EQ(seen_, (std::vector<std::string>{
                         std::string("login ") + ::Tavrin::Testing::KerberosRealm::kUserPrincipal,
                         std::string("status ") + ::Tavrin::Testing::KerberosRealm::kServicePrincipal}));

    // A client that delegated nothing cannot be impersonated: its action is refused.
    TestClient plain(runtime_->GetPort(), 0, kRecorded);
    // The exchange itself succeeds without delegation; the refusal comes with the first action.
    ASSERT_TRUE(Authenticate(plain, false).done);
    const std::string refused =
        Act(plain, 10, Testing::Requests(Login(0, {{"ServerDSN", source_.DsnName()}})));
    const std::string impersonation = TextOf(Support::SupportErrorId::ThreadImpersonationFailed);
    EXPECT_NE(refused.find(impersonation), std::string::npos) << refused;
    // Still the two notes of the first client: the login was turned away before it reached the
    // dispatcher.
    EXPECT_EQ(seen_.size(), 2u) << "the refused action did not run";
    ExpectNoUserNameInTheLog();
}

}  // namespace
}  // namespace Tavrin::Server
