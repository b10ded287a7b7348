#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Protocol/ISocketContext.h"

namespace Tavrin::Support {
class ILogger;
}

namespace Tavrin::Protocol {

class AbstractSocketProtocolTcpIp;

/// Creates the process-wide plain TCP/IP protocol. Throws CommunicationsException "ProtocolExists"
/// when one exists and "IllegalArgument" without a logger.
void CreateSocketProtocolTcpIp(Support::ILogger* logger);
/// Deletes the process-wide protocol; nothing when there is none. Every socket must be gone first.
void DestroySocketProtocol();
/// The process-wide protocol, or null.
AbstractSocketProtocolTcpIp* GetSocketProtocol();
/// The process-wide protocol; CommunicationsException "InvalidState" when there is none.
AbstractSocketProtocolTcpIp& RequireSocketProtocol();

/// A new context for host and port, resolved for the mode, with its descriptor made by the process-wide
/// protocol (bound and listening when listen is set). In mode kAny the context comes back in kIPv4 or
/// kDualStack, or kIPv6Only where the system refused dual stack: the caller then adds an IPv4 context
/// on the same host and port. An empty host is every local address. Throws CommunicationsException;
/// "UnsupportedFunction" for TLS, which this build does not offer yet.
std::unique_ptr<ISocketContext> CreateSocketContext(const std::string& host, std::uint16_t port,
                                                    bool reuse_address, bool non_blocking, bool listen,
                                                    bool tls, AddressFamilyMode mode);

}  // namespace Tavrin::Protocol
