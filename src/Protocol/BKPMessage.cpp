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

void BKPMessage::AddPayload(std::unique_ptr<AbstractBKPPayload> payload) {
    if (const auto* action = dynamic_cast<const BKPAction*>(payload.get());
        action != nullptr && action->GetCancelCount() > 0) {
        holds_cancel_ = true;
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

std::vector<std::unique_ptr<RequestDispatchable>> BKPMessage::TakeCancelRequests() {
    std::vector<std::unique_ptr<RequestDispatchable>> cancels;
    if (!std::exchange(holds_cancel_, false)) {
        return cancels;
    }
    for (std::size_t index = 0; index < payloads_.size();) {
        auto* action = dynamic_cast<BKPAction*>(payloads_[index].get());
        if (action == nullptr || action->GetCancelCount() == 0) {
            ++index;
            continue;
        }
        for (std::size_t request = 0; request < action->GetRequestCount();) {
            if (action->GetRequests()[request]->GetTypeId() == kRequestCancel) {
                cancels.push_back(action->RemoveRequest(request));
            } else {
                ++request;
            }
        }
        if (action->GetRequestCount() == 0) {
            (void)RemovePayload(index);
        } else {
            ++index;
        }
    }
    return cancels;
}

}  // namespace Tavrin::Protocol
