/*
 * Runs the server's listen, select, worker and cancel threads against a real loopback socket, with
 * test code at both ends. TestClient encodes messages, sends them and decodes replies; on the
 * server side FakeTaskProcessor receives the resulting tasks, answers their requests through Serve
 * and sends the reply, which Describe turns into strings a test can compare. The fake's
 * bookkeeping is shared by worker threads and the test thread under one mutex, and one condition
 * variable announces its changes. A ServerEnvironment must exist before a Runtime and outlive it,
 * because Runtime uses the process-wide socket protocol in both its constructor and its
 * destructor.
 */
#include "RuntimeTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/ListeningSocket.h"
#include "Protocol/MessagesCodecFactory.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/Selector.h"
#include "Protocol/SocketProtocolFactory.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/SocketWorkspace.h"
#include "Server/Task.h"
#include "Server/ThreadCancel.h"
#include "Server/ThreadListen.h"
#include "Server/ThreadSelect.h"
#include "Server/ThreadWork.h"

namespace Tavrin::Server::Testing {

bool WaitUntil(const std::function<bool()>& condition) { return WaitUntil(condition, kGuard); }

// The condition is tested before the clock, so it is evaluated at least once even with a bound of
// zero, and one that turns true during a slow evaluation still counts. The bound is not a hard
// limit: a condition that blocks is not interrupted. The steady clock keeps changes of the system
// time from stretching or cutting the wait.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// SharedLogger

void SharedLogger::LogError(const char*, const char* cls, const char* method, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Record(Support::kLogError, cls, method, format, args);
    va_end(args);
}

void SharedLogger::LogError(const char*, const char* cls, const char* method,
                            const Support::ErrorException& error) {
    // Takes the lock itself because it does not go through Record: there is no format to expand.
    // The message key is stored rather than a translated text, so a test can look for it with
    // Count whatever the locale.
    std::lock_guard lock(mutex_);
    entries_.push_back({Support::kLogError, cls, method, error.GetMessageKey().GetAsUTF8()});
}

void SharedLogger::LogFatal(const char*, const char* cls, const char* method, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Record(Support::kLogFatal, cls, method, format, args);
    va_end(args);
}

void SharedLogger::LogInfo(const char*, const char* cls, const char* method, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Record(Support::kLogInfo, cls, method, format, args);
    va_end(args);
}

void SharedLogger::LogWarning(const char*, const char* cls, const char* method, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Record(Support::kLogWarning, cls, method, format, args);
    va_end(args);
}

void SharedLogger::Record(Support::LogLevel level, const char* cls, const char* method, const char* format,
                          va_list args) {
    // Formatting happens in a local buffer before the lock is taken, so threads contend only for
    // the append. Messages longer than 1023 characters are cut there, and Count cannot find text
    // beyond that point.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard lock(mutex_);
    entries_.push_back({level, cls, method, buffer});
}

int SharedLogger::Count(Support::LogLevel level, const std::string& text) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const Entry& entry : entries_) {
        count += entry.level == level && entry.message.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::vector<SharedLogger::Entry> SharedLogger::Entries() const {
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // logging.
    std::lock_guard lock(mutex_);
    return entries_;
}

// ServerEnvironment

ServerEnvironment::ServerEnvironment(Support::ILogger& logger, std::uint32_t block_size) {
    Protocol::CreateSocketProtocolTcpIp(&logger);
    auto pool = std::make_unique<ServerBufferDescriptorManager>(block_size, 16);
    // The raw pointer is taken before ownership moves to the process-wide instance. It backs
    // GetPool and is valid only until the destructor destroys that instance.
    pool_ = pool.get();
    Protocol::AbstractBufferDescriptorManager::SetInstance(std::move(pool));
    auto registry =
        std::make_unique<Protocol::MessagesVersionRegistry>(Protocol::MessageHeader::VersionBytes{4, 3, 6});
    registry->RegisterVersionContext(std::make_unique<Protocol::MessagesVersionContext>(
        4, 3, 6, Protocol::MessagesCodecFactory::CreateSerializer(4, 3, &logger),
        Protocol::MessagesCodecFactory::CreateDeserializer(4, 3, &logger)));
    Protocol::MessagesVersionRegistry::SetInstance(std::move(registry));
}

ServerEnvironment::~ServerEnvironment() {
    // Undoes the constructor in reverse order: registry, buffer pool, socket protocol. The
    // platform member was built before the constructor body ran and is destroyed after this body,
    // so it is there throughout.
    Protocol::MessagesVersionRegistry::SetInstance(nullptr);
    Protocol::AbstractBufferDescriptorManager::DestroyInstance();
    Protocol::DestroySocketProtocol();
}

// TestClient

TestClient::TestClient(std::uint16_t port, int receive_buffer,
                       const Protocol::MessageHeader::VersionBytes& version)
    : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), codec_(version) {
    if (!fd_.IsValid()) {
        // ADD_FAILURE marks the test as failed but does not stop it, so the constructor has to
        // return by itself before it uses the invalid descriptor.
        ADD_FAILURE() << "socket: " << std::strerror(errno);
        return;
    }
    // The size must be set before connect, because TCP settles its window scaling during the
    // handshake. A small buffer lets a test fill up quickly and make the server's writes wait.
    if (receive_buffer > 0) {
        setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
    }
}

