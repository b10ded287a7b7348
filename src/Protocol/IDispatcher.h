#pragma once

namespace Tavrin::Protocol {

class IDispatchable;
class MessagesDispatchableContext;

/// One link of a version's dispatcher chain. Chains are built at start-up and shared by every worker,
/// so a dispatcher keeps no per-message state.
class IDispatcher {
public:
    virtual ~IDispatcher() = default;

    /// Whether the dispatchable was handled.
    virtual bool Dispatch(IDispatchable& dispatchable, MessagesDispatchableContext& context) = 0;
};

}  // namespace Tavrin::Protocol
