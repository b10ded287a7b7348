/*
 * Fixed wording for the usage text, for a rejected command line and for service control failures,
 * held as constants that every including source shares. PrintUsage and ServerMain write the first
 * three to standard output.
 */
#pragma once

// The texts the server program writes to the console, as operators see them.
namespace Tavrin::Server {

inline constexpr const char* kUsageLine = "Usage: TavrinServer [-Install | -Uninstall | -Help | -<Option>]";
inline constexpr const char* kUnknownOptionLine =
    "Check for unknown option(s) and appropriate key value pairs.";
// Ends in a blank because ServerMain appends the argument that stopped the parsing directly to it.
inline constexpr const char* kErrorNearPrefix = "Error encountered near: ";

inline constexpr const char* kFailedToOpenManager = "Failed to open the service control manager.";
inline constexpr const char* kFailedToOpenService = "Failed to open the service.";
inline constexpr const char* kFailedToStopService = "Failed to stop the service.";
inline constexpr const char* kFailedToDeleteService = "Failed to delete the service.";
inline constexpr const char* kFailedToInstallService = "Failed to install the service.";
inline constexpr const char* kFailedToGetExecutableName = "Failed to get executable name to install service.";
inline constexpr const char* kNoServiceIdentity =
    "The service name is not set; nothing to install or remove.";

// A printf-style format: it needs exactly one string argument for %s.
inline constexpr const char* kSetServiceStatusFailed = "Call to SetServiceStatus failed: %s";

}  // namespace Tavrin::Server
