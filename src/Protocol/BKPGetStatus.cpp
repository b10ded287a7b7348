/*
 * Connects the status request to the serializer and to the dispatcher chain.
 */
#include "Protocol/BKPGetStatus.h"

#include "Protocol/IDispatcher.h"
#include "Protocol/MsgSerializer.h"

namespace Tavrin::Protocol {

std::uint64_t BKPGetStatus::Serialize(const MsgSerializer& serializer, SerializationContext& context) const {
    return serializer.SerializeBKPGetStatus(*this, context);
}

std::uint64_t BKPGetStatus::GetLength(const MsgSerializer& serializer, SerializationContext& context) const {
    return serializer.GetLength(*this, context);
}

bool BKPGetStatus::Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) {
    // Calls the dispatcher back instead of answering false itself, so the result is that of the
    // link it was given.
    return dispatcher.Dispatch(*this, context);
}

}  // namespace Tavrin::Protocol
