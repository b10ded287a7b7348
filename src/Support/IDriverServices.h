#pragma once

#include <cstdint>

#include "Support/AttributeData.h"

namespace Tavrin::Support {

class ILogger;
class IMessageSource;

/// What Support asks of the process's data-store driver: its logger (the message source's warnings),
/// its message source (the logger's exception texts) and its properties (the memory manager's strategy,
/// limit and threshold, properties 18, 19 and 23). The data-store interface above makes its driver
/// interface derive from this and installs the driver with DriverServices, since Support cannot
/// include that layer.
class IDriverServices {
public:
    virtual ~IDriverServices() = default;

    /// The driver's logger; the driver keeps ownership.
    virtual ILogger* GetLog() = 0;
    /// The driver's message source; the driver keeps ownership.
    virtual IMessageSource* GetMessageSource() = 0;
    /// A driver property, shared with the caller: it stays valid when the driver replaces it. Throws
    /// when the key is not set.
    virtual SharedAttributeData GetProperty(std::int32_t key) const = 0;
};

}  // namespace Tavrin::Support
