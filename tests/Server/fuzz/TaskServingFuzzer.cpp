// Fuzz entry point for the serving of client messages: the bytes of a connection are cut into messages
// as the select thread cuts them (the header read with the current version's reader, then as many
// payload bytes as it announces), and each message is served by the task processor through the version
// context and dispatcher chain of its version, against a small fake data store.
//
// Input: one byte that picks the block size of the received chain, one byte that picks the driver's
// integrated-security flags, then the connection's bytes. Each message must end in exactly one reply
// with its message id (every answered payload and request answered once), or in a dropped connection
// (a refused header or a version that is not served), after which nothing more is read. Whatever the
// client sends, a bystander client's connection and statement stay, every connection the client made
// is recorded by its workspace, and once the client goes no handle and no message block is left.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "Lumo/IDataEngine.h"
#include "Lumo/LumoConnection.h"
#include "Lumo/LumoDriver.h"
#include "Lumo/LumoEnvironment.h"
#include "Lumo/LumoStatement.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/ISocket.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RecordTypes.h"
#include "Server/Dispatch/ClientId.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/IClientWorkspace.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ServerMessagesVersionContext.h"
#include "Server/ServerBufferDescriptorManager.h"
#include "Server/TaskProcessor.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::Bytes;
using Support::tavrin_wstring;
using Version = Protocol::MessageHeader::VersionBytes;

constexpr std::uint32_t kChunkSize = 8192;
// Enough messages to log in, create, use and destroy; more only repeats the same paths slower.
constexpr int kMaxMessages = 8;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    __builtin_trap();
}

// The data store: a login must name "DSN" before it connects; statements have no data engine, so every
// request beyond login, create and destroy fails inside the dispatcher as it would on a bad handle.
class FakeStatement final : public Lumo::LumoStatement {
public:
    explicit FakeStatement(Lumo::IConnection& connection) : LumoStatement(connection, false) {}
    std::unique_ptr<Lumo::IDataEngine> CreateDataEngine() override { return nullptr; }
};

class FakeConnection final : public Lumo::LumoConnection {
public:
    explicit FakeConnection(Lumo::IEnvironment& environment) : LumoConnection(environment, false) {}
    void UpdateConnectionSettings(const Support::VariantMap& request,
                                  Lumo::ConnectionSettingMap& response) override {
        const tavrin_wstring dsn(u"DSN");
        if (request.count(dsn) == 0) {
            auto setting = std::make_unique<Lumo::ConnectionSetting>(Lumo::ConnectionSetting::kKindOptional);
            setting->SetLabel(tavrin_wstring(u"Data Source"));
            response[dsn] = std::move(setting);
        }
    }
    void Connect(const Support::VariantMap&) override {
        SetProperty(Lumo::kConnPropUserName,
                    Support::AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"user")));
    }
    void Disconnect() override {}
    std::unique_ptr<Lumo::IStatement> CreateStatement() override {
        return std::make_unique<FakeStatement>(*this);
    }
    bool QueryExtension(std::int32_t, std::int32_t, void*, std::int32_t) override { return false; }
};

class FakeEnvironment final : public Lumo::LumoEnvironment {
public:
    using LumoEnvironment::LumoEnvironment;
    std::unique_ptr<Lumo::IConnection> CreateConnection(Support::ICredentials&) override {
        return CreateConnection();
    }
    std::unique_ptr<Lumo::IConnection> CreateConnection() override {
        return std::make_unique<FakeConnection>(*this);
    }
};

class FakeDriver final : public Lumo::LumoDriver {
public:
    std::unique_ptr<Lumo::IEnvironment> CreateEnvironment() override {
        return std::make_unique<FakeEnvironment>(*this);
    }
    Lumo::ThreadCallback GetThreadCallback() override { return nullptr; }
};

// The client's connection: keeps what the server writes.
class CapturingSocket final : public Protocol::ISocket {
public:
    Protocol::SocketDescriptor GetSocket() const override { return 7; }
    std::unique_ptr<Protocol::ISocket> Accept(std::uint32_t) override { return nullptr; }
    bool Connect(std::uint32_t) override { return true; }
    void Disconnect() override {}
    std::int32_t Peek(std::span<std::byte>) override { return 0; }
    std::int32_t Read(std::span<std::byte>) override { return 0; }
    std::int32_t Write(std::span<const std::byte> data) override {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        written.insert(written.end(), bytes, bytes + data.size());
        return static_cast<std::int32_t>(data.size());
    }
    std::string GetRemoteIP() const override { return "127.0.0.1"; }

