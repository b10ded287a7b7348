#pragma once

namespace Tavrin::Protocol {

class IDispatcher;
class MessagesDispatchableContext;

/// Anything a dispatcher chain can serve: a payload or a request record. Dispatch is the first half of
/// a double dispatch: the dispatchable hands itself to the dispatcher in the form the dispatcher needs.
class IDispatchable {
public:
    virtual ~IDispatchable() = default;

    /// Whether the dispatchable was handled.
    virtual bool Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) = 0;
};

}  // namespace Tavrin::Protocol
