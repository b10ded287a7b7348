// Fuzz entry point for the serving of client messages: the bytes of a connection arrive in fragments and
// are assembled into messages by the select thread into the server's message blocks, each message becomes
// a task of the connection's workspace and is served as a worker serves it (its cancel requests first,
// then the rest by the task processor through the version context and dispatcher chain of its version),
// against a small fake data store; the workspace is closed at the end as when the client goes.
//
// Input: one byte that picks the size of the fragments, one byte that picks the driver's
// integrated-security flags, then the connection's bytes. Each message must end in exactly one reply
// with its message id (every answered payload and request answered once; with cancels, their reply
// first), or in a dropped connection (a refused header, a message that cannot be decoded), after which
// nothing more is read. Whatever the
// client sends, a bystander client's connection and statement stay, every connection the client made
// is recorded by its workspace, and once the client goes no handle and no message block is left.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "Protocol/ISocket.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RecordTypes.h"
#include "Protocol/RequestDispatchable.h"
#include "Protocol/Selector.h"
#include "Server/Dispatch/ClientId.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ServerMessagesVersionContext.h"
#include "Server/ServerBufferDescriptorManager.h"
#include "Server/SocketWorkspace.h"
#include "Server/Task.h"
#include "Server/TaskProcessor.h"
#include "Server/ThreadSelect.h"
#include "Server/ThreadWork.h"
#include "Server/ThreadWorkPool.h"
#include "Server/WorkspaceManager.h"
#include "Server/WorkspaceTaskQueue.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::Bytes;
using Support::tavrin_wstring;
using Version = Protocol::MessageHeader::VersionBytes;

constexpr std::uint32_t kChunkSize = 8192;
#ifdef TAVRIN_FUZZ_SEED_RUN
constexpr bool kSeedRun = true;
#else
constexpr bool kSeedRun = false;
#endif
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

// The client's connection: delivers the bytes that have arrived so far and keeps what the server writes.
class ClientSocket final : public Protocol::ISocket {
public:
    explicit ClientSocket(const std::uint8_t* data) : data_(data) {}
    Protocol::SocketDescriptor GetSocket() const override { return 7; }
    std::unique_ptr<Protocol::ISocket> Accept(std::uint32_t) override { return nullptr; }
    bool Connect(std::uint32_t) override { return true; }
    void Disconnect() override { disconnected = true; }
    std::int32_t Peek(std::span<std::byte>) override { return Protocol::kWouldBlock; }
    std::int32_t Read(std::span<std::byte> into) override {
        if (read == arrived) {
            return Protocol::kWouldBlock;
        }
        const std::size_t count = std::min(into.size(), arrived - read);
        std::memcpy(into.data(), data_ + read, count);
        read += count;
        return static_cast<std::int32_t>(count);
    }
    std::int32_t Write(std::span<const std::byte> bytes) override {
        const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
        written.insert(written.end(), begin, begin + bytes.size());
        return static_cast<std::int32_t>(bytes.size());
    }
    std::string GetRemoteIP() const override { return "127.0.0.1"; }

    std::size_t arrived = 0;
    std::size_t read = 0;
    bool disconnected = false;
    Bytes written;

private:
    const std::uint8_t* data_;
};

// Everything a served message needs, made once for the process.
struct Server {
    Server() {
        char pattern[] = "/tmp/tavrin-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            Finding("no temporary directory for the log");
        }
        log_dir = pattern;
        Support::TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        Support::TavrinSettingReader::SetErrorMessagesPath(std::string(TAVRIN_SOURCE_DIR) + "/messages");
        Support::TavrinSettingReader::SetLogPath(log_dir);
        // The few seeds run with every log line, so that client text passes through the log's formatting;
        // the fuzzer runs without a log, which would only fill the disk.
        Support::TavrinSettingReader::SetLogLevel(kSeedRun ? "LOG_TRACE" : "LOG_OFF");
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
        // A worker that runs, so that its cancel step and the serving it calls go ahead, but idles on a
        // manager of its own: the messages are handed to it on the fuzzing thread, one at a time.
        pool = std::make_unique<ThreadWorkPool>(*driver->GetLog(), 50, 0, 1, *processor, reply_codec,
                                                driver->GetMessageSource());
        idle_manager = std::make_unique<WorkspaceManager>(*driver->GetLog(), 1, registry);
        worker = std::make_unique<ThreadWork>(*driver->GetLog(), *idle_manager, 50, *pool);
        worker->Start();

