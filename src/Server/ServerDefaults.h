#pragma once

#include <chrono>
#include <cstdint>

// Built-in defaults of settings that the configuration shows and the server's parts use, kept apart from
// both so that neither has to include the other.
namespace Tavrin::Server {

/// How long a connection may stay without a login: a client that connects and never logs in must not hold
/// one of the limited connections for good ("LoginTimeout").
inline constexpr std::chrono::seconds kDefaultLoginTimeout{60};
/// How long a reply waits for a client that takes no bytes before the client is dropped ("WriteTimeout").
inline constexpr std::chrono::seconds kDefaultWriteTimeout{30};
/// How long a message under way may go without a byte arriving before its connection is dropped: a client
/// that announces a message and stalls must not keep its reservation ("ReadTimeout").
inline constexpr std::chrono::seconds kDefaultReadTimeout{30};

/// Connections that have not logged in, of every client together ("MaxConnectionsBeforeLogin"): half of the
/// default "MaxConnections", so that connections that send nothing never hold every slot.
inline constexpr std::uint32_t kDefaultMaxConnectionsBeforeLogin = 256;
/// Connections that have not logged in from one client address ("MaxConnectionsBeforeLoginPerAddress"): half
/// of the share of all of them, so that one address never holds that whole share. Loopback clients all come
/// from one address: a test or a pool of a hundred clients that connect at once stays within it.
inline constexpr std::uint32_t kDefaultMaxConnectionsBeforeLoginPerAddress = 128;

}  // namespace Tavrin::Server
