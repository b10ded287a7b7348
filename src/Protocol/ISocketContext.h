#pragma once

#include <cstdint>
#include <memory>

#include "Platform/UniqueFd.h"
#include "Protocol/ISocket.h"

namespace Tavrin::Protocol {

/// How a context picks its address family.
enum class AddressFamilyMode : std::int32_t {
    kIPv4 = 0,
    kIPv6Only = 1,
    /// IPv6 that also takes IPv4 peers as IPv4-mapped addresses; kIPv6Only where the system refuses.
    kDualStack = 2,
    /// Resolution decides: afterwards kIPv4 (first address IPv4) or kDualStack (first address IPv6).
    kAny = 3,
};

/// One socket's descriptor and addresses, on which the socket protocol works.
class ISocketContext {
public:
    virtual ~ISocketContext() = default;

    /// A new context of the same kind for an accepted connection, without a descriptor yet.
    virtual std::unique_ptr<ISocketContext> Clone() const = 0;
    virtual SocketDescriptor GetSocket() const = 0;
    /// Takes the descriptor over; the context closes it when destroyed.
    virtual void SetSocket(Platform::UniqueFd descriptor) = 0;
    virtual AddressFamilyMode GetAddressFamilyMode() const = 0;
};

}  // namespace Tavrin::Protocol
