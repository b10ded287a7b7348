#include "Protocol/MessagesDispatchableContext.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/WriteWait.h"
#include "Support/CriticalSection.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Protocol {

namespace {

constexpr const char* kTasksNamespace = "Tavrin::Server::Tasks";
constexpr const char* kProtocolNamespace = "Tavrin::Protocol";
constexpr const char* kClass = "MessagesDispatchableContext";
// A message of several blocks up to this size is copied together and written at once.
constexpr std::uint64_t kGatherLimit = 64 * 1024;

// The serializer of the message's version: the one its request was received in, else the one the header
// names ("UnsupportedVersion" for a triple that is not served).
const MsgSerializer& SerializerOf(const BKPMessage& message) {
    if (const MessagesVersionContext* served = message.GetVersionContext()) {
        return served->GetSerializer();
    }
    const MessageHeader::VersionBytes& version = message.GetHeader().GetVersionBytes();
    const MessagesVersionRegistry* registry = MessagesVersionRegistry::GetInstance();
    if (registry == nullptr) {
        throw MessagesException(kUnsupportedVersion, MessagesVersionRegistry::VersionParameters(version));
    }
    return registry->GetVersionContext(version[0], version[1], version[2]).GetSerializer();
}

}  // namespace

MessagesDispatchableContext::MessagesDispatchableContext(Support::ILogger* logger, SharedSocketPtr socket,
                                                         const PrimitiveCodec& write_codec,
                                                         PrimitiveCodec& read_codec)
    : logger_(logger), socket_(std::move(socket)), write_codec_(write_codec), read_codec_(read_codec) {}

MessagesDispatchableContext::~MessagesDispatchableContext() = default;

void MessagesDispatchableContext::SetCurrentMessage(std::unique_ptr<BKPMessage> message) {
    if (message) {
        message->SetAccount(served_);
    }
    if (current_) {
        bool sent = false;
        try {
            sent = SendCurrentMessage();
        } catch (...) {
            current_ = std::move(message);
            throw;
        }
        if (!sent && logger_ != nullptr) {
            logger_->LogError(kTasksNamespace, kClass, "SetCurrentMessage", "SendCurrentMessage Failed");
        }
    }
    current_ = std::move(message);
}

bool MessagesDispatchableContext::SendCurrentMessage() {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry(kTasksNamespace, kClass, "SendCurrentMessage");
    }
    if (!current_) {
        return true;
    }
    const MsgSerializer* serializer = nullptr;
    try {
        serializer = &SerializerOf(*current_);
    } catch (...) {
        DropConnection();
        throw;
    }

    const std::uint32_t message_id = current_->GetHeader().GetMessageId();
    BufferDescriptorPtr first;
    std::uint64_t total = 0;
    try {
        if (AbstractBufferDescriptorManager* pool = AbstractBufferDescriptorManager::GetInstance()) {
            pool->GetBuffer(first);
        }
        if (!first) {
            throw Support::SupportException(
                Support::SupportError(Support::SupportErrorId::OutOfMemToSerialize));
        }
        total = serializer->SerializeMessage(*current_, first, write_codec_);
    } catch (...) {
        // Nothing of the reply was written, but the peer waits for it: the connection cannot go on.
        if (logger_ != nullptr) {
            logger_->LogError(kProtocolNamespace, kClass, "SendCurrentMessage",
                              "Error occurred during response message (ID: %u) serialization", message_id);
        }
        DropConnection();
        return false;
    }
    bool sent = false;
    try {
        sent = WriteChain(first, total);
    } catch (...) {
        DropConnection();
        throw;
    }
    if (!sent) {
        if (logger_ != nullptr) {
            logger_->LogError(kProtocolNamespace, kClass, "SendCurrentMessage",
                              "Response message (ID: %u) not sent in full; dropping the connection",
                              message_id);
        }
        DropConnection();
    }
    return sent;
}

bool MessagesDispatchableContext::WriteChain(const BufferDescriptorPtr& first, std::uint64_t total) {
    if (!socket_) {
        return false;
    }
    // A cancel is answered by another worker while this connection's own worker may be sending: each
    // message goes out whole before the next one starts.
    std::optional<Support::CriticalSectionLock> message_lock;
    if (Support::CriticalSection* lock = socket_->GetMessageLock()) {
        if (!lock->TryEnter()) {
            // The other writer may be waiting for the client to take bytes: waiting behind it is waiting
            // for the client too, and the thread's pool lets another thread stand in meanwhile.
            const WriteWaitScope waiting;
            lock->Enter();
        }
        message_lock.emplace(*lock, std::adopt_lock);
    }
    // A message spread over several blocks that is small enough goes out as one write: each write is
    // a system call and wakes the peer, and a reply of a full data chunk spans two blocks.
    if (total <= kGatherLimit && first->GetNext()) {
        thread_local std::vector<std::byte> gathered;
        gathered.resize(static_cast<std::size_t>(total));
        BufferDescriptorReader reader(first);
        if (reader.ReadBytes(gathered.data(), static_cast<std::uint32_t>(total)) != total) {
            if (logger_ != nullptr) {
                logger_->LogError(kProtocolNamespace, kClass, "SendCurrentMessage",
                                  "The response chain holds fewer bytes than its length");
            }
            return false;
        }
        return WriteAll(std::span<const std::byte>(gathered.data(), gathered.size()));
    }
    BufferDescriptorReader reader(first);
    std::uint64_t remaining = total;
    while (remaining > 0) {
        const auto wanted = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(remaining, std::numeric_limits<std::uint32_t>::max()));
        std::span<const std::byte> chunk = reader.GetNextChunk(wanted);
        if (chunk.empty()) {
            if (logger_ != nullptr) {
                logger_->LogError(kProtocolNamespace, kClass, "SendCurrentMessage",
                                  "Invalid buffer length (0) retrieved from BufferDescriptorReader");
            }
            return false;
        }
        remaining -= chunk.size();
        if (!WriteAll(chunk)) {
            return false;
        }
    }
    return true;
}

bool MessagesDispatchableContext::WriteAll(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const std::int32_t written = socket_->Write(bytes);
        // A write that takes nothing loses the rest of the bytes; whatever followed would arrive out of
        // step with what the peer expects.
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(std::min(bytes.size(), static_cast<std::size_t>(written)));
    }
    return true;
}

void MessagesDispatchableContext::DropConnection() noexcept {
    if (!socket_) {
        return;
    }
    try {
        socket_->Disconnect();
    } catch (...) {
        // The connection is being given up; a failure to end it leaves nothing more to do here.
    }
}

void MessagesDispatchableContext::SetEncoding(std::int32_t encoding) { read_codec_.SetEncoding(encoding); }

void MessagesDispatchableContext::SetServedMessage(BKPMessage* message) {
    served_ = message;
    if (current_) {
        current_->SetAccount(message);
    }
}

void MessagesDispatchableContext::SetCreatedHandle(std::uint32_t handle, std::int32_t handle_type) {
    created_handle_ = handle;
    created_handle_type_ = handle_type;
    handle_created_ = true;
}

bool MessagesDispatchableContext::GetCreatedHandle(std::uint32_t& handle) const {
    handle = created_handle_;
    return handle_created_;
}

}  // namespace Tavrin::Protocol
