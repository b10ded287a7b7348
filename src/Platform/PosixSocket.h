#pragma once

// POSIX socket calls for the protocol's TCP layer. Every call reports failure as an errno value in its
// result rather than through errno, so the layers above never read errno. Interrupted calls are
// resumed, every descriptor is made close-on-exec, and sends never raise SIGPIPE (MSG_NOSIGNAL).

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "Platform/UniqueFd.h"

namespace Tavrin::Platform {

/// One socket address of any family, as the system fills it in; length 0 means none.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int Family() const noexcept { return length == 0 ? AF_UNSPEC : storage.ss_family; }
    const sockaddr* Get() const noexcept { return reinterpret_cast<const sockaddr*>(&storage); }
};

struct SocketResult {
    UniqueFd fd;
    int error = 0;
};

/// bytes 0 with error 0 from a receive means that the peer closed the connection in order.
struct IoResult {
    std::size_t bytes = 0;
    int error = 0;
};

struct AddressResult {
    SocketAddress address;
    int error = 0;
};

/// A TCP stream socket of the family (AF_INET, AF_INET6).
SocketResult OpenStreamSocket(int family);

/// The address-reuse option, passed as the int the system expects. 0 or the errno value.
int SetReuseAddress(int fd, bool on);
/// Sets or clears O_NONBLOCK through fcntl. 0 or the errno value.
int SetNonBlocking(int fd, bool on);
/// The IPv6-only option of an AF_INET6 socket; cleared, the socket takes IPv4 peers as mapped addresses.
int SetIpv6Only(int fd, bool on);
int BindSocket(int fd, const SocketAddress& address);
int ListenSocket(int fd, int backlog);
/// Accepts one pending connection. The new descriptor is non-blocking when non_blocking is set, else
/// blocking: Linux never hands the listening socket's mode on by itself. It sends without delay
/// (TCP_NODELAY).
SocketResult AcceptConnection(int fd, bool non_blocking);
/// Connects; on a non-blocking socket waits for the outcome, so the result is final either way.
int ConnectSocket(int fd, const SocketAddress& address);

/// One receive. On a non-blocking socket with nothing to give the error is EAGAIN (IsWouldBlock).
IoResult Receive(int fd, void* buffer, std::size_t size, bool peek);
/// The bytes the system holds received for the socket and not yet read (0 when it cannot tell).
std::size_t ReceivedBytes(int fd);
/// One send of at most length bytes; the count may be short.
IoResult Send(int fd, const void* data, std::size_t length);
/// Waits without a time limit until the socket can take more bytes, or has failed or hung up (a
/// following send then reports why). 0 or the errno of the wait.
int WaitWritable(int fd);

/// Waits up to timeout_ms (negative: without limit) until the socket can be read (write clear) or
/// written (write set), or has failed or hung up. 0 when it is ready, ETIMEDOUT when the time ran out,
/// else the errno of the wait.
int WaitReady(int fd, bool write, int timeout_ms);

/// Shuts both directions down: the peer sees the close, and a receive, send, accept or poll blocked on
/// the descriptor in another thread returns. The descriptor stays allocated until it is closed.
int ShutdownSocket(int fd);

AddressResult PeerAddress(int fd);
AddressResult LocalAddress(int fd);

/// EAGAIN or EWOULDBLOCK: a non-blocking call found nothing to do yet.
bool IsWouldBlock(int error) noexcept;
/// The errors of a connection the network reset, aborted or lost, or that is no longer connected.
bool IsConnectionLost(int error) noexcept;
/// The errors of a call refused for want of descriptors (the process's or the system's), buffers or
/// memory: it may work once some are given back.
bool IsResourceShortage(int error) noexcept;
/// The errors with which accept reports a pending connection that went (or failed) before it was taken:
/// the listening socket is fine, and the next accept may succeed.
bool IsAcceptedConnectionGone(int error) noexcept;

}  // namespace Tavrin::Platform