        // Another client's connection and statement, which no input may reach.
        auto connection = std::make_shared<LumoContextConnection>(
            driver->GetLog(), driver->GetEnvironment().CreateConnection(),
            std::make_unique<DiagnosticsManager>(driver->GetLog(), driver->GetMessageSource(), false),
            bystander, registry.GetBounds().NewClient());
        bystander_connection = registry.AddConnection(connection);
        bystander_statement = registry.AddStatement(std::make_shared<LumoContextStatement>(
            driver->GetLog(), connection->GetConnection().CreateStatement(), connection,
            std::make_unique<DiagnosticsManager>(driver->GetLog(), driver->GetMessageSource(), false)));
    }

    const Support::Platform* platform = new Support::Platform(false);
    std::string log_dir;
    HandleRegistry registry;
    std::unique_ptr<LumoContextDriver> driver;
    Protocol::PrimitiveCodec reply_codec;
    std::unique_ptr<TaskProcessor> processor;
    std::unique_ptr<ThreadWorkPool> pool;
    std::unique_ptr<WorkspaceManager> idle_manager;
    std::unique_ptr<ThreadWork> worker;
    const ClientId bystander = NewClientId();
    std::uint32_t bystander_connection = 0;
    std::uint32_t bystander_statement = 0;
};

// Kept for the life of the process: ICU, the settings and the driver are set up once, not per input.
// Only the worker ends at exit, before the statics it may touch go.
Server& TheServer() {
    static Server* server = [] {
        auto* made = new Server();
        std::atexit([] {
            TheServer().worker->Stop();
            TheServer().worker->Join();
            std::error_code ignored;
            std::filesystem::remove_all(TheServer().log_dir, ignored);
        });
        return made;
    }();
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
    bool cancels = false;  // an action holds a cancel request, which the worker serves first
};

Expected ExpectedPayloads(const std::uint8_t* data, std::size_t size, const Protocol::PrimitiveCodec& codec,
                          const Protocol::MsgDeserializer& deserializer) {
    Expected expected;
    Protocol::PrimitiveCodec copy(codec.GetEncoding());
    try {
        auto message = deserializer.DeserializeMessage(ChainOf(data, size, 8192), copy, false);
        try {
            message->DecodePayloads();
            expected.decoded = true;
        } catch (const Support::ErrorException&) {
        }
        for (const auto& payload : message->GetPayloads()) {
            expected.kinds.push_back(TypeOf(*payload));
            const auto* action = dynamic_cast<const Protocol::BKPAction*>(payload.get());
            expected.requests.push_back(action != nullptr ? action->GetRequestCount() : 0);
            for (std::size_t i = 0; action != nullptr && i < action->GetRequestCount(); ++i) {
                expected.cancels =
                    expected.cancels || action->GetRequests()[i]->GetTypeId() == Protocol::kRequestCancel;
            }
        }
    } catch (const Support::ErrorException&) {
    }
    return expected;
}

