/*
 * Installs and removes the server as a system service through a service control manager, and turns
 * service states into notification text for it. Installing and uninstalling both fetch the
 * identity, open the manager, then run the smaller steps, stopping at the first step that returns
 * false. Those steps receive the opened manager and the narrow service name, and open the service
 * again themselves, so each can report its own failure. Status reporting stands apart: it needs no
 * manager object, and its failures go to the driver's logger instead of standard error.
 */
#include "Server/ServiceControl.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "Platform/ServiceControlManager.h"
#include "Platform/ServiceIdentity.h"
#include "Platform/ServiceNotify.h"
#include "Platform/SystemError.h"
#include "Platform/SystemInfo.h"
#include "Server/ServerConsoleTexts.h"
#include "Support/DriverServices.h"
#include "Support/ILogger.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Server {

namespace {

// Pairs a code with a string literal, so the pointer handed out by the lookup stays valid for the
// whole run and is not freed by the caller.
struct ErrorName {
    std::uint32_t code;
    const char* name;
};
// The Windows error numbers that service control can meet, by number.
constexpr std::array kErrorNames{
    ErrorName{3, "ERROR_PATH_NOT_FOUND"},
    ErrorName{5, "ERROR_ACCESS_DENIED"},
    ErrorName{6, "ERROR_INVALID_HANDLE"},
    ErrorName{13, "ERROR_INVALID_DATA"},
    ErrorName{87, "ERROR_INVALID_PARAMETER"},
    ErrorName{123, "ERROR_INVALID_NAME"},
    ErrorName{1051, "ERROR_DEPENDENT_SERVICES_RUNNING"},
    ErrorName{1052, "ERROR_INVALID_SERVICE_CONTROL"},
    ErrorName{1053, "ERROR_SERVICE_REQUEST_TIMEOUT"},
    ErrorName{1057, "ERROR_INVALID_SERVICE_ACCOUNT"},
    ErrorName{1059, "ERROR_CIRCULAR_DEPENDENCY"},
    ErrorName{1060, "ERROR_SERVICE_DOES_NOT_EXIST"},
    ErrorName{1061, "ERROR_SERVICE_CANNOT_ACCEPT_CTRL"},
    ErrorName{1062, "ERROR_SERVICE_NOT_ACTIVE"},
    ErrorName{1067, "ERROR_PROCESS_ABORTED"},
    ErrorName{1073, "ERROR_SERVICE_EXISTS"},
    ErrorName{1078, "ERROR_DUPLICATE_SERVICE_NAME"},
    ErrorName{1115, "ERROR_SHUTDOWN_IN_PROGRESS"},
};

constexpr const char* kNamespace = "";
constexpr const char* kClass = "";

// Flushed at once, so the line is out even if the process ends right after a failed step.
void WriteLine(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The conversion starts from a null-terminated pointer, so text after an embedded null character
// would be dropped.
std::string Narrow(const std::u16string& text) { return Support::tavrin_wstring(text.c_str()).GetAsUTF8(); }

// Prints the message for a missing identity here, so callers only have to return false.
std::optional<Platform::ServiceIdentity> Identity() {
    std::optional<Platform::ServiceIdentity> identity = Platform::GetServiceInfo();
    if (!identity) {
        WriteLine(kNoServiceIdentity);
    }
    return identity;
}

// Reads the settings from the environment on each call. The returned manager has not been opened
// yet: callers check Open() before they use it for a service.
Platform::ServiceControlManager OpenManager() {
    return Platform::ServiceControlManager(Platform::ServiceManagerSettings::FromEnvironment());
}

}  // namespace

// Searches the table from the start: 5 gives "ERROR_ACCESS_DENIED", while 2 is not listed and
// gives "Unknown error". Callers must test for null before building a string from the result,
// since 0 has no name.
const char* ServiceErrorName(std::uint32_t code) {
    if (code == 0) {
        return nullptr;
    }
    for (const ErrorName& entry : kErrorNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return "Unknown error";
}

void ReportServiceError(const char* message, const Platform::ServiceResult& result) {
    WriteLine(message);
    if (const char* name = ServiceErrorName(result.error)) {
        WriteLine(name);
    }
    if (!result.detail.empty()) {
        WriteLine(result.detail);
    }
}

bool InstallService() {
    const std::optional<Platform::ServiceIdentity> identity = Identity();
    if (!identity) {
        return false;
    }
    const Platform::ServiceControlManager manager = OpenManager();
    if (const Platform::ServiceResult opened = manager.Open(); !opened.Succeeded()) {
        ReportServiceError(kFailedToOpenManager, opened);
        return false;
    }
    const std::string name = Narrow(identity->name);
    // A failed open is taken to mean that there is nothing to replace; it is not reported, and
    // control goes straight to creation.
    if (manager.OpenService(name).Succeeded()) {
        // The order matters: a running service is stopped before its removal, and a failed stop
        // ends the installation with the old service still in place. IsServiceRunning also gives
        // false when its query fails, in which case the stop is skipped and removal is tried.
        if (IsServiceRunning(manager, name) && !StopServerService(manager, name)) {
            return false;
        }
        if (!RemoveServerService(manager, name)) {
            return false;
        }
    }
    return CreateServerService(manager);
}

bool UninstallService() {
    const std::optional<Platform::ServiceIdentity> identity = Identity();
    if (!identity) {
        return false;
    }
    const Platform::ServiceControlManager manager = OpenManager();
    if (const Platform::ServiceResult opened = manager.Open(); !opened.Succeeded()) {
        ReportServiceError(kFailedToOpenManager, opened);
        return false;
    }
    const std::string name = Narrow(identity->name);
    // Removal opens the service first, so uninstalling one that cannot be opened reports that and
    // returns false.
    if (!RemoveServerService(manager, name)) {
        return false;
    }
    std::printf("Uninstalled the service %s: removed %s.\n", name.c_str(), manager.UnitPath(name).c_str());
    std::fflush(stdout);
    return true;
}

// False means either not running or not known; in the second case the reason has already been
// written to standard error.
bool IsServiceRunning(const Platform::ServiceControlManager& manager, const std::string& name) {
    if (const Platform::ServiceResult opened = manager.OpenService(name); !opened.Succeeded()) {
        ReportServiceError(kFailedToOpenService, opened);
        return false;
    }
    bool running = false;
    if (const Platform::ServiceResult queried = manager.QueryRunning(name, running); !queried.Succeeded()) {
        ReportServiceError(kFailedToOpenService, queried);
        return false;
    }
    return running;
}

bool StopServerService(const Platform::ServiceControlManager& manager, const std::string& name) {
    if (const Platform::ServiceResult opened = manager.OpenService(name); !opened.Succeeded()) {
        ReportServiceError(kFailedToOpenService, opened);
        return false;
    }
    if (const Platform::ServiceResult stopped = manager.StopService(name); !stopped.Succeeded()) {
        ReportServiceError(kFailedToStopService, stopped);
        return false;
    }
    return true;
}

bool RemoveServerService(const Platform::ServiceControlManager& manager, const std::string& name) {
    if (const Platform::ServiceResult opened = manager.OpenService(name); !opened.Succeeded()) {
        ReportServiceError(kFailedToOpenService, opened);
        return false;
    }
    if (const Platform::ServiceResult deleted = manager.DeleteService(name); !deleted.Succeeded()) {
        ReportServiceError(kFailedToDeleteService, deleted);
        return false;
    }
    return true;
}

bool CreateServerService(const Platform::ServiceControlManager& manager) {
    const std::optional<Platform::ServiceIdentity> identity = Identity();
    if (!identity) {
        return false;
    }
    // The unit is given the path of the program now running, so the service will start this same
    // executable.
    const std::string program = Platform::ExecutablePath();
    if (program.empty()) {
        ReportServiceError(kFailedToGetExecutableName, {});
        return false;
    }
    const Platform::ServiceUnit unit{Narrow(identity->name), Narrow(identity->display_name),
                                     Narrow(identity->description), program};
    if (const Platform::ServiceResult created = manager.CreateService(unit); !created.Succeeded()) {
        ReportServiceError(kFailedToInstallService, created);
        return false;
    }
    // What was done, so that the operator knows where the unit is and whether it starts with the system.
    const bool enabled = Platform::ServiceManagerSettings::FromEnvironment().run_systemctl;
    // The joined text is a temporary, but it lives until the end of the full expression, so the
    // pointer from c_str() is valid while printf reads it.
    std::printf("Installed the service %s: wrote %s (runs %s)%s\n", unit.name.c_str(),
                manager.UnitPath(unit.name).c_str(), program.c_str(),
                enabled ? (", and enabled it to start with the system; start it now with systemctl start " +
                           unit.name + ".")
                              .c_str()
                        : "; no service manager runs here, so it was not enabled.");
    std::fflush(stdout);
    return true;
}

// Builds newline-separated NAME=value assignments and sends them in a single notification. The
// exit code matters only for the stopped state, the wait hint only for stop pending.
bool ReportServiceStatus(std::uint32_t state, std::uint32_t exit_code, std::uint32_t /*check_point*/,
                         std::uint32_t wait_hint) {
    std::string report;
    switch (state) {
        case kServiceRunning:
            report = "READY=1\nSTATUS=Running";
            break;
        // The hint is widened to 64 bits before multiplying: 5,000,000 ms becomes 5,000,000,000
        // µs, which would overflow 32 bits. A hint of 3000 gives EXTEND_TIMEOUT_USEC=3000000.
        case kServiceStopPending:
            // The wait hint is in milliseconds; the extension is asked for in microseconds.
            report = "STOPPING=1\nEXTEND_TIMEOUT_USEC=" + std::to_string(std::uint64_t{wait_hint} * 1000) +
                     "\nSTATUS=Stopping";
            break;
        case kServiceStopped:
            report = exit_code == 0 ? "STATUS=Stopped" : "STATUS=Stopped after an error";
            break;
        case kServiceStartPending:
        // A state outside the four known values, such as 9, is reported as starting too.
        default:
            report = "STATUS=Starting";
            break;
    }
    const int error = Platform::NotifyServiceManager(report);
    if (error == 0) {
        return true;
    }
    // The system's own words for the cause ("Connection refused"), after the name of its class.
    const std::string reason = Platform::KnownErrorText(error).value_or("error " + std::to_string(error));
    // Two errno values get a Windows-style name with the system's reason in parentheses; any other
    // error is logged as the reason alone, or as "error " and its number when no text is known.
    const std::string name = error == ENOTCONN   ? "ERROR_INVALID_HANDLE (" + reason + ")"
                             : error == EMSGSIZE ? "ERROR_INVALID_DATA (" + reason + ")"
                                                 : reason;
    // Both the driver services and the logger may be absent; the failure then shows only in the
    // return value.
    if (Support::IDriverServices* driver = Support::DriverServices::Get()) {
        if (Support::ILogger* logger = driver->GetLog()) {
            logger->LogError(kNamespace, kClass, "ReportServiceStatus", kSetServiceStatusFailed, name.c_str());
        }
    }
    return false;
}

}  // namespace Tavrin::Server
