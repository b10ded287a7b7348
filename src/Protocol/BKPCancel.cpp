/*
 * Hands a cancel payload to the serializer or dispatcher it is given, passing itself as a
 * BKPCancel.
 */
#include "Protocol/BKPCancel.h"

#include "Protocol/IDispatcher.h"
#include "Protocol/MsgSerializer.h"

namespace Tavrin::Protocol {

std::uint64_t BKPCancel::Serialize(const MsgSerializer& serializer, SerializationContext& context) const {
    // Every result comes back unchanged, so the byte count is the serializer's own.
    return serializer.SerializeBKPCancel(*this, context);
}

std::uint64_t BKPCancel::GetLength(const MsgSerializer& serializer, SerializationContext& context) const {
    return serializer.GetLength(*this, context);
}

bool BKPCancel::Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) {
    return dispatcher.Dispatch(*this, context);
}

}  // namespace Tavrin::Protocol
