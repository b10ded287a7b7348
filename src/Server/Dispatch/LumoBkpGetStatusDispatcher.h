#pragma once

#include <cstdint>

#include "Protocol/BKPGetStatusDispatcher.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class LumoContextDriver;

/// The server's link for BKPGetStatus payloads: it tells whether the payload is one and adds nothing to the
/// reply, so such a payload goes unanswered.
class LumoBkpGetStatusDispatcher : public Protocol::BKPGetStatusDispatcher {
public:
    /// Throws ServerException "IllegalArgument" for a null driver context, which outlives the dispatcher.
    LumoBkpGetStatusDispatcher(LumoContextDriver* driver_context, std::uint32_t chunk_size);

    LumoContextDriver& GetDriverContext() const { return driver_context_; }
    Support::ILogger& GetLogger() const { return logger_; }
    std::uint32_t GetChunkSize() const { return chunk_size_; }

private:
    LumoContextDriver& driver_context_;
    Support::ILogger& logger_;
    const std::uint32_t chunk_size_;
};

/// The get-status dispatcher of the served versions' chains.
class LumoBkpGetStatusDispatcherV101 final : public LumoBkpGetStatusDispatcher {
public:
    using LumoBkpGetStatusDispatcher::LumoBkpGetStatusDispatcher;
};

}  // namespace Tavrin::Server