Bytes TestClient::Message(std::uint32_t id,
                          std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests) {
    std::unique_ptr<Protocol::BKPMessage> message = codec_.NewMessage(id);
    auto action = std::make_unique<Protocol::BKPAction>();
    for (auto& request : requests) {
        action->AddRequest(std::move(request));
    }
    message->AddPayload(std::move(action));
    return codec_.Write(*message);
}

// A send may take only part of the bytes, so the loop continues from the offset reached.
// MSG_NOSIGNAL turns a write to a connection the server has closed into an error return; without
// it SIGPIPE would end the whole test process.
void TestClient::Send(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd_.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ADD_FAILURE() << "send: " << std::strerror(errno);
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

bool TestClient::ReadExactly(std::uint8_t* target, std::size_t count,
                             std::chrono::steady_clock::time_point deadline) {
    // A count of zero succeeds at once without touching the socket, which is what a reply with an
    // empty payload needs. The two ways to fail differ: a poll that does not report the socket
    // ready also fails the test, while a closed or broken connection only returns false, since a
    // test may expect it.
    std::size_t got = 0;
    while (got < count) {
        // Rounding up keeps a remainder of 0.4 ms as a 1 ms wait instead of a poll that returns at
        // once. Once the deadline has passed, the value is clamped to 0 below, because poll takes
        // a negative timeout as waiting forever.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd_.Get(), POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) != 1) {
            ADD_FAILURE() << "no reply in time";
            return false;
        }
        const ssize_t n = recv(fd_.Get(), target + got, count - got, 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::unique_ptr<Protocol::BKPMessage> TestClient::ReadReply(std::chrono::milliseconds within) {
    // One deadline covers header and payload together, so a reply that trickles in cannot have the
    // full time twice.
    const auto deadline = std::chrono::steady_clock::now() + within;
    Bytes bytes(Protocol::MessageHeader::kWireLength);
    if (!ReadExactly(bytes.data(), bytes.size(), deadline)) {
        return nullptr;
    }
    std::uint64_t payload_length = 0;
    // Bytes 12 to 19 hold the payload length, most significant first. If the last two are 1 and 2
    // and the others 0, the value goes from 1 to 1 * 256 + 2 = 258.
    for (std::size_t index = 12; index < 20; ++index) {
        payload_length = payload_length << 8 | bytes[index];
    }
    // The payload is appended to the header because the codec decodes both from one buffer. The
    // resize may move the storage, so the target address below is computed only afterwards.
    bytes.resize(bytes.size() + payload_length);
    if (!ReadExactly(bytes.data() + Protocol::MessageHeader::kWireLength, payload_length, deadline)) {
        return nullptr;
    }
    return codec_.Read(bytes);
}

bool TestClient::WaitForClose(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::uint8_t scratch[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd_.Get(), POLLIN, 0};
        // Running out of time is an ordinary result here and does not fail the test, so a short
        // bound can be used to check that a connection stays open. poll reports hang-ups and
        // errors as well as data, and recv then tells them apart: a reset counts as closed just
        // like an orderly end.
        if (poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) != 1) {
            return false;
        }
        const ssize_t n = recv(fd_.Get(), scratch, sizeof scratch, 0);
        if (n <= 0) {
            return true;
        }
    }
}

// Requests

std::unique_ptr<Protocol::RequestDispatchable> Execute(std::uint32_t statement) {
    auto request = std::make_unique<Protocol::RKPExecute>();
    request->SetHandle(statement);
    return request;
}

std::unique_ptr<Protocol::RequestDispatchable> Cancel(std::uint32_t handle, std::int32_t handle_type) {
    auto request = std::make_unique<Protocol::RKPCancel>();
    request->SetHandle(handle);
    request->SetHandleType(handle_type);
    return request;
}

std::unique_ptr<Protocol::RequestDispatchable> ReadData(std::uint32_t statement) {
    auto request = std::make_unique<Protocol::RKPReadData>();
    request->SetHandle(statement);
    request->SetReadType(Protocol::kReadRows);
    return request;
}

std::unique_ptr<Protocol::RequestDispatchable> Transact(std::uint32_t connection) {
    auto request = std::make_unique<Protocol::RKPTransact>();
    request->SetHandle(connection);
    request->SetTransactType(Protocol::kTransactCommit);
    return request;
}

std::vector<RefusedHeader> RefusedHeaders() {
    // Each entry gives an offset into the header and the value to write there; the first case puts
    // 5 into byte 0. The offsets all lie below 12, so the payload length field keeps its value and
    // the refusal comes from the changed byte alone.
    return {
        {"message format not served", 0, 5, Protocol::kUnsupportedVersion},
        {"dispatcher version not served", 2, 7, Protocol::kUnsupportedVersion},
        {"kind out of range", 7, 0, Protocol::kEnumOutOfRange},
        {"compression not implemented", 10, 2, Protocol::kCompressionNotImplemented},
        {"extra header", 11, 1, Protocol::kMessageHeaderVersionNotSupported},
    };
}

// Bytes must hold at least the 20 bytes up to the end of the field. A length of 258 puts 2 into
// byte 19 and 1 into byte 18, and clears bytes 12 to 17. The payload itself is not resized, so a
// test can announce a length that differs from what it sends.
void SetPayloadLength(Bytes& bytes, std::uint64_t length) {
    // The last 8 bytes of the header, most significant first.
    for (std::size_t index = 19; index >= 12; --index) {
        bytes[index] = static_cast<std::uint8_t>(length & 0xFF);
        length >>= 8;
    }
}

// The responses of all done payloads go into one flat list in order, so the borders between
// payloads are lost. A payload of another type becomes the single entry "payload", and "data" is
// the fallback for a response that matches none of the tested types.
std::vector<std::string> Describe(Protocol::BKPMessage& reply) {
    std::vector<std::string> described;
    for (const auto& payload : reply.GetPayloads()) {
        const auto* done = dynamic_cast<const Protocol::BKPDone*>(payload.get());
        if (done == nullptr) {
            described.push_back("payload");
            continue;
        }
        for (const auto& response : done->GetResponses()) {
            if (const auto* handle = dynamic_cast<const Protocol::RKPHandle*>(response.get())) {
                described.push_back("handle " + std::to_string(handle->GetHandle()));
            } else if (dynamic_cast<const Protocol::RKPOk*>(response.get()) != nullptr) {
                described.push_back("ok");
            } else if (dynamic_cast<const Protocol::RKPError*>(response.get()) != nullptr) {
                described.push_back("error");
            } else {
                described.push_back("data");
            }
        }
    }
    return described;
}

// FakeTaskProcessor

void FakeTaskProcessor::Statement::Cancel() {
    // Locks the owner's mutex itself, so it must not be called with that mutex held: std::mutex is
    // not recursive and the thread would deadlock. The flag stays set until an execute of this
    // statement consumes it, so a cancel that comes early hits the next execute.
    std::lock_guard lock(owner_.mutex_);
    canceled = true;
    owner_.changed_.notify_all();
}

// The caller must hold mutex_. A statement is created on first use, so a test can hold or cancel
// one before it is executed. Entries are not erased, and each lives behind its own pointer, so the
// reference stays valid after the lock is released.
FakeTaskProcessor::Statement& FakeTaskProcessor::StatementOf(std::uint32_t handle) {
    std::unique_ptr<Statement>& statement = statements_[handle];
    if (!statement) {
        statement = std::make_unique<Statement>(*this);
    }
    return *statement;
}

void FakeTaskProcessor::Hold(std::uint32_t statement) {
    std::lock_guard lock(mutex_);
    StatementOf(statement).held = true;
}

void FakeTaskProcessor::LetGo(std::uint32_t statement) {
    std::lock_guard lock(mutex_);
    StatementOf(statement).held = false;
    changed_.notify_all();
}

bool FakeTaskProcessor::WaitUntilBlocked(std::uint32_t statement, int count) {
    std::unique_lock lock(mutex_);
    // The count in blocked_ only grows. If one execute blocked and was let go and a second one
    // blocks now, a wait for 2 succeeds although only one is blocked; BlockedNow gives the current
    // number.
    return changed_.wait_for(lock, kGuard, [&] { return blocked_[statement] >= count; });
}

bool FakeTaskProcessor::WasCanceled(std::uint32_t statement) const {
    // Looks up with find so that asking about an unknown statement creates nothing. An execute
    // clears the flag when it finishes, so this reports a cancel no execute has consumed yet.
    std::lock_guard lock(mutex_);
    const auto found = statements_.find(statement);
    return found != statements_.end() && found->second->canceled;
}

std::vector<std::uint32_t> FakeTaskProcessor::Executed() const {
    std::lock_guard lock(mutex_);
    return executed_;
}

int FakeTaskProcessor::MostConcurrentDispatches() const {
    std::lock_guard lock(mutex_);
    return most_concurrent_;
}

int FakeTaskProcessor::BlockedNow() const {
    std::lock_guard lock(mutex_);
    return blocked_now_;
}

bool FakeTaskProcessor::WaitUntilLargeReplyStarted() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, [&] { return large_reply_started_; });
}

