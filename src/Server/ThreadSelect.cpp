#include "Server/ThreadSelect.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/Selector.h"
#include "Server/ClientInLog.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/DriverThreadHook.h"
#include "Server/ReadHandover.h"
#include "Server/SelectorPass.h"
#include "Server/SocketWorkspace.h"
#include "Server/Task.h"
#include "Server/WorkspaceManager.h"
#include "Support/ClientLogScope.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/ResourceBounds.h"
#include "Support/SupportError.h"

namespace Tavrin::Server {

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "ThreadSelect";
constexpr std::uint64_t kHeaderLength = Protocol::MessageHeader::kWireLength;
// How long a stopped thread's last wait may still take.
constexpr std::int32_t kStopTimeout = 10;

// A TLS record that carries a handshake (content type 22, major version 3): what a TLS client sends
// first. The header of a message of ours never starts so, and the first three bytes are read by then.
bool IsTlsHandshake(const Protocol::BufferDescriptorPtr& first) {
    if (!first || first->GetLength() < 3) {
        return false;
    }
    const std::byte* bytes = first->GetData();
    return bytes[0] == std::byte{0x16} && bytes[1] == std::byte{0x03} && bytes[2] <= std::byte{0x04};
}

const Protocol::MsgDeserializer& CurrentDeserializer() {
    const Protocol::MessagesVersionRegistry* registry = Protocol::MessagesVersionRegistry::GetInstance();
    if (registry == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    const Protocol::MessageHeader::VersionBytes& current = registry->GetCurrentVersion();
    return registry->GetVersionContext(current[0], current[1], current[2]).GetDeserializer();
}

}  // namespace

ThreadSelect::PartialMessage::PartialMessage() = default;
ThreadSelect::PartialMessage::PartialMessage(PartialMessage&&) noexcept = default;
ThreadSelect::PartialMessage::~PartialMessage() = default;

ThreadSelect::ThreadSelect(Support::ILogger& logger, std::unique_ptr<Protocol::Selector> selector,
                           WorkspaceManager& manager, std::chrono::seconds login_timeout,
                           std::chrono::milliseconds read_timeout, SelectPacing::Pause pause)
    : logger_(logger),
      pacing_(logger, kNamespace, kClass, std::move(pause)),
      selector_(std::move(selector)),
      manager_(manager),
      reader_(CurrentDeserializer(), manager.GetHandleRegistry().GetBounds()),
      // What a connection's close releases (its queued messages, its data-source connection, its kept
      // values) is freed by a worker after the select thread let the connection go: the trim waits for it,
      // and for the messages being received.
      memory_return_(logger,
                     [this] { return reader_.GetHeldBytes() == 0 && manager_.GetClosingCount() == 0; }),
      login_timeout_(login_timeout),
      read_timeout_(read_timeout) {
    if (!selector_) {
        throw ServerException(kIllegalArgument);
    }
    timeout_ms_ = selector_->GetTimeout();
    manager_.GetReadHandover().Attach(*selector_, reader_);
    // What was given back before this thread reads (an earlier server of the process) asks for no trim.
    (void)Support::GivenBackBytes::Take();
}

ThreadSelect::~ThreadSelect() {
    StopAndJoin();
    manager_.GetReadHandover().Detach();
    partial_.clear();
}

void ThreadSelect::DoExecute() {
    DriverThreadHook hook;
    logger_.LogFunctionEntry(kNamespace, kClass, "DoExecute");
    RunLoop(logger_, kNamespace, kClass, [this] {
        // While workers have borrowed connections, no wait is longer than a loan: a request that runs
        // longer gives its connection back, and its cancel or close is then read here.
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::milliseconds> wait = manager_.GetReadHandover().TakeBackOverdue(now);
        // Logins whose connects wait after failures of their address get their turns when the wait is over.
        if (const auto due = manager_.GetLoginConnects().GetLine().GrantDue()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
            wait = std::min(wait.value_or(left), std::max(left, std::chrono::milliseconds{1}));
        }
        selector_->SetTimeout(wait ? std::min(timeout_ms_, static_cast<std::int32_t>(wait->count()))
                                   : timeout_ms_);
        ServeReadySockets(*selector_, *this, pacing_,
                          [this](const Protocol::SharedSocketPtr& socket) { ProcessRead(socket); });
        DropLoginOverdue();
        DropStalled();
        ResumePaused();
        TrimAfterBurst();
    });
}

void ThreadSelect::DoStop() {
    memory_return_.Stop();
    selector_->SetTimeout(kStopTimeout);
    selector_->Interrupt();
    pacing_.Wake();
}

void ThreadSelect::ProcessRead(const Protocol::SharedSocketPtr& socket) {
    logger_.LogFunctionEntry(kNamespace, kClass, "ProcessRead");
    const Protocol::SocketDescriptor id = socket->GetSocket();
    // A client that has not logged in cannot make the log grow with each connection it resets or each
    // handshake it breaks off.
    const Support::ClientLogScope::AddressBeforeLogin address = [this, &socket] {
        return AddressBeforeLogin(manager_, *socket);
    };
    const Support::ClientLogScope scope(address);
    if (paused_.count(socket.get()) != 0) {
        // Out of the waits but for its end: the client left, or its connection broke, while the server
        // held its messages. Whatever it still sent is never to be served.
        logger_.LogDebug(kNamespace, kClass, "ProcessRead",
                         "Socket %u - The connection ended while it was left out of the waits.",
                         static_cast<unsigned>(id));
        DropConnection(socket);
        return;
    }
    if (partial_.count(socket.get()) == 0) {
        // Bytes came (or the end): the client is no longer one that sends nothing. Before a message
        // is under way, so that a TLS handshake counts too.
        manager_.NoteHeardFrom(id);
    }
    ReadHandover& handover = manager_.GetReadHandover();
    if (!handover.BeginSelectRead(id)) {
        // A worker has borrowed the connection; what is left is read here once the loan has ended.
        return;
    }
    ReadMessage(socket);
    handover.EndSelectRead(id, partial_.count(socket.get()) != 0 || paused_.count(socket.get()) != 0);
}

void ThreadSelect::ReadMessage(const Protocol::SharedSocketPtr& socket) {
    const Protocol::SocketDescriptor id = socket->GetSocket();
    auto found = partial_.find(socket.get());
    if (found == partial_.end()) {
        // Its header is read even when the connection's messages waiting for a worker have reached its
        // bound: a small message (a cancel of the request that waits) is still taken in.
        PartialMessage partial;
        if (Protocol::AbstractBufferDescriptorManager* pool =
                Protocol::AbstractBufferDescriptorManager::GetInstance()) {
            pool->GetBuffer(partial.first);
        }
        if (!partial.first) {
            // No block to read into: the connection cannot be served, and leaving it would only make the
            // selector report it again and again.
            logger_.LogError(kNamespace, kClass, "ProcessRead",
                             "No buffer to read a message into; dropping the connection.");
            DropConnection(socket);
            return;
        }
        partial.writer = std::make_unique<Protocol::BufferDescriptorWriter>(partial.first);
        partial.socket = socket;
        found = partial_.emplace(socket.get(), std::move(partial)).first;
    }
    PartialMessage& partial = found->second;

    if (!partial.message) {
        const std::uint64_t missing = kHeaderLength - partial.received;
        const std::optional<std::uint64_t> read = ReadData(socket, partial, missing);
        if (!read) {
            return;
        }
        if (*read < missing) {
            if (partial.received == 0) {
                // Nothing arrived after all: no block is kept for an idle connection.
                partial_.erase(found);
            } else if (*read != 0) {
                // Heard from with each piece, and a message in pieces is under way (its length not yet
                // known: its header's at least).
                manager_.NoteUnderWay(id, partial.received, kHeaderLength);
            }
            return;
        }
        try {
            SocketWorkspace& workspace = manager_.GetWorkspace(id);
            partial.logged_in = workspace.HasLoggedIn();
            if (!partial.logged_in) {
                // How far a connection before login has come counts when one must make room.
                workspace.NoteHeardFrom();
                workspace.NoteReceived(partial.received);
            }
            partial.client = workspace.GetClientTally();
            partial.message = reader_.ReadHeader(partial.first, workspace.GetCodec(), partial.logged_in);
        } catch (const Support::ErrorException& error) {
            if (IsTlsHandshake(partial.first)) {
                // Not a broken message: a client set up for TLS, which this connection does not speak.
                logger_.LogWarning(kNamespace, kClass, "ProcessRead",
                                   "Socket %u - The client began a TLS handshake, but the connection is "
                                   "not under TLS (-UseSsl); dropping the connection.",
                                   id);
            } else if (error.GetMessageKey() == Support::tavrin_wstring(Protocol::kMessageTooLarge)) {
                LogTooLarge(*socket, error);
            } else {
                LogUnreadableHeader(*socket, error);
            }
            DropConnection(socket);
            return;
        } catch (...) {
            logger_.LogError(kNamespace, kClass, "ProcessRead",
                             "Error deserializing message header, discarding message.");
            DropConnection(socket);
            return;
        }
    }

    // The deserializer refused payload lengths above the maximum, so the total fits the writer's 32-bit
    // stream positions.
    const std::uint64_t total = kHeaderLength + partial.message->GetHeader().GetPayloadLength();
    if (partial.held.Get() == 0) {
        if (!reader_.MayQueue(*socket, total)) {
            // Its messages wait for a worker already: the payload stays in the socket until they drain.
            Pause(socket);
            return;
        }
        partial.held =
            reader_.Reserve(*socket, partial.client, total, partial.logged_in, total - partial.received);
        if (partial.held.Get() == 0) {
            // The payload stays in the socket until other messages are served.
            Pause(socket);
            return;
        }
        most_held_since_trim_ = std::max(most_held_since_trim_, reader_.GetHeldBytes());
    }
    const std::uint64_t missing = total - partial.received;
    if (missing > 0) {
        const std::optional<std::uint64_t> read = ReadData(socket, partial, missing);
        if (read && !partial.logged_in) {
            manager_.NoteReceived(id, *read);
            if (*read < missing) {
                // Heard from with each piece, and a message in pieces is under way.
                manager_.NoteUnderWay(id, partial.received, total);
            }
        }
        if (!read || *read < missing) {
            return;
        }
    }

    std::unique_ptr<Protocol::BKPMessage> message = std::move(partial.message);
    HeldBytes held = std::move(partial.held);
    partial_.erase(found);
    try {
        auto task = std::make_unique<Task>(&logger_, socket, std::move(message));
        task->HoldBytes(std::move(held));
        manager_.AddTaskToWorkspace(std::move(task), id);
    } catch (const Support::ErrorException& error) {
        // A message that cannot be handed over is lost, and its client would wait for the reply for
        // ever: the connection is dropped rather than left open out of step.
        logger_.LogError(kNamespace, kClass, "ProcessRead", error);
        DropConnection(socket);
    }
}

std::optional<std::uint64_t> ThreadSelect::ReadData(const Protocol::SharedSocketPtr& socket,
                                                    PartialMessage& partial, std::uint64_t missing) {
    logger_.LogFunctionEntry(kNamespace, kClass, "ReadData");
    Protocol::BufferDescriptorWriter& writer = *partial.writer;
    // The writer hands out no room beyond the current message, and takes a new block only when the
    // bytes are about to be read into it.
    writer.SetLimit(static_cast<std::uint32_t>(partial.received + missing));
    std::uint64_t count = 0;
    while (count < missing) {
        const std::span<std::byte> chunk = writer.PeekChunk();
        if (chunk.empty()) {
            // The pool gave no block: the message cannot be taken in, and a connection left as it is
            // would only be reported ready again and again.
            logger_.LogError(kNamespace, kClass, "ReadData",
                             Support::SupportException(
                                 Support::SupportError(Support::SupportErrorId::UnexpectedBufferEnd)));
            DropConnection(socket);
            return std::nullopt;
        }
        std::int32_t read = 0;
        try {
            read = socket->Read(chunk);
        } catch (const Support::ErrorException&) {
            DropConnection(socket);
            return std::nullopt;
        }
        if (read == Protocol::kWouldBlock) {
            // Nothing more for now: the connection is intact and the next select continues here.
            break;
        }
        if (read <= 0) {
            DropConnection(socket);
            return std::nullopt;
        }
        const auto got = static_cast<std::uint32_t>(read);
        (void)writer.Skip(got);
        partial.received += got;
        partial.progress = std::chrono::steady_clock::now();
        count += got;
        // A short read: nothing more for now. A block filled to its end: the next block is taken in
        // the next pass, once the selector says more bytes are there, never ahead of them.
        if (got < chunk.size() || writer.GetRoomInCurrentBlock() == 0) {
            break;
        }
    }
    return count;
}

void ThreadSelect::LogUnreadableHeader(const Protocol::ISocket& socket,
                                       const Support::ErrorException& error) {
    logger_.LogError(kNamespace, kClass, "ProcessRead",
                     "Socket %u - Dropping the connection of the client at %s, whose message header "
                     "cannot be read: %s",
                     static_cast<unsigned>(socket.GetSocket()), ClientAddressAndPort(socket, logger_).c_str(),
                     LoggedErrorText(error).c_str());
}

void ThreadSelect::LogTooLarge(const Protocol::ISocket& socket, const Support::ErrorException& error) {
    std::string address;
    Support::RunReportingErrors(&logger_, {kNamespace, kClass, "LogTooLarge"},
                                [&] { address = socket.GetRemoteIP(); });
    const Support::MessageParameters& parameters = error.GetParameters();
    const std::string announced = parameters.size() > 0 ? parameters[0].GetAsUTF8() : std::string("?");
    const std::string most = parameters.size() > 1 ? parameters[1].GetAsUTF8() : std::string("?");
    logger_.LogWarning(
        kNamespace, kClass, "ProcessRead",
        "Socket %u - The client at \"%s\" announced a message of %s payload bytes; at most %s are "
        "accepted (MessageTooLarge); dropping the connection.",
        static_cast<unsigned>(socket.GetSocket()), address.c_str(), announced.c_str(), most.c_str());
}

void ThreadSelect::DropLoginOverdue() {
    if (login_timeout_.count() <= 0) {
        return;
    }
    for (const Protocol::SharedSocketPtr& socket :
         manager_.GetLoginOverdue(std::chrono::steady_clock::now() - login_timeout_)) {
        const Support::ClientLogScope scope(socket->GetRemoteIP());
        logger_.LogWarning(kNamespace, kClass, "DropLoginOverdue",
                           "No login within %lld seconds from the client at \"%s\"; dropping the connection.",
                           static_cast<long long>(login_timeout_.count()), socket->GetRemoteIP().c_str());
        DropConnection(socket);
    }
}

void ThreadSelect::DropStalled() {
    if (read_timeout_.count() <= 0) {
        return;
    }
    const auto overdue = std::chrono::steady_clock::now() - read_timeout_;
    std::vector<Protocol::SharedSocketPtr> stalled;
    for (const auto& [socket, partial] : partial_) {
        if (partial.progress < overdue && paused_.count(socket) == 0) {
            stalled.push_back(partial.socket);
        }
    }
    for (const Protocol::SharedSocketPtr& socket : stalled) {
        const PartialMessage& partial = partial_.at(socket.get());
        const Support::ClientLogScope::AddressBeforeLogin address = [this, &socket] {
            return AddressBeforeLogin(manager_, *socket);
        };
        const Support::ClientLogScope scope(address);
        logger_.LogWarning(
            kNamespace, kClass, "DropStalled",
            "Socket %u - No byte of the message under way for %lld ms (%llu of %llu bytes "
            "received); dropping the connection.",
            static_cast<unsigned>(socket->GetSocket()), static_cast<long long>(read_timeout_.count()),
            static_cast<unsigned long long>(partial.received),
            static_cast<unsigned long long>(
                partial.message ? kHeaderLength + partial.message->GetHeader().GetPayloadLength()
                                : kHeaderLength));
        DropConnection(socket);
    }
}

bool ThreadSelect::MayResume(const Protocol::ISocket& socket) {
    const auto partial = partial_.find(&socket);
    if (partial != partial_.end() && partial->second.message && partial->second.held.Get() == 0) {
        const std::uint64_t total = kHeaderLength + partial->second.message->GetHeader().GetPayloadLength();
        return reader_.MayQueue(socket, total) &&
               reader_.Fits(socket, total, partial->second.logged_in, total - partial->second.received);
    }
    return reader_.MayQueue(socket);
}

void ThreadSelect::Pause(const Protocol::SharedSocketPtr& socket) {
    // Its end is still seen: a client that leaves while it waits ends its wait.
    selector_->SetPaused(socket->GetSocket(), true, true);
    paused_.emplace(socket.get(), socket);
}

void ThreadSelect::ResumePaused() {
    for (auto entry = paused_.begin(); entry != paused_.end();) {
        if (MayResume(*entry->first)) {
            const Protocol::SocketDescriptor id = entry->second->GetSocket();
            selector_->SetPaused(id, false);
            const auto partial = partial_.find(entry->first);
            if (partial != partial_.end()) {
                // The wait was the server's: the client's time for its next byte starts now.
                partial->second.progress = std::chrono::steady_clock::now();
            }
            manager_.GetReadHandover().EndSelectRead(id, partial != partial_.end());
            entry = paused_.erase(entry);
        } else {
            ++entry;
        }
    }
}

void ThreadSelect::TrimAfterBurst() {
    given_back_since_trim_ += Support::GivenBackBytes::Take();
    const auto now = std::chrono::steady_clock::now();
    if (reader_.GetHeldBytes() != 0) {
        last_held_ = now;
        return;
    }
    const bool idle = now - last_held_ >= kTrimWhenIdleAfter &&
                      (dropped_since_trim_ != 0 || given_back_since_trim_ >= kTrimWhenIdleBytes);
    // What a connection that went had held is given back by its close, after the connection left the
    // selector: counted from then on.
    large_given_back_ = large_given_back_ ||
                        (dropped_since_trim_ != 0 && given_back_since_trim_ >= kTrimAfterConnectionBytes);
    if (dropped_since_trim_ < kTrimAfterConnections && most_held_since_trim_ < kTrimAfterHeldBytes &&
        large_dropped_since_trim_ == 0 && !large_given_back_ &&
        given_back_since_trim_ < kTrimAfterGivenBackBytes && !idle) {
        return;
    }
    char reason[200];
    std::snprintf(reason, sizeof reason,
                  "%safter %u connections went (%u of them large), %llu bytes were held and %llu given back",
                  idle ? "while idle, " : "", dropped_since_trim_, large_dropped_since_trim_,
                  static_cast<unsigned long long>(most_held_since_trim_),
                  static_cast<unsigned long long>(given_back_since_trim_));
    memory_return_.Ask(reason);
    dropped_since_trim_ = 0;
    large_dropped_since_trim_ = 0;
    most_held_since_trim_ = 0;
    given_back_since_trim_ = 0;
    large_given_back_ = false;
}

void ThreadSelect::DropConnection(const Protocol::SharedSocketPtr& socket) {
    // Held to the end: the socket, and with it its descriptor number, stays until its workspace is
    // unfiled, so a new connection cannot meet the old workspace under the same id.
    const Protocol::SharedSocketPtr keep = socket;
    const Protocol::SocketDescriptor id = keep->GetSocket();
    partial_.erase(keep.get());
    if (reader_.Forget(*keep) >= kTrimAfterConnectionBytes) {
        // What serving its messages took (decoded requests, replies) is free once its close is done, but
        // the allocator keeps it unless asked.
        ++large_dropped_since_trim_;
    }
    ++dropped_since_trim_;
    paused_.erase(keep.get());
    (void)selector_->RemoveSocket(keep);
    manager_.GetReadHandover().Forget(id);
    manager_.RemoveWorkspace(id);
    // Ended once unfiled, so that a client that sees its connection end finds it no longer counted (before
    // login, say); the workspace's close finds it ended, or ends it itself. A failure is logged: the
    // connection is given up either way.
    Support::RunReportingErrors(&logger_, {kNamespace, kClass, "DropConnection"},
                                [&keep] { keep->Disconnect(); });
}

}  // namespace Tavrin::Server
