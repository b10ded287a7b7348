/*
 * Recognises the handshake by its run-time type, so an object of a class derived from
 * BKPClientHandshake matches too.
 */
#include "Protocol/BKPClientHandshakeDispatcher.h"

#include "Protocol/BKPClientHandshake.h"

namespace Tavrin::Protocol {

bool BKPClientHandshakeDispatcher::Dispatch(IDispatchable& dispatchable,
                                            MessagesDispatchableContext& /*context*/) {
    return dynamic_cast<BKPClientHandshake*>(&dispatchable) != nullptr;
}

}  // namespace Tavrin::Protocol