// The replies to a message: each a whole message with the request's id and version. Without cancels it
// is one, in which every payload is answered once (and in order when none failed).
void CheckReply(const Bytes& written, const Protocol::MessageHeader& header, const Expected& expected) {
    const Version& version = header.GetVersionBytes();
    Protocol::Client::ClientCodec client(version);
    std::vector<std::unique_ptr<Protocol::BKPMessage>> replies;
    for (std::size_t offset = 0; offset < written.size();) {
        if (written.size() - offset < Protocol::MessageHeader::kWireLength) {
            Finding("a reply is cut short");
        }
        std::unique_ptr<Protocol::BKPMessage> reply;
        try {
            reply =
                client.Read(Bytes(written.begin() + static_cast<std::ptrdiff_t>(offset), written.end()), 37);
        } catch (const Support::ErrorException&) {
            Finding("a reply cannot be read");
        }
        if (reply->GetHeader().GetMessageId() != header.GetMessageId() ||
            reply->GetHeader().GetVersionBytes() != version) {
            Finding("a reply answers another message");
        }
        offset += Protocol::MessageHeader::kWireLength + reply->GetHeader().GetPayloadLength();
        replies.push_back(std::move(reply));
    }
    if (replies.empty()) {
        Finding("a served message got no reply");
    }
    if (expected.cancels) {
        if (replies.size() > 2) {
            Finding("more than the cancels' reply and the message's");
        }
        return;
    }
    if (replies.size() != 1) {
        Finding("more than one reply message");
    }
    const std::unique_ptr<Protocol::BKPMessage>& reply = replies.front();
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
    if (size < 2) {
        return 0;
    }
    Server& server = TheServer();
    const std::size_t fragment = data[0] == 0 ? 8192 : data[0] % 64 + 1;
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
    Tavrin::Support::ILogger& logger = *server.driver->GetLog();
    {
        auto socket = std::make_shared<ClientSocket>(data);
        WorkspaceManager manager(logger, 4, server.registry);
        ThreadSelect select(logger, std::make_unique<Tavrin::Protocol::Selector>(&logger, 100), manager);
        if (!manager.AddWorkspace(socket)) {
            Finding("the connection was not admitted");
        }
        SocketWorkspace* workspace = nullptr;
        std::size_t message_start = 0;
        int served = 0;
        // The bytes arrive a fragment at a time, and the select thread reads whatever has arrived.
        while (!socket->disconnected && served < kMaxMessages) {
            const std::size_t before = socket->read;
            const bool arrived_all = socket->arrived == size;
            socket->arrived = std::min(size, socket->arrived + fragment);
            select.ProcessRead(socket);
            if (socket->disconnected) {
                break;  // a refused header drops the connection
            }
            if (socket->read == before && arrived_all) {
                break;  // the rest of a message never arrives: the connection waits
            }
            if (select.GetPartialCount() != 0 || socket->read == message_start) {
                continue;
            }
            // A message is complete and is the workspace's task now.
            if (workspace == nullptr) {
                workspace = manager.GetReadyWorkspace(1000);
                if (workspace == nullptr) {
                    Finding("a complete message made no ready workspace");
                }
            }
            WorkspaceTaskQueue& incoming = workspace->GetIncomingQueue();
            incoming.Acquire();
            std::unique_ptr<Task> task = incoming.Pop();
            incoming.Release();
            if (task == nullptr) {
                Finding("a complete message made no task");
            }
            const Tavrin::Protocol::MessageHeader header = task->GetMessage().GetHeader();
            const Version& version = header.GetVersionBytes();
            const Tavrin::Protocol::MessagesVersionContext* context = nullptr;
            try {
                context = &versions.GetVersionContext(version[0], version[1], version[2]);
            } catch (const Tavrin::Support::ErrorException&) {
            }
            Expected expected;
            if (context != nullptr) {
                expected = ExpectedPayloads(data + message_start, socket->read - message_start,
                                            workspace->GetCodec(), context->GetDeserializer());
            }
            message_start = socket->read;
            ++served;

            // The worker's steps: the cancels of the message first, then the rest of it. Its failures
            // (a message that cannot be decoded, a version that is not served) drop the connection.
            socket->written.clear();
            try {
                if (server.worker->CheckForCancel(*task, *workspace)) {
                    server.pool->GetTaskProcessor().ProcessTask(*task, *workspace,
                                                                TaskServing{server.registry, *server.worker});
                }
            } catch (const Tavrin::Support::ErrorException&) {
                if (context != nullptr && expected.decoded) {
                    Finding("a message that could be served was dropped");
                }
                manager.RemoveWorkspace(socket->GetSocket());
                break;
            }
            if (context == nullptr || !expected.decoded) {
                Finding("a message that cannot be served was answered");
            }
            CheckReply(socket->written, header, expected);
        }

        // Every connection the client holds is one its workspace releases when it goes.
        const ClientId client = workspace != nullptr ? workspace->GetClientId() : kNoClient;
        const std::set<std::uint32_t> handles =
            workspace != nullptr ? workspace->GetConnectionHandles() : std::set<std::uint32_t>();
        for (const std::uint32_t handle : handles) {
            if (server.registry.GetConnection(handle, client) == nullptr) {
                Finding("the workspace records a connection that is not there");
            }
        }
        if (server.registry.GetConnectionCount() != handles.size() + 1) {
            Finding("a connection of the client is not recorded by its workspace");
        }
        // The client goes: the select thread unfiles the workspace, a worker closes it.
        manager.RemoveWorkspace(socket->GetSocket());
        SocketWorkspace* closing = manager.GetClosingWorkspace(1000);
        if (closing == nullptr) {
            Finding("the workspace of a client that went is not closed");
        }
        closing->Close(true);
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
