#pragma once

#include "Protocol/RKPRequestBufferDeserializer.h"

namespace Tavrin::Protocol {

/// The request reader that the server registers for every protocol version it serves.
class RKPRequestBufferDeserializerV3 final : public RKPRequestBufferDeserializer {
public:
    /// Logs its construction at level Trace.
    explicit RKPRequestBufferDeserializerV3(Support::ILogger* logger);
};

}  // namespace Tavrin::Protocol
