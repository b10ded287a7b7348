/*
 * Builds the final response writer, which adds to its base only a second construction entry in the
 * log.
 */
#include "Protocol/RKPResponseBufferSerializerV3.h"

namespace Tavrin::Protocol {

RKPResponseBufferSerializerV3::RKPResponseBufferSerializerV3(Support::ILogger* logger)
    : RKPResponseBufferSerializer(logger) {
    LogEntry("RKPResponseBufferSerializerV3", "RKPResponseBufferSerializerV3");
}

}  // namespace Tavrin::Protocol
