#pragma once

// The server program: the choice between the command-line actions (install, uninstall, help, an
// argument that cannot be parsed, or a start), and the console and service modes of a start.
//
// Console control events and service controls arrive as signals here: Ctrl+Break is SIGQUIT, closing
// the terminal SIGHUP, logoff and shutdown SIGTERM, and the service manager stops a service with
// SIGTERM. Each handler only wakes the signal registry's thread, where the stop runs.

#include <cstdint>

namespace Tavrin::Server {

/// Console control events as the console control handler receives them.
inline constexpr std::uint32_t kCtrlCEvent = 0;
inline constexpr std::uint32_t kCtrlBreakEvent = 1;
inline constexpr std::uint32_t kCtrlCloseEvent = 2;
inline constexpr std::uint32_t kCtrlLogoffEvent = 5;
inline constexpr std::uint32_t kCtrlShutdownEvent = 6;

/// Exit code of an -Install or -Uninstall that failed.
inline constexpr int kServiceActionFailed = 1;
/// Exit code after an argument that could not be parsed (the usage text was printed).
inline constexpr int kBadCommandLine = 2;

/// The program. Returns the exit code: 0 after -Help, a successful -Install or -Uninstall and a clean
/// run; kServiceActionFailed after a failed service action; kBadCommandLine after an unparsed argument;
/// -1 when start-up or the run failed.
int ServerMain(int argc, const char* const* argv);

/// The usage text, on standard output.
void PrintUsage();

/// Console mode: serves until a stop; -1 when the run failed, else 0.
int TavrinServerMain();
/// Service mode, when the service manager started the process: reports running once the server serves,
/// stop pending on the stop control and stopped at the end; -1 when the run failed, else 0.
int TavrinServiceMain();

/// The stop control reports stop pending (wait hint 3000 milliseconds) and stops the server; any other
/// control reports running.
void ServiceCtrlHandler(std::uint32_t control);
/// Break, close, logoff and shutdown stop the server and are handled; every other event (Ctrl+C among
/// them) is not.
bool ConsoleCtrlHandler(std::uint32_t event);

}  // namespace Tavrin::Server
