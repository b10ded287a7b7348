#pragma once

// Helpers of the connection runtime tests: a logger any thread may use, the process-wide objects a
// server needs (platform, socket protocol, buffer pool, version registry), a loopback client speaking
// the wire protocol through the client codec, a fake serving of tasks over a fake data store, and the
// runtime's threads wired as the server wires them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "Platform/UniqueFd.h"
#include "Protocol/IStatementContext.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RequestDispatchable.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/ITaskProcessor.h"
#include "Server/ServerBufferDescriptorManager.h"
#include "Server/ServerDefaults.h"
#include "Server/ThreadWorkPool.h"
#include "Server/WorkspaceManager.h"
#include "Support/ILogger.h"
#include "Support/Platform.h"

namespace Tavrin::Protocol {
class BKPMessage;
class IResponse;
class Selector;
}  // namespace Tavrin::Protocol

namespace Tavrin::Server {
class ThreadCancel;
class ThreadListen;
class ThreadSelect;
}  // namespace Tavrin::Server

namespace Tavrin::Server::Testing {

using Protocol::Client::Bytes;
using Protocol::Client::ClientCodec;

/// The longest any wait of a test may take before the test fails: a guard against a hang, never a
/// condition a test relies on. Long enough for the largest execution of the tests (65,535 parameter sets on
/// PostgreSQL) under the sanitizers on a loaded machine.
inline constexpr std::chrono::seconds kGuard{180};

/// Waits until the condition holds, looking again every millisecond; false when the guard ran out.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& condition);
/// The same, giving up after the time given: for a test whose condition must hold within a bound.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds within);

/// A socket that carries nothing, for workspaces and tasks that are never read or answered.
class IdleSocket final : public Protocol::ISocket {
public:
    explicit IdleSocket(Protocol::SocketDescriptor descriptor, std::string address = "127.0.0.1")
        : descriptor_(descriptor), address_(std::move(address)) {}

    Protocol::SocketDescriptor GetSocket() const override { return descriptor_; }
    std::unique_ptr<Protocol::ISocket> Accept(std::uint32_t) override { return nullptr; }
    bool Connect(std::uint32_t) override { return false; }
    void Disconnect() override { ++disconnects; }
    std::int32_t Peek(std::span<std::byte>) override { return Protocol::kWouldBlock; }
    std::int32_t Read(std::span<std::byte>) override { return Protocol::kWouldBlock; }
    std::int32_t Write(std::span<const std::byte> data) override {
        return static_cast<std::int32_t>(data.size());
    }
    std::string GetRemoteIP() const override { return address_; }

    std::atomic<int> disconnects{0};

private:
    Protocol::SocketDescriptor descriptor_;
    std::string address_;
};

/// Keeps every message with its level; exceptions as their key. Safe from every thread.
class SharedLogger final : public Support::ILogger {
public:
    struct Entry {
        Support::LogLevel level;
        std::string cls;
        std::string method;
        std::string message;
    };