    Bytes written;
};

// The workspace of the fuzzed client: the connection handles it was told of.
class FuzzWorkspace final : public IClientWorkspace {
public:
    explicit FuzzWorkspace(Protocol::SharedSocketPtr socket) : socket_(std::move(socket)) {}
    ClientId GetClientId() const override { return client_; }
    Protocol::SharedSocketPtr GetSocket() const override { return socket_; }
    Protocol::PrimitiveCodec& GetCodec() override { return codec_; }
    Support::ICredentials* GetCredentials() const override { return nullptr; }
    void SetCurrentRequest(Protocol::RequestDispatchable*) override {}
    void AddConnectionHandle(std::uint32_t handle) override { handles.insert(handle); }
    void RemoveConnectionHandle(std::uint32_t handle) override { handles.erase(handle); }

    std::set<std::uint32_t> handles;

private:
    const ClientId client_ = NewClientId();
    Protocol::SharedSocketPtr socket_;
    Protocol::PrimitiveCodec codec_;
};

// Everything a served message needs, made once for the process.
struct Server {
    Server() {
        char pattern[] = "/tmp/tavrin-fuzz-XXXXXX";
        const char* log_dir = mkdtemp(pattern);
        Support::TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        Support::TavrinSettingReader::SetErrorMessagesPath(std::string(TAVRIN_SOURCE_DIR) + "/messages");
        Support::TavrinSettingReader::SetLogPath(log_dir != nullptr ? log_dir : "/tmp");
        Support::TavrinSettingReader::SetLogLevel("LOG_OFF");
        driver = std::make_unique<LumoContextDriver>(std::make_unique<FakeDriver>());
        Protocol::AbstractBufferDescriptorManager::SetInstance(
            std::make_unique<ServerBufferDescriptorManager>(512, 8));
        auto versions = std::make_unique<Protocol::MessagesVersionRegistry>(Version{4, 3, 6});
        for (const Version& v : {Version{4, 3, 6}, Version{4, 3, 5}, Version{3, 3, 4}}) {
            versions->RegisterVersionContext(ServerMessagesVersionContext::CreateVersionContext(
                v[0], v[1], v[2], nullptr, driver.get(), kChunkSize, 0, registry));
        }
        Protocol::MessagesVersionRegistry::SetInstance(std::move(versions));
        processor = std::make_unique<TaskProcessor>(*driver->GetLog(), *driver, reply_codec);

        // Another client's connection and statement, which no input may reach.
        auto connection = std::make_shared<LumoContextConnection>(
            driver->GetLog(), driver->GetEnvironment().CreateConnection(),
            std::make_unique<DiagnosticsManager>(driver->GetLog(), driver->GetMessageSource(), false),
            bystander);
        bystander_connection = registry.AddConnection(connection);
        bystander_statement = registry.AddStatement(std::make_shared<LumoContextStatement>(
            driver->GetLog(), connection->GetConnection().CreateStatement(), connection,
            std::make_unique<DiagnosticsManager>(driver->GetLog(), driver->GetMessageSource(), false)));
    }

    const Support::Platform* platform = new Support::Platform(false);
    HandleRegistry registry;
    std::unique_ptr<LumoContextDriver> driver;
    Protocol::PrimitiveCodec reply_codec;
    std::unique_ptr<TaskProcessor> processor;
    const ClientId bystander = NewClientId();
    std::uint32_t bystander_connection = 0;
    std::uint32_t bystander_statement = 0;
};

// Kept for the life of the process: ICU, the settings and the driver are set up once, not per input.
Server& TheServer() {
    static Server* server = new Server();
    return *server;
}

Protocol::BufferDescriptorPtr ChainOf(const std::uint8_t* data, std::size_t size, std::size_t block_size) {
    Protocol::BufferDescriptorPtr first;
    Protocol::BufferDescriptor* last = nullptr;
    for (std::size_t offset = 0; offset < size; offset += block_size) {
        const std::size_t length = std::min(block_size, size - offset);
        Protocol::BufferDescriptorPtr block(
            new Protocol::BufferDescriptor(static_cast<std::uint32_t>(length), nullptr));
        std::memcpy(block->GetData(), data + offset, length);
        Protocol::BufferDescriptor* added = block.Get();
        if (last == nullptr) {
            first = std::move(block);
        } else {
            last->SetNext(std::move(block));
        }
        last = added;
    }
    return first;
}

