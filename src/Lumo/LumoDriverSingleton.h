#pragma once

#include <cstdint>

namespace Tavrin::Lumo {

class IDriver;

/// Holds the process's one data-store driver, which it does not own. Set once by the server's platform
/// set-up, read from any thread.
class LumoDriverSingleton {
public:
    LumoDriverSingleton() = delete;

    /// The installed driver, or null.
    static IDriver* GetDriver();
    /// Installs the driver (null uninstalls it), gives it the context word and makes it the driver
    /// that the Support layer logs through and makes message texts with. The driver must hold the
    /// properties 7, 8 and 9: when one is missing, its GetProperty failure propagates and the
    /// previously installed driver stays.
    static void SetDriver(IDriver* driver, std::uint32_t context_word);
};

}  // namespace Tavrin::Lumo
