/*
 * Routes a transport status to the matching serializer calls and keeps it out of the dispatcher
 * chain by answering false whatever dispatcher is given.
 */
#include "Protocol/BKPStatus.h"

#include "Protocol/MsgSerializer.h"

namespace Tavrin::Protocol {

std::uint64_t BKPStatus::Serialize(const MsgSerializer& serializer, SerializationContext& context) const {
    return serializer.SerializeBKPStatus(*this, context);
}

std::uint64_t BKPStatus::GetLength(const MsgSerializer& serializer, SerializationContext& context) const {
    return serializer.GetLength(*this, context);
}

bool BKPStatus::Dispatch(IDispatcher& /*dispatcher*/, MessagesDispatchableContext& /*context*/) {
    return false;
}

}  // namespace Tavrin::Protocol
