/*
 * Takes ownership of one version's serializer and deserializer, which must both be non-null
 * because the getters dereference them unchecked; the destructor is defined here, where both types
 * are complete.
 */
#include "Protocol/MessagesVersionContext.h"

#include "Protocol/MsgDeserializer.h"
#include "Protocol/MsgSerializer.h"

namespace Tavrin::Protocol {

MessagesVersionContext::MessagesVersionContext(std::uint8_t first, std::uint8_t second, std::uint8_t third,
                                               std::unique_ptr<MsgSerializer> serializer,
                                               std::unique_ptr<MsgDeserializer> deserializer)
    : version_{first, second, third},
      serializer_(std::move(serializer)),
      deserializer_(std::move(deserializer)) {}

MessagesVersionContext::~MessagesVersionContext() = default;

}  // namespace Tavrin::Protocol
