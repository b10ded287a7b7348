/*
 * Checks the driver context before borrowing its logger, so driver_context_ must stay declared
 * ahead of logger_ in the class.
 */
#include "Server/Dispatch/LumoBkpCancelDispatcher.h"

#include "Server/Dispatch/LumoContextDriver.h"

namespace Tavrin::Server {

LumoBkpCancelDispatcher::LumoBkpCancelDispatcher(LumoContextDriver* driver_context, std::uint32_t chunk_size)
    : driver_context_(LumoContextDriver::Require(driver_context)),
      logger_(*driver_context_.GetLog()),
      chunk_size_(chunk_size) {}

}  // namespace Tavrin::Server
