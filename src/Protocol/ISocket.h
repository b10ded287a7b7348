#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Tavrin::Support {
class CriticalSection;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

/// A socket descriptor as the server keys it (selector, workspace map).
using SocketDescriptor = std::uint32_t;
inline constexpr SocketDescriptor kNoSocketDescriptor = ~SocketDescriptor{0};

/// Returned by Read and Peek when a non-blocking socket has nothing to give yet. It is not a failure:
/// the connection is intact, and more may arrive later. A failure always throws.
inline constexpr std::int32_t kWouldBlock = -1;

/// A socket of the server: a listening socket or a client's connection. Every operation goes to the
/// process-wide socket protocol with the socket's context.
class ISocket {
public:
    virtual ~ISocket() = default;

    /// kNoSocketDescriptor when there is none.
    virtual SocketDescriptor GetSocket() const = 0;
    /// Accepts one connection; the new socket is the caller's. Throws CommunicationsException.
    virtual std::unique_ptr<ISocket> Accept(std::uint32_t timeout_seconds) = 0;
    virtual bool Connect(std::uint32_t timeout_seconds) = 0;
    /// Ends the connection; a read or write blocked on it in another thread returns. The descriptor
    /// stays allocated until the socket is deleted, so its number is not reused meanwhile.
    virtual void Disconnect() = 0;
    /// The bytes available without consuming them; 0 at an orderly close; kWouldBlock.
    virtual std::int32_t Peek(std::span<std::byte> buffer) = 0;
    /// Bytes read; 0 when the peer closed the connection in order; kWouldBlock. A connection that the
    /// network reset or lost throws ThreadInterruptException "IOError"; other failures throw
    /// CommunicationsException.
    virtual std::int32_t Read(std::span<std::byte> buffer) = 0;
    /// Bytes sent: at least 1, possibly fewer than given. Fails as Read does.
    virtual std::int32_t Write(std::span<const std::byte> data) = 0;
    /// The peer's address as text: dotted IPv4 (also for IPv4 clients of a dual-stack socket) or IPv6
    /// without brackets or port.
    virtual std::string GetRemoteIP() const = 0;
    /// Whether bytes were received that a Read would return although the descriptor no longer shows
    /// them as readable (TLS holds them after decrypting a record).
    virtual bool HasPendingData() { return false; }
    /// The bytes of the stream that have arrived and a read would return now, as far as the socket can
    /// tell (0: none or unknown). Under TLS only the plaintext already decrypted: records not yet read
    /// may carry as little as one byte each, so their length says nothing of what they bring.
    virtual std::uint64_t GetReadableBytes() const { return 0; }
    /// Whether the next Read must first send bytes that did not fit the system's buffer (a TLS
    /// handshake's): the selector then reports the socket ready once it can take bytes, too.
    virtual bool WaitsToWrite() { return false; }
    /// The lock a sender holds from the first to the last byte of a message, so that the messages of
    /// two threads never interleave on the connection; recursive, so Write may be called under it. Null
    /// for a socket that carries no messages.
    virtual Support::CriticalSection* GetMessageLock() { return nullptr; }
};

/// A counted reference to a socket that the selector, the server's threads and the connection
/// workspaces share. The socket, and with it its descriptor, goes when the last reference goes.
using SharedSocketPtr = std::shared_ptr<ISocket>;

}  // namespace Tavrin::Protocol
