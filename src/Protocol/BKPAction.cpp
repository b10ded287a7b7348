#include "Protocol/BKPAction.h"

#include <utility>

#include "Protocol/IDispatcher.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/RequestDispatchable.h"

namespace Tavrin::Protocol {

BKPAction::BKPAction() : BKPDispatchablePayload(kPayloadAction) {}

BKPAction::~BKPAction() = default;

void BKPAction::AddRequest(std::unique_ptr<RequestDispatchable> request) {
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
