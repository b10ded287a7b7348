/*
 * Tests the run-time type with a pointer cast, which yields null on a mismatch instead of
 * throwing.
 */
#include "Protocol/BKPCancelDispatcher.h"

#include "Protocol/BKPCancel.h"

namespace Tavrin::Protocol {

bool BKPCancelDispatcher::Dispatch(IDispatchable& dispatchable, MessagesDispatchableContext& /*context*/) {
    return dynamic_cast<BKPCancel*>(&dispatchable) != nullptr;
}

}  // namespace Tavrin::Protocol
