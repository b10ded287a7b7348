#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/AbstractSocket.h"
#include "Support/CriticalSection.h"

namespace Tavrin::Protocol {

/// A socket that listens and accepts connections.
class ListeningSocket final : public AbstractSocket {
public:
    ListeningSocket(Support::ILogger* logger, std::unique_ptr<ISocketContext> context);

    /// The new connection, the caller's; null when the system refused the accept for want of a resource
    /// (AbstractSocketProtocolTcpIp::LastAcceptRefusal tells why) or when the pending connection went before
    /// it was taken (LastAcceptPassedOver). Throws CommunicationsException
    /// "InvalidAcceptedSocket" when the protocol yields no socket otherwise, and the protocol's exceptions.
    std::unique_ptr<ISocket> Accept(std::uint32_t timeout_seconds) override;

private:
    // Accepts are serialised apart from the socket's own lock, so that a Disconnect never waits for an
    // accept: shutting the listening socket down ends a blocked accept.
    Support::CriticalSection accept_lock_;
};

}  // namespace Tavrin::Protocol