// Chooses the answer by the request's concrete type. Types without a branch of their own get a
// plain ok, and a transact leaves by exception, which ProcessTask passes on.
std::unique_ptr<Protocol::IResponse> FakeTaskProcessor::Serve(Protocol::RequestDispatchable& request) {
    if (auto* execute = dynamic_cast<Protocol::RKPExecute*>(&request)) {
        const std::uint32_t handle = execute->GetHandle();
        std::unique_lock lock(mutex_);
        // Recorded before any blocking, so Executed already lists an execute that is still held.
        executed_.push_back(handle);
        Statement& statement = StatementOf(handle);
        request.SetStatementContext(&statement);
        if (statement.held) {
            ++blocked_[handle];
            ++blocked_now_;
            changed_.notify_all();
            // Waiting releases the mutex, which lets Hold, LetGo, cancels and other executes
            // proceed. A cancel that was already pending ends the wait at once, unless the fake is
            // deaf to cancels. If the guard runs out, the test is marked failed and the execute
            // goes on to answer, so the worker is not stuck for good.
            if (!changed_.wait_for(lock, kGuard,
                                   [&] { return (statement.canceled && !deaf_to_cancels) || !statement.held; })) {
                ADD_FAILURE() << "statement " << handle << " was never let go";
            }
            --blocked_now_;
        }
        // Reads and clears the cancel in one step under the lock, so one cancel fails one execute
        // and the next starts fresh. With deaf_to_cancels a cancel does not end the wait, but it
        // is still found here once LetGo does, and the answer is then the error.
        const bool canceled = std::exchange(statement.canceled, false);
        lock.unlock();
        request.SetStatementContext(nullptr);
        if (canceled) {
            return std::make_unique<Protocol::RKPError>(
                Protocol::StringList{Support::tavrin_wstring(u"canceled")});
        }
        return std::make_unique<Protocol::RKPHandle>(Protocol::StringList{}, handle);
    }
    if (auto* cancel = dynamic_cast<Protocol::RKPCancel*>(&request)) {
        if (cancel->GetHandleType() != Protocol::kHandleTypeStatement) {
            return std::make_unique<Protocol::RKPError>(
                Protocol::StringList{Support::tavrin_wstring(u"type")});
        }
        Statement* statement = nullptr;
        {
            // The lock covers only the lookup and must be gone before Cancel is called, because
            // Cancel takes the same mutex. The pointer remains usable because statements are not
            // erased.
            std::lock_guard lock(mutex_);
            statement = &StatementOf(cancel->GetHandle());
        }
        statement->Cancel();
        return std::make_unique<Protocol::RKPOk>(Protocol::StringList{});
    }
    if (dynamic_cast<Protocol::RKPReadData*>(&request) != nullptr) {
        {
            // Announced before the reply is built, so a waiting test may continue while none of it
            // has been sent yet. The flag is never reset: after the first large reply, later waits
            // return immediately.
            std::lock_guard lock(mutex_);
            large_reply_started_ = true;
            changed_.notify_all();
        }
        const Bytes bytes(large_reply_bytes, 0x5A);
        Protocol::BufferDescriptorPtr chain = Protocol::Client::ChainOfBytes(bytes, 1 << 16);
        return std::make_unique<Protocol::RKPData>(
            Protocol::StringList{}, Protocol::ByteList{},
            Protocol::WireBlock{Protocol::BufferPosition(chain, 0), large_reply_bytes});
    }
    if (dynamic_cast<Protocol::RKPTransact*>(&request) != nullptr) {
        throw ServerException(Support::tavrin_wstring(u"FakeServingFailed"));
    }
    return std::make_unique<Protocol::RKPOk>(Protocol::StringList{});
}

