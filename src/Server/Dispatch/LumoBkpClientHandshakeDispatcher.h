#pragma once

#include <cstdint>

#include "Protocol/BKPClientHandshakeDispatcher.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class LumoContextDriver;

/// Answers the client's handshake: switches the connection's codec to the client's string encoding and
/// adds the server handshake to the reply. Every other payload is left unanswered and not passed on.
class LumoBkpClientHandshakeDispatcher : public Protocol::BKPClientHandshakeDispatcher {
public:
    /// Throws ServerException "IllegalArgument" for a null driver context, which outlives the dispatcher.
    LumoBkpClientHandshakeDispatcher(LumoContextDriver* driver_context, std::uint32_t chunk_size);

    // IDispatcher
    /// Throws the driver's property-not-found error when the driver has no integrated-security flags.
    bool Dispatch(Protocol::IDispatchable& dispatchable,
                  Protocol::MessagesDispatchableContext& context) override;

private:
    LumoContextDriver& driver_context_;
    Support::ILogger& logger_;
    const std::uint32_t chunk_size_;
};

/// The handshake dispatcher of the served versions' chains.
class LumoBkpClientHandshakeDispatcherV101 final : public LumoBkpClientHandshakeDispatcher {
public:
    using LumoBkpClientHandshakeDispatcher::LumoBkpClientHandshakeDispatcher;
};

}  // namespace Tavrin::Server
