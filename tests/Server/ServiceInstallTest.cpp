// -Install and -Uninstall of the built program, against a temporary unit directory and a fake systemctl
// that records its arguments. No data source is configured: the service actions need none.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "Server/ServerProcess.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server {
namespace {

using Tavrin::Testing::TempDirectory;
using Testing::ReadLines;
using Testing::ServerProcess;

// Answers "is-active" with FAKE_ACTIVE_STATUS (3, inactive, unless set) and fails the command named by
// FAKE_FAIL with status 1.
constexpr const char* kFakeSystemctl =
    "#!/bin/sh\n"
    "echo \"$*\" >> \"$FAKE_SYSTEMCTL_LOG\"\n"
    "if [ \"$1\" = is-active ]; then exit \"${FAKE_ACTIVE_STATUS:-3}\"; fi\n"
    "if [ \"$1\" = \"$FAKE_FAIL\" ]; then exit 1; fi\n"
    "exit 0\n";

// What a run of the program sees of systemd: a temporary directory with the units directory, the
// fake systemctl and the log of its calls. Each case makes its own, so the units and calls of one
// do not show up in the next.
struct ServiceHost {
    ServiceHost() {
        std::filesystem::create_directories(UnitDirectory());
        const std::string path = tools.WriteFile("systemctl", kFakeSystemctl);
        chmod(path.c_str(), 0755);
    }

    std::string UnitDirectory() const { return tools.PathOf("units"); }
    std::string UnitPath() const { return UnitDirectory() + "/BvnService.service"; }
    bool UnitExists() const { return std::filesystem::exists(UnitPath()); }
    // One line per call, its arguments joined by spaces. The script creates the file on its first
    // call, so cases that expect no calls need ReadLines to give an empty list for a missing file.
    std::vector<std::string> SystemctlCalls() const { return ReadLines(tools.PathOf("calls")); }

    // Extra values are set last and win over the defaults, so a case can point TAVRIN_SYSTEMCTL at
    // a path that does not exist.
    ServerProcess::Environment Environment(const ServerProcess::Environment& extra = {}) const {
        ServerProcess::Environment environment{{"TAVRIN_SYSTEMD_UNIT_DIR", UnitDirectory()},
                                               {"TAVRIN_SYSTEMCTL", tools.PathOf("systemctl")},
                                               {"FAKE_SYSTEMCTL_LOG", tools.PathOf("calls")}};
        for (const auto& [name, value] : extra) {
            environment[name] = value;
        }
        return environment;
    }

