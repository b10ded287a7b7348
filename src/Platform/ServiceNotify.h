#pragma once

#include <string_view>

namespace Tavrin::Platform {

// The service manager's side of a running service: systemd starts a Type=notify service with
// NOTIFY_SOCKET naming a datagram socket, and the service reports its state there as "KEY=value" lines
// ("READY=1", "STOPPING=1", "STATUS=..."). A process started any other way has no such socket.

/// True when a service manager started the process and waits for its state reports.
bool IsStartedByServiceManager();

/// Sends the state lines to the service manager. 0, or the errno value of the failure (ENOTCONN when the
/// process was not started by one, ENAMETOOLONG for a socket name that does not fit an address).
int NotifyServiceManager(std::string_view state);

}  // namespace Tavrin::Platform
