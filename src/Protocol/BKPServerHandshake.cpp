/*
 * Lets the serializer write or measure the handshake answer, with the context passed through
 * unchanged. Dispatch refuses at once, and its false looks the same to a caller as a chain that
 * ran out.
 */
#include "Protocol/BKPServerHandshake.h"

#include "Protocol/MsgSerializer.h"

namespace Tavrin::Protocol {

std::uint64_t BKPServerHandshake::Serialize(const MsgSerializer& serializer,
                                            SerializationContext& context) const {
    return serializer.SerializeBKPServerHandshake(*this, context);
}

std::uint64_t BKPServerHandshake::GetLength(const MsgSerializer& serializer,
                                            SerializationContext& context) const {
    return serializer.GetLength(*this, context);
}

bool BKPServerHandshake::Dispatch(IDispatcher& /*dispatcher*/, MessagesDispatchableContext& /*context*/) {
    return false;
}

}  // namespace Tavrin::Protocol
