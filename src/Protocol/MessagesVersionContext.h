#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/MessageHeader.h"

namespace Tavrin::Protocol {

class MsgDeserializer;
class MsgSerializer;

/// The serializer and deserializer of one protocol version, filed in the registry under its three
/// version bytes. Built at start-up and read by every thread without locks.
class MessagesVersionContext {
public:
    MessagesVersionContext(std::uint8_t first, std::uint8_t second, std::uint8_t third,
                           std::unique_ptr<MsgSerializer> serializer,
                           std::unique_ptr<MsgDeserializer> deserializer);
    virtual ~MessagesVersionContext();
    MessagesVersionContext(const MessagesVersionContext&) = delete;
    MessagesVersionContext& operator=(const MessagesVersionContext&) = delete;

    const MessageHeader::VersionBytes& GetVersionBytes() const { return version_; }
    const MsgSerializer& GetSerializer() const { return *serializer_; }
    const MsgDeserializer& GetDeserializer() const { return *deserializer_; }

private:
    MessageHeader::VersionBytes version_;
    std::unique_ptr<MsgSerializer> serializer_;
    std::unique_ptr<MsgDeserializer> deserializer_;
};

}  // namespace Tavrin::Protocol
