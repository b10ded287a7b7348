/*
 * Wraps the socket calls of a TCP endpoint so that a failure comes back as an errno value. A
 * server opens a socket, sets its options, binds, listens and accepts; a client opens one and
 * connects; both then receive and send on the connected descriptor. WaitWritable and WaitReady
 * poll for readiness, and ConnectSocket uses the former to turn a connection still in progress
 * into a final result. The predicates at the end sort the returned error values, so that a caller
 * can choose between waiting, retrying and giving the connection up.
 */
#include "Platform/PosixSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace Tavrin::Platform {

namespace {

int SetIntOption(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

// Serves getpeername and getsockname, which share one signature. The length goes in as the size of
// the buffer and comes back as the size of the address; it is stored only on success, so a failed
// query leaves length 0, which means no address.
AddressResult NameOf(int fd, int (*query)(int, sockaddr*, socklen_t*)) {
    AddressResult result;
    socklen_t length = sizeof result.address.storage;
    if (query(fd, reinterpret_cast<sockaddr*>(&result.address.storage), &length) != 0) {
        result.error = errno;
        return result;
    }
    result.address.length = length;
    return result;
}

}  // namespace

SocketResult OpenStreamSocket(int family) {
    SocketResult result;
    result.fd = UniqueFd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!result.fd.IsValid()) {
        result.error = errno;
    }
    return result;
}

int SetReuseAddress(int fd, bool on) { return SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

int SetNonBlocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return errno;
    }
    // The flags are read first and only O_NONBLOCK is changed, because F_SETFL replaces the whole
    // set of status flags; the second call is skipped when the mode is already right.
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && fcntl(fd, F_SETFL, wanted) != 0) {
        return errno;
    }
    return 0;
}

int SetIpv6Only(int fd, bool on) { return SetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0); }

int BindSocket(int fd, const SocketAddress& address) {
    return bind(fd, address.Get(), address.length) == 0 ? 0 : errno;
}

int ListenSocket(int fd, int backlog) { return listen(fd, backlog) == 0 ? 0 : errno; }

SocketResult AcceptConnection(int fd, bool non_blocking) {
    const int flags = SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0);
    SocketResult result;
    int accepted;
    do {
        // The peer's address is not asked for here; PeerAddress fetches it later and can fail with
        // ENOTCONN if the peer has gone by then.
        accepted = accept4(fd, nullptr, nullptr, flags);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) {
        result.error = errno;
    } else {
        // Replies are written whole; held back for the peer's delayed acknowledgement, the end of one
        // would stall the request that follows it by tens of milliseconds. A refusal only costs speed.
        SetIntOption(accepted, IPPROTO_TCP, TCP_NODELAY, 1);
    }
    result.fd = UniqueFd(accepted);
    return result;
}

int ConnectSocket(int fd, const SocketAddress& address) {
    if (connect(fd, address.Get(), address.length) == 0) {
        return 0;
    }
    // After EINTR or EINPROGRESS the connection goes on in the background; its outcome is SO_ERROR
    // once the socket turns writable.
    if (errno != EINTR && errno != EINPROGRESS) {
        return errno;
    }
    // This wait has no time limit of its own; it lasts until the system settles the attempt. Its
    // result covers only the polling, so a refused connection still returns 0 here and shows up in
    // SO_ERROR below.
    if (const int error = WaitWritable(fd); error != 0) {
        return error;
    }
    int outcome = 0;
    socklen_t length = sizeof outcome;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) {
        return errno;
    }
    // 0 means connected; otherwise this is the reason the attempt failed, such as ECONNREFUSED.
    // Reading SO_ERROR also clears it, so it cannot be asked for a second time.
    return outcome;
}

IoResult Receive(int fd, void* buffer, std::size_t size, bool peek) {
    IoResult result;
    ssize_t count;
    do {
        // With MSG_PEEK the bytes stay queued, and the next receive returns them again.
        count = recv(fd, buffer, size, peek ? MSG_PEEK : 0);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        result.error = errno;
    } else {
        result.bytes = static_cast<std::size_t>(count);
    }
    return result;
}

std::size_t ReceivedBytes(int fd) {
    int count = 0;
    // A result of 0 can mean an empty queue, a failed query or a peer that has closed, so it does
    // not tell these apart.
    if (ioctl(fd, FIONREAD, &count) != 0 || count < 0) {
        return 0;
    }
    return static_cast<std::size_t>(count);
}

IoResult Send(int fd, const void* data, std::size_t length) {
    IoResult result;
    ssize_t count;
    do {
        count = send(fd, data, length, MSG_NOSIGNAL);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        result.error = errno;
    } else {
        result.bytes = static_cast<std::size_t>(count);
    }
    return result;
}

int WaitWritable(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return errno;
    }
    // An error or hang-up counts as ready, since the next call on the socket reports it. POLLNVAL
    // is different: poll succeeds even for a descriptor that is not open, so it has to be turned
    // into an error here.
    return (entry.revents & POLLNVAL) != 0 ? EBADF : 0;
}

int WaitReady(int fd, bool write, int timeout_ms) {
    pollfd entry{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int ready;
    for (;;) {
        int wait = timeout_ms;
        // Each round polls only for the time left, so signals cannot stretch the wait: with 500 ms
        // and an interruption after 200, the next poll gets about 300. The clamp to 0 matters
        // because a negative value would make poll wait forever. For a negative timeout_ms the
        // deadline is computed but not used.
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        ready = poll(&entry, 1, wait);
        if (ready >= 0 || errno != EINTR) {
            break;
        }
    }
    if (ready < 0) {
        return errno;
    }
    if (ready == 0) {
        return ETIMEDOUT;
    }
    return (entry.revents & POLLNVAL) != 0 ? EBADF : 0;
}

int ShutdownSocket(int fd) { return shutdown(fd, SHUT_RDWR) == 0 ? 0 : errno; }

AddressResult PeerAddress(int fd) { return NameOf(fd, getpeername); }

AddressResult LocalAddress(int fd) { return NameOf(fd, getsockname); }

// POSIX lets the two values differ, though on Linux they are the same.
bool IsWouldBlock(int error) noexcept { return error == EAGAIN || error == EWOULDBLOCK; }

bool IsResourceShortage(int error) noexcept {
    switch (error) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return true;
        default:
            return false;
    }
}

bool IsAcceptedConnectionGone(int error) noexcept {
    // Linux passes a pending connection's network error on through accept; getpeername of one reset
    // in the backlog says ENOTCONN.
    switch (error) {
        case ENOTCONN:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        // EAGAIN satisfies IsWouldBlock as well, so a caller that treats the two cases differently
        // has to mind which predicate it asks first.
        case EAGAIN:
            return true;
        default:
            return false;
    }
}

bool IsConnectionLost(int error) noexcept {
    // EPIPE is how Linux reports a send on a connection that is already gone.
    switch (error) {
        // ENETDOWN, ECONNABORTED and ENOTCONN are also in IsAcceptedConnectionGone; which
        // predicate fits depends on whether the error came from accepting or from an established
        // connection.
        case ENETDOWN:
        case ECONNABORTED:
        case ECONNRESET:
        case ENOTCONN:
        case EPIPE:
            return true;
        default:
            return false;
    }
}

}  // namespace Tavrin::Platform