void FakeTaskProcessor::ProcessTask(Task& task, SocketWorkspace& workspace, const TaskServing& /*serving*/) {
    if (log_in) {
        workspace.AddConnectionHandle(1);
        workspace.MarkLoggedIn();
    }
    Protocol::MessagesDispatchableContext context(&logger_, workspace.GetSocket(), reply_codec_,
                                                  workspace.GetCodec());
    Protocol::MessageHeader header;
    header.InitializeResponseHeader(task.GetMessage().GetHeader());
    auto reply = std::make_unique<Protocol::BKPMessage>(header);
    for (const auto& payload : task.GetMessage().GetPayloads()) {
        auto* action = dynamic_cast<Protocol::BKPAction*>(payload.get());
        if (action == nullptr) {
            continue;
        }
        auto done = std::make_unique<Protocol::BKPDone>();
        for (const auto& request : action->GetRequests()) {
            // Cancels are left out of the concurrency count, so one that arrives while an execute
            // is blocked on the same workspace does not raise it. Two executes running together on
            // one workspace give a maximum of 2; one on each of two workspaces gives 1.
            const bool ordinary = request->GetTypeId() != Protocol::kRequestCancel;
            if (ordinary) {
                std::lock_guard lock(mutex_);
                const int now = ++dispatching_[&workspace];
                most_concurrent_ = std::max(most_concurrent_, now);
            }
            workspace.SetCurrentRequest(request.get());
            std::unique_ptr<Protocol::IResponse> response;
            std::exception_ptr failure;
            try {
                response = Serve(*request);
            } catch (...) {
                // The exception is kept rather than left to escape here, so that the workspace's
                // current request and the dispatch count are reset first. Otherwise the workspace
                // would keep pointing at a request owned by the task.
                failure = std::current_exception();
            }
            workspace.SetCurrentRequest(nullptr);
            if (ordinary) {
                std::lock_guard lock(mutex_);
                --dispatching_[&workspace];
            }
            if (failure) {
                // Leaves before the reply is sent, so the answers already collected for the
                // message are dropped too. For an execute followed by a transact, Executed shows
                // the execute, but no handle response goes out from here.
                std::rethrow_exception(failure);
            }
            done->AddResponse(std::move(response));
        }
        reply->AddPayload(std::move(done));
    }
    context.SetCurrentMessage(std::move(reply));
    (void)context.SendCurrentMessage();
}

