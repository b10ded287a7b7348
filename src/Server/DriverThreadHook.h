#pragma once

#include "Lumo/IDriver.h"

namespace Tavrin::Server {

/// Tells the data-store driver that a server thread starts (0, 0) and, when the hook goes, that it
/// ends (1, 0). Every server thread's body builds one for its whole run.
class DriverThreadHook {
public:
    /// Takes the callback of the process's driver context; nothing happens without one.
    DriverThreadHook();
    explicit DriverThreadHook(Lumo::ThreadCallback callback);
    ~DriverThreadHook();
    DriverThreadHook(const DriverThreadHook&) = delete;
    DriverThreadHook& operator=(const DriverThreadHook&) = delete;

private:
    Lumo::ThreadCallback callback_;
};

}  // namespace Tavrin::Server
