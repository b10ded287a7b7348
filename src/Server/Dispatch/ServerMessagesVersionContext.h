#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/MessagesVersionContext.h"

namespace Tavrin::Protocol {
class IDispatcher;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class HandleRegistry;
class LumoContextDriver;

/// One protocol version the server serves, filed in the protocol's version registry under its three
/// version bytes (message format, record format, dispatcher version): its message codec and its
/// dispatcher chain. The chain is, in order, the request dispatcher of the dispatcher version (3 to 6),
/// then the client-handshake, get-status and cancel dispatchers; request records reach the first link
/// through their action, every other payload the chain as a whole. Built at start-up and read by every
/// worker at once without locks.
class ServerMessagesVersionContext final : public Protocol::MessagesVersionContext {
public:
    /// Takes all three over. Throws ServerException "IllegalArgument" when one is null.
    ServerMessagesVersionContext(std::uint8_t first, std::uint8_t second, std::uint8_t third,
                                 std::unique_ptr<Protocol::MsgSerializer> serializer,
                                 std::unique_ptr<Protocol::MsgDeserializer> deserializer,
                                 std::unique_ptr<Protocol::IDispatcher> chain);
    /// Destroys the chain, then the codec.
    ~ServerMessagesVersionContext() override;

    /// The first link of the chain, for every payload of a message of this version.
    Protocol::IDispatcher& GetDispatcher() const { return *chain_; }

    /// The context of a triple, or null when the server cannot serve it (a message format other than 2
    /// to 4, a record format other than 3 or a dispatcher version other than 3 to 6). The logger (may be
    /// null), the driver context and the registry outlive the context. Throws ServerException
    /// "IllegalArgument" for a null driver context.
    static std::unique_ptr<ServerMessagesVersionContext> CreateVersionContext(
        std::uint8_t first, std::uint8_t second, std::uint8_t third, Support::ILogger* logger,
        LumoContextDriver* driver_context, std::uint32_t chunk_size, std::uint32_t cellmark_limit,
        HandleRegistry& handle_registry);
    /// The dispatcher chain of a triple, or null for a triple that is not served.
    static std::unique_ptr<Protocol::IDispatcher> CreateDispatcherChain(
        std::uint8_t first, std::uint8_t second, std::uint8_t third, LumoContextDriver* driver_context,
        std::uint32_t chunk_size, std::uint32_t cellmark_limit, HandleRegistry& handle_registry);

private:
    std::unique_ptr<Protocol::IDispatcher> chain_;
};

}  // namespace Tavrin::Server
