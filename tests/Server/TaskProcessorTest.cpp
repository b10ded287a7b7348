/*
 * Serves hand-built client messages through a TaskProcessor and compares the bytes written back,
 * rendered as one line of text, with the expected reply. The fixture installs a version registry
 * and a buffer manager as global instances, and a test sends a message by encoding it with the
 * client codec, decoding it with the deserializer of its version and handing it to the processor,
 * which writes to a capturing socket. Failures are provoked by a raising dispatcher, scripted
 * credentials and a scripted security library. The workspace, the handle registry and the script
 * of security steps keep their state between the messages of one test, so the order in which
 * messages are served matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "ClientCodec/HeapBufferManager.h"
#include "Lumo/LumoDriver.h"
#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPGetStatus.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/BKPStatus.h"
#include "Protocol/IResponse.h"
#include "Protocol/MessagesCodecFactory.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPTranslate.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/DispatcherTestSupport.h"
#include "Server/Dispatch/LumoBkpActionDispatcherVersions.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/ServerMessagesVersionContext.h"
#include "Server/SecurityTokenExchange.h"
#include "Server/TaskProcessor.h"
#include "Support/AttributeData.h"
#include "Support/ErrorException.h"
#include "Support/ICredentialFactory.h"
#include "Support/ICredentials.h"
#include "Support/ISecurityContext.h"
#include "Support/ISecurityLibrary.h"
#include "Support/RecordingLogger.h"
#include "Support/SecurityProvider.h"
#include "Support/SupportError.h"
#include "Support/SupportMessages.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::Bytes;
using Protocol::Client::ClientCodec;
using Support::tavrin_wstring;
using Testing::DispatcherTest;
using Testing::TestWorkspace;
using Version = Protocol::MessageHeader::VersionBytes;

// The version the registry is created with. SetUp also registers it as a served version, but after
// UseRaisingDispatcher it is no longer registered and a client must speak 4.3.5 instead.
constexpr Version kCurrent{4, 3, 6};
// Given to each dispatcher context the fixture builds, and visible to a client as "chunk=8192" in
// the handshake answer.
constexpr std::uint32_t kChunkSize = 8192;

/// The failure of a rejected token.
Support::SupportException Rejected() {
    return Support::SupportException(
        Support::SupportError(Support::SupportErrorId::IntegratedSecurityAuthFailed),
        {tavrin_wstring(u"rejected")});
}

/// A connection that keeps what the server writes to it.
class CapturingSocket final : public Protocol::ISocket {
public:
    // The decoding-failure test expects this number at the start of its log line, as "Socket 7 -
    // ", together with the address GetRemoteIP returns.
    Protocol::SocketDescriptor GetSocket() const override { return 7; }
    std::unique_ptr<Protocol::ISocket> Accept(std::uint32_t) override { return nullptr; }
    bool Connect(std::uint32_t) override { return true; }
    void Disconnect() override { disconnected = true; }
    std::int32_t Peek(std::span<std::byte>) override { return 0; }
    std::int32_t Read(std::span<std::byte>) override { return 0; }
    // Appends rather than replaces, so a reply written in several pieces is still whole when it is
    // read. A test has to clear the buffer before it serves the next message. Reporting the full
    // size tells the writer that nothing is left to send.
    std::int32_t Write(std::span<const std::byte> data) override {
        for (const std::byte byte : data) {
            written.push_back(static_cast<std::uint8_t>(byte));
        }
        return static_cast<std::int32_t>(data.size());
    }
    std::string GetRemoteIP() const override { return "127.0.0.1"; }

    Bytes written;
    bool disconnected = false;
};

/// The dispatcher of version 5 with requests and payloads that fail out of their dispatch, as a failure
/// that the common steps do not catch would.
class RaisingDispatcher final : public LumoBkpActionDispatcherV5 {
public:
    using LumoBkpActionDispatcherV5::Dispatch;
    RaisingDispatcher(LumoContextDriver* driver, HandleRegistry& registry)
        : LumoBkpActionDispatcherV5(driver, kChunkSize, 0, registry) {}

    // Throws straight out of the dispatch without going through ServeRequest, so the failure has
    // to be handled by whoever runs the action. With lose_create set it is a lost connection,
    // which must leave ProcessTask; otherwise it is a server error, which becomes an answer.
    bool Dispatch(Protocol::RKPCreate&, Protocol::MessagesDispatchableContext&) override {
        if (lose_create) {
            throw Support::ThreadInterruptException(Support::kIOError);
        }
        throw ServerException(kInvalidHandleType);
    }
    // The connection breaks while the request works: a write to the client fails this way.
    bool Dispatch(Protocol::RKPTranslate&, Protocol::MessagesDispatchableContext& context) override {
        // Here the interrupt starts inside the handler that ServeRequest runs, so it has to get
        // past that function's own conversion of failures into error responses.
        return ServeRequest("RKPTranslate", kUnsupportedTranslationType, context,
                            [](DiagnosticsManager&) -> std::unique_ptr<Protocol::IResponse> {
                                throw Support::ThreadInterruptException(Support::kIOError);
                            });
    }
    // A failure that is no ErrorException, out of a request and out of a payload.
    bool Dispatch(Protocol::RKPGetAttr&, Protocol::MessagesDispatchableContext&) override {
        // std::runtime_error is outside the ErrorException family, so it carries no message key;
        // the tests expect the UnknownTaskError text in its place.
        throw std::runtime_error("out of the request");
    }
    // A request that returns without its response.
    bool Dispatch(Protocol::RKPSetAttr&, Protocol::MessagesDispatchableContext&) override { return true; }
    // Catches payloads before the version 5 dispatcher sees them. A handshake and a get-status
    // payload fail here; others, actions among them, go on to the base class, and the requests
    // inside an action then come back to the overloads above through virtual dispatch.
    bool Dispatch(Protocol::IDispatchable& payload, Protocol::MessagesDispatchableContext& context) override {
        if (dynamic_cast<Protocol::BKPClientHandshake*>(&payload) != nullptr) {
            if (lose_handshake) {
                throw Support::ThreadInterruptException(Support::kIOError);
            }
            throw ServerException(kIllegalArgument);
        }
        if (dynamic_cast<Protocol::BKPGetStatus*>(&payload) != nullptr) {
            throw std::runtime_error("out of the payload");
        }
        return LumoBkpActionDispatcherV5::Dispatch(payload, context);
    }

    /// Whether a create request, or a handshake payload, loses the connection out of its dispatch instead
    /// of failing.
    static inline bool lose_create = false;
    // Static, so a test can set both flags without reaching the dispatcher, which the version
    // registry owns. The values outlast the test that sets them, so that test has to put them back
    // to false.
    static inline bool lose_handshake = false;
};

/// Credentials whose running of actions the test controls.
class ScriptedCredentials final : public Support::ICredentials {
public:
    // The same exception serves for throwing and for expecting: ExecuteAs throws it, and the
    // impersonation test turns it into the protocol error it looks for.
    static Support::SupportException Refusal() {
        return Support::SupportException(
            Support::SupportError(Support::SupportErrorId::ThreadImpersonationFailed),
            {tavrin_wstring(u"nothing delegated")});
    }
    std::unique_ptr<Support::ISecurityContext> GetSecurityContext(const tavrin_wstring&) override {
        return nullptr;
    }
    tavrin_wstring GetName() override { return tavrin_wstring(u"someone"); }
    // Plays the three ways an identity can behave: refused, interrupted while it is taken on, or
    // held while the action runs. The first two throw before the action starts.
    int ExecuteAs(PrivilegedAction& action) override {
        if (refuse) {
            throw Refusal();
        }
        if (interrupt) {
            // The connection broke while the identity was taken on.
            throw Support::ThreadInterruptException(Support::kIOError);
        }
        // Counted after both early throws, so runs is the number of actions that really started. A
        // refused or interrupted attempt leaves it as it was.
        ++runs;
        // The identity is given back however the action ends, as the real credentials do; an action that
        // throws out of it is recorded.
        impersonating = true;
        // Both ways out clear impersonating, but an exception also sets unwound. That lets a test
        // tell an action that returned normally from one whose exception travelled through the
        // credentials, even though the identity is given back in both cases.
        try {
            const int result = action.Run();
            impersonating = false;
            return result;
        } catch (...) {
            impersonating = false;
            unwound = true;
            throw;
        }
    }

    bool refuse = false;
    bool interrupt = false;
    bool impersonating = false;
    bool unwound = false;
    int runs = 0;
};

/// What each step of a scripted exchange does.
enum class Step { kContinue, kDone, kDoneWithToken, kNothing, kFail, kLoseConnection };

/// A credential factory that plays the test's script, one step per token; the sizes of the tokens it
/// was given go to the test.
class ScriptedFactory final : public Support::ICredentialFactory {
public:
    // Holds references to the test's own script and size list. A second exchange with a new
    // factory therefore goes on with the next unplayed step, and sizes from several exchanges
    // collect in one list. Both containers must outlive the factory.
    ScriptedFactory(std::deque<Step>& script, std::vector<std::size_t>& sizes)
        : script_(script), sizes_(sizes) {}

    std::unique_ptr<Support::ICredentials> GetLocalCredentials() override { return nullptr; }
    std::unique_ptr<Support::ICredentials> GetAuthenticatedCredentials(
        Support::TokenBuffer input, Support::TokenBuffer& output) override {
        // Recorded before the step is chosen, so a token that is then rejected is listed too. An
        // empty list proves that no token got as far as the factory.
        sizes_.push_back(input.bytes.size());
        // A script that has run out counts as a failing step. This keeps front() from being called
        // on an empty deque, which is undefined, and makes an unplanned extra token show up as a
        // rejection.
        const Step step = script_.empty() ? Step::kFail : script_.front();
        if (!script_.empty()) {
            script_.pop_front();
        }
        // Steps that give no token must leave the output empty, because an empty output together
        // with null credentials is how kNothing differs from kContinue.
        output.bytes.clear();
        switch (step) {
            case Step::kContinue:
                // Null credentials with a token mean the exchange goes on. The three bytes here
                // appear in the replies as "token 1 3 bytes", while the two bytes of
                // kDoneWithToken appear as "token 2 2 bytes", so the sizes tell which step was
                // played.
                output.bytes.assign(3, std::byte{1});
                return nullptr;
            case Step::kDone:
                return std::make_unique<ScriptedCredentials>();
            case Step::kDoneWithToken:
                output.bytes.assign(2, std::byte{2});
                return std::make_unique<ScriptedCredentials>();
            case Step::kNothing:
                return nullptr;
            // Leaves the switch for the throw below it, which is also where an empty script ends
            // up.
            case Step::kFail:
                break;
            case Step::kLoseConnection:
                throw Support::ThreadInterruptException(Support::kIOError);
        }
        throw Rejected();
    }

private:
    std::deque<Step>& script_;
    std::vector<std::size_t>& sizes_;
};

// Gives each factory it creates the same script and size list, so the script runs on across
// exchanges instead of starting again with each factory.
class ScriptedLibrary final : public Support::ISecurityLibrary {
public:
    ScriptedLibrary(std::deque<Step>& script, std::vector<std::size_t>& sizes)
        : script_(script), sizes_(sizes) {}
    std::unique_ptr<Support::ICredentialFactory> CreateCredentialFactory(Support::ILogger&) override {
        return std::make_unique<ScriptedFactory>(script_, sizes_);
    }

private:
    std::deque<Step>& script_;
    std::vector<std::size_t>& sizes_;
};

// Ties the pieces together: Received turns a client message into what the server would read, Serve
// runs it and DescribeReply renders the answer, while ProtoError and ErrorResponse build the texts
// to compare with. The small static builders make the requests, and UseRaisingDispatcher and
// UseScriptedSecurity swap the global registry and security provider for ones that misbehave on
// demand.
class TaskProcessorTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        // The buffer manager and the version registry are global instances, so they have to be in
        // place before a message is encoded or served. The base class's SetUp comes first because
        // driver_context_ is used a few lines below.
        Protocol::AbstractBufferDescriptorManager::SetInstance(
            std::make_unique<Protocol::Client::HeapBufferManager>(256));
        auto versions = std::make_unique<Protocol::MessagesVersionRegistry>(kCurrent);
        // Three served versions: two with message format 4 and one with format 3. Version 4.3.7 is
        // left unregistered, and the test of unserved versions relies on that.
        for (const Version& version : {Version{4, 3, 6}, Version{4, 3, 5}, Version{3, 3, 4}}) {
            versions->RegisterVersionContext(ServerMessagesVersionContext::CreateVersionContext(
                version[0], version[1], version[2], nullptr, driver_context_.get(), kChunkSize, 0,
                registry_));
        }
        Protocol::MessagesVersionRegistry::SetInstance(std::move(versions));
        processor_ =
            std::make_unique<TaskProcessor>(*driver_context_->GetLog(), *driver_context_, reply_codec_);
    }
    // Takes things down against the order of SetUp. The version contexts were given a raw pointer
    // to the driver context, so the registry is cleared before the base class's teardown. The
    // security provider is cleared as well, because a scripted one refers to members of this
    // fixture and would otherwise dangle in the next test.
    void TearDown() override {
        Support::SecurityProvider::SetInstance(nullptr);
        processor_.reset();
        Protocol::MessagesVersionRegistry::SetInstance(nullptr);
        Protocol::AbstractBufferDescriptorManager::DestroyInstance();
        DispatcherTest::TearDown();
    }

    /// Makes (4, 3, 5) a version whose request dispatcher raises.
    void UseRaisingDispatcher() {
        // Replaces the whole registry instead of adding to it, so afterwards 4.3.5 is the one
        // version served, and a client of another version has no context to be decoded with.
        // Nothing here brings the former registry back; a test that also needs the normal
        // dispatchers must use them first.
        auto versions = std::make_unique<Protocol::MessagesVersionRegistry>(kCurrent);
        versions->RegisterVersionContext(std::make_unique<ServerMessagesVersionContext>(
            4, 3, 5, Protocol::MessagesCodecFactory::CreateSerializer(4, 3, nullptr),
            Protocol::MessagesCodecFactory::CreateDeserializer(4, 3, nullptr),
            std::make_unique<RaisingDispatcher>(driver_context_.get(), registry_)));
        Protocol::MessagesVersionRegistry::SetInstance(std::move(versions));
    }

    /// The message as the server reads it off the connection: written by the client, decoded by the
    /// deserializer of its version with the connection's codec.
    std::unique_ptr<Protocol::BKPMessage> Received(ClientCodec& client, Protocol::BKPMessage& sent) {
        // Takes the version from the header of the message, so one helper works for clients of
        // different versions. Decoding uses the workspace's codec, whose encoding a served
        // handshake can change for the messages that follow.
        const Bytes bytes = client.Write(sent);
        const Version& version = sent.GetHeader().GetVersionBytes();
        const auto& context = Protocol::MessagesVersionRegistry::GetInstance()->GetVersionContext(
            version[0], version[1], version[2]);
        return context.GetDeserializer().DeserializeMessage(Protocol::Client::ChainOfBytes(bytes),
                                                            workspace_.GetCodec(), false);
    }

    /// Serves the message and describes the one reply the connection got, payload by payload.
    std::string Serve(ClientCodec& client, Protocol::BKPMessage& sent, bool running = true) {
        // Cleared first, so the description covers this reply alone. The running flag is a fixed
        // answer for the whole task; a test that wants the worker to stop halfway calls
        // ProcessTask itself.
        socket_->written.clear();
        auto received = Received(client, sent);
        processor_->ProcessTask(*received, workspace_, [running] { return running; });
        return DescribeReply(client, sent.GetHeader().GetMessageId());
    }

    // Reads one message from the captured bytes and checks that it echoes the id of the request
    // and the version of the client. Payloads are joined by " ; " and the responses within a done
    // payload by ", ", so "done[RKPOk, RKPOk] ; error ..." means two payloads, the first with two
    // responses. It expects a reply to be there, so tests that expect none look at the written
    // bytes directly.
    std::string DescribeReply(ClientCodec& client, std::uint32_t message_id) {
        auto reply = client.Read(socket_->written);
        EXPECT_EQ(reply->GetHeader().GetMessageId(), message_id);
        EXPECT_EQ(reply->GetHeader().GetVersionBytes(), client.GetVersion());
        std::string out;
        for (const auto& payload : reply->GetPayloads()) {
            out += out.empty() ? "" : " ; ";
            if (const auto* done = dynamic_cast<const Protocol::BKPDone*>(payload.get())) {
                out += "done[";
                for (std::size_t i = 0; i < done->GetResponses().size(); ++i) {
                    out += i == 0 ? "" : ", ";
                    out += Describe(*done->GetResponses()[i]);
                }
                out += "]";
            } else if (const auto* error = dynamic_cast<const Protocol::BKPProtoError*>(payload.get())) {
                out += "error " + std::to_string(error->GetCode()) + " " + error->GetMessage().GetAsUTF8();
            } else if (const auto* handshake =
                           dynamic_cast<const Protocol::BKPServerHandshake*>(payload.get())) {
                out += "handshake flag=" + std::to_string(handshake->GetFlag()) +
                       " strings=" + std::to_string(handshake->GetStringEncoding()) +
                       " sql=" + std::to_string(handshake->GetSqlCharEncoding()) +
                       " data=" + std::to_string(handshake->GetDataCharEncoding()) +
                       " chunk=" + std::to_string(handshake->GetChunkSize()) +
                       " driver=" + std::to_string(handshake->GetDriverValue());
            } else if (const auto* token = dynamic_cast<const Protocol::BKPSecurityToken*>(payload.get())) {
                // Counts the bytes really found at the token's position, so the text shows the
                // state and the size of a token but not its content.
                const Bytes bytes =
                    Protocol::Client::BytesAt(token->GetToken().position, token->GetToken().length);
                out += "token " + std::to_string(token->GetState()) + " " + std::to_string(bytes.size()) +
                       " bytes";
            } else {
                // A payload kind without a rendering still leaves a mark, so an unexpected one
                // breaks the comparison instead of going unnoticed.
                out += "other";
            }
        }
        return out;
    }

    /// The protocol error that answers a payload with the error.
    std::string ProtoError(const Support::ErrorException& error) const {
        // The texts are looked up in en-US, so this helper matches replies written in that locale;
        // the test of another locale spells out its expected text.
        Support::ErrorException copy(error);
        const std::int32_t code = copy.GetNativeErrorCode(driver_context_->GetMessageSource(), "en-US");
        // Prints the code as an unsigned 32-bit number: a native code of -1 would read 4294967295.
        // The layout has to stay the same as the one DescribeReply uses for a protocol error,
        // since the two strings are compared whole.
        return "error " + std::to_string(static_cast<std::uint32_t>(code)) + " " +
               copy.GetMessageText(driver_context_->GetMessageSource(), "en-US").GetAsUTF8();
    }
    std::string ProtoError(const char* server_key) const { return ProtoError(ServerException(server_key)); }

    // A null dsn sends an empty settings map. The tests log in with handle 0, and the first login
    // of a test is answered with connection handle 1.
    static std::unique_ptr<Protocol::RKPLogin> Login(std::uint32_t handle, const char* dsn) {
        auto login = std::make_unique<Protocol::RKPLogin>();
        login->SetHandle(handle);
        Protocol::SettingsMap settings;
        if (dsn != nullptr) {
            settings[tavrin_wstring(u"DSN")] = tavrin_wstring(dsn);
        }
        login->SetSettings(std::move(settings));
        return login;
    }
    static std::unique_ptr<Protocol::RKPCreate> Create(std::uint32_t parent) {
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(parent);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        return create;
    }
    // The handle type is needed beside the number because the two kinds are numbered separately:
    // in one test both a connection and a statement have handle 1.
    static std::unique_ptr<Protocol::RKPDestroy> Destroy(std::uint32_t handle, std::int32_t handle_type) {
        auto destroy = std::make_unique<Protocol::RKPDestroy>();
        destroy->SetHandle(handle);
        destroy->SetHandleType(handle_type);
        return destroy;
    }
    // The fold over the comma operator adds the requests from left to right, so they are served in
    // the order they are written in the call. With no arguments it makes an action without
    // requests, which is answered as "done[]".
    template <typename... Requests>
    static std::unique_ptr<Protocol::BKPAction> Action(Requests... requests) {
        auto action = std::make_unique<Protocol::BKPAction>();
        (action->AddRequest(std::move(requests)), ...);
        return action;
    }

    /// Credential factories come from a provider that plays the script.
    void UseScriptedSecurity(std::initializer_list<Step> steps) {
        // Drops steps left over from an earlier script before the new provider is installed. The
        // recorded token sizes are kept, so they add up over the whole test.
        script_steps_.assign(steps);
        Support::SecurityProvider::SetInstance(std::make_unique<Support::SecurityProvider>(
            std::make_unique<ScriptedLibrary>(script_steps_, script_token_sizes_)));
    }
    /// A security token of the state carrying size bytes.
    static std::unique_ptr<Protocol::BKPSecurityToken> Token(ClientCodec& client, std::uint8_t state,
                                                             std::size_t size) {
        // The bytes are filler; what counts is their number and the state. In these tests a client
        // sends 0 to begin an exchange, 1 to continue it, 4 to ask for the driver's text and 7 as
        // a state that does not exist. The answers carry 1 for a step that continues, 2 for a
        // completed exchange and 5 for the text.
        const Protocol::WireBlock block = client.WriteBlock(Bytes(size, 0x42));
        return std::make_unique<Protocol::BKPSecurityToken>(state, block.length, block.position);
    }

    // The steps of the security exchange still to be played. This is not script_, which comes from
    // the base class and steers the data source side.
    std::deque<Step> script_steps_;
    std::vector<std::size_t> script_token_sizes_;
    std::shared_ptr<CapturingSocket> socket_ = std::make_shared<CapturingSocket>();
    // Must stay declared after socket_: members are initialized in the order of their declaration,
    // and the workspace is built from that pointer.
    TestWorkspace workspace_{socket_};
    std::unique_ptr<TaskProcessor> processor_;
};

TEST_F(TaskProcessorTest, AnswersTheHandshakeInEachServedVersion) {
    auto& driver = dynamic_cast<Lumo::LumoDriver&>(driver_context_->GetDriver());
    // 0x40000001 is 1073741825 in decimal, the number the version 4 replies below show as the
    // driver value.
    driver.SetProperty(Lumo::kDriverPropIntegratedSecurity, Support::AttributeData::CreateUInt32(0x40000001));
    const std::string encodings = " sql=" + std::to_string(tavrin_wstring::GetSqlCharEncoding()) +
                                  " data=" + std::to_string(tavrin_wstring::GetDataCharEncoding());
    struct Case {
        Version version;
        std::string reply;  // the message format 3 does not carry the integrated-security flags
    };
    const Case cases[] = {
        {{4, 3, 6}, "handshake flag=1 strings=1" + encodings + " chunk=8192 driver=1073741825"},
        {{4, 3, 5}, "handshake flag=1 strings=1" + encodings + " chunk=8192 driver=1073741825"},
        {{3, 3, 4}, "handshake flag=1 strings=1" + encodings + " chunk=8192 driver=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version[2]));
        ClientCodec client(c.version);
        auto message = client.NewMessage(11);
        message->AddPayload(std::make_unique<Protocol::BKPClientHandshake>(Support::kEncodingUtf8));
        EXPECT_EQ(Serve(client, *message), c.reply);
        EXPECT_EQ(workspace_.GetCodec().GetEncoding(), Support::kEncodingUtf8);
        // The workspace is shared by the cases, so its encoding goes back to UTF-16LE. Without
        // this, the check for UTF-8 in the next case would hold even if its handshake had changed
        // nothing.
        workspace_.GetCodec().SetEncoding(Support::kEncodingUtf16Le);
    }
}

TEST_F(TaskProcessorTest, ServesAnActionRequestByRequest) {
    ClientCodec client(kCurrent);
    auto message = client.NewMessage(3);
    // The two results "RKPHandle 1" are the connection from the login and the statement created
    // under it. The destroys go from the inside out, first the statement and then its connection.
    message->AddPayload(Action(Login(0, "source"), Create(1), Destroy(1, Protocol::kHandleTypeStatement),
                               Destroy(1, Protocol::kHandleTypeConnection)));
    EXPECT_EQ(Serve(client, *message), "done[RKPHandle 1, RKPHandle 1, RKPOk, RKPOk]");
    // Each request was current while it was dispatched, and none is current afterwards.
    ASSERT_EQ(workspace_.current_requests.size(), 8u);
    // The workspace records every change of the current request: one entry when it is set and one
    // when it is cleared. Four requests give eight entries, with a request at the even places and
    // null at the odd ones.
    for (std::size_t i = 0; i < 8; i += 2) {
        EXPECT_NE(workspace_.current_requests[i], nullptr);
        EXPECT_EQ(workspace_.current_requests[i + 1], nullptr);
    }
    EXPECT_EQ(registry_.GetConnectionCount(), 0u);
    EXPECT_TRUE(workspace_.handles.empty());
}

TEST_F(TaskProcessorTest, APayloadWithoutAnswerOfItsOwnCostsNoErrorLater) {
    auto& driver = dynamic_cast<Lumo::LumoDriver&>(driver_context_->GetDriver());
    // With no flag set, the action below is served without credentials, and the handshake reports
    // "driver=0".
    driver.SetProperty(Lumo::kDriverPropIntegratedSecurity, Support::AttributeData::CreateUInt32(0));
    ClientCodec client(kCurrent);
    auto message = client.NewMessage(4);
    message->AddPayload(std::make_unique<Protocol::BKPGetStatus>(1));
    message->AddPayload(Action(Login(0, "source")));
    message->AddPayload(std::make_unique<Protocol::BKPStatus>(2));
    message->AddPayload(std::make_unique<Protocol::BKPClientHandshake>(Support::kEncodingUtf16Le));
    // The get-status payload goes unanswered; the status payload, which the server does not serve, gets an
    // error rather than nothing; the handshake after them is answered as usual.
    EXPECT_EQ(
        Serve(client, *message),
        "done[RKPHandle 1] ; " + ProtoError(kNoPayloadGenerated) +
            " ; handshake flag=1 strings=1 sql=" + std::to_string(tavrin_wstring::GetSqlCharEncoding()) +
            " data=" + std::to_string(tavrin_wstring::GetDataCharEncoding()) + " chunk=8192 driver=0");
}

TEST_F(TaskProcessorTest, ARequestThatFailsOutOfItsDispatchAnswersTheRestOfItsAction) {
    UseRaisingDispatcher();
    ClientCodec client({4, 3, 5});
    auto message = client.NewMessage(5);
    // The login is served by the inherited dispatcher and the create throws out of its dispatch.
    // The destroy is there as a probe: had it still been run, the connection count checked below
    // would be 0 instead of 1.
    message->AddPayload(Action(Login(0, "source"), Create(1), Destroy(1, Protocol::kHandleTypeConnection)));
    // The first answer stays; the failing request and the one after it get the failure.
    const std::string failure = ErrorResponse(ServerException(kInvalidHandleType));
    EXPECT_EQ(Serve(client, *message), "done[RKPHandle 1, " + failure + ", " + failure + "]");
    EXPECT_EQ(registry_.GetConnectionCount(), 1u) << "the destroy after the failure was not run";
}

TEST_F(TaskProcessorTest, EveryRequestOfAnActionIsAnsweredWhateverItsDispatchDoes) {
    UseRaisingDispatcher();
    ClientCodec client({4, 3, 5});
    struct Case {
        const char* name;
        // A function that builds the request rather than the request itself, because the action
        // takes ownership of what it is given. The lambdas capture nothing and so convert to a
        // plain function pointer.
        std::unique_ptr<Protocol::RequestDispatchable> (*second)();
        std::string reply;
    };
    const std::string unknown = ErrorResponse(ServerException(kUnknownTaskError));
    const std::string none = ErrorResponse(ServerException(kNoPayloadGenerated));
    // The order of the cases matters. In the first the destroy is served and frees connection 1,
    // so the login of the second gets handle 1 again. In the second the destroy is answered with
    // the failure and not run, so its connection stays open.
    const Case cases[] = {
        // Returning without a response: that request gets "NoPayloadGenerated", the next is served.
        {"no response",
         [] {
             auto request = std::make_unique<Protocol::RKPSetAttr>();
             request->SetHandle(1);
             request->SetHandleType(Protocol::kHandleTypeConnection);
             return std::unique_ptr<Protocol::RequestDispatchable>(std::move(request));
         },
         "done[RKPHandle 1, " + none + ", RKPOk]"},
        // Failing with other than an ErrorException: that request and the rest get "UnknownTaskError".
        {"a failure of another kind",
         [] {
             auto request = std::make_unique<Protocol::RKPGetAttr>();
             request->SetHandle(1);
             request->SetHandleType(Protocol::kHandleTypeConnection);
             return std::unique_ptr<Protocol::RequestDispatchable>(std::move(request));
         },
         "done[RKPHandle 1, " + unknown + ", " + unknown + "]"},
    };
    std::uint32_t id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = client.NewMessage(++id);
        message->AddPayload(Action(Login(0, "source"), c.second(), Destroy(1, Protocol::kHandleTypeConnection)));
        EXPECT_EQ(Serve(client, *message), c.reply);
        EXPECT_EQ(workspace_.current_requests.back(), nullptr) << "no request is left current";
    }
}

TEST_F(TaskProcessorTest, AnActionCutShortByAStoppingWorkerAnswersTheRequestsItDidNotServe) {
    ClientCodec client(kCurrent);
    auto message = client.NewMessage(30);
    message->AddPayload(Action(Login(0, "source"), Create(1), Destroy(1, Protocol::kHandleTypeConnection)));
    // Done by hand here because Serve offers just a fixed running flag, and this test needs one
    // that changes during the task.
    socket_->written.clear();
    auto received = Received(client, *message);
    // Running for the message and its first request; stopping before the second.
    int asked = 0;
    // The processor asks again as it goes: calls one and two return true, and the third, before
    // the create, returns false. The create and the destroy then get an answer in place of being
    // served, so the done payload still has one response for each request.
    processor_->ProcessTask(*received, workspace_, [&asked] { return ++asked <= 2; });
    const std::string none = ErrorResponse(ServerException(kNoPayloadGenerated));
    EXPECT_EQ(DescribeReply(client, 30), "done[RKPHandle 1, " + none + ", " + none + "]");
    EXPECT_EQ(registry_.GetConnectionCount(), 1u) << "the requests after the stop were not run";
}

TEST_F(TaskProcessorTest, APayloadFailingWithAnotherKindOfErrorIsAnsweredAsUnknown) {
    UseRaisingDispatcher();
    ClientCodec client({4, 3, 5});
    auto message = client.NewMessage(31);
    // Unlike with the normal dispatcher, which leaves a get-status payload unanswered, this one
    // throws a std::runtime_error for it. The failure lies outside an action, so it also answers
    // the action after it.
    message->AddPayload(std::make_unique<Protocol::BKPGetStatus>(2));
    message->AddPayload(Action(Login(0, "source")));
    const std::string error = ProtoError(kUnknownTaskError);
    EXPECT_EQ(Serve(client, *message), error + " ; " + error);
    EXPECT_EQ(registry_.GetConnectionCount(), 0u) << "nothing after the failure was served";
}

TEST_F(TaskProcessorTest, ALostConnectionIsNeverAnsweredAsAnErrorAtAnyLevel) {
    struct Case {
        const char* where;
        // A std::function because several of the cases capture the fixture to set its scripts.
        std::function<void(Protocol::BKPMessage&, ClientCodec&)> fill;
        bool raising = true;  // served by the dispatcher whose requests raise
    };
    const Case cases[] = {
        // Served before the versions are replaced by the raising dispatcher's.
        {"inside the login's handling of its own failures",
         [this](Protocol::BKPMessage& message, ClientCodec&) {
             script_.lose_connect = true;
             message.AddPayload(Action(Login(0, "source")));
         },
         false},
        {"inside one attribute of a set-attribute request",
         [this](Protocol::BKPMessage& message, ClientCodec& client) {
             constexpr std::uint32_t kKey = 4242;
             // The attribute key the data source script loses the connection on. The request
             // carries it twice, so a failure stored as the result of one attribute would leave a
             // reply to be noticed.
             script_.lose_property = static_cast<std::int32_t>(kKey);
             const auto value = Support::AttributeData::CreateUInt32(5);
             auto set = std::make_unique<Protocol::RKPSetAttr>();
             set->SetHandle(1);
             set->SetHandleType(Protocol::kHandleTypeConnection);
             set->SetAttributeKeys({kKey, kKey});
             Protocol::UInt32List offsets;
             set->SetValueBuffer(client.WriteAttributeValues({value.get(), value.get()}, offsets));
             // The offsets are filled in while the values are written, so they can be put on the
             // request only after that call.
             set->SetValueOffsets(offsets);
             message.AddPayload(Action(Login(0, "source"), std::move(set)));
         },
         false},
        {"inside a request's own handling",
         [](Protocol::BKPMessage& message, ClientCodec&) {
             message.AddPayload(Action(Login(0, "source"), std::make_unique<Protocol::RKPTranslate>()));
         }},
        {"out of a request's dispatch, inside the action",
         [](Protocol::BKPMessage& message, ClientCodec&) {
             RaisingDispatcher::lose_create = true;
             message.AddPayload(Action(Login(0, "source"), Create(1)));
         }},
        {"out of a payload outside an action",
         [](Protocol::BKPMessage& message, ClientCodec&) {
             // The login in front is served before the handshake fails, which makes the check for
             // an empty socket meaningful: an answer already built must be dropped too.
             RaisingDispatcher::lose_handshake = true;
             message.AddPayload(Action(Login(0, "source")));
             message.AddPayload(std::make_unique<Protocol::BKPClientHandshake>(Support::kEncodingUtf16Le));
             message.AddPayload(Action(Login(0, "source")));
         }},
        {"inside a step of the security exchange",
         [this](Protocol::BKPMessage& message, ClientCodec& client) {
             UseScriptedSecurity({Step::kLoseConnection});
             message.AddPayload(Action(Login(0, "source")));
             message.AddPayload(Token(client, 0, 4));
         }},
    };
    std::uint32_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // A case sets just its own switch, so all of them are put back before the next one;
        // otherwise an earlier failure point would fire first and hide the one under test.
        script_.lose_connect = false;
        script_.lose_property = -1;
        RaisingDispatcher::lose_create = false;
        RaisingDispatcher::lose_handshake = false;
        // Once a case has made this call the normal dispatchers are gone for the rest of the loop,
        // so cases marked false have to stand before those marked true.
        if (c.raising) {
            UseRaisingDispatcher();
        }
        ClientCodec client(c.raising ? Version{4, 3, 5} : kCurrent);
        auto message = client.NewMessage(++id);
        c.fill(*message, client);
        socket_->written.clear();
        // Decoded outside the EXPECT_THROW, so an exception from decoding cannot pass for the one
        // expected from serving.
        auto received = Received(client, *message);
        EXPECT_THROW(processor_->ProcessTask(*received, workspace_, [] { return true; }),
                     Support::ThreadInterruptException);
        EXPECT_TRUE(socket_->written.empty()) << "no reply at all, not even the login's answer";
        EXPECT_EQ(workspace_.current_requests.back(), nullptr) << "no request is left current";
    }
    // The two flags of the dispatcher are static and would carry over into later tests that use
    // it.
    script_.lose_connect = false;
    script_.lose_property = -1;
    RaisingDispatcher::lose_create = false;
    RaisingDispatcher::lose_handshake = false;
}

TEST_F(TaskProcessorTest, APayloadThatFailsOutsideAnActionAnswersItAndEveryLaterOne) {
    UseRaisingDispatcher();
    ClientCodec client({4, 3, 5});
    auto message = client.NewMessage(6);
    message->AddPayload(std::make_unique<Protocol::BKPClientHandshake>(Support::kEncodingUtf16Le));
    message->AddPayload(std::make_unique<Protocol::BKPGetStatus>(1));
    message->AddPayload(Action(Login(0, "source")));
    // The error of the handshake is repeated for the two payloads behind it. The get-status
    // payload would have thrown something else had it been dispatched, so three equal errors show
    // that serving stopped at the first.
    const std::string error = ProtoError(kIllegalArgument);
    EXPECT_EQ(Serve(client, *message), error + " ; " + error + " ; " + error);
    EXPECT_TRUE(script_.updates.empty()) << "nothing after the failure was served";
    // Cuts the message text out of "error <code> <text>": position 6 is where the code begins, so
    // the next space ends it. In "error 7100 Text" that space is at 10 and the text starts at 11.
    EXPECT_NE(Log().find("TaskProcessor::ProcessTask: " + error.substr(error.find(' ', 6) + 1)),
              std::string::npos);
}

TEST_F(TaskProcessorTest, RefusesActionsWhileIntegratedSecurityIsRequired) {
    auto& driver = dynamic_cast<Lumo::LumoDriver&>(driver_context_->GetDriver());
    // Integrated security is required here and the workspace has no credentials yet, so both
    // actions are refused before a login can reach the data source.
    driver.SetProperty(Lumo::kDriverPropIntegratedSecurity,
                       Support::AttributeData::CreateUInt32(Lumo::kIntegratedSecurityRequired |
                                                            Lumo::kIntegratedSecurityEnabled));
    ClientCodec client(kCurrent);
    auto message = client.NewMessage(7);
    message->AddPayload(Action(Login(0, "source")));
    message->AddPayload(Action(Login(0, "source")));
    const std::string refused = ProtoError(kIntegratedSecurityAuthRequired);
    EXPECT_EQ(Serve(client, *message), refused + " ; " + refused);
    EXPECT_TRUE(script_.updates.empty());
    EXPECT_EQ(registry_.GetConnectionCount(), 0u);
}

TEST_F(TaskProcessorTest, TheExchangeAnswersEachStepAndACompletedOneAdmitsActions) {
    auto& driver = dynamic_cast<Lumo::LumoDriver&>(driver_context_->GetDriver());
    driver.SetProperty(Lumo::kDriverPropIntegratedSecurity,
                       Support::AttributeData::CreateUInt32(Lumo::kIntegratedSecurityRequired |
                                                            Lumo::kIntegratedSecurityEnabled));
    // Two steps, one for each of the messages below. The first leaves the exchange open and the
    // second completes it with a last token for the client.
    UseScriptedSecurity({Step::kContinue, Step::kDoneWithToken});
    ClientCodec client(kCurrent);
    {
        // Beginning an exchange is not enough to be let in: the token gets its answer, and the
        // action behind it in the same message is still refused.
        auto message = client.NewMessage(8);
        message->AddPayload(Token(client, 0, 5));
        message->AddPayload(Action(Login(0, "source")));
        EXPECT_EQ(Serve(client, *message),
                  "token 1 3 bytes ; " + ProtoError(kIntegratedSecurityAuthRequired));
    }
    {
        // The credentials take effect at once, so an action that follows the completing token in
        // the same message is already served.
        auto message = client.NewMessage(9);
        message->AddPayload(Token(client, 1, 7));
        message->AddPayload(Action(Login(0, "source")));
        EXPECT_EQ(Serve(client, *message), "token 2 2 bytes ; done[RKPHandle 1]");
    }
    EXPECT_EQ(script_token_sizes_, (std::vector<std::size_t>{5, 7}));
    // A completed exchange leaves its credentials in the workspace and lets go of the factory, so
    // a later continue token would have no exchange to belong to.
    EXPECT_NE(workspace_.credentials, nullptr);
    EXPECT_EQ(workspace_.factory, nullptr);
}

TEST_F(TaskProcessorTest, ANewExchangeIsNotEndedByTheCredentialsOfAnEarlierOne) {
    UseScriptedSecurity({Step::kDone, Step::kContinue, Step::kNothing});
    ClientCodec client(kCurrent);
    auto first = client.NewMessage(8);
    first->AddPayload(Token(client, 0, 4));
    EXPECT_EQ(Serve(client, *first), "token 2 0 bytes");
    // Kept as a bare pointer for comparison. That it is still the workspace's credentials at the
    // end shows that an unfinished second exchange does not replace them.
    Support::ICredentials* earlier = workspace_.credentials;
    ASSERT_NE(earlier, nullptr);
    // A new begin token starts afresh: a step that continues is answered as one.
    auto second = client.NewMessage(9);
    second->AddPayload(Token(client, 0, 4));
    EXPECT_EQ(Serve(client, *second), "token 1 3 bytes");
    // A step that gives neither a token nor credentials has nothing to answer with.
    auto third = client.NewMessage(10);
    third->AddPayload(Token(client, 1, 4));
    // kNothing returns neither credentials nor a token. The credentials of the first exchange are
    // still in the workspace, and the error shows they are not mistaken for the result of this
    // step.
    EXPECT_EQ(Serve(client, *third), ProtoError(kNoCredReturnedFromCredFactory));
    EXPECT_EQ(workspace_.credentials, earlier);
}

TEST_F(TaskProcessorTest, AFailedStepAnswersItsTokenAndEndsTheExchangeOnly) {
    UseScriptedSecurity({Step::kDone, Step::kFail});
    ClientCodec client(kCurrent);
    auto first = client.NewMessage(8);
    first->AddPayload(Token(client, 0, 4));
    EXPECT_EQ(Serve(client, *first), "token 2 0 bytes");
    Support::ICredentials* earlier = workspace_.credentials;
    auto message = client.NewMessage(9);
    message->AddPayload(Token(client, 0, 4));
    message->AddPayload(Action(Login(0, "source")));
    // A rejected token costs its own answer and the exchange, but not the message: the action
    // after it is served. The credentials won earlier stay in place as well.
    EXPECT_EQ(Serve(client, *message), ProtoError(Rejected()) + " ; done[RKPHandle 1]");
    EXPECT_EQ(workspace_.factory, nullptr);
    EXPECT_EQ(workspace_.credentials, earlier);
    // Without an exchange in progress a continue token is out of place.
    auto late = client.NewMessage(10);
    late->AddPayload(Token(client, 1, 4));
    late->AddPayload(Action(Login(0, "source")));
    const std::string invalid = ProtoError(kInvalidSecurityTokenState);
    // Here the action gets the error too. A token that is out of place ends the whole message,
    // unlike a token that was played and rejected.
    EXPECT_EQ(Serve(client, *late), invalid + " ; " + invalid);
}

// Each step of the exchange waits for the answer to the one before: a second step in the same message is
// answered with the error, with the rest of the message, and never reaches the security library.
TEST_F(TaskProcessorTest, AMessageServesOneStepOfTheExchange) {
    // The 4-byte token plays the first step. The 5-byte token is turned away without using up a
    // step or ending the exchange, so the 6-byte token of the next message can play the second.
    UseScriptedSecurity({Step::kContinue, Step::kContinue});
    ClientCodec client(kCurrent);
    auto message = client.NewMessage(8);
    message->AddPayload(Token(client, 0, 4));
    message->AddPayload(Token(client, 1, 5));
    message->AddPayload(Action(Login(0, "source")));
    const std::string refused = ProtoError(kSecurityStepsInOneMessage);
    EXPECT_EQ(Serve(client, *message), "token 1 3 bytes ; " + refused + " ; " + refused);
    EXPECT_EQ(script_token_sizes_, std::vector<std::size_t>{4});
    // The next message takes the next step.
    auto next = client.NewMessage(9);
    next->AddPayload(Token(client, 1, 6));
    EXPECT_EQ(Serve(client, *next), "token 1 3 bytes");
}

// What serving builds counts against what the message may hold, whatever the answer: within it every
// payload is answered; past it the message is served no further, gets no reply, and the serving says so for
// the connection to be dropped, logging it once with the client.
TEST_F(TaskProcessorTest, AnswersPastTheMessagesAllowanceEndItsServingWithoutAReply) {
    auto& driver = dynamic_cast<Lumo::LumoDriver&>(driver_context_->GetDriver());
    // Makes the answer to a state 4 token 15 bytes long: one byte, a 4-byte length and five UTF-16
    // characters of two bytes.
    driver.SetProperty(Lumo::kDriverPropSecurityExchangeText,
                       Support::AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"realm")));
    ClientCodec client(kCurrent);
    const std::string unserved = ProtoError(kNoPayloadGenerated);
    struct Case {
        const char* name;
        // Called once per payload, because a message owns its payloads and five separate ones are
        // needed.
        std::function<std::unique_ptr<Protocol::AbstractBKPPayload>()> payload;
        std::string answer;
    };
    const Case cases[] = {
        {"token answers", [&] { return Token(client, 4, 3); }, "token 5 15 bytes"},
        {"protocol errors", [] { return std::make_unique<Protocol::BKPStatus>(1); }, unserved},
        {"done payloads of empty actions", [] { return Action(); }, "done[]"},
    };
    for (const Case& c : cases) {
        auto message = client.NewMessage(12);
        std::string answers;
        for (int i = 0; i < 5; ++i) {
            message->AddPayload(c.payload());
            answers += (i == 0 ? "" : " ; ") + c.answer;
        }
        // The same message is served twice: with an allowance of 1048576, which is ample for five
        // small answers, and with one of 1, which the answers exceed.
        for (const std::uint64_t allowance : {std::uint64_t{1} << 20, std::uint64_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + ", allowance " + std::to_string(allowance));
            socket_->written.clear();
            std::unique_ptr<Protocol::BKPMessage> received = Received(client, *message);
            // Decoded before the allowance is set, so reading the payloads is over by the time the
            // small allowance applies and it is the serving that runs past it.
            received->DecodePayloads();
            received->SetAllowance(1000, allowance, 0);
            if (allowance > 1) {
                processor_->ProcessTask(*received, workspace_, [] { return true; });
                EXPECT_EQ(DescribeReply(client, 12), answers);
                EXPECT_GT(received->GetCharged(), 0u);
                continue;
            }
            EXPECT_THROW(processor_->ProcessTask(*received, workspace_, [] { return true; }),
                         MessagePastAllowance);
            // Nothing may have been sent by the time the exception leaves, since a partial reply
            // would leave the client with a message that does not match its request.
            EXPECT_TRUE(socket_->written.empty());
            EXPECT_TRUE(received->IsPastAllowance());
        }
    }
    EXPECT_NE(Log().find("whose message is served no further: "), std::string::npos) << Log();
}

// A connection's failures are logged in full the first time, then at each power of two with their count.
TEST_F(TaskProcessorTest, AConnectionsRepeatedFailuresAreLoggedWithACountAtEachDoubling) {
    ClientCodec client(kCurrent);
    const std::string invalid = ProtoError(kInvalidSecurityTokenState);
    // The text behind the code, cut out the same way as in the earlier log check, so that log
    // lines can be counted by it.
    const std::string text = invalid.substr(invalid.find(' ', 6) + 1);
    for (std::uint32_t i = 0; i < 9; ++i) {
        auto message = client.NewMessage(20 + i);
        message->AddPayload(Token(client, 7, 3));
        EXPECT_EQ(Serve(client, *message), invalid);
    }
    const std::string log = Log();
    std::size_t lines = 0;
    // Counts the log entries by their text. Nine failures give four of them, for failures 1, 2, 4
    // and 8; the ninth adds none because the next would come at 16.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 4u) << log;
    // The first failure is logged without a count, so the three counts looked for here and that
    // first entry make up the four.
    for (const char* count : {"(failure 2 of", "(failure 4 of", "(failure 8 of"}) {
        EXPECT_NE(log.find(count), std::string::npos) << count;
    }
    // The count in the workspace goes up with each failure, also for those that leave no line in
    // the log.
    EXPECT_EQ(workspace_.failures, 9u);
}

TEST_F(TaskProcessorTest, TokensAreBoundedBeforeTheyAreCopied) {
    UseScriptedSecurity({Step::kContinue});
    const std::string too_long = ProtoError(Support::SupportException(
        Support::SupportError(Support::SupportErrorId::IntegratedSecurityAuthFailed),
        {tavrin_wstring(u"the security token is too long")}));
    ClientCodec client(kCurrent);
    auto message = client.NewMessage(8);
    // One byte past the limit, the smallest size that has to be refused.
    message->AddPayload(Token(client, 0, SecurityTokenExchange::kMaxTokenLength + 1));
    EXPECT_EQ(Serve(client, *message), too_long);

    // A token whose count is larger than the bytes behind it, as a reader that did not check would
    // leave it.
    Protocol::MessageHeader header;
    // This message is put together directly instead of being written and read back, so its length
    // and its bytes can disagree when it reaches the processor.
    header.SetVersionBytes(kCurrent[0], kCurrent[1], kCurrent[2]);
    Protocol::BKPMessage short_token(header);
    // Claims 11 bytes with 10 behind it. The length has to be checked against the chain of buffers
    // before the copy, or the read would run one byte past the end.
    short_token.AddPayload(std::make_unique<Protocol::BKPSecurityToken>(
        0, 11, Protocol::BufferPosition(Protocol::Client::ChainOfBytes(Bytes(10, 1)), 0)));
    socket_->written.clear();
    processor_->ProcessTask(short_token, workspace_, [] { return true; });
    // The header was given a version but no message id, so the reply is expected to carry 0.
    EXPECT_EQ(DescribeReply(client, 0),
              ProtoError(Support::SupportException(
                  Support::SupportError(Support::SupportErrorId::IntegratedSecurityAuthFailed),
                  {tavrin_wstring(u"the security token is incomplete")})));
    // The script still holds its kContinue step, so a token that slipped through would have been
    // answered with one and its size listed here.
    EXPECT_TRUE(script_token_sizes_.empty()) << "the factory saw no token";
}

TEST_F(TaskProcessorTest, AsksForTheDriversTextOfTheExchange) {
    auto& driver = dynamic_cast<Lumo::LumoDriver&>(driver_context_->GetDriver());
    ClientCodec client(kCurrent);
    {
        // A state the exchange does not know ends the message.
        auto message = client.NewMessage(10);
        message->AddPayload(Token(client, 7, 3));
        message->AddPayload(Action(Login(0, "source")));
        const std::string invalid = ProtoError(kInvalidSecurityTokenState);
        EXPECT_EQ(Serve(client, *message), invalid + " ; " + invalid);
    }
    driver.SetProperty(Lumo::kDriverPropSecurityExchangeText,
                       Support::AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"realm")));
    auto message = client.NewMessage(12);
    message->AddPayload(Token(client, 4, 3));
    // One byte 1, the u32 length and "realm" in UTF-16LE.
    EXPECT_EQ(Serve(client, *message), "token 5 15 bytes");
    // Asking for the text is not a step of an exchange: no security library was scripted for this
    // test, and no credentials come of it.
    EXPECT_EQ(workspace_.credentials, nullptr);
}

TEST_F(TaskProcessorTest, ActionsRunUnderTheClientsIdentityOrAreAnsweredAlone) {
    auto& driver = dynamic_cast<Lumo::LumoDriver&>(driver_context_->GetDriver());
    // Impersonation without the required flag: the action runs inside ExecuteAs of the workspace's
    // credentials.
    driver.SetProperty(Lumo::kDriverPropIntegratedSecurity,
                       Support::AttributeData::CreateUInt32(Lumo::kIntegratedSecurityImpersonate |
                                                            Lumo::kIntegratedSecurityEnabled));
    ClientCodec client(kCurrent);
    auto identity = std::make_unique<ScriptedCredentials>();
    // The workspace owns the credentials after the move below. This reference stays good as long
    // as the workspace keeps them, and lets the test change their behaviour between messages.
    ScriptedCredentials& credentials = *identity;
    workspace_.SetCredentials(std::move(identity));
    auto message = client.NewMessage(8);
    message->AddPayload(Action(Login(0, "source")));
    EXPECT_EQ(Serve(client, *message), "done[RKPHandle 1]");
    EXPECT_EQ(credentials.runs, 1);

    // Nothing to impersonate with: that action is refused, the rest of the message is served.
    credentials.refuse = true;
    auto refused = client.NewMessage(9);
    refused->AddPayload(Action(Login(0, "source")));
    refused->AddPayload(Token(client, 4, 3));
    // One byte is the whole answer here because this test sets no exchange text. That the token is
    // answered at all shows that a refused identity ends the action and not the message.
    EXPECT_EQ(Serve(client, *refused), ProtoError(ScriptedCredentials::Refusal()) + " ; token 5 1 bytes");
    // Still 1 from the first message: the refusal is thrown before the action is started, which is
    // also why no second connection was opened.
    EXPECT_EQ(credentials.runs, 1);
    EXPECT_EQ(registry_.GetConnectionCount(), 1u);
}

// A worker that stops or a connection that breaks under the client's identity: the task ends with no
// reply at all, and the thread is back to its own identity.
TEST_F(TaskProcessorTest, AnInterruptUnderTheClientsIdentityEndsTheTaskWithoutAReply) {
    UseRaisingDispatcher();
    auto& driver = dynamic_cast<Lumo::LumoDriver&>(driver_context_->GetDriver());
    driver.SetProperty(Lumo::kDriverPropIntegratedSecurity,
                       Support::AttributeData::CreateUInt32(Lumo::kIntegratedSecurityImpersonate |
                                                            Lumo::kIntegratedSecurityEnabled));
    auto identity = std::make_unique<ScriptedCredentials>();
    ScriptedCredentials& credentials = *identity;
    workspace_.SetCredentials(std::move(identity));
    struct Case {
        const char* name;
        bool while_taking_identity;
        int runs;                 // actions run under the identity
        std::size_t connections;  // logins served so far
    };
    const Case cases[] = {
        // The first action's login is served, then its next request is interrupted.
        {"inside the action", false, 1, 1},
        {"while the identity is taken on", true, 0, 1},
    };
    ClientCodec client({4, 3, 5});
    std::uint32_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The credentials are shared by the cases, so their counters are reset with each. The
        // connections are not, which is why the expected count stays at 1 in the second case.
        credentials.interrupt = c.while_taking_identity;
        credentials.runs = 0;
        credentials.unwound = false;
        auto message = client.NewMessage(++id);
        // The login succeeds and the translate request then loses the connection, so the interrupt
        // arises with the identity held and one answer already given.
        message->AddPayload(Action(Login(0, "source"), std::make_unique<Protocol::RKPTranslate>()));
        // A second action to show that the task is over: if it were run, both the number of runs
        // and the number of connections would go up.
        message->AddPayload(Action(Login(0, "source")));
        socket_->written.clear();
        auto received = Received(client, *message);
        EXPECT_THROW(processor_->ProcessTask(*received, workspace_, [] { return true; }),
                     Support::ThreadInterruptException);
        EXPECT_TRUE(socket_->written.empty()) << "no reply, not even the answers given before";
        EXPECT_EQ(credentials.runs, c.runs) << "nothing after the interrupt runs";
        EXPECT_FALSE(credentials.impersonating);
        // The interrupt may not travel through ExecuteAs as an exception. It has to be kept while
        // the action returns normally and be raised again once the identity is given back, since
        // ProcessTask must still end with it.
        EXPECT_FALSE(credentials.unwound) << "the action returns and the identity is given back in order";
        EXPECT_EQ(registry_.GetConnectionCount(), c.connections);
    }
    EXPECT_EQ(workspace_.current_requests.back(), nullptr) << "no request is left current";
}

TEST_F(TaskProcessorTest, AMessageThatCannotBeDecodedIsAnsweredWithErrors) {
    ClientCodec client(kCurrent);
    auto message = client.NewMessage(13);
    // This payload is valid on its own. It gets the decoding error all the same, because a message
    // that breaks off partway is not served in part.
    message->AddPayload(std::make_unique<Protocol::BKPClientHandshake>(Support::kEncodingUtf16Le));
    // The client writes a handle type the server's reader refuses.
    message->AddPayload(Action(Destroy(1, 200)));
    const std::string reply = Serve(client, *message);
    // The decoded handshake and the payload that broke off: two errors, both of the decoding failure.
    const auto separator = reply.find(" ; ");
    ASSERT_NE(separator, std::string::npos) << reply;
    // The separator is three characters long, so the right side is everything behind it. Equality
    // therefore also shows that there are exactly two errors and not a third after them.
    EXPECT_EQ(reply.substr(0, separator), reply.substr(separator + 3));
    // rfind with position 0 matches at the very start or not at all, so this is a prefix check.
    EXPECT_EQ(reply.rfind("error ", 0), 0u) << reply;
}

// The log line of a message that cannot be decoded names its client; a message whose request fails adds none.
TEST_F(TaskProcessorTest, AMessageThatCannotBeDecodedIsLoggedWithItsClient) {
    // A logger and a processor of the test's own, so the entries can be examined one by one and
    // none come from the fixture's processor.
    Support::Fakes::RecordingLogger logger;
    TaskProcessor processor(logger, *driver_context_, reply_codec_);
    ClientCodec client(kCurrent);
    auto broken = client.NewMessage(15);
    // A handle type the server's reader refuses.
    broken->AddPayload(Action(Destroy(1, 200)));
    auto served = client.NewMessage(16);
    // A statement that does not exist: an error of the request, not of the message.
    served->AddPayload(Action(Destroy(99, Protocol::kHandleTypeStatement)));
    // Both messages go through the same processor, and the single line expected below has to come
    // from the first. The replies are not looked at.
    for (Protocol::BKPMessage* message : {broken.get(), served.get()}) {
        auto received = Received(client, *message);
        processor.ProcessTask(*received, workspace_, [] { return true; });
    }
    std::vector<std::string> named;
    for (const auto& entry : logger.entries) {
        if (entry.message.find("client at") != std::string::npos) {
            named.push_back(entry.message);
        }
    }
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].rfind("Socket 7 - The message of the client at \"127.0.0.1\" port ", 0), 0u)
        << named[0];
    EXPECT_NE(named[0].find(" cannot be decoded: "), std::string::npos) << named[0];
}

TEST_F(TaskProcessorTest, AStoppingWorkerServesNothingMore) {
    ClientCodec client(kCurrent);
    auto message = client.NewMessage(14);
    message->AddPayload(Action(Login(0, "source")));
    // The empty text stands for a reply without payloads rather than for no reply: DescribeReply
    // still reads a message and checks that its id is 14.
    EXPECT_EQ(Serve(client, *message, false), "");
    EXPECT_TRUE(script_.updates.empty());
}

TEST_F(TaskProcessorTest, AVersionThatIsNotServedGetsNoReply) {
    Protocol::MessageHeader header;
    // Differs from the served 4.3.6 in the last number alone, so a lookup that settled for a
    // nearby version would be caught. The message is built by hand because Received needs a
    // registered version to decode with.
    header.SetVersionBytes(4, 3, 7);
    Protocol::BKPMessage message(header);
    try {
        // Without a version context there is nothing to encode an answer with, so the error leaves
        // ProcessTask for its caller and the socket stays untouched.
        processor_->ProcessTask(message, workspace_, [] { return true; });
        ADD_FAILURE() << "served";
    } catch (const Support::ErrorException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "UnsupportedVersion");
    }
    EXPECT_TRUE(socket_->written.empty());
}

TEST_F(TaskProcessorTest, ErrorsOfActionsAndOfPayloadsAreWrittenInTheDriversLocale) {
    // The tree's catalogs, and a second locale whose texts of two server keys differ from theirs.
    std::filesystem::create_directories(dir_.PathOf("messages"));
    // Needs TAVRIN_SOURCE_DIR in the environment, since a std::string cannot be made from a null
    // pointer. The catalogs are copied so that the second locale can be added beside them without
    // touching the source tree.
    std::filesystem::copy(std::string(std::getenv("TAVRIN_SOURCE_DIR")) + "/messages/en-US",
                          dir_.PathOf("messages/en-US"), std::filesystem::copy_options::recursive);
    dir_.WriteFile(
        "messages/de-DE/ServerMessages.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Messages><Package ID=\"7\" "
        "DefaultComponent=\"Server\">"
        "<Error Key=\"InvalidHandleType\" Params=\"0\" NativeErrorCode=\"7100\">Falscher Handle-Typ."
        "</Error><Error Key=\"UnknownTaskError\" Params=\"0\" NativeErrorCode=\"7134\">Unbekannter "
        "Fehler.</Error></Package></Messages>\n");
    Support::TavrinSettingReader::SetErrorMessagesPath(dir_.PathOf("messages"));
    // The reader's settings are changed before the messages are served, so the errors built during
    // serving are looked up in the new locale.
    Support::TavrinSettingReader::SetSetting("DriverLocale", "de-DE");
    UseRaisingDispatcher();
    ClientCodec client({4, 3, 5});

    auto action = client.NewMessage(40);
    // The create raises InvalidHandleType, so its text travels as a response inside the done
    // payload, with native code 7100 from the German catalog.
    action->AddPayload(Action(Login(0, "source"), Create(1)));
    EXPECT_EQ(
        Serve(client, *action),
        "done[RKPHandle 1, RKPError StateKey: 63 Row: -1 Column: -1 Error: 7100 [Tavrin][Server] (7100) "
        "Falscher Handle-Typ.]");

    auto payload = client.NewMessage(41);
    // The other route: a std::runtime_error outside an action becomes a protocol error with the
    // catalog's UnknownTaskError, code 7134. The two messages together cover both places where
    // error texts are written.
    payload->AddPayload(std::make_unique<Protocol::BKPGetStatus>(2));
    EXPECT_EQ(Serve(client, *payload), "error 7134 [Tavrin][Server] (7134) Unbekannter Fehler.");
}

}  // namespace
}  // namespace Tavrin::Server