    TempDirectory tools;
};

// The whole text of the unit, compared exactly: a change to what -Install writes has to be made
// here too. The program's path is resolved through canonical, which throws if the program is not
// there, and stands in quotes so that a space in it does not split the command.
std::string ExpectedUnit() {
    return "[Unit]\n"
           "Description=BvnService: Tavrin data-access server\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "NotifyAccess=main\n"
           "ExecStart=\"" +
           std::filesystem::canonical(ServerProcess::ProgramPath()).string() +
           "\"\n"
           // A crash or a failed run starts the service again.
           "Restart=on-failure\n"
           "RestartSec=5\n"
           // The log and the spill files, relative to the working directory by default, go there, not to /.
           "StateDirectory=BvnService\n"
           "WorkingDirectory=/var/lib/BvnService\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// Puts a newline after each line, the last one included, so a comparison does not notice whether
// the file ends with one.
std::string ReadText(const std::string& path) {
    std::string text;
    for (const std::string& line : ReadLines(path)) {
        text += line + "\n";
    }
    return text;
}

TEST(ServiceInstall, InstallsTheUnitAndEnablesItWhateverTheCaseOfTheSwitch) {
    // The switch may start with a dash or a slash, in capitals or not; the words after it, an
    // option or not, must change nothing in the output, the unit or the calls.
    const std::vector<std::vector<std::string>> kCases = {
        {"-Install"}, {"/INSTALL"}, {"-install", "-ListenPort", "5000"}, {"-Install", "and", "more"}};
    for (const auto& arguments : kCases) {
        SCOPED_TRACE(arguments.front() + " with " + std::to_string(arguments.size() - 1) + " more");
        ServiceHost host;
        ServerProcess process(arguments, host.Environment());
        EXPECT_EQ(process.Wait(), 0);
        // It says what it wrote and enabled; nothing else on the command line is applied or reported.
        EXPECT_EQ(process.StandardOutput(),
                  "Installed the service BvnService: wrote " + host.UnitPath() + " (runs " +
                      std::filesystem::canonical(ServerProcess::ProgramPath()).string() +
                      "), and enabled it to start with the system; start it now with systemctl start "
                      "BvnService.\n");
        EXPECT_EQ(process.StandardError(), "");
        EXPECT_EQ(ReadText(host.UnitPath()), ExpectedUnit());
        // No unit was there before, so the program does not ask is-active and disables nothing: it
        // reloads once the unit is written, then enables it.
        EXPECT_EQ(host.SystemctlCalls(), (std::vector<std::string>{"daemon-reload", "enable BvnService"}));
    }
}

TEST(ServiceInstall, ReinstallingStopsARunningServiceAndReplacesIt) {
    struct Case {
        const char* active_status;
        std::vector<std::string> calls;
    };
    // Replacing is an uninstall followed by an install: disable and daemon-reload for the old
    // unit, then daemon-reload and enable for the new, hence two reloads in a row. The stop comes
    // before these and is left out when is-active exits with 3.
    const std::vector<Case> kCases = {
        {"0",
         {"is-active --quiet BvnService", "stop BvnService", "disable BvnService", "daemon-reload",
          "daemon-reload", "enable BvnService"}},
        {"3",
         {"is-active --quiet BvnService", "disable BvnService", "daemon-reload", "daemon-reload",
          "enable BvnService"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.active_status);
        ServiceHost host;
        // Its ExecStart differs from the new one, so the text check at the end fails if the old
        // unit is left in place.
        host.tools.WriteFile("units/BvnService.service", "[Service]\nExecStart=/old/program\n");
        ServerProcess process({"-Install"}, host.Environment({{"FAKE_ACTIVE_STATUS", c.active_status}}));
        EXPECT_EQ(process.Wait(), 0);
        EXPECT_EQ(process.StandardError(), "");
        EXPECT_EQ(host.SystemctlCalls(), c.calls);
        EXPECT_EQ(ReadText(host.UnitPath()), ExpectedUnit());
    }
}

TEST(ServiceInstall, UninstallRemovesTheUnitWithoutStoppingTheService) {
    ServiceHost host;
    host.tools.WriteFile("units/BvnService.service", "[Service]\n");
    // The service counts as running here, so an uninstall that looked at that would have something
    // to stop. The calls below show that it does not even ask is-active.
    ServerProcess process({"/uninstall"}, host.Environment({{"FAKE_ACTIVE_STATUS", "0"}}));
    EXPECT_EQ(process.Wait(), 0);
    // Said as -Install says what it did.
    EXPECT_EQ(process.StandardOutput(), "Uninstalled the service BvnService: removed " +
                                            host.UnitDirectory() + "/BvnService.service.\n");
    EXPECT_EQ(process.StandardError(), "");
    EXPECT_FALSE(host.UnitExists());
    EXPECT_EQ(host.SystemctlCalls(), (std::vector<std::string>{"disable BvnService", "daemon-reload"}));
}

TEST(ServiceInstall, AFailedActionSaysWhyOnStandardErrorAndExitsNonZero) {
    struct Case {
        const char* name;
        const char* action;
        bool unit_before;
        // Set over the host's own values. {units} may stand in these as well, since the directory
        // is not known until the case's host exists.
        ServerProcess::Environment environment;
        // Placeholders: {units} the unit directory.
        std::string standard_error;
        // A failed install takes away the unit it wrote; a failed stop or disable leaves the old
        // one in place.
        bool unit_after;
        // The commands the fake systemctl was given.
        std::vector<std::string> calls;
    };
    // The calls show how far each action got: they end at the command that failed, so a refused
    // stop is followed by no disable. A refused enable is the exception, with one more
    // daemon-reload after the unit is removed; a refused daemon-reload is not tried again. Where
    // systemctl is missing or the action fails before needing it, the list is empty.
    const std::vector<Case> kCases = {
        {"uninstall of a service that is not installed",
         "-Uninstall",
         false,
         {},
         "Failed to open the service.\nERROR_SERVICE_DOES_NOT_EXIST\nno unit {units}/BvnService.service\n",
         false,
         {}},
        // A failed install removes the unit it wrote, and the service manager forgets it again.
        {"systemctl refuses to enable",
         "-Install",
         false,
         {{"FAKE_FAIL", "enable"}},
         "Failed to install the service.\nERROR_PROCESS_ABORTED\nsystemctl enable BvnService exited with "
         "status 1; the unit {units}/BvnService.service was removed again\n",
         false,
         {"daemon-reload", "enable BvnService", "daemon-reload"}},
        {"systemctl refuses to reload",
         "-Install",
         false,
         {{"FAKE_FAIL", "daemon-reload"}},
         "Failed to install the service.\nERROR_PROCESS_ABORTED\nsystemctl daemon-reload exited with "
         "status 1; the unit {units}/BvnService.service was removed again\n",
         false,
         {"daemon-reload"}},
        {"systemctl refuses to disable",
         "-Uninstall",
         true,
         {{"FAKE_FAIL", "disable"}},
         "Failed to delete the service.\nERROR_PROCESS_ABORTED\nsystemctl disable BvnService exited with "
         "status 1\n",
         true,
         {"disable BvnService"}},
        {"systemctl refuses to stop the running service",
         "-Install",
         true,
         {{"FAKE_FAIL", "stop"}, {"FAKE_ACTIVE_STATUS", "0"}},
         "Failed to stop the service.\nERROR_PROCESS_ABORTED\nsystemctl stop BvnService exited with status "
         "1\n",
         true,
         {"is-active --quiet BvnService", "stop BvnService"}},
        {"no unit directory",
         "-Install",
         false,
         {{"TAVRIN_SYSTEMD_UNIT_DIR", "{units}/missing"}},
         "Failed to open the service control manager.\nERROR_PATH_NOT_FOUND\nNo such file or directory: "
         "{units}/missing\n",
         false,
         {}},
        {"no systemctl",
         "-Install",
         false,
         {{"TAVRIN_SYSTEMCTL", "{units}/no-systemctl"}},
         "Failed to install the service.\nERROR_PROCESS_ABORTED\nNo such file or directory: "
         "{units}/no-systemctl; the unit {units}/BvnService.service was removed again\n",
         false,
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ServiceHost host;
        if (c.unit_before) {
            host.tools.WriteFile("units/BvnService.service", "[Service]\n");
        }
        auto fill = [&host](std::string text) {
            // Each search starts over from the front and the loop ends when none is left, so the
            // directory's own path must not contain {units}. The 7 is the length of the
            // placeholder.
            for (auto at = text.find("{units}"); at != std::string::npos; at = text.find("{units}")) {
                text.replace(at, 7, host.UnitDirectory());
            }
            return text;
        };
        ServerProcess::Environment environment;
        for (const auto& [name, value] : c.environment) {
            environment[name] = fill(value);
        }
        // The messages come whatever the trace switch says.
        ServerProcess process({c.action}, host.Environment(environment));
        EXPECT_EQ(process.Wait(), 1);
        EXPECT_EQ(process.StandardOutput(), "");
        EXPECT_EQ(process.StandardError(), fill(c.standard_error));
        EXPECT_EQ(host.UnitExists(), c.unit_after);
        EXPECT_EQ(host.SystemctlCalls(), c.calls);
        // Nothing is left in the unit directory but the unit that was there before.
        std::size_t files = 0;
        // directory_iterator throws on a missing directory. With this check a run that removed the
        // directory counts 0 files and the remaining checks still report.
        if (std::filesystem::is_directory(host.UnitDirectory())) {
            // Counts entries of any name, so a temporary file left beside the unit would show up
            // too.
            files = static_cast<std::size_t>(
                std::distance(std::filesystem::directory_iterator(host.UnitDirectory()),
                              std::filesystem::directory_iterator()));
        }
        EXPECT_EQ(files, c.unit_before ? 1u : 0u);
    }
}

}  // namespace
}  // namespace Tavrin::Server
