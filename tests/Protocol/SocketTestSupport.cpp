/*
 * Runs the tests against real kernel sockets: a listener opens on a port the system picks,
 * BoundPort reads that port back and ConnectTo dials it, after which the other helpers send,
 * receive or wait on raw descriptors. Where a helper reports a failed system call as a test
 * failure, it returns rather than throws, so the caller goes on with an invalid descriptor, port 0
 * or unsent bytes. The logger gathers messages from several threads under one mutex.
 */
#include "SocketTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Protocol/ListeningSocket.h"
#include "Protocol/SocketProtocolFactory.h"

namespace Tavrin::Protocol::Testing {

// A message counts once however often it holds the text; an empty text matches every message of
// the level.
int LockedLogger::Count(Support::LogLevel level, const std::string& text) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const Entry& entry : entries_) {
        count += entry.level == level && entry.message.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::vector<LockedLogger::Entry> LockedLogger::Entries() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so a caller can walk it while other threads go on logging.
    return entries_;
}

void LockedLogger::Record(Support::LogLevel level, const char* method, const char* format, va_list args) {
    // vsnprintf cuts a longer message to 1,023 characters and the ending null, so Count cannot
    // find text past that point.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    Add({level, method, buffer});
}

void LockedLogger::Add(Entry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

ProtocolScope::ProtocolScope(Support::ILogger& logger) { CreateSocketProtocolTcpIp(&logger); }

ProtocolScope::~ProtocolScope() { DestroySocketProtocol(); }

bool Ipv6LoopbackAvailable() {
    Platform::UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.IsValid()) {
        return false;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // The port is still 0, so the bind cannot clash with one in use; it fails where ::1 is not
    // configured, even if the socket could be made.
    return bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::unique_ptr<ISocket> ListenOn(Support::ILogger& logger, const std::string& host, AddressFamilyMode mode,
                                  bool non_blocking) {
    return std::make_unique<ListeningSocket>(
        &logger, CreateSocketContext(host, 0, true, non_blocking, true, false, mode));
}

std::uint16_t BoundPort(SocketDescriptor descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "getsockname: " << std::strerror(errno);
        return 0;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

Platform::UniqueFd ConnectTo(const std::string& host, std::uint16_t port, int receive_buffer) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // Only 1 means success: "::1" fails here and is tried as IPv6, while a name such as
    // "localhost" fails both, since nothing is looked up.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        ADD_FAILURE() << "not a numeric host: " << host;
        return Platform::UniqueFd();
    }
    Platform::UniqueFd fd(socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.IsValid() && receive_buffer != 0) {
        setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (!fd.IsValid() || connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ADD_FAILURE() << "connect to " << host << ":" << port << ": " << std::strerror(errno);
        return Platform::UniqueFd();
    }
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the test process.
        const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            ADD_FAILURE() << "send: " << std::strerror(errno);
            return;
        }
        sent += static_cast<std::size_t>(count);
    }
}

std::string ReceiveExactly(int fd, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t received = 0;
    while (received < count) {
        const ssize_t got = recv(fd, bytes.data() + received, count - received, 0);
        // An end and an error both stop the loop without failing the test; the caller sees only
        // the shorter string.
        if (got <= 0) {
            break;
        }
        received += static_cast<std::size_t>(got);
    }
    bytes.resize(received);
    return bytes;
}

void ResetAndClose(Platform::UniqueFd& fd) {
    // Lingering switched on with a time of 0 makes close drop unsent data and send a reset.
    const linger abort_on_close{1, 0};
    ASSERT_EQ(setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
    fd.Reset();
}

void WaitReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
}

void WaitForBytes(int fd, std::size_t count) {
    for (;;) {
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0) {
            ADD_FAILURE() << "FIONREAD: " << std::strerror(errno);
            return;
        }
        if (static_cast<std::size_t>(queued) >= count) {
            return;
        }
        pollfd entry{fd, POLLIN, 0};
        poll(&entry, 1, 10);
    }
}

void WaitUntilFull(int fd) {
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        // With no timeout, 0 means not writable at this moment. This loop sends nothing itself, so
        // something else has to fill the buffer.
        if (poll(&entry, 1, 0) == 0) {
            return;
        }
        usleep(1000);
    }
}

bool IsOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The span borrows the string's memory and is valid only while the string lives unchanged.
std::span<const std::byte> TextBytes(const std::string& text) { return std::as_bytes(std::span(text)); }

bool RaiseDescriptorLimit(std::uint64_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
        return true;
    }
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
        return false;
    }
    // Only the soft limit moves: with 1,024 soft and 4,096 hard, wanting 2,000 sets 2,000, and
    // wanting 5,000 has already returned false.
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace Tavrin::Protocol::Testing
