/*
 * Leaves writing and measuring a security token to the serializer, and works out how much memory
 * the token keeps alive.
 */
#include "Protocol/BKPSecurityToken.h"

#include "Protocol/BufferDescriptor.h"
#include "Protocol/HeldBytes.h"
#include "Protocol/MsgSerializer.h"

namespace Tavrin::Protocol {

std::uint64_t BKPSecurityToken::Serialize(const MsgSerializer& serializer,
                                          SerializationContext& context) const {
    return serializer.SerializeBKPSecurityToken(*this, context);
}

std::uint64_t BKPSecurityToken::GetLength(const MsgSerializer& serializer,
                                          SerializationContext& context) const {
    return serializer.GetLength(*this, context);
}

std::uint64_t BKPSecurityToken::GetHeldBytes() const {
    std::uint64_t held = sizeof(*this) + kHeldObjectOverhead;
    // Whole blocks count, not the token's length: a 10-byte token starting in a 4096-byte block
    // with one more such block behind it adds 8192, since the first block holds the next.
    for (const BufferDescriptor* block = token_.position.GetBuffer().Get(); block != nullptr;
         block = block->GetNext().Get()) {
        held += block->GetCapacity();
    }
    return held;
}

bool BKPSecurityToken::Dispatch(IDispatcher& /*dispatcher*/, MessagesDispatchableContext& /*context*/) {
    return false;
}

}  // namespace Tavrin::Protocol
