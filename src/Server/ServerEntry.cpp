#include "Server/ServerEntry.h"

#include <strings.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "Platform/ServiceIdentity.h"
#include "Platform/ServiceNotify.h"
#include "Platform/SignalControl.h"
#include "Server/ServerConfiguration.h"
#include "Server/ServerConsoleTexts.h"
#include "Server/ServiceControl.h"
#include "Server/TavrinServerSingleton.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/ISignalAction.h"
#include "Support/Platform.h"
#include "Support/SignalHandler.h"

namespace Tavrin::Server {

namespace {

// The entry's log lines name no namespace and no class.
constexpr const char* kNoName = "";

std::uint32_t ConsoleEventOf(int signal_number) {
    switch (signal_number) {
        case SIGQUIT:
            return kCtrlBreakEvent;
        case SIGHUP:
            return kCtrlCloseEvent;
        case SIGTERM:
            return kCtrlShutdownEvent;
        default:
            return kCtrlCEvent;
    }
}

void LogStopSignal(int signal_number) {
    if (const TavrinServerSingleton* server = TavrinServerSingleton::GetExisting()) {
        server->LogStopSignal(signal_number);
    }
}

/// The console control handler, reached through the signal registry.
class ConsoleControlAction final : public Support::ISignalAction {
public:
    void Execute(int signal_number) override {
        LogStopSignal(signal_number);
        ConsoleCtrlHandler(ConsoleEventOf(signal_number));
    }
    bool IsRepeatable(int /*signal_number*/) override { return true; }
};

/// The service control handler: every stop signal is the service manager's stop control, so that the
/// service reports its stop whichever signal asked for it.
class ServiceControlAction final : public Support::ISignalAction {
public:
    void Execute(int signal_number) override {
        LogStopSignal(signal_number);
        ServiceCtrlHandler(kServiceControlStop);
    }
    bool IsRepeatable(int /*signal_number*/) override { return true; }
};

bool IsSwitch(const char* argument, const char* name) {
    return (argument[0] == '-' || argument[0] == '/') && ::strcasecmp(argument + 1, name) == 0;
}

void PrintLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Padded(const char* text, std::size_t width) {
    std::string padded = text;
    if (padded.size() < width) {
        padded.append(width - padded.size(), ' ');
    }
    return padded;
}

void LogEntry(TavrinServerSingleton& server, const char* method) {
    Support::ILogger* logger = server.GetLogger();
    if (logger != nullptr && logger->GetLogLevel() == Support::kLogTrace) {
        logger->LogFunctionEntry(kNoName, kNoName, method);
    }
}

/// Binds the action to the signals. Without force a signal that is handled already (by the shutdown
/// action, or ignored as under nohup) keeps its handling.
void BindSignals(const Support::SignalActionPtr& action, std::initializer_list<int> signals, bool force) {
    Support::SignalHandler::Create();
    for (const int signal_number : signals) {
        Support::SignalHandler::GetInstance()->RegisterAction(signal_number, action, force);
    }
}

}  // namespace

void PrintUsage() {
    PrintLine(kUsageLine);
    PrintLine(Padded("-Install:", 11) + "\tInstall as a service.");
    PrintLine(Padded("-Uninstall:", 11) + "\tUninstall the service.");
    PrintLine(Padded("-Help:", 11) + "\tDisplay this message.");
    PrintLine(Padded("-<Option>:", 11) + "\tSet one or more configuration options on the server,");
    PrintLine("\t\tusing key value pairs. Example: -<Option> value");
    PrintLine("\t\tPossible values for -<Option> are:");
    // Every setting the program reads; a name too long for the column keeps one blank after it.
    for (const ServerConfiguration::OptionHelp& option : ServerConfiguration::GetHelpTable()) {
        const std::string name(option.name);
        std::string line = "\t          " + Padded(name.c_str(), std::max<std::size_t>(24, name.size() + 1)) +
                           std::string(option.default_text);
        // Numbers and lists say what they take, and what 0 means where it means more than a count.
        if (option.IsNumber() || option.kind == ServerConfiguration::OptionHelp::Kind::kChoiceSetting) {
            line += "; " + option.RangeText();
        }
        PrintLine(line);
    }
    PrintLine(Padded("No options:", 11) + "\tStart the server.");
}

int ServerMain(int argc, const char* const* argv) {
    // Narrow text of the driver manager is UTF-8 only under a UTF-8 locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    // A client that goes away while we write to it must not end the process.
    Platform::SetSignalIgnored(SIGPIPE);

    const int count = argc > 1 ? argc - 1 : 0;
    const char* const* arguments = argc > 1 ? argv + 1 : nullptr;
    TavrinServerSingleton* server = nullptr;
    const char* unparsed = nullptr;
    try {
        server = &TavrinServerSingleton::GetInstance();
        unparsed = server->Initialize(count, arguments);
    } catch (...) {
        // Reported already, where the trace switch allows.
        TavrinServerSingleton::Destroy();
        return -1;
    }

    const bool has_identity = Platform::GetServiceInfo().has_value();
    if (count > 0) {
        const char* first = arguments[0];
        if (has_identity && (IsSwitch(first, "Install") || IsSwitch(first, "Uninstall"))) {
            const bool done = IsSwitch(first, "Install") ? InstallService() : UninstallService();
            TavrinServerSingleton::Destroy();
            return done ? 0 : kServiceActionFailed;
        }
        if (IsSwitch(first, "Help")) {
            PrintUsage();
            TavrinServerSingleton::Destroy();
            return 0;
        }
        if (unparsed != nullptr) {
            const bool unknown_option = server->GetConfiguration().IsUnknownOption();
            PrintLine(kUnknownOptionLine);
            PrintLine(std::string(kErrorNearPrefix) + unparsed);
            PrintUsage();
            // The lines above are what they always were; standard error says why, as for every failed start.
            if (unknown_option) {
                Support::Platform::WriteToStdErr(
                    (std::string("Unknown option ") + unparsed + "; the nearest known option is " +
                     std::string(ServerConfiguration::NearestOption(unparsed)) + ".")
                        .c_str());
            } else if (const std::string& reason = server->GetConfiguration().GetUnparsedReason();
                       !reason.empty()) {
                Support::Platform::WriteToStdErr((reason + ".").c_str());
            }
            TavrinServerSingleton::Destroy();
            // A typo in a script or a service definition must not pass for a success; a misspelt option
            // ends start-up as a bad value does.
            return unknown_option ? -1 : kBadCommandLine;
        }
    }

    try {
        server->StartUp();
    } catch (const Support::ErrorException&) {
        // Reported already by the start-up.
        TavrinServerSingleton::Destroy();
        return -1;
    } catch (...) {
        // Anything else escaped the start-up's own report.
        Support::RunReportingErrors(nullptr, {"Tavrin::Server", "TavrinServerSingleton", "StartUp"},
                                    [] { throw; });
        TavrinServerSingleton::Destroy();
        return -1;
    }
    const int exit_code =
        has_identity && Platform::IsStartedByServiceManager() ? TavrinServiceMain() : TavrinServerMain();
    if (server->IsTeardownUnfinished()) {
        // Threads still tear connections down inside the server and the driver: nothing may be destroyed
        // under them, so the process ends here. The log writes each line through at once.
        std::fflush(nullptr);
        std::_Exit(exit_code);
    }
    TavrinServerSingleton::Destroy();
    return exit_code;
}

int TavrinServerMain() {
    TavrinServerSingleton& server = TavrinServerSingleton::GetInstance();
    LogEntry(server, "TavrinServerMain");
    BindSignals(std::make_shared<ConsoleControlAction>(), {SIGQUIT, SIGHUP, SIGTERM}, false);
    server.Run();
    return server.HasError() ? -1 : 0;
}

int TavrinServiceMain() {
    TavrinServerSingleton& server = TavrinServerSingleton::GetInstance();
    LogEntry(server, "TavrinServiceMain");
    // The service manager stops with SIGTERM; an operator may send any of the signals that stop the
    // console program, and each stops the service in order. SIGINT only where signal handling is on (it
    // is bound to the shutdown action then): without it, SIGINT ends the process as the system does.
    // SIGQUIT and SIGHUP keep an ignore the process inherited, as in the console.
    const auto action = std::make_shared<ServiceControlAction>();
    BindSignals(action, {SIGTERM}, true);
    if (server.GetConfiguration().GetUseSignaling()) {
        BindSignals(action, {SIGINT}, true);
    }
    BindSignals(action, {SIGQUIT, SIGHUP}, false);
    // Ready only once clients can connect: the service manager starts dependent units on it.
    std::thread ready([&server] {
        if (server.WaitForStart()) {
            ReportServiceStatus(kServiceRunning, 0, 0, 0);
        }
    });
    server.Run();
    ready.join();
    // A failed run is a failed service, so that the service manager shows and handles it as one.
    const bool failed = server.HasError();
    ReportServiceStatus(kServiceStopped, failed ? 1 : 0, 0, 0);
    return failed ? -1 : 0;
}

void ServiceCtrlHandler(std::uint32_t control) {
    if (control != kServiceControlStop) {
        ReportServiceStatus(kServiceRunning, 0, 0, 0);
        return;
    }
    ReportServiceStatus(kServiceStopPending, 0, 1, 3000);
    if (TavrinServerSingleton* server = TavrinServerSingleton::GetExisting()) {
        server->Stop();
    }
}

bool ConsoleCtrlHandler(std::uint32_t event) {
    switch (event) {
        case kCtrlBreakEvent:
        case kCtrlCloseEvent:
        case kCtrlLogoffEvent:
        case kCtrlShutdownEvent:
            if (TavrinServerSingleton* server = TavrinServerSingleton::GetExisting()) {
                server->Stop();
            }
            return true;
        default:
            return false;
    }
}

}  // namespace Tavrin::Server
