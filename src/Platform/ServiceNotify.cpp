/*
 * Reports service state to systemd by sending one datagram to the socket named in NOTIFY_SOCKET.
 * The variable is read again on each call and the socket lives only for that call, so nothing is
 * kept in between.
 */
#include "Platform/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Platform/UniqueFd.h"

namespace Tavrin::Platform {

namespace {

const char* NotifySocketName() {
    const char* name = std::getenv("NOTIFY_SOCKET");
    // Only a path or an abstract name ("@...") is a socket we can reach.
    if (name == nullptr || (name[0] != '/' && name[0] != '@') || name[1] == '\0') {
        return nullptr;
    }
    return name;
}

}  // namespace

bool IsStartedByServiceManager() { return NotifySocketName() != nullptr; }

int NotifyServiceManager(std::string_view state) {
    const char* name = NotifySocketName();
    if (name == nullptr) {
        return ENOTCONN;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(name);
    // The limit leaves room for a path's terminating zero, which the zeroed address already
    // supplies.
    if (length >= sizeof address.sun_path) {
        return ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, name, length);
    // The zero replaces "@" without changing the length: "@abc" counts 4 bytes, while the path
    // "/a/b" counts 5 with its end.
    if (name[0] == '@') {
        address.sun_path[0] = '\0';  // the abstract namespace
    }
    // An abstract name is counted exactly; a path includes its terminating zero.
    const auto address_length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (name[0] == '@' ? 0 : 1));

    const UniqueFd socket_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket_fd.Get() < 0) {
        return errno;
    }
    const ssize_t sent = ::sendto(socket_fd.Get(), state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), address_length);
    if (sent < 0) {
        return errno;
    }
    // A datagram goes out whole or not at all, so a short count is treated as an error and not
    // continued.
    return static_cast<std::size_t>(sent) == state.size() ? 0 : EMSGSIZE;
}

}  // namespace Tavrin::Platform