    std::string GetLocale() const override { return "en-US"; }
    Support::LogLevel GetLogLevel() const override { return Support::kLogTrace; }
    void LogDebug(const char*, const char*, const char*, const char*, ...) override {}
    void LogError(const char* ns, const char* cls, const char* method, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void LogError(const char* ns, const char* cls, const char* method,
                  const Support::ErrorException& error) override;
    void LogFatal(const char* ns, const char* cls, const char* method, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void LogFunctionEntry(const char*, const char*, const char*) override {}
    void LogInfo(const char* ns, const char* cls, const char* method, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void LogTrace(const char*, const char*, const char*, const char*, ...) override {}
    void LogWarning(const char* ns, const char* cls, const char* method, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void SetLocale(const std::string&) override {}
    void SetLogLevel(Support::LogLevel) override {}

    /// Messages of the level that contain the text.
    int Count(Support::LogLevel level, const std::string& text) const;
    std::vector<Entry> Entries() const;

private:
    void Record(Support::LogLevel level, const char* cls, const char* method, const char* format,
                va_list args);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

/// The process-wide objects of a server for the life of the object: the platform, the TCP/IP socket
/// protocol, a pool of small blocks and a version registry that serves (4, 3, 6) only.
class ServerEnvironment {
public:
    explicit ServerEnvironment(Support::ILogger& logger, std::uint32_t block_size = 512);
    ~ServerEnvironment();
    ServerEnvironment(const ServerEnvironment&) = delete;
    ServerEnvironment& operator=(const ServerEnvironment&) = delete;

    ServerBufferDescriptorManager& GetPool() const { return *pool_; }

private:
    Support::Platform platform_{false};
    ServerBufferDescriptorManager* pool_ = nullptr;
};

/// A blocking loopback client of the wire protocol. Every wait is bounded by the guard.
class TestClient {
public:
    /// Connects to 127.0.0.1 at port; a receive buffer size (0: the system's) is set before connecting.
    /// The client speaks the given protocol version.
    explicit TestClient(std::uint16_t port, int receive_buffer = 0,
                        const Protocol::MessageHeader::VersionBytes& version = {4, 3, 6});

    ClientCodec& Codec() { return codec_; }
    int Fd() const { return fd_.Get(); }

    /// A message of one action holding the requests.
    Bytes Message(std::uint32_t id, std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests);
    void Send(const Bytes& bytes);
    /// The next reply, every payload decoded; null when the server closed the connection first, or when
    /// no reply came within the time given (a failure of the test).
    std::unique_ptr<Protocol::BKPMessage> ReadReply(std::chrono::milliseconds within = kGuard);
    /// True once the server has closed the connection (anything still sent before is read and dropped);
    /// false when it is still open after the time given.
    bool WaitForClose(std::chrono::milliseconds within = kGuard);
    void Close() { fd_.Reset(); }
    int Descriptor() const { return fd_.Get(); }

private:
    /// Exactly count bytes; false when the connection ended first or the deadline passed.
    bool ReadExactly(std::uint8_t* target, std::size_t count, std::chrono::steady_clock::time_point deadline);

    Platform::UniqueFd fd_;
    ClientCodec codec_;
};

std::unique_ptr<Protocol::RequestDispatchable> Execute(std::uint32_t statement);
std::unique_ptr<Protocol::RequestDispatchable> Cancel(
    std::uint32_t handle, std::int32_t handle_type = Protocol::kHandleTypeStatement);
/// A read of rows; the fake answers it with a large data response.
std::unique_ptr<Protocol::RequestDispatchable> ReadData(std::uint32_t statement);
/// A commit; the fake fails it with an exception that escapes the serving of its task.
std::unique_ptr<Protocol::RequestDispatchable> Transact(std::uint32_t connection);
/// Builds a request list from unique pointers.
template <class... Request>
std::vector<std::unique_ptr<Protocol::RequestDispatchable>> Requests(Request... requests) {
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> list;
    (list.push_back(std::move(requests)), ...);
    return list;
}

/// A header the server refuses: one byte of a valid message's header changed, and the key it is refused with.
struct RefusedHeader {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    const char* key;
};
/// Every kind of header the deserializer refuses, one case each.
std::vector<RefusedHeader> RefusedHeaders();

/// Writes length into the payload-length field of the message header at the start of bytes.
void SetPayloadLength(Bytes& bytes, std::uint64_t length);

/// What a reply says, request by request: "handle 5" for a handle response, "ok", "error", "data".
std::vector<std::string> Describe(Protocol::BKPMessage& reply);

/// Serves tasks over a fake data store as the real serving does: one reply per message, an action
/// answered by a done payload with one response per request, each request made the workspace's
/// current one while it is dispatched. An execute answers with its statement handle, and blocks while
/// its statement is held, until the statement is cancelled or let go; a cancel of a statement cancels
/// it; a read answers with a large data response; a transact throws.
class FakeTaskProcessor final : public ITaskProcessor {
public:
    explicit FakeTaskProcessor(Support::ILogger& logger) : logger_(logger) {}

    // ITaskProcessor
    void ProcessTask(Task& task, SocketWorkspace& workspace, const TaskServing& serving) override;

    /// Executes of the statement block until it is cancelled or let go.
    void Hold(std::uint32_t statement);
    void LetGo(std::uint32_t statement);
    /// Waits until count executes of the statement are blocked (or were, and were let go).
    [[nodiscard]] bool WaitUntilBlocked(std::uint32_t statement, int count = 1);
    bool WasCanceled(std::uint32_t statement) const;
    /// The statement handles of the executes dispatched, in dispatch order.
    std::vector<std::uint32_t> Executed() const;
    /// The most ordinary requests ever dispatched at once on one workspace.
    int MostConcurrentDispatches() const;
    /// Executes blocked now, over all statements.
    int BlockedNow() const;
    /// Set once a large data reply is about to be sent.
    [[nodiscard]] bool WaitUntilLargeReplyStarted();

    std::uint32_t large_reply_bytes = 16u << 20;
    /// Held executes take no cancel, as a data store stuck on a lock: only LetGo ends them.
    bool deaf_to_cancels = false;
    /// Every served task logs its workspace in (as a login request does), so that the worker that
    /// answered may borrow the connection.
    bool log_in = false;

private:
    class Statement final : public Protocol::IStatementContext {
    public:
        explicit Statement(FakeTaskProcessor& owner) : owner_(owner) {}
        void Cancel() override;
        bool canceled = false;
        bool held = false;

    private:
        FakeTaskProcessor& owner_;
    };

    Statement& StatementOf(std::uint32_t handle);
    std::unique_ptr<Protocol::IResponse> Serve(Protocol::RequestDispatchable& request);

    Support::ILogger& logger_;
    const Protocol::PrimitiveCodec reply_codec_{1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint32_t, std::unique_ptr<Statement>> statements_;
    std::map<std::uint32_t, int> blocked_;
    std::map<const SocketWorkspace*, int> dispatching_;
    std::vector<std::uint32_t> executed_;
    int most_concurrent_ = 0;
    int blocked_now_ = 0;
    bool large_reply_started_ = false;
};

struct RuntimeSettings {
    std::uint32_t max_connections = 64;
    std::uint32_t min_workers = 2;
    std::uint32_t max_workers = 8;
    std::uint32_t task_queue_wait = 100;
    /// How long a connection may stay without a login.
    std::chrono::seconds login_timeout{60};
    /// How long a reply waits for a client that takes no bytes (zero: without limit).
    std::chrono::milliseconds write_timeout{0};
    /// How long a message under way may go without a byte arriving (zero: without limit).
    std::chrono::milliseconds read_timeout{kDefaultReadTimeout};
    /// The bounds of received messages not yet served ("MaxQueuedBytesPerConnection", "MaxHeldBytes"),
    /// which the runtime sets on its registry's bounds.
    std::uint64_t max_queued_bytes_per_connection =
        Support::Describe(Support::Resource::kMessageBytes).defaults.client;
    std::uint64_t max_held_bytes = Support::Describe(Support::Resource::kMessageBytes).defaults.server;
    /// How the pool starts its workers (empty: as the server does).
    ThreadWorkPool::WorkerStart start_worker{};
    /// Where the workers take the texts of the answers they make themselves ("OperationCanceled"); none:
    /// such answers carry the error of its absence.
    Support::IMessageSource* message_source = nullptr;
    /// How long a worker beyond the maximum stays idle before it ends.
    std::chrono::milliseconds worker_idle_time{ThreadWorkPool::kDefaultIdleTime};
    /// How long a worker that answered a connection waits for its next message, and how long a request
    /// it read runs before the select thread takes the connection back.
    std::chrono::milliseconds loan_time{ReadHandover::kDefaultLoanTime};
};

/// The runtime as the server's run wires it: a workspace manager, a worker pool, the select thread on
/// the connection selector, the listen thread on a loopback port, the cancel thread.
class Runtime {
public:
    /// The workspaces file their clients' handles in registry, or in a registry of the runtime's own on
    /// bounds of its own.
    Runtime(SharedLogger& logger, ITaskProcessor& processor, const RuntimeSettings& settings = {},
            HandleRegistry* registry = nullptr);
    /// Shuts down when the test did not.
    ~Runtime();

    std::uint16_t GetPort() const { return port_; }
    WorkspaceManager& GetManager() { return manager_; }
    ThreadWorkPool& GetPool() { return pool_; }
    HandleRegistry& GetRegistry() { return registry_; }
    ThreadSelect& GetSelect() { return *select_; }
    const Protocol::PrimitiveCodec& GetReplyCodec() const { return reply_codec_; }
    /// The server's wind-down: refuse connections, stop the select and listen threads, wait until
    /// every workspace is closed, stop the workers, close what is left, stop the cancel thread. With a
    /// deadline, as the server's stop: the waits end then, and when workspaces are still being closed or
    /// workers still busy the rest is left to the destructor. Returns the workspaces still being closed.
    std::size_t Shutdown(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

private:
    Support::ResourceBounds own_bounds_;
    HandleRegistry own_registry_{HandleNumberPool::kMaxHandle, own_bounds_};
    HandleRegistry& registry_;
    Protocol::PrimitiveCodec reply_codec_{1};
    WorkspaceManager manager_;
    ThreadWorkPool pool_;
    std::unique_ptr<ThreadSelect> select_;
    std::unique_ptr<ThreadListen> listen_;
    std::unique_ptr<ThreadCancel> cancel_;
    std::uint16_t port_ = 0;
    bool shut_down_ = false;
};

}  // namespace Tavrin::Server::Testing
