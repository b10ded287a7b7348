#pragma once

#include "Protocol/BKPDispatcherAbstract.h"

namespace Tavrin::Protocol {

/// The chain link of BKPGetStatus payloads: answers whether the dispatchable is a BKPGetStatus and does
/// nothing else; it neither acts nor passes the dispatchable on.
class BKPGetStatusDispatcher : public BKPDispatcherAbstract {
public:
    // IDispatcher
    bool Dispatch(IDispatchable& dispatchable, MessagesDispatchableContext& context) override;
};

}  // namespace Tavrin::Protocol
