#pragma once

// The checks every message from a client passes before the server holds it, whoever reads it: the select
// thread, or a worker that borrowed the connection (ReadHandover). A header the deserializer of the
// server's current version accepts (a version it serves, a payload within the maximum length, sound
// fields) and no extra header; a payload within kMaxPayloadBeforeLogin until the connection has logged in;
// and a reservation of the message's whole length within the bounds of Support::Resource::kMessageBytes,
// charged on the client's tally before any payload byte is read and given back when the message is served
// or thrown away. The bounds are read at each check, from the resource bounds the reader was given.
//
// A connection whose messages waiting for a worker have reached its client's bound may still have small
// messages read, up to kCancelRoom bytes of them held at a time, and its holding grows by no more than
// that. They are read in the order they came: a cancel of the request that waits (or a logout) sent next
// is read at once, but one behind a message that does not fit what is left of the room (a large one, or
// the small ones beyond kCancelRoom) is read only when its turn comes, after the queue has drained enough
// for the messages ahead of it.
//
// A message longer than the server's bound is refused as too large. Large messages together take at most
// three quarters of the bound, so that a client announcing a large one and sending it slowly, or not at
// all, never holds up another client's small requests. Messages whose bytes have not all arrived leave the
// last eighth of the bound to those whose bytes are all in the socket already, and those of connections
// that have not logged in take at most an eighth together: a group of clients that announce messages and
// send nothing, logged in or not, never takes the room that the clients who send need.

#include <cstdint>
#include <map>
#include <memory>

#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/BufferDescriptor.h"
#include "Server/HeldBytes.h"
#include "Support/CriticalSection.h"

namespace Tavrin::Protocol {
class BKPMessage;
class ISocket;
class MsgDeserializer;
class PrimitiveCodec;
}  // namespace Tavrin::Protocol

namespace Tavrin::Server {

/// A whole message read from a connection, with the reservation of its length.
struct ReceivedMessage {
    std::unique_ptr<Protocol::BKPMessage> message;
    HeldBytes held;
};

class MessageReader {
public:
    /// The largest payload a connection may announce before it has logged in: handshakes, security
    /// tokens and the login itself are far smaller, and a stranger must not make the server hold more.
    static constexpr std::uint64_t kMaxPayloadBeforeLogin = std::uint64_t{1} << 20;
    /// Messages longer than this (header included) are large: together they may hold at most three
    /// quarters of the server's bound (one up to the bound when nothing is held), and the last
    /// quarter stays for the smaller ones.
    static constexpr std::uint64_t kLargeMessage = std::uint64_t{1} << 20;
    /// The part of the server's bound kept for messages whose bytes have all arrived, and the most that
    /// messages of connections not logged in hold together: one eighth each.
    static constexpr std::uint64_t kShareDivisor = 8;

    /// The payload types the server serves no client with (a protocol error, a status, a done payload, a
    /// server handshake): whatever they hold, the first in a message is answered with an error and the
    /// others are read and dropped (BKPMessage::KeepFirstOnly).
    static constexpr std::uint32_t kUnservedPayloadBits =
        (1U << Protocol::kPayloadProtoError) | (1U << Protocol::kPayloadStatus) |
        (1U << Protocol::kPayloadDone) | (1U << Protocol::kPayloadServerHandshake);

    /// The deserializer and the bounds outlive the reader; the clients' tallies are the bounds' own. A
    /// server has one reader: its reservations alone add to the bounds' count of received messages.
    MessageReader(const Protocol::MsgDeserializer& deserializer, Support::ResourceBounds& bounds);
    MessageReader(const MessageReader&) = delete;
    MessageReader& operator=(const MessageReader&) = delete;
    ~MessageReader();

    /// The message whose header the chain begins with; its payloads are decoded later, with codec, those of
    /// kUnservedPayloadBits kept once. Throws
    /// the ErrorException that refuses the header: the deserializer's, "MessageTooLarge" for a message over
    /// the server's bound or a payload over kMaxPayloadBeforeLogin while the connection has not logged in.
    std::unique_ptr<Protocol::BKPMessage> ReadHeader(const Protocol::BufferDescriptorPtr& first,
                                                     Protocol::PrimitiveCodec& codec, bool logged_in) const;

    /// The bytes of small messages a connection may have held beyond its client's bound: room for a
    /// cancel or a logout, never for a request that makes the server hold much.
    static constexpr std::uint64_t kCancelRoom = 1024;

    // Any thread.
    /// Whether the connection's messages waiting for a worker are below its client's bound.
    bool MayQueue(const Protocol::ISocket& connection) const;
    /// Whether a message of that many bytes may be read from the connection: its messages are below its
    /// client's bound, or the message fits what is left of its kCancelRoom.
    bool MayQueue(const Protocol::ISocket& connection, std::uint64_t bytes) const;
    /// Whether a message of that many bytes from the connection fits the server's bound now; missing is
    /// how many of them have not been read yet (all in the socket already: the message has arrived).
    bool Fits(const Protocol::ISocket& connection, std::uint64_t bytes, bool logged_in,
              std::uint64_t missing) const;
    /// Reserves bytes, the whole length of a message, on the tally of the connection's client (the one its
    /// workspace made for it) and so on the server's; an empty reservation (Get() == 0) when it may not be
    /// queued (MayQueue) or does not fit the server's bound now (Fits).
    [[nodiscard]] HeldBytes Reserve(const Protocol::ISocket& connection,
                                    const std::shared_ptr<Support::ResourceTally>& client,
                                    std::uint64_t bytes, bool logged_in, std::uint64_t missing);
    /// The connection is gone; what its messages still hold is given back as they go. Returns the bytes of
    /// every message reserved for it over its life.
    std::uint64_t Forget(const Protocol::ISocket& connection);
    /// Bytes of received messages not yet served, of every connection: the server's count.
    std::uint64_t GetHeldBytes() const { return bounds_.GetServerCount(Support::Resource::kMessageBytes); }

private:
    /// Whether a message of that many bytes fits the server's bound now, when it has arrived whole or not.
    bool FitsServerBound(std::uint64_t bytes, bool logged_in, bool arrived) const;

    /// The tally of one connection's client, which counts the bytes its messages hold now, the count of all
    /// bytes it was reserved, and the bytes of its messages read beyond its bound that are still held.
    struct ConnectionBytes {
        std::shared_ptr<Support::ResourceTally> client;
        std::uint64_t reserved = 0;
        std::shared_ptr<ByteCount> beyond_bound = std::make_shared<ByteCount>();
    };

    /// Under the lock: whether the connection's messages are below its client's bound (its entry may be
    /// absent: nothing reserved yet), and whether a message of bytes fits its room beyond the bound.
    bool BelowBound(const ConnectionBytes* counts) const;
    static bool FitsRoom(const ConnectionBytes& counts, std::uint64_t bytes);

    const Protocol::MsgDeserializer& deserializer_;
    Support::ResourceBounds& bounds_;
    // Shared with the reservations of the messages the workers hold: the parts of the server's count that
    // large messages and those of connections not logged in hold.
    const std::shared_ptr<ByteCount> large_held_ = std::make_shared<ByteCount>();
    const std::shared_ptr<ByteCount> before_login_held_ = std::make_shared<ByteCount>();
    // Reservations are made under it, so that two readers never both take the last room.
    mutable Support::CriticalSection lock_;
    // Keyed by socket identity, which stays until the select thread forgets the connection.
    std::map<const Protocol::ISocket*, ConnectionBytes> connections_;
};

}  // namespace Tavrin::Server
