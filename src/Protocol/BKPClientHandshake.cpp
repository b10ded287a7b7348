/*
 * Hands the client's handshake to the serializer or dispatcher it is given and returns their
 * answer unchanged.
 */
#include "Protocol/BKPClientHandshake.h"

#include "Protocol/IDispatcher.h"
#include "Protocol/MsgSerializer.h"

namespace Tavrin::Protocol {

std::uint64_t BKPClientHandshake::Serialize(const MsgSerializer& serializer,
                                            SerializationContext& context) const {
    // The wire layout belongs to the serializer, so a change of format is made there and not in
    // the payload.
    return serializer.SerializeBKPClientHandshake(*this, context);
}

std::uint64_t BKPClientHandshake::GetLength(const MsgSerializer& serializer,
                                            SerializationContext& context) const {
    return serializer.GetLength(*this, context);
}

bool BKPClientHandshake::Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) {
    return dispatcher.Dispatch(*this, context);
}

}  // namespace Tavrin::Protocol
