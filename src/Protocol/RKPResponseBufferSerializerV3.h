#pragma once

#include "Protocol/RKPResponseBufferSerializer.h"

namespace Tavrin::Protocol {

/// The response writer that the server registers for every protocol version it serves.
class RKPResponseBufferSerializerV3 final : public RKPResponseBufferSerializer {
public:
    /// Logs its construction at level Trace.
    explicit RKPResponseBufferSerializerV3(Support::ILogger* logger);
};

}  // namespace Tavrin::Protocol
