/*
 * Builds the two halves of a version's codec, each in two steps: a switch on the first byte
 * creates the message format's object, then the second byte decides whether a record codec is
 * added to it. Both switches take the same first bytes, so a version with a serializer also has a
 * deserializer. The halves face opposite ways, as a server needs: one writes responses, the other
 * reads requests.
 */
#include "Protocol/MessagesCodecFactory.h"

#include "Protocol/MsgBufferDeserializerV4.h"
#include "Protocol/MsgBufferSerializerV4.h"
#include "Protocol/RKPRequestBufferDeserializerV3.h"
#include "Protocol/RKPResponseBufferSerializerV3.h"

namespace Tavrin::Protocol {

namespace {

constexpr std::uint8_t kRecordFormat = 3;

}  // namespace

std::unique_ptr<MsgSerializer> MessagesCodecFactory::CreateSerializer(std::uint8_t first, std::uint8_t second,
                                                                      Support::ILogger* logger) {
    std::unique_ptr<MsgSerializer> serializer;
    switch (first) {
        case 2:
            serializer = std::make_unique<MsgBufferSerializerV2>(logger);
            break;
        case 3:
            serializer = std::make_unique<MsgBufferSerializerV3>(logger);
            break;
        case 4:
            serializer = std::make_unique<MsgBufferSerializerV4>(logger);
            break;
        default:
            // Leaves before the registration below, which dereferences the serializer.
            return nullptr;
    }
    // Another second byte is no error: first 4 with second 2 gives a V4 serializer without a
    // response writer, not null.
    if (second == kRecordFormat) {
        serializer->RegisterResponseSerializer(std::make_unique<RKPResponseBufferSerializerV3>(logger));
    }
    return serializer;
}

std::unique_ptr<MsgDeserializer> MessagesCodecFactory::CreateDeserializer(std::uint8_t first,
                                                                          std::uint8_t second,
                                                                          Support::ILogger* logger) {
    std::unique_ptr<MsgDeserializer> deserializer;
    switch (first) {
        case 2:
            deserializer = std::make_unique<MsgBufferDeserializerV2>(logger);
            break;
        case 3:
            deserializer = std::make_unique<MsgBufferDeserializerV3>(logger);
            break;
        case 4:
            deserializer = std::make_unique<MsgBufferDeserializerV4>(logger);
            break;
        default:
            return nullptr;
    }
    // As in CreateSerializer, a different record format still yields a deserializer, but one with
    // no request reader registered here.
    if (second == kRecordFormat) {
        deserializer->RegisterRequestDeserialize(std::make_unique<RKPRequestBufferDeserializerV3>(logger));
    }
    return deserializer;
}

}  // namespace Tavrin::Protocol