std::uint8_t TypeOf(const Protocol::AbstractBKPPayload& payload) {
    const auto* dispatchable = dynamic_cast<const Protocol::BKPDispatchablePayload*>(&payload);
    return dispatchable != nullptr ? dispatchable->GetTypeId() : 0;
}

// The payloads of a message as the server decodes them, read from a copy of the bytes with a copy of the
// connection's codec; decoded tells whether they all were.
struct Expected {
    std::vector<std::uint8_t> kinds;
    std::vector<std::size_t> requests;  // per payload: the requests of an action, else 0
    bool decoded = false;
};

Expected ExpectedPayloads(const std::uint8_t* data, std::size_t size, const Protocol::PrimitiveCodec& codec,
                          const Protocol::MsgDeserializer& deserializer) {
    Expected expected;
    Protocol::PrimitiveCodec copy(codec.GetEncoding());
    try {
        auto message = deserializer.DeserializeMessage(ChainOf(data, size, 8192), copy, false);
        try {
            message->GetPayloads();
            expected.decoded = true;
        } catch (const Support::ErrorException&) {
        }
        for (const auto& payload : message->GetPayloads()) {
            expected.kinds.push_back(TypeOf(*payload));
            const auto* action = dynamic_cast<const Protocol::BKPAction*>(payload.get());
            expected.requests.push_back(action != nullptr ? action->GetRequestCount() : 0);
        }
    } catch (const Support::ErrorException&) {
    }
    return expected;
}

