#pragma once

#include <memory>

#include "Protocol/IDispatcher.h"

namespace Tavrin::Protocol {

/// A dispatcher with a successor: what it does not handle itself goes down the chain. Each link owns
/// the rest of the chain.
class BKPDispatcherAbstract : public IDispatcher {
public:
    BKPDispatcherAbstract() = default;
    ~BKPDispatcherAbstract() override;
    BKPDispatcherAbstract(const BKPDispatcherAbstract&) = delete;
    BKPDispatcherAbstract& operator=(const BKPDispatcherAbstract&) = delete;

    /// Replaces the successor, destroying the chain that followed before.
    void SetNextDispatcher(std::unique_ptr<IDispatcher> next);
    IDispatcher* GetNextDispatcher() const { return next_.get(); }

    // IDispatcher
    /// The dispatchable's answer for the successor; false at the end of the chain.
    bool Dispatch(IDispatchable& dispatchable, MessagesDispatchableContext& context) override;

private:
    std::unique_ptr<IDispatcher> next_;
};

}  // namespace Tavrin::Protocol
