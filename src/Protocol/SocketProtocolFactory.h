#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Protocol/ISocketContext.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
}

namespace Tavrin::Protocol {

class AbstractSocketProtocolTcpIp;

/// Creates the process-wide plain TCP/IP protocol. Throws CommunicationsException "ProtocolExists"
/// when one exists and "IllegalArgument" without a logger.
void CreateSocketProtocolTcpIp(Support::ILogger* logger);
/// Creates the process-wide TCP/IP protocol with TLS as its inner protocol: with server set, loaded
/// with the PEM certificate chain and private key; otherwise trusting the certificates of the file.
/// Throws "ProtocolExists", and the TLS protocol's start-up keys ("NullSSLCertFile", "NullSSLKeyFile",
/// "SSLContextCreationFailure", "SSLBadCert", "SSLBadPrivateKey").
void CreateSocketProtocolSsl(Support::ILogger* logger, bool server,
                             const Support::tavrin_wstring& certificate_file,
                             const Support::tavrin_wstring& key_file,
                             const std::map<Support::tavrin_wstring, Support::tavrin_wstring>& settings);
/// Deletes the process-wide protocol; nothing when there is none. Every socket must be gone first.
void DestroySocketProtocol();
/// The process-wide protocol, or null.
AbstractSocketProtocolTcpIp* GetSocketProtocol();
/// The process-wide protocol; CommunicationsException "InvalidState" when there is none.
AbstractSocketProtocolTcpIp& RequireSocketProtocol();

/// A new context for host and port, resolved for the mode, with its descriptor made by the process-wide
/// protocol (bound and listening when listen is set). In mode kAny the context comes back in kIPv4 or
/// kDualStack, or kIPv6Only where the system refused dual stack: the caller then adds an IPv4 context
/// on the same host and port. An empty host is every local address. With tls set the context carries a
/// TLS connection object; "SSLInvalidCTX" when the process-wide protocol is not a TLS one. Throws
/// CommunicationsException.
std::unique_ptr<ISocketContext> CreateSocketContext(const std::string& host, std::uint16_t port,
                                                    bool reuse_address, bool non_blocking, bool listen,
                                                    bool tls, AddressFamilyMode mode);

}  // namespace Tavrin::Protocol
