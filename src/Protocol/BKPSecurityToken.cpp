#include "Protocol/BKPSecurityToken.h"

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

bool BKPSecurityToken::Dispatch(IDispatcher& /*dispatcher*/, MessagesDispatchableContext& /*context*/) {
    return false;
}

}  // namespace Tavrin::Protocol
