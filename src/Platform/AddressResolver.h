#pragma once

#include <cstdint>
#include <string>

#include "Platform/PosixSocket.h"

namespace Tavrin::Platform {

/// Which addresses a resolution asks for.
enum class ResolveFamily {
    kIPv4,
    /// IPv6, with IPv4 answers given as IPv4-mapped IPv6 addresses.
    kIPv6Mapped,
    kAny,
};

enum class ResolveFailure { kNone, kFamilyNotSupported, kUnknownHost, kOther };

struct ResolveResult {
    /// The first address of the answer.
    SocketAddress address;
    ResolveFailure failure = ResolveFailure::kNone;
    /// The resolver's own error code (getaddrinfo), 0 on success.
    int code = 0;
};

/// Resolves host and service (a decimal port) into stream-socket addresses and keeps the first. An
/// empty host asks for the passive address of the family: every local address.
ResolveResult ResolveFirst(const std::string& host, const std::string& service, ResolveFamily family);

/// The numeric text of an IPv4 or IPv6 address (no brackets, no port); empty for any other family or
/// when the system cannot format it.
std::string NumericHostText(const SocketAddress& address);
/// The client network a numeric address text belongs to, as the server counts clients by address: an IPv4
/// address is its own ("192.0.2.7"); an IPv6 address stands for its /64 network ("2001:db8::/64"), as one
/// host is given a whole /64 to pick addresses from. Any other text is returned as it is.
std::string ClientNetworkOf(const std::string& numeric_address);
/// The port in host byte order of an IPv4 or IPv6 address, else 0.
std::uint16_t PortOf(const SocketAddress& address);
/// An IPv6 address of the form ::ffff:a.b.c.d.
bool IsIpv4Mapped(const SocketAddress& address);

}  // namespace Tavrin::Platform
