#pragma once

// The reply side of one served message: the reply being built, sent on the connection's socket when
// the next reply replaces it or when the server asks. A reply is reported as sent only when every byte
// of it reached the socket; when that fails, nothing else can follow on the connection in step with
// the peer, so the connection is dropped.

#include <cstdint>
#include <memory>

#include "Protocol/ISocket.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

class BKPMessage;
class BufferDescriptorPtr;
class PrimitiveCodec;

/// One per served message (one task), used by one worker. The server derives its reply context.
class MessagesDispatchableContext {
public:
    /// The socket is shared with the connection; logger and the codecs outlive the context.
    /// write_codec writes the replies' strings; read_codec is the connection's codec for incoming
    /// messages, whose encoding the client handshake sets. logger may be null.
    MessagesDispatchableContext(Support::ILogger* logger, SharedSocketPtr socket,
                                const PrimitiveCodec& write_codec, PrimitiveCodec& read_codec);
    /// Deletes the current message unsent and releases the socket.
    virtual ~MessagesDispatchableContext();
    MessagesDispatchableContext(const MessagesDispatchableContext&) = delete;
    MessagesDispatchableContext& operator=(const MessagesDispatchableContext&) = delete;

    /// The reply being built, or null before one is set.
    BKPMessage* GetCurrentMessage() const { return current_.get(); }
    /// Sends the current reply, if any, then makes message the current one, counting against the served
    /// message. A failed send is logged; an exception out of the send passes on, the replacement done all
    /// the same.
    void SetCurrentMessage(std::unique_ptr<BKPMessage> message);
    /// Serializes the current reply with the serializer of its header's version into blocks of the
    /// process-wide pool and writes all of it to the socket. True without a current reply. False when
    /// the reply cannot be serialized or not all of it was written; the connection is then dropped.
    /// An exception of the socket, or "UnsupportedVersion" for a reply of a version not served, drops
    /// the connection and passes on.
    bool SendCurrentMessage();

    /// Sets the string encoding of the connection's codec for incoming messages.
    void SetEncoding(std::int32_t encoding);

    /// Records the handle a request of the current action created (1 connection, 2 statement), so that
    /// a later request of the action may name it as handle 0.
    void SetCreatedHandle(std::uint32_t handle, std::int32_t handle_type);
    /// The handle recorded, and whether one was.
    bool GetCreatedHandle(std::uint32_t& handle) const;
    std::int32_t GetCreatedHandleType() const { return created_handle_type_; }

    /// The received message being served, whose allowance what the replies hold counts against: the
    /// current reply and every later one count each payload and response as it is added
    /// (BKPMessage::SetAccount). Null when none is named. It outlives its serving.
    void SetServedMessage(BKPMessage* message);
    BKPMessage* GetServedMessage() const { return served_; }

    Support::ILogger* GetLogger() const { return logger_; }
    const SharedSocketPtr& GetSocket() const { return socket_; }

private:
    /// Writes the chain's first total bytes; false when the socket takes none of a chunk or the chain
    /// ends early.
    bool WriteChain(const BufferDescriptorPtr& first, std::uint64_t total);
    /// Writes every byte, under the caller's message lock; false when a write takes nothing.
    bool WriteAll(std::span<const std::byte> bytes);
    void DropConnection() noexcept;

    Support::ILogger* logger_;
    SharedSocketPtr socket_;
    std::unique_ptr<BKPMessage> current_;
    BKPMessage* served_ = nullptr;
    const PrimitiveCodec& write_codec_;
    PrimitiveCodec& read_codec_;
    bool handle_created_ = false;
    std::uint32_t created_handle_ = 0;
    std::int32_t created_handle_type_ = 0;
};

}  // namespace Tavrin::Protocol
