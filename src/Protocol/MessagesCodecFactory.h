#pragma once

#include <cstdint>
#include <memory>

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

class MsgDeserializer;
class MsgSerializer;

/// Builds the message codec of a protocol version from its version bytes, as the server does for each
/// triple it serves: the first byte picks the message format (2, 3 or 4), and with record format 3 (the
/// second byte) the RKP response writer and request reader are registered.
class MessagesCodecFactory {
public:
    MessagesCodecFactory() = delete;

    /// Null for a first byte other than 2, 3 or 4. logger may be null; it outlives the result.
    static std::unique_ptr<MsgSerializer> CreateSerializer(std::uint8_t first, std::uint8_t second,
                                                           Support::ILogger* logger);
    static std::unique_ptr<MsgDeserializer> CreateDeserializer(std::uint8_t first, std::uint8_t second,
                                                               Support::ILogger* logger);
};

}  // namespace Tavrin::Protocol
