/*
 * Gathers the responses of a reply and charges the size of each to the account, when one is set,
 * as it is added. The responses can later be moved out in bulk, while writing and measuring are
 * left to the serializer.
 */
#include "Protocol/BKPDone.h"

#include <cstddef>
#include <iterator>
#include <utility>

#include "Protocol/BKPMessage.h"
#include "Protocol/HeldBytes.h"
#include "Protocol/IResponse.h"
#include "Protocol/MsgSerializer.h"

namespace Tavrin::Protocol {

BKPDone::BKPDone() : BKPDispatchablePayload(kPayloadDone) {}

BKPDone::~BKPDone() = default;

void BKPDone::AddResponse(std::unique_ptr<IResponse> response) {
    if (account_ != nullptr) {
        // The size is read before the move below, which leaves response null.
        account_->ChargeServed(response->GetHeldBytes());
    }
    responses_.push_back(std::move(response));
}

std::uint64_t BKPDone::GetHeldBytes() const {
    std::uint64_t held = sizeof(*this) + kHeldObjectOverhead;
    for (const std::unique_ptr<IResponse>& response : responses_) {
        held += response->GetHeldBytes();
    }
    return held;
}

void BKPDone::TakeResponses(ResponseList& out, std::size_t first) {
    if (first >= responses_.size()) {
        return;
    }
    const auto from = responses_.begin() + static_cast<std::ptrdiff_t>(first);
    // Only pointers move, and erase then drops the null slots left behind. With 5 responses and
    // first 2, out gains 3 and 2 stay.
    out.insert(out.end(), std::make_move_iterator(from), std::make_move_iterator(responses_.end()));
    responses_.erase(from, responses_.end());
}

std::uint64_t BKPDone::Serialize(const MsgSerializer& serializer, SerializationContext& context) const {
    return serializer.SerializeBKPDone(*this, context);
}

std::uint64_t BKPDone::GetLength(const MsgSerializer& serializer, SerializationContext& context) const {
    return serializer.GetLength(*this, context);
}

bool BKPDone::Dispatch(IDispatcher& /*dispatcher*/, MessagesDispatchableContext& /*context*/) {
    return false;
}

}  // namespace Tavrin::Protocol
