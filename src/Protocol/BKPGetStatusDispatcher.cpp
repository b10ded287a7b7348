/*
 * Recognises a status request by a pointer dynamic_cast, which gives null, hence false, for other
 * dispatchables.
 */
#include "Protocol/BKPGetStatusDispatcher.h"

#include "Protocol/BKPGetStatus.h"

namespace Tavrin::Protocol {

bool BKPGetStatusDispatcher::Dispatch(IDispatchable& dispatchable, MessagesDispatchableContext& /*context*/) {
    return dynamic_cast<BKPGetStatus*>(&dispatchable) != nullptr;
}

}  // namespace Tavrin::Protocol
