/*
 * Holds a batch of requests in arrival order and keeps a running count of the cancel requests
 * among them. Every method here that changes the list also updates the count, which lets
 * TakeCancelRequests return without a scan when there are none. Serializing, measuring and
 * dispatching are handed to the serializer or dispatcher.
 */
#include "Protocol/BKPAction.h"

#include <utility>

#include "Protocol/IDispatcher.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/RequestDispatchable.h"

namespace Tavrin::Protocol {

BKPAction::BKPAction() : BKPDispatchablePayload(kPayloadAction) {}

BKPAction::~BKPAction() = default;

void BKPAction::AddRequest(std::unique_ptr<RequestDispatchable> request) {
    // The type is read before the move below empties the pointer. A null request is stored too,
    // but never counted.
    if (request != nullptr && request->GetTypeId() == kRequestCancel) {
        ++cancel_count_;
    }
    requests_.push_back(std::move(request));
}

std::unique_ptr<RequestDispatchable> BKPAction::RemoveRequest(std::size_t index) {
    if (index >= requests_.size()) {
        return nullptr;
    }
    std::unique_ptr<RequestDispatchable> request = std::move(requests_[index]);
    requests_.erase(requests_.begin() + static_cast<std::ptrdiff_t>(index));
    if (request != nullptr && request->GetTypeId() == kRequestCancel) {
        --cancel_count_;
    }
    return request;
}

void BKPAction::TakeCancelRequests(RequestList& cancels) {
    if (cancel_count_ == 0) {
        return;
    }
    TakeRequestsIf([](const RequestDispatchable& request) { return request.GetTypeId() == kRequestCancel; },
                   cancels);
}

void BKPAction::TakeRequestsIf(const std::function<bool(const RequestDispatchable&)>& take,
                               RequestList& taken) {
    // One pass: a request taken out one at a time would shift all the rest each time.
    RequestList kept;
    kept.reserve(requests_.size());
    // Recounted from the requests that stay, because take may pick cancels and others alike.
    // Taking the cancels from execute, cancel, fetch, cancel leaves execute, fetch and a count of
    // 0.
    cancel_count_ = 0;
    for (std::unique_ptr<RequestDispatchable>& request : requests_) {
        if (request != nullptr && take(*request)) {
            taken.push_back(std::move(request));
            continue;
        }
        if (request != nullptr && request->GetTypeId() == kRequestCancel) {
            ++cancel_count_;
        }
        // Null entries are never shown to take and keep their place among the rest.
        kept.push_back(std::move(request));
    }
    requests_ = std::move(kept);
}

std::uint64_t BKPAction::Serialize(const MsgSerializer& serializer, SerializationContext& context) const {
    return serializer.SerializeBKPAction(*this, context);
}

std::uint64_t BKPAction::GetLength(const MsgSerializer& serializer, SerializationContext& context) const {
    return serializer.GetLength(*this, context);
}

bool BKPAction::Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) {
    return dispatcher.Dispatch(*this, context);
}

}  // namespace Tavrin::Protocol
