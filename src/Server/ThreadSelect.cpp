#include "Server/ThreadSelect.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/Selector.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/DriverThreadHook.h"
#include "Server/SelectorPass.h"
#include "Server/Task.h"
#include "Server/WorkspaceManager.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/SupportError.h"

namespace Tavrin::Server {

namespace {

constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "ThreadSelect";
constexpr std::uint64_t kHeaderLength = Protocol::MessageHeader::kWireLength;
// How long a stopped thread's last wait may still take.
constexpr std::int32_t kStopTimeout = 10;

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
                           WorkspaceManager& manager)
    : logger_(logger),
      selector_(std::move(selector)),
      manager_(manager),
      deserializer_(&CurrentDeserializer()) {
    if (!selector_) {
        throw ServerException(kIllegalArgument);
    }
}

ThreadSelect::~ThreadSelect() {
    StopAndJoin();
    partial_.clear();
}

void ThreadSelect::DoExecute() {
    DriverThreadHook hook;
    logger_.LogFunctionEntry(kNamespace, kClass, "DoExecute");
    RunLoop(logger_, kNamespace, kClass, [this] {
        ServeReadySockets(*selector_, *this,
                          [this](const Protocol::SharedSocketPtr& socket) { ProcessRead(socket); });
    });
}

void ThreadSelect::DoStop() {
    selector_->SetTimeout(kStopTimeout);
    selector_->Interrupt();
}

void ThreadSelect::ProcessRead(const Protocol::SharedSocketPtr& socket) {
    logger_.LogFunctionEntry(kNamespace, kClass, "ProcessRead");
    const Protocol::SocketDescriptor id = socket->GetSocket();
    auto found = partial_.find(socket.get());
    if (found == partial_.end()) {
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
            }
            return;
        }
        try {
            std::unique_ptr<Protocol::BKPMessage> message =
                deserializer_->DeserializeMessage(partial.first, manager_.GetWorkspaceCodec(id), false);
            // The extra-header byte is refused here too, before any payload byte is read for it.
            message->CheckExtraHeader();
            partial.message = std::move(message);
        } catch (const Support::ErrorException& error) {
            logger_.LogError(kNamespace, kClass, "ProcessRead", error);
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
    const std::uint64_t missing = total - partial.received;
    if (missing > 0) {
        const std::optional<std::uint64_t> read = ReadData(socket, partial, missing);
        if (!read || *read < missing) {
            return;
        }
    }

    std::unique_ptr<Protocol::BKPMessage> message = std::move(partial.message);
    partial_.erase(found);
    try {
        manager_.AddTaskToWorkspace(std::make_unique<Task>(&logger_, socket, std::move(message)), id);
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
        count += got;
        // A short read: nothing more for now. A block filled to its end: the next block is taken in
        // the next pass, once the selector says more bytes are there, never ahead of them.
        if (got < chunk.size() || writer.GetRoomInCurrentBlock() == 0) {
            break;
        }
    }
    return count;
}

void ThreadSelect::DropConnection(const Protocol::SharedSocketPtr& socket) {
    // Held to the end: the socket, and with it its descriptor number, stays until its workspace is
    // unfiled, so a new connection cannot meet the old workspace under the same id.
    const Protocol::SharedSocketPtr keep = socket;
    const Protocol::SocketDescriptor id = keep->GetSocket();
    // Ended now, so that the client learns at once; the workspace's close finds it ended. A failure is
    // logged: the connection is given up either way.
    Support::RunReportingErrors(&logger_, {kNamespace, kClass, "DropConnection"},
                                [&keep] { keep->Disconnect(); });
    partial_.erase(keep.get());
    (void)selector_->RemoveSocket(keep);
    manager_.RemoveWorkspace(id);
}

}  // namespace Tavrin::Server
