#include "Protocol/BKPMessage.h"

#include "Protocol/MsgDeserializer.h"

namespace Tavrin::Protocol {

BKPMessage::~BKPMessage() = default;

const BKPMessage::PayloadList& BKPMessage::GetPayloads() {
    if (pending_) {
        pending_->GetDeserializer().DeserializePayload(*this);
    }
    return payloads_;
}

AbstractBKPPayload* BKPMessage::GetLastPayload() {
    const PayloadList& payloads = GetPayloads();
    return payloads.empty() ? nullptr : payloads.back().get();
}

}  // namespace Tavrin::Protocol
