#include "Protocol/BKPMessage.h"

#include <cstddef>
#include <utility>

#include "Protocol/MsgDeserializer.h"

namespace Tavrin::Protocol {

BKPMessage::~BKPMessage() = default;

const BKPMessage::PayloadList& BKPMessage::GetPayloads() {
    if (pending_) {
        pending_->GetDeserializer().DeserializePayload(*this);
    }
    return payloads_;
}

std::unique_ptr<AbstractBKPPayload> BKPMessage::RemovePayload(std::size_t index) {
    GetPayloads();
    if (index >= payloads_.size()) {
        return nullptr;
    }
    std::unique_ptr<AbstractBKPPayload> payload = std::move(payloads_[index]);
    payloads_.erase(payloads_.begin() + static_cast<std::ptrdiff_t>(index));
    return payload;
}

AbstractBKPPayload* BKPMessage::GetLastPayload() {
    const PayloadList& payloads = GetPayloads();
    return payloads.empty() ? nullptr : payloads.back().get();
}

}  // namespace Tavrin::Protocol
