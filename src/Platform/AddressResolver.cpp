/*
 * Turns a host and port into one socket address through getaddrinfo, and reads text, port and form
 * back out of such addresses. ResolveFirst copies the first answer into its result, so nothing
 * points into the system's list after it returns. The readers check family and length before they
 * view the storage as a concrete address type, and give an empty or zero result when these do not
 * fit. ClientNetworkOf works on text alone, such as NumericHostText returns.
 */
#include "Platform/AddressResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace Tavrin::Platform {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

// Groups the resolver's codes for the caller. EAI_AGAIN, a temporary failure, counts as an unknown
// host too; ResolveResult::code still tells it apart.
ResolveFailure FailureOf(int code) {
    switch (code) {
        case EAI_FAMILY:
        case EAI_ADDRFAMILY:
            return ResolveFailure::kFamilyNotSupported;
        case EAI_NONAME:
        case EAI_NODATA:
        case EAI_AGAIN:
            return ResolveFailure::kUnknownHost;
        default:
            return ResolveFailure::kOther;
    }
}

}  // namespace

ResolveResult ResolveFirst(const std::string& host, const std::string& service, ResolveFamily family) {
    addrinfo hints{};
    // Socket type and protocol are both fixed, as getaddrinfo would otherwise list the same
    // address once for each type it supports.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    switch (family) {
        case ResolveFamily::kIPv4:
            hints.ai_family = AF_INET;
            break;
        case ResolveFamily::kIPv6Mapped:
            hints.ai_family = AF_INET6;
            // Without AI_ALL, mapped IPv4 addresses are returned only when the host has no IPv6
            // address.
            hints.ai_flags |= AI_V4MAPPED;
            break;
        case ResolveFamily::kAny:
            hints.ai_family = AF_UNSPEC;
            break;
    }
    if (host.empty()) {
        // AI_PASSIVE takes effect only with a null node, which the call below passes for an empty
        // host. Without it the answer would be the loopback address.
        hints.ai_flags |= AI_PASSIVE;
    }
    addrinfo* raw = nullptr;
    const int code = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &raw);
    // Owned from here on, so each return below frees the list. After a failure raw is still null
    // and nothing is freed.
    AddrInfoPtr list(raw);
    ResolveResult result;
    if (code != 0) {
        result.failure = FailureOf(code);
        result.code = code;
        return result;
    }
    // An answer without an entry, or with one larger than the storage, is reported as an unknown
    // host. The code is set as well, so that a failure never comes with code 0.
    if (!list || list->ai_addrlen > sizeof result.address.storage) {
        result.failure = ResolveFailure::kUnknownHost;
        result.code = EAI_NONAME;
        return result;
    }
    std::memcpy(&result.address.storage, list->ai_addr, list->ai_addrlen);
    result.address.length = list->ai_addrlen;
    return result;
}

std::string ClientNetworkOf(const std::string& numeric_address) {
    in6_addr address{};
    // Text without a colon, such as an IPv4 address, is returned before any parsing; so is text
    // that inet_pton does not accept.
    if (numeric_address.find(':') == std::string::npos ||
        ::inet_pton(AF_INET6, numeric_address.c_str(), &address) != 1) {
        return numeric_address;
    }
    // Clears the last 8 of the 16 bytes, the host half of the address: 2001:db8:1:2:3:4:5:6
    // becomes 2001:db8:1:2::/64. Addresses of one /64 thus give the same text and can serve as one
    // key.
    std::memset(&address.s6_addr[8], 0, 8);
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, &address, text, sizeof text) == nullptr) {
        return numeric_address;
    }
    return std::string(text) + "/64";
}

std::string NumericHostText(const SocketAddress& address) {
    // INET6_ADDRSTRLEN is the larger of the two text sizes, so the buffer fits IPv4 as well.
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (address.Family() == AF_INET && address.length >= sizeof(sockaddr_in)) {
        bytes = &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr;
    } else if (address.Family() == AF_INET6 && address.length >= sizeof(sockaddr_in6)) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
    } else {
        return {};
    }
    if (inet_ntop(address.Family(), bytes, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

std::uint16_t PortOf(const SocketAddress& address) {
    if (address.Family() == AF_INET && address.length >= sizeof(sockaddr_in)) {
        // The port is stored in network byte order: the bytes 01 BB are read as 443.
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
    }
    if (address.Family() == AF_INET6 && address.length >= sizeof(sockaddr_in6)) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port);
    }
    return 0;
}

bool IsIpv4Mapped(const SocketAddress& address) {
    if (address.Family() != AF_INET6 || address.length < sizeof(sockaddr_in6)) {
        return false;
    }
    return IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr);
}

}  // namespace Tavrin::Platform