// Runtime

Runtime::Runtime(SharedLogger& logger, ITaskProcessor& processor, const RuntimeSettings& settings,
                 HandleRegistry* registry)
    : registry_(registry != nullptr ? *registry : own_registry_),
      manager_(logger, settings.max_connections, registry_),
      pool_(logger, settings.task_queue_wait, settings.min_workers, settings.max_workers, processor,
            reply_codec_, settings.message_source, settings.start_worker, settings.worker_idle_time) {
    // The write timeout belongs to the process-wide socket protocol, not to this runtime, which is
    // why the destructor sets it back to zero.
    Protocol::RequireSocketProtocol().SetWriteTimeout(settings.write_timeout);
    // Applies to the registry in use: when the test passes its own, the message limits on that
    // registry's bounds are replaced by those of the settings.
    registry_.GetBounds().SetLimits(
        Support::Resource::kMessageBytes,
        {.client = settings.max_queued_bytes_per_connection, .server = settings.max_held_bytes});
    manager_.GetReadHandover().SetLoanTime(settings.loan_time);
    pool_.StartWorkers(manager_);
    auto connection_selector = std::make_unique<Protocol::Selector>(&logger, 100);
    // The select thread takes ownership of this selector, and the listen thread is given the same
    // object by reference. The reference survives the move because only the pointer changes hands.
    // listen_ is declared after select_ and so is destroyed first, before the selector it refers
    // to.
    Protocol::Selector& connections = *connection_selector;
    select_ = std::make_unique<ThreadSelect>(logger, std::move(connection_selector), manager_,
                                             settings.login_timeout, settings.read_timeout);
    auto listening = std::make_unique<Protocol::ListeningSocket>(
        &logger, Protocol::CreateSocketContext("127.0.0.1", 0, true, true, true, false,
                                               Protocol::AddressFamilyMode::kIPv4));
    // The socket was asked for port 0, which lets the system pick a free one, so tests running
    // side by side do not collide. The port actually chosen has to be read back before clients can
    // connect.
    const auto descriptor = static_cast<int>(listening->GetSocket());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen_ = std::make_unique<ThreadListen>(logger, std::move(listening),
                                             std::make_unique<Protocol::Selector>(&logger, 100), connections,
                                             manager_, 0);
    cancel_ = std::make_unique<ThreadCancel>(logger, manager_);
    select_->Start();
    listen_->Start();
    cancel_->Start();
}

