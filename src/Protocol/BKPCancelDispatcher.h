#pragma once

#include "Protocol/BKPDispatcherAbstract.h"

namespace Tavrin::Protocol {

/// The chain link of BKPCancel payloads: answers whether the dispatchable is a BKPCancel and does nothing
/// else; it neither acts nor passes the dispatchable on.
class BKPCancelDispatcher : public BKPDispatcherAbstract {
public:
    // IDispatcher
    bool Dispatch(IDispatchable& dispatchable, MessagesDispatchableContext& context) override;
};

}  // namespace Tavrin::Protocol
