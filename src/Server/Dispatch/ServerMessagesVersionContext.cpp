/*
 * Turns a version triple into a context that holds a codec and a chain of dispatchers.
 * CreateVersionContext checks the driver context, has CreateDispatcherChain judge the triple, and
 * asks the codec factory for a serializer and a deserializer only when a chain came back. An
 * unserved triple is therefore a null result, while a missing part is an exception.
 */
#include "Server/Dispatch/ServerMessagesVersionContext.h"

#include <utility>

#include "Protocol/IDispatcher.h"
#include "Protocol/MessagesCodecFactory.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/MsgSerializer.h"
#include "Server/Dispatch/LumoBkpActionDispatcherVersions.h"
#include "Server/Dispatch/LumoBkpCancelDispatcher.h"
#include "Server/Dispatch/LumoBkpClientHandshakeDispatcher.h"
#include "Server/Dispatch/LumoBkpGetStatusDispatcher.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"

namespace Tavrin::Server {

namespace {

constexpr std::uint8_t kRecordFormat = 3;

// A context is used as it stands by every worker: a missing part is refused at construction rather than
// dereferenced later.
template <typename Part>
std::unique_ptr<Part> RequirePart(std::unique_ptr<Part> part) {
    if (part == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    return part;
}

bool IsServedMessageFormat(std::uint8_t first) { return first >= 2 && first <= 4; }

// The four classes take the same arguments, so the version decides nothing but the class. Null for
// another version is what makes CreateDispatcherChain refuse the triple.
std::unique_ptr<LumoBkpActionDispatcher> MakeRequestDispatcher(std::uint8_t dispatcher_version,
                                                               LumoContextDriver* driver_context,
                                                               std::uint32_t chunk_size,
                                                               std::uint32_t cellmark_limit,
                                                               HandleRegistry& handle_registry) {
    switch (dispatcher_version) {
        case 3:
            return std::make_unique<LumoBkpActionDispatcherV3>(driver_context, chunk_size, cellmark_limit,
                                                               handle_registry);
        case 4:
            return std::make_unique<LumoBkpActionDispatcherV4>(driver_context, chunk_size, cellmark_limit,
                                                               handle_registry);
        case 5:
            return std::make_unique<LumoBkpActionDispatcherV5>(driver_context, chunk_size, cellmark_limit,
                                                               handle_registry);
        case 6:
            return std::make_unique<LumoBkpActionDispatcherV6>(driver_context, chunk_size, cellmark_limit,
                                                               handle_registry);
        default:
            return nullptr;
    }
}

}  // namespace

// The checks run in the initializer list, so a null part throws before a context exists, and the
// parts already taken over are released by their owners.
ServerMessagesVersionContext::ServerMessagesVersionContext(
    std::uint8_t first, std::uint8_t second, std::uint8_t third,
    std::unique_ptr<Protocol::MsgSerializer> serializer,
    std::unique_ptr<Protocol::MsgDeserializer> deserializer, std::unique_ptr<Protocol::IDispatcher> chain)
    : MessagesVersionContext(first, second, third, RequirePart(std::move(serializer)),
                             RequirePart(std::move(deserializer))),
      chain_(RequirePart(std::move(chain))) {}

// Defined here, where IDispatcher is complete; the header only declares it, and destroying the
// chain needs the full type.
ServerMessagesVersionContext::~ServerMessagesVersionContext() = default;

std::unique_ptr<ServerMessagesVersionContext> ServerMessagesVersionContext::CreateVersionContext(
    std::uint8_t first, std::uint8_t second, std::uint8_t third, Support::ILogger* logger,
    LumoContextDriver* driver_context, std::uint32_t chunk_size, std::uint32_t cellmark_limit,
    HandleRegistry& handle_registry) {
    // Comes before the triple is judged, so a null driver context throws even for a version that
    // would not be served. CreateDispatcherChain does not make this check itself.
    LumoContextDriver::Require(driver_context);
    std::unique_ptr<Protocol::IDispatcher> chain = CreateDispatcherChain(
        first, second, third, driver_context, chunk_size, cellmark_limit, handle_registry);
    if (chain == nullptr) {
        return nullptr;
    }
    // A null codec from the factory is not passed on as a null context: the constructor throws for
    // it.
    return std::make_unique<ServerMessagesVersionContext>(
        first, second, third, Protocol::MessagesCodecFactory::CreateSerializer(first, second, logger),
        Protocol::MessagesCodecFactory::CreateDeserializer(first, second, logger), std::move(chain));
}

std::unique_ptr<Protocol::IDispatcher> ServerMessagesVersionContext::CreateDispatcherChain(
    std::uint8_t first, std::uint8_t second, std::uint8_t third, LumoContextDriver* driver_context,
    std::uint32_t chunk_size, std::uint32_t cellmark_limit, HandleRegistry& handle_registry) {
    // The triple 2, 3, 5 passes here; 5, 3, 5 fails on the first byte and 2, 4, 5 on the second.
    // The third byte is left to MakeRequestDispatcher.
    if (!IsServedMessageFormat(first) || second != kRecordFormat) {
        return nullptr;
    }
    std::unique_ptr<LumoBkpActionDispatcher> requests =
        MakeRequestDispatcher(third, driver_context, chunk_size, cellmark_limit, handle_registry);
    if (requests == nullptr) {
        return nullptr;
    }
    // These three links are the same classes for every served triple; only the request dispatcher
    // varies.
    auto handshake = std::make_unique<LumoBkpClientHandshakeDispatcherV101>(driver_context, chunk_size);
    auto status = std::make_unique<LumoBkpGetStatusDispatcherV101>(driver_context, chunk_size);
    // Linked from the tail forwards, because std::move gives each link away and its local pointer
    // must not be used afterwards: status has to receive the cancel dispatcher before it goes into
    // handshake, and handshake has to receive status before it goes into requests.
    status->SetNextDispatcher(std::make_unique<LumoBkpCancelDispatcherV101>(driver_context, chunk_size));
    handshake->SetNextDispatcher(std::move(status));
    requests->SetNextDispatcher(std::move(handshake));
    return requests;
}

}  // namespace Tavrin::Server
