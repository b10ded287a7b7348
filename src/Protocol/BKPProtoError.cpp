/*
 * Passes an error payload and the caller's context to the serializer for writing or measuring;
 * Dispatch answers false without touching the dispatcher, so no chain link sees it.
 */
#include "Protocol/BKPProtoError.h"

#include "Protocol/MsgSerializer.h"

namespace Tavrin::Protocol {

std::uint64_t BKPProtoError::Serialize(const MsgSerializer& serializer, SerializationContext& context) const {
    return serializer.SerializeBKPProtoError(*this, context);
}

std::uint64_t BKPProtoError::GetLength(const MsgSerializer& serializer, SerializationContext& context) const {
    return serializer.GetLength(*this, context);
}

bool BKPProtoError::Dispatch(IDispatcher& /*dispatcher*/, MessagesDispatchableContext& /*context*/) {
    return false;
}

}  // namespace Tavrin::Protocol
