#pragma once

#include <cstdint>

#include "Protocol/BKPCancelDispatcher.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class LumoContextDriver;

/// The server's link for BKPCancel payloads: it tells whether the payload is one and adds nothing to the
/// reply, so such a payload goes unanswered.
class LumoBkpCancelDispatcher : public Protocol::BKPCancelDispatcher {
public:
    /// Throws ServerException "IllegalArgument" for a null driver context, which outlives the dispatcher.
    LumoBkpCancelDispatcher(LumoContextDriver* driver_context, std::uint32_t chunk_size);

    LumoContextDriver& GetDriverContext() const { return driver_context_; }
    Support::ILogger& GetLogger() const { return logger_; }
    std::uint32_t GetChunkSize() const { return chunk_size_; }

private:
    LumoContextDriver& driver_context_;
    Support::ILogger& logger_;
    const std::uint32_t chunk_size_;
};

/// The cancel dispatcher of the served versions' chains.
class LumoBkpCancelDispatcherV101 final : public LumoBkpCancelDispatcher {
public:
    using LumoBkpCancelDispatcher::LumoBkpCancelDispatcher;
};

}  // namespace Tavrin::Server
