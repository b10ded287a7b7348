#pragma once

// The system service manager in place of the Windows service control manager: systemd. A service is a
// unit file "<name>.service" in the unit directory; systemctl loads, enables, disables, stops and
// queries it. Failures carry the Windows error number that the server's messages name, plus the
// system's own reason as text.
//
// The unit directory and the systemctl command are taken from the environment when set
// (TAVRIN_SYSTEMD_UNIT_DIR, TAVRIN_SYSTEMCTL), so tests run against a temporary directory and a fake
// systemctl. Without TAVRIN_SYSTEMCTL, systemctl is run only where systemd runs.

#include <cstdint>
#include <string>

namespace Tavrin::Platform {

/// Windows error numbers of service control, as the server's messages name them.
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorProcessAborted = 1067;
inline constexpr std::uint32_t kErrorServiceExists = 1073;

/// The outcome of one service operation: error 0 for success, else a Windows error number and, where
/// known, the system's reason ("Permission denied: <path>", "systemctl enable BvnService exited with
/// status 1").
struct ServiceResult {
    std::uint32_t error = 0;
    std::string detail;

    bool Succeeded() const { return error == 0; }
};

/// What a unit is made from. The texts must be single lines; the name may hold letters, digits and
/// ":-_.\@" only.
struct ServiceUnit {
    std::string name;
    std::string display_name;
    std::string description;
    /// Absolute path of the program the service runs, without arguments.
    std::string program_path;
};

struct ServiceManagerSettings {
    std::string unit_directory;
    std::string systemctl;
    /// False where no systemd runs and no systemctl was named: units are only written and removed.
    bool run_systemctl = false;

    /// "/etc/systemd/system" and "systemctl", each unless the environment names another.
    static ServiceManagerSettings FromEnvironment();
};

class ServiceControlManager {
public:
    explicit ServiceControlManager(ServiceManagerSettings settings);

    /// Whether units can be installed here: the unit directory exists and may be written.
    ServiceResult Open() const;
    /// Success when the service's unit exists; kErrorServiceDoesNotExist otherwise.
    ServiceResult OpenService(const std::string& name) const;
    /// Whether the service is active, as systemctl sees it; false where systemctl is not run.
    ServiceResult QueryRunning(const std::string& name, bool& running) const;
    /// Stops the service and returns once the service manager reports it stopped.
    ServiceResult StopService(const std::string& name) const;
    /// Disables the service, removes its unit and reloads the service manager.
    ServiceResult DeleteService(const std::string& name) const;
    /// Writes the unit (kErrorServiceExists when there is one), reloads the service manager and enables
    /// the service so that it starts with the system. When systemctl fails, the unit is removed again
    /// and the detail says so (or why it stays).
    ServiceResult CreateService(const ServiceUnit& unit) const;

    std::string UnitPath(const std::string& name) const;
    /// The service's own directory, its working directory: /var/lib/<name>, made by the service manager.
    static std::string StateDirectoryOf(const std::string& name);
    /// The unit file's text: Type=notify, the program's quoted path as ExecStart, the state directory
    /// as the working directory.
    static std::string UnitText(const ServiceUnit& unit);
    static bool IsValidName(const std::string& name);

private:
    /// Runs systemctl with the arguments, its standard output sent to standard error; the exit status,
    /// or -1 when it could not be run (detail then says why).
    int RunSystemctl(std::initializer_list<std::string> arguments, std::string& detail) const;
    ServiceResult Systemctl(std::initializer_list<std::string> arguments) const;

    ServiceManagerSettings settings_;
};

}  // namespace Tavrin::Platform