// The one reply to a message: its id, and every payload answered once when none failed.
void CheckReply(const Bytes& written, const Protocol::MessageHeader& header, const Expected& expected) {
    if (written.size() < Protocol::MessageHeader::kWireLength) {
        Finding("a served message got no reply");
    }
    const Version& version = header.GetVersionBytes();
    Protocol::Client::ClientCodec client(version);
    std::unique_ptr<Protocol::BKPMessage> reply;
    try {
        reply = client.Read(written, 37);
    } catch (const Support::ErrorException&) {
        Finding("the reply cannot be read");
    }
    if (Protocol::MessageHeader::kWireLength + reply->GetHeader().GetPayloadLength() != written.size()) {
        Finding("more or less than one reply message");
    }
    if (reply->GetHeader().GetMessageId() != header.GetMessageId() ||
        reply->GetHeader().GetVersionBytes() != version) {
        Finding("the reply answers another message");
    }
    const auto& answers = reply->GetPayloads();
    std::size_t owed = 0;
    bool failed = !expected.decoded;
    for (const std::uint8_t kind : expected.kinds) {
        owed += kind == Protocol::kPayloadGetStatus || kind == Protocol::kPayloadCancel ? 0 : 1;
    }
    for (const auto& answer : answers) {
        failed = failed || TypeOf(*answer) == Protocol::kPayloadProtoError;
    }
    if (answers.size() < owed || answers.size() > expected.kinds.size() + 1) {
        Finding("a payload was answered more or less than once");
    }
    if (failed) {
        return;
    }
    // Without a failure the answers stand in the order of the payloads they answer.
    std::size_t next = 0;
    for (std::size_t i = 0; i < expected.kinds.size(); ++i) {
        const std::uint8_t kind = expected.kinds[i];
        if (kind == Protocol::kPayloadGetStatus || kind == Protocol::kPayloadCancel) {
            continue;
        }
        if (next >= answers.size()) {
            Finding("an answer is missing");
        }
        const auto* done = dynamic_cast<const Protocol::BKPDone*>(answers[next++].get());
        if ((kind == Protocol::kPayloadAction) != (done != nullptr)) {
            Finding("an action answered without its done payload");
        }
        if (done != nullptr && done->GetResponseCount() != expected.requests[i]) {
            Finding("a request was answered more or less than once");
        }
    }
}

}  // namespace
}  // namespace Tavrin::Server

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tavrin::Server;
    using Tavrin::Protocol::MessageHeader;
    if (size < 2) {
        return 0;
    }
    Server& server = TheServer();
    const std::size_t block_size = data[0] == 0 ? 8192 : data[0] % 64 + 1;
    constexpr std::uint32_t kSecurityFlags[] = {
        0, Tavrin::Lumo::kIntegratedSecurityEnabled,
        Tavrin::Lumo::kIntegratedSecurityEnabled | Tavrin::Lumo::kIntegratedSecurityRequired,
        Tavrin::Lumo::kIntegratedSecurityEnabled | Tavrin::Lumo::kIntegratedSecurityImpersonate};
    dynamic_cast<Tavrin::Lumo::LumoDriver&>(server.driver->GetDriver())
        .SetProperty(Tavrin::Lumo::kDriverPropIntegratedSecurity,
                     Tavrin::Support::AttributeData::CreateUInt32(kSecurityFlags[data[1] % 4]));
    data += 2;
    size -= 2;

    const Tavrin::Protocol::MessagesVersionRegistry& versions =
        *Tavrin::Protocol::MessagesVersionRegistry::GetInstance();
    const Tavrin::Protocol::MsgDeserializer& header_reader = versions.GetVersionContext(4, 3, 6).GetDeserializer();
    {
        auto socket = std::make_shared<CapturingSocket>();
        FuzzWorkspace workspace(socket);
        std::size_t offset = 0;
        for (int served = 0; served < kMaxMessages && size - offset >= MessageHeader::kWireLength; ++served) {
            // The header as the select thread reads it: refused, the connection is dropped.
            std::unique_ptr<Tavrin::Protocol::BKPMessage> message;
            try {
                message = header_reader.DeserializeMessage(
                    ChainOf(data + offset, MessageHeader::kWireLength, MessageHeader::kWireLength),
                    workspace.GetCodec(), false);
                auto context = message->TakeDeserializationContext();
                (void)context->GetDeserializer().DeserializeExtraMessageHeader(*context, message->GetHeader());
            } catch (const Tavrin::Support::ErrorException&) {
                break;
            }
            const std::uint64_t payload_length = message->GetHeader().GetPayloadLength();
            if (payload_length > size - offset - MessageHeader::kWireLength) {
                break;  // the rest never arrives: the connection waits
            }
            const std::size_t length = MessageHeader::kWireLength + static_cast<std::size_t>(payload_length);
            const Tavrin::Protocol::BufferDescriptorPtr chain = ChainOf(data + offset, length, block_size);
            message = header_reader.DeserializeMessage(chain, workspace.GetCodec(), false);
            const Tavrin::Protocol::MessageHeader header = message->GetHeader();
            const Version& version = header.GetVersionBytes();
            const Tavrin::Protocol::MessagesVersionContext* context = nullptr;
            try {
                context = &versions.GetVersionContext(version[0], version[1], version[2]);
            } catch (const Tavrin::Support::ErrorException&) {
            }
            const bool served_version = context != nullptr;
            Expected expected;
            if (served_version) {
                expected = ExpectedPayloads(data + offset, length, workspace.GetCodec(), context->GetDeserializer());
            }
            offset += length;

            socket->written.clear();
            try {
                server.processor->ProcessTask(*message, workspace, [] { return true; });
            } catch (const Tavrin::Support::ErrorException&) {
                // No reply: the worker drops the connection.
                if (served_version || !socket->written.empty()) {
                    Finding("a served message was dropped, or a dropped one answered");
                }
                break;
            }
            if (!served_version) {
                Finding("a version that is not served was answered");
            }
            CheckReply(socket->written, header, expected);
        }

        // Every connection the client holds is one its workspace will release when it goes.
        for (const std::uint32_t handle : workspace.handles) {
            if (server.registry.GetConnection(handle, workspace.GetClientId()) == nullptr) {
                Finding("the workspace records a connection that is not there");
            }
        }
        if (server.registry.GetConnectionCount() != workspace.handles.size() + 1) {
            Finding("a connection of the client is not recorded by its workspace");
        }
        server.registry.RemoveClient(workspace.GetClientId());
    }
    if (server.registry.GetConnection(server.bystander_connection, server.bystander) == nullptr ||
        server.registry.GetStatement(server.bystander_statement, server.bystander) == nullptr) {
        Finding("another client's handle was reached");
    }
    if (server.registry.GetConnectionCount() != 1 || server.registry.GetStatementCount() != 1) {
        Finding("handles outlive their client");
    }
    const auto* pool = dynamic_cast<const ServerBufferDescriptorManager*>(
        Tavrin::Protocol::AbstractBufferDescriptorManager::GetInstance());
    if (pool->GetHandedOutCount() != 0) {
        Finding("message blocks outlive their messages");
    }
    return 0;
}
