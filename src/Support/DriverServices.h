#pragma once

#include "Support/IDriverServices.h"

namespace Tavrin::Support {

/// The process's data-store driver as Support sees it; null until the driver is installed.
/// LumoDriverSingleton::SetDriver is the one writer; any thread may read.
class DriverServices {
public:
    DriverServices() = delete;

    static IDriverServices* Get();
    static void Set(IDriverServices* driver);
};

}  // namespace Tavrin::Support
