/*
 * Hands a dispatchable down an owned chain by double dispatch: the dispatchable receives the
 * successor and decides itself whether to call it.
 */
#include "Protocol/BKPDispatcherAbstract.h"

#include <utility>

#include "Protocol/IDispatchable.h"

namespace Tavrin::Protocol {

BKPDispatcherAbstract::~BKPDispatcherAbstract() = default;

void BKPDispatcherAbstract::SetNextDispatcher(std::unique_ptr<IDispatcher> next) { next_ = std::move(next); }

bool BKPDispatcherAbstract::Dispatch(IDispatchable& dispatchable, MessagesDispatchableContext& context) {
    if (!next_) {
        return false;
    }
    return dispatchable.Dispatch(*next_, context);
}

}  // namespace Tavrin::Protocol
