/*
 * Builds replies, has pending payloads decoded, charges what a reply holds to an account, and
 * takes requests out of the actions. Payloads enter through AddPayload, which notes cancel
 * requests and charges the account set at that moment. Both request-taking methods share one walk
 * that rebuilds the payload list and differ only in what they pick.
 */
#include "Protocol/BKPMessage.h"

#include <cstddef>
#include <utility>

#include "Protocol/BKPAction.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/RequestDispatchable.h"

namespace Tavrin::Protocol {

BKPMessage::~BKPMessage() = default;

std::unique_ptr<BKPMessage> BKPMessage::MakeResponse() const {
    MessageHeader header;
    header.InitializeResponseHeader(header_);
    auto response = std::make_unique<BKPMessage>(header);
    response->SetVersionContext(version_context_);
    return response;
}

void BKPMessage::CheckExtraHeader() {
    if (pending_) {
        (void)pending_->GetDeserializer().DeserializeExtraMessageHeader(*pending_, header_);
    }
}

void BKPMessage::DecodePayloads() {
    if (pending_) {
        pending_->GetDeserializer().DeserializePayload(*this);
    }
}

bool BKPMessage::KeepsPayload(std::uint8_t type_id) {
    // Ids from 32 on have no bit, and shifting a 32-bit value that far would be undefined; a bit
    // of 0 means the type is not limited. With bit 16 set for type 4, the first such payload sets
    // kept_once_ to 16 and the second finds it there and is dropped.
    const std::uint32_t bit = type_id < 32 ? keep_first_only_ & (std::uint32_t{1} << type_id) : 0;
    if ((kept_once_ & bit) != 0) {
        ++dropped_payloads_;
        return false;
    }
    kept_once_ |= bit;
    return true;
}

void BKPMessage::SetAccount(BKPMessage* account) {
    account_ = account;
    // Null leaves charged_to_ as it was, so coming back to the same account does not charge the
    // payloads already held a second time.
    if (account == nullptr || account == charged_to_) {
        return;
    }
    charged_to_ = account;
    for (const std::unique_ptr<AbstractBKPPayload>& payload : payloads_) {
        account->ChargeServed(payload->GetHeldBytes());
        // The charge above covers what the payload holds now; from here on it charges its own
        // additions, as BKPDone::AddResponse does.
        payload->SetAccount(account);
    }
}

void BKPMessage::AddPayload(std::unique_ptr<AbstractBKPPayload> payload) {
    if (const auto* action = dynamic_cast<const BKPAction*>(payload.get());
        action != nullptr && action->GetCancelCount() > 0) {
        holds_cancel_ = true;
    }
    if (account_ != nullptr) {
        charged_to_ = account_;
        account_->ChargeServed(payload->GetHeldBytes());
        payload->SetAccount(account_);
    }
    payloads_.push_back(std::move(payload));
}

AbstractBKPPayload* BKPMessage::GetLastPayload() const {
    return payloads_.empty() ? nullptr : payloads_.back().get();
}

std::unique_ptr<AbstractBKPPayload> BKPMessage::RemovePayload(std::size_t index) {
    if (index >= payloads_.size()) {
        return nullptr;
    }
    std::unique_ptr<AbstractBKPPayload> payload = std::move(payloads_[index]);
    payloads_.erase(payloads_.begin() + static_cast<std::ptrdiff_t>(index));
    return payload;
}

template <typename TakeFrom>
void BKPMessage::TakeFromActions(TakeFrom&& take_from, BKPAction::RequestList& taken) {
    // One pass over the payloads as over each action's requests: a message may carry very many.
    PayloadList kept;
    kept.reserve(payloads_.size());
    for (std::unique_ptr<AbstractBKPPayload>& payload : payloads_) {
        auto* action = dynamic_cast<BKPAction*>(payload.get());
        if (action != nullptr) {
            const std::size_t before = taken.size();
            take_from(*action, taken);
            // Only an action emptied by this call is left out; one that arrived without requests
            // did not make taken grow and stays.
            if (taken.size() > before && action->GetRequestCount() == 0) {
                continue;
            }
        }
        kept.push_back(std::move(payload));
    }
    payloads_ = std::move(kept);
}

std::vector<std::unique_ptr<RequestDispatchable>> BKPMessage::TakeCancelRequests() {
    BKPAction::RequestList cancels;
    // Clearing the flag first makes a second call return at once, until AddPayload meets another
    // action with cancels.
    if (!std::exchange(holds_cancel_, false)) {
        return cancels;
    }
    TakeFromActions(
        [](BKPAction& action, BKPAction::RequestList& taken) {
            if (action.GetCancelCount() > 0) {
                action.TakeCancelRequests(taken);
            }
        },
        cancels);
    return cancels;
}

std::vector<std::unique_ptr<RequestDispatchable>> BKPMessage::TakeRequestsIf(
    const std::function<bool(const RequestDispatchable&)>& take) {
    BKPAction::RequestList taken;
    // holds_cancel_ is left alone: if this takes the last cancel, the next TakeCancelRequests
    // merely walks the payloads and finds none.
    TakeFromActions(
        [&](BKPAction& action, BKPAction::RequestList& into) { action.TakeRequestsIf(take, into); }, taken);
    return taken;
}

}  // namespace Tavrin::Protocol
