#pragma once

// Installing, removing and reporting the server as a system service (systemd on this platform, see
// Platform/ServiceControlManager.h). Install and uninstall run from the command line before the server
// has a logger: every failure is written to standard error, whatever the trace switch says, and the
// caller turns it into a non-zero exit code.

#include <cstdint>
#include <string>

namespace Tavrin::Platform {
class ServiceControlManager;
struct ServiceResult;
}  // namespace Tavrin::Platform

namespace Tavrin::Server {

/// Service states as the service manager is told them.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
/// The one control the service answers with a stop.
inline constexpr std::uint32_t kServiceControlStop = 1;

/// The name of a Windows error number as service-control messages show it ("ERROR_ACCESS_DENIED");
/// "Unknown error" for one the table does not list, null for 0.
const char* ServiceErrorName(std::uint32_t code);

/// Writes the message, then, for a failure, the error's name and the system's reason, each as a line
/// of its own on standard error.
void ReportServiceError(const char* message, const Platform::ServiceResult& result);

/// Installs the service under the identity the driver factory set, replacing (after stopping) one
/// installed before. True when it is installed.
bool InstallService();
/// Removes the installed service without stopping it. True when it is gone.
bool UninstallService();

// The steps of installing and removing, each reporting its own failure.
bool IsServiceRunning(const Platform::ServiceControlManager& manager, const std::string& name);
bool StopServerService(const Platform::ServiceControlManager& manager, const std::string& name);
bool RemoveServerService(const Platform::ServiceControlManager& manager, const std::string& name);
bool CreateServerService(const Platform::ServiceControlManager& manager);

/// Tells the service manager the state: running is "READY=1", stop pending "STOPPING=1" with the wait
/// hint as extra stop time, stopped a status line. A failure is logged at Error; false then.
bool ReportServiceStatus(std::uint32_t state, std::uint32_t exit_code, std::uint32_t check_point,
                         std::uint32_t wait_hint);

}  // namespace Tavrin::Server
