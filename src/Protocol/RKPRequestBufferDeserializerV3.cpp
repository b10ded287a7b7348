/*
 * Adds only a constructor, which hands the logger to the base class and then logs itself.
 */
#include "Protocol/RKPRequestBufferDeserializerV3.h"

namespace Tavrin::Protocol {

RKPRequestBufferDeserializerV3::RKPRequestBufferDeserializerV3(Support::ILogger* logger)
    : RKPRequestBufferDeserializer(logger) {
    LogEntry("RKPRequestBufferDeserializerV3", "RKPRequestBufferDeserializerV3");
}

}  // namespace Tavrin::Protocol
