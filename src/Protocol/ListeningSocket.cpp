/*
 * Accepts connections through the socket protocol, one thread at a time, and separates the
 * expected null results from the invalid ones.
 */
#include "Protocol/ListeningSocket.h"

#include <utility>

#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/SocketProtocolFactory.h"

namespace Tavrin::Protocol {

using Support::CriticalSectionLock;

ListeningSocket::ListeningSocket(Support::ILogger* logger, std::unique_ptr<ISocketContext> context)
    : AbstractSocket(logger, std::move(context)) {}

std::unique_ptr<ISocket> ListeningSocket::Accept(std::uint32_t timeout_seconds) {
    CriticalSectionLock lock(accept_lock_);
    std::unique_ptr<ISocket> socket = RequireSocketProtocol().Accept(GetContext(), timeout_seconds);
    // Both queries take no socket, so they are asked straight after the accept, with accept_lock_
    // still held. Null with neither reason set throws.
    if (socket == nullptr && AbstractSocketProtocolTcpIp::LastAcceptRefusal() == 0 &&
        !AbstractSocketProtocolTcpIp::LastAcceptPassedOver()) {
        throw CommunicationsException(kInvalidAcceptedSocket);
    }
    return socket;
}

}  // namespace Tavrin::Protocol
