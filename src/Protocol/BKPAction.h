#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/HeldBytes.h"

namespace Tavrin::Protocol {

class RequestDispatchable;

/// Payload 1: a batch of requests, served in order and answered by one BKPDone. Owns its requests.
class BKPAction final : public BKPDispatchablePayload {
public:
    using RequestList = std::vector<std::unique_ptr<RequestDispatchable>>;

    BKPAction();
    ~BKPAction() override;
    BKPAction(const BKPAction&) = delete;
    BKPAction& operator=(const BKPAction&) = delete;

    void AddRequest(std::unique_ptr<RequestDispatchable> request);
    const RequestList& GetRequests() const { return requests_; }
    RequestList& GetRequests() { return requests_; }
    std::size_t GetRequestCount() const { return requests_.size(); }
    /// Takes the request at index out of the action (a cancelled request), or null past the end.
    std::unique_ptr<RequestDispatchable> RemoveRequest(std::size_t index);
    /// The cancel requests among the requests, counted as they are added.
    std::size_t GetCancelCount() const { return cancel_count_; }
    /// Moves every cancel request to the end of cancels, in order, in one pass; the other requests keep
    /// their order.
    void TakeCancelRequests(RequestList& cancels);
    /// Moves every request that take names to the end of taken, in order, in one pass; the other
    /// requests keep their order.
    void TakeRequestsIf(const std::function<bool(const RequestDispatchable&)>& take, RequestList& taken);

    // AbstractBKPPayload
    std::uint64_t Serialize(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetLength(const MsgSerializer& serializer, SerializationContext& context) const override;
    /// The requests were counted as they were read.
    std::uint64_t GetHeldBytes() const override { return sizeof(*this) + kHeldObjectOverhead; }
    // IDispatchable
    bool Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) override;

private:
    RequestList requests_;
    std::size_t cancel_count_ = 0;
};

}  // namespace Tavrin::Protocol