Runtime::~Runtime() {
    // True also after a Shutdown that ran into its deadline; the second call then has no deadline
    // and waits until the work is done.
    if (!shut_down_) {
        Shutdown();
    }
    Protocol::RequireSocketProtocol().SetWriteTimeout(std::chrono::milliseconds(0));
}

std::size_t Runtime::Shutdown(std::chrono::steady_clock::time_point deadline) {
    // New work is cut off before anything is waited for: both threads are told to stop and are
    // joined, and only then are the workspaces awaited. The cancel thread is stopped last, so it
    // is still running while workspaces and workers wind down.
    manager_.BeginShutdown();
    select_->Stop();
    listen_->Stop();
    listen_->Join();
    select_->Join();
    const std::size_t closing = manager_.WaitForWorkspacesToShutdown(deadline);
    // Workers are shut down only when no workspace is still closing. A return of 0 can therefore
    // also mean that the workers did not end in time; in both early exits shut_down_ stays false,
    // which makes the destructor finish the job.
    if (closing != 0 || !pool_.ShutdownAllWorkers(deadline)) {
        return closing;
    }
    shut_down_ = true;
    manager_.CloseAllWorkspaces();
    cancel_->Stop();
    cancel_->Join();
    return 0;
}

}  // namespace Tavrin::Server::Testing
