// The server program as an operator meets it: the built TavrinServer run as a child process.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "ClientCodec/ParameterBlock.h"
#include "ClientCodec/TestCertificates.h"
#include "DirectOdbcRead.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPWriteData.h"
#include "Server/ServerConfiguration.h"
#include "Server/ServerProcess.h"
#include "Server/TavrinServerSingleton.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/PostgresDataSource.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Tavrin::Testing::SqliteDataSource;
using Tavrin::Testing::TempDirectory;
using Testing::ListeningPort;
using Testing::IsListening;
using Testing::ReadLines;
using Testing::ServerProcess;
using Testing::WithoutTimeAndThread;

// The usage text up to its eighteenth option; the rows of the other settings follow, then kUsageEnd.
constexpr const char* kUsage =
    "Usage: TavrinServer [-Install | -Uninstall | -Help | -<Option>]\n"
    "-Install:  \tInstall as a service.\n"
    "-Uninstall:\tUninstall the service.\n"
    "-Help:     \tDisplay this message.\n"
    "-<Option>: \tSet one or more configuration options on the server,\n"
    "\t\tusing key value pairs. Example: -<Option> value\n"
    "\t\tPossible values for -<Option> are:\n"
    "\t          -LogLevel               Default: Off\n"
    "\t          -UseSignaling           Default: Yes\n"
    "\t          -BufferAllocationSize   Default: 8192; a number from 512 to 1073741824\n"
    "\t          -PreAllocatedBuffers    Default: 1000; a number from 0 to 1000000\n"
    "\t          -CachedCellmarkLimit    Default: 10485760 (10MB); a number from 0 to 4294967295\n"
    "\t          -ListenAddress          Default: (None: every interface)\n"
    "\t          -ListenPort             Default: 12345; a number from 0 to 65535 (0: a free port the system "
    "picks, "
    "named on standard error)\n"
    "\t          -ConnectionIdleTimeout  Default: 86400 (24 hours); a number from 1 to 2147483647\n"
    "\t          -MaxConnections         Default: 512; a number from 1 to 1024\n"
    "\t          -ReuseAddrs             Default: Yes\n"
    "\t          -SelectorTimeout        Default: 100 (0.1 seconds); a number from 1 to 2147483647\n"
    "\t          -UseSsl                 Default: No\n"
    "\t          -SslCertFile            Default: (None)\n"
    "\t          -SslKeyFile             Default: (None)\n"
    "\t          -MaxDataChunkSize       Default: 8192; a number from 1024 to 1073741824\n"
    "\t          -MinWorkerThreads       Default: 10; a number from 1 to 4096\n"
    "\t          -MaxWorkerThreads       Default: 64; a number from 1 to 4096\n"
    "\t          -TaskQueueTimeout       Default: 2500; a number from 1 to 2147483647\n";
constexpr const char* kUsageEnd = "No options:\tStart the server.\n";

// The whole usage text: its fixed head, a row for every further setting of the table, and its end.
std::string UsageText() {
    std::string text = kUsage;
    for (const ServerConfiguration::OptionHelp& option : ServerConfiguration::GetHelpTable().subspan(18)) {
        std::string name(option.name);
        name.resize(std::max<std::size_t>(24, name.size() + 1), ' ');
        const bool ranged = option.IsNumber() || !option.choices.empty();
        text += "\t          " + name + std::string(option.default_text) +
                (ranged ? "; " + option.RangeText() : std::string()) + "\n";
    }
    return text + kUsageEnd;
}

constexpr int kExitFailed = 255;  // the program's -1

// What a server told "-ListenPort 0" says on standard error once it listens.
std::string PortLine(std::uint16_t port) {
    return "-ListenPort 0: listening on port " + std::to_string(port) + ".\n";
}
constexpr int kExitBadCommandLine = 2;

std::string MessagesPath() {
    const char* source = std::getenv("TAVRIN_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/messages";
}

std::string LogFile(const TempDirectory& logs) { return logs.PathOf("bvn_driver.log"); }

// The log's lines without their time and thread, so that they can be compared whole.
std::vector<std::string> LogLines(const TempDirectory& logs) {
    std::vector<std::string> lines;
    for (const std::string& line : ReadLines(LogFile(logs))) {
        lines.push_back(WithoutTimeAndThread(line));
    }
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines) {
        if (line == wanted) {
            return true;
        }
    }
    return false;
}

// A server on the SQLite data source, on a loopback port the system picks, logging into its own directory.
// The port is known once the server listens: no other program can take it in between.
struct RunningServer {
    /// descriptor_limits: shell ulimit commands run before the program ("ulimit -Hn 64"), empty for none.
    explicit RunningServer(std::vector<std::string> extra = {}, const std::string& level = "Info",
                           const ServerProcess::Environment& environment = {}, bool name_messages = true,
                           const std::string& descriptor_limits = "") {
        std::vector<std::string> arguments{"-ServerDSN",     data_source.DsnName(),
                                           "-ListenAddress", "127.0.0.1",
                                           "-ListenPort",    "0",
                                           "-LogLevel",      level,
                                           "-LogPath",       logs.Path()};
        if (name_messages) {
            arguments.insert(arguments.end(), {"-ErrorMessagesPath", MessagesPath()});
        }
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (descriptor_limits.empty()) {
            process = std::make_unique<ServerProcess>(arguments, environment);
        } else {
            arguments.insert(arguments.begin(), {"-c", descriptor_limits + " && exec \"$0\" \"$@\"",
                                                 ServerProcess::ProgramPath()});
            process = std::make_unique<ServerProcess>("/bin/sh", arguments, environment);
        }
    }

    bool WaitUntilListening() {
        return process->WaitUntil([this] {
            port = ListeningPort(*process);
            return port != 0;
        });
    }

    SqliteDataSource data_source;
    TempDirectory logs;
    std::uint16_t port = 0;
    std::unique_ptr<ServerProcess> process;
};

TEST(ServerProgram, PrintsTheUsageTextForHelpWithoutADataSource) {
    const std::vector<std::vector<std::string>> kCases = {
        {"-Help"}, {"/help"}, {"-HELP", "-ListenPort", "5000"}, {"/Help", "trailing", "words"}};
    for (const auto& arguments : kCases) {
        SCOPED_TRACE(arguments.front());
        ServerProcess process(arguments);
        EXPECT_EQ(process.Wait(), 0);
        EXPECT_EQ(process.StandardOutput(), UsageText());
        EXPECT_EQ(process.StandardError(), "");
    }
}

TEST(ServerProgram, NamesTheFirstUnparsedArgumentThenPrintsTheUsageAndFails) {
    struct Case {
        std::vector<std::string> arguments;
        const char* unparsed;
    };
    const std::vector<Case> kCases = {
        {{"abc", "def"}, "abc"},
        {{"-ListenPort"}, "-ListenPort"},
        {{"-ListenPort", "7000", "-LogLevel"}, "-LogLevel"},
        {{"-LogLevel", "-1"}, "-LogLevel"},
        // "-Help" counts only as the first argument; elsewhere it is a key without a value.
        {{"-ListenPort", "7000", "-Help"}, "-Help"},
        {{"-", "x"}, "-"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.unparsed);
        ServerProcess process(c.arguments);
        // A failure, so that a typo in a script or a service definition does not pass unseen.
        EXPECT_EQ(process.Wait(), kExitBadCommandLine);
        EXPECT_EQ(process.StandardOutput(),
                  std::string("Check for unknown option(s) and appropriate key value pairs.\n"
                              "Error encountered near: ") +
                      c.unparsed + "\n" + UsageText());
        EXPECT_EQ(process.StandardError(), "");
    }
}

TEST(ServerProgram, WithoutADataSourceNameAStartEndsWithTheFatalLineInTheCommandLinesLog) {
    // The log level, log path and trace switch come from the command line only: the driver that reads
    // them must be made after it was parsed.
    TempDirectory logs;
    ServerProcess process({"-LogLevel", "Fatal", "-LogPath", logs.Path(), "-TRACETOSTDERR", "1",
                           "-ListenAddress", "127.0.0.1", "-ListenPort", "0"});
    EXPECT_EQ(process.Wait(std::chrono::seconds(30)), kExitFailed);
    EXPECT_EQ(process.StandardOutput(), "");
    // The text names the option and says that no hive file is read (the test's environment turns both off).
    const std::string where =
        "Name the data source with -ServerDSN <name>, or as ServerDSN under [SOFTWARE\\Tavrin\\Bvn\\Server] in "
        "the registry hive file (none is read: TAVRIN_REGISTRY_CURRENT_USER and TAVRIN_REGISTRY_LOCAL_MACHINE "
        "are empty).";
    EXPECT_NE(process.StandardError().find(
                  "The ServerDSN key cannot be found. Check the Tavrin Bvn Server node in the registry. " + where +
                  "\n"),
              std::string::npos);
    EXPECT_EQ(LogLines(logs),
              std::vector<std::string>{"FATAL BvnDriver::InitializeDataSourceInfo: The ServerDSN "
                                       "key cannot be found.  Check the Tavrin Bvn Server node in "
                                       "the registry. " +
                                       where});
}

// The message without a data source names the hive files the server reads, where one is in use.
TEST(ServerProgram, WithoutADataSourceNameTheMessageNamesTheOptionAndTheHiveFiles) {
    TempDirectory hives;
    const std::string machine = hives.WriteFile("machine.ini", "[SOFTWARE\\Tavrin\\Bvn\\Server]\nLogLevel=Off\n");
    ServerProcess process(std::vector<std::string>{"-ListenAddress", "127.0.0.1", "-ListenPort", "0"},
                          ServerProcess::Environment{{"TAVRIN_REGISTRY_LOCAL_MACHINE", machine}});
    EXPECT_EQ(process.Wait(std::chrono::seconds(30)), kExitFailed);
    EXPECT_EQ(process.StandardError(),
              "The ServerDSN key cannot be found. Check the Tavrin Bvn Server node in the registry. Name the "
              "data source with -ServerDSN <name>, or as ServerDSN under [SOFTWARE\\Tavrin\\Bvn\\Server] in the "
              "registry hive file " +
                  machine + ".\n");
}

// Start-up refusals, each of a server given a free loopback port: a start-up wrongly accepted serves there
// and is stopped at the bound of the wait, failing in seconds, without meeting another program's port.
TEST(ServerProgram, FailedStartUpsExitWith255NamingTheOptionOrTheHiveLine) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // The hive of the current user, when not empty.
        std::string hive;
        // The start of standard error; "%hive%" stands for the hive file's path.
        std::string standard_error;
    };
    const std::string kServerKey = "[SOFTWARE\\Tavrin\\Bvn\\Server";
    const std::vector<Case> kCases = {
        {"no data source, without the trace switch",
         {},
         "",
         "The ServerDSN key cannot be found. Check the Tavrin Bvn Server node in the registry. Name the data "
         "source with -ServerDSN <name>"},
        {"a connection limit that is not a number",
         {"-TRACETOSTDERR", "1", "-ServerDSN", "X", "-MaxConnections", "many"},
         "",
         "-MaxConnections: The value is not a number from 1 to 1024, at: many\n"},
        {"a port that is not a number, without the trace switch",
         {"-ServerDSN", "X", "-listenport", "1x"},
         "",
         "-ListenPort: The value is not a number from 0 to 65535 (0: a free port the system picks, named on "
         "standard error), at: 1x\n"},
        // A switch that is not a boolean must not turn TLS off in silence.
        {"a TLS switch that is no boolean",
         {"-ServerDSN", "X", "-UseSsl", "on"},
         "",
         "-UseSsl: The value is not a boolean (true, yes, 1, false, no or 0), at: on\n"},
        {"a switch of the reader that is no boolean",
         {"-ServerDSN", "X", "-UseSimulatedCancel", "maybe"},
         "",
         "-UseSimulatedCancel: The value is not a boolean (true, yes, 1, false, no or 0), at: maybe\n"},
        // An unknown level must not turn the log off in silence.
        {"an unknown log level",
         {"-ServerDSN", "X", "-LogLevel", "Warn"},
         "",
         "-LogLevel: The value is not a log level (Off, Fatal, Error, Warning, Info, Debug, Trace or 0 to "
         "6), "
         "at: Warn\n"},
        {"a byte bound that is not a number",
         {"-ServerDSN", "X", "-MaxParameterBytes", "1x"},
         "",
         "-MaxParameterBytes: The value is not a number from 1 to 9223372036854775807, at: 1x\n"},
        // Values that parse but would start a server that cannot serve, or not as it was told.
        {"no connections",
         {"-ServerDSN", "X", "-MaxConnections", "0"},
         "",
         "-MaxConnections: The value is not a number from 1 to 1024, at: 0\n"},
        {"no workers",
         {"-ServerDSN", "X", "-MaxWorkerThreads", "0"},
         "",
         "-MaxWorkerThreads: The value is not a number from 1 to 4096, at: 0\n"},
        {"more minimum than maximum workers",
         {"-ServerDSN", "X", "-MinWorkerThreads", "100", "-MaxWorkerThreads", "2"},
         "",
         "-MinWorkerThreads: The value 100 is more than the maximum, 2 (-MaxWorkerThreads)"},
        {"a data source type that is none",
         {"-ServerDSN", "X", "-DataSourceType", "77"},
         "",
         "-DataSourceType: The value is not a number from 0 to 2, at: 77\n"},
        {"a driver manager encoding that is none",
         {"-ServerDSN", "X", "-DriverManagerEncoding", "999"},
         "",
         "-DriverManagerEncoding: The value is not one of UTF-8, UTF-16 or UTF-32, at: 999\n"},
        {"an empty time limit",
         {"-ServerDSN", "X", "-LoginTimeout", ""},
         "",
         "-LoginTimeout: The value is empty; it must be a number from 0 to 2147483647 (0: no limit)\n"},
        {"a percentage above 100",
         {"-ServerDSN", "X", "-MemoryManagerThresholdPercent", "150"},
         "",
         "-MemoryManagerThresholdPercent: The value is not a number from 1 to 100, at: 150\n"},
        {"a memory strategy that is none",
         {"-ServerDSN", "X", "-MemoryManagerStrategy", "9"},
         "",
         "-MemoryManagerStrategy: The value is not a number from 1 to 3, at: 9\n"},
        {"a memory limit beyond 32 bits of bytes",
         {"-ServerDSN", "X", "-MemoryManagerMemoryLimit", "100000"},
         "",
         "-MemoryManagerMemoryLimit: The value is not a number from 1 to 4095, at: 100000\n"},
        {"integrated security that is none of its values",
         {"-ServerDSN", "X", "-UseIntegratedSecurity", "maybe"},
         "",
         "-UseIntegratedSecurity: The value is not one of Disabled, Optional, OptionalAllowFailedAuth or "
         "Required, "
         "at: maybe\n"},
        // The hive's values are checked alike, and named by file and line.
        {"a hive port beyond a dword",
         {"-ServerDSN", "X"},
         kServerKey + "\\network]\nLISTENPORT=dword:99999999999\n",
         "%hive% line 2: LISTENPORT=dword:99999999999: a dword is a whole number from 0 to 4294967295; the "
         "server does not start while a line under its key cannot be read\n"},
        {"a hive count beyond a dword",
         {"-ServerDSN", "X"},
         kServerKey + "]\nMaxStatements=dword:99999999999\n",
         "%hive% line 2: MaxStatements=dword:99999999999: a dword is a whole number"},
        {"a hive qword that is no number",
         {"-ServerDSN", "X"},
         kServerKey + "]\nMaxParameterBytes=qword:12ab\n",
         "%hive% line 2: MaxParameterBytes=qword:12ab: a qword is a whole number"},
        {"a negative hive dword",
         {"-ServerDSN", "X"},
         kServerKey + "]\nLoginTimeout=dword:-5\n",
         "%hive% line 2: LoginTimeout=dword:-5: a dword is a whole number"},
        {"a hive dword that is no number",
         {"-ServerDSN", "X"},
         kServerKey + "\\network]\nLISTENPORT=dword:abc\n",
         "%hive% line 2: LISTENPORT=dword:abc: a dword is a whole number"},
        {"a hive port out of range",
         {"-ServerDSN", "X"},
         kServerKey + "\\network]\nLISTENPORT=dword:99999\n",
         "%hive% line 2, LISTENPORT: The value is not a number from 0 to 65535"},
        {"a hive number setting out of range",
         {"-ServerDSN", "X"},
         kServerKey + "]\nMemoryManagerStrategy=0\n",
         "%hive% line 2, MemoryManagerStrategy: The value is not a number from 1 to 3, at: 0\n"},
        {"a hive key out of range",
         {"-ServerDSN", "X"},
         kServerKey + "\\threads]\nMAXWORKERTHREADS=dword:0\n",
         "%hive% line 2, MAXWORKERTHREADS: The value is not a number from 1 to 4096, at: 0\n"},
        // A messages folder that does not hold the catalogs.
        {"a messages folder without messages",
         {"-ServerDSN", "X", "-ErrorMessagesPath", "/nonexistent/messages"},
         "",
         "-ErrorMessagesPath: The directory /nonexistent/messages/ does not hold the message files of the "
         "locale "
         "en-US (en-US/CoreMessages.xml, "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDirectory hives;
        ServerProcess::Environment environment;
        std::string expected = c.standard_error;
        if (!c.hive.empty()) {
            const std::string file = hives.WriteFile("user.ini", c.hive);
            environment["TAVRIN_REGISTRY_CURRENT_USER"] = file;
            expected.replace(expected.find("%hive%"), 6, file);
        }
        // A hive's port, or the case's own, is what the case is about.
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-ListenAddress", "127.0.0.1"});
        if (c.hive.find("LISTENPORT") == std::string::npos &&
            std::none_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
                return ::strcasecmp(argument.c_str(), "-ListenPort") == 0;
            })) {
            arguments.insert(arguments.end(), {"-ListenPort", "0"});
        }
        ServerProcess process(arguments, environment);
        EXPECT_EQ(process.Wait(std::chrono::seconds(30)), kExitFailed);
        EXPECT_EQ(process.StandardOutput(), "");
        const std::string standard_error = process.StandardError();
        EXPECT_EQ(standard_error.rfind(expected, 0), 0u) << standard_error;
        EXPECT_EQ(std::count(standard_error.begin(), standard_error.end(), '\n'), 1) << standard_error;
    }
}

// The start-up line that lists the settings, without its level and method.
std::string SettingsLine(const std::vector<std::string>& lines) {
    const std::string head = "INFO  TavrinServerSingleton::FinishInitializations: ";
    for (const std::string& line : lines) {
        if (line.rfind(head, 0) == 0) {
            return line.substr(head.size());
        }
    }
    return {};
}

// A value below its minimum, or connections above their limit, are used corrected, and standard error says
// so whatever the trace switch says.
TEST(ServerProgram, CorrectedValuesAreNamedOnStandardErrorWithTheValueGivenAndTheValueUsed) {
    RunningServer server({"-MaxDataChunkSize", "0", "-MaxConnections", "5000"}, "Info");
    ASSERT_TRUE(server.WaitUntilListening());
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    EXPECT_EQ(server.process->StandardError(),
              "ServerConfiguration: MaxConnections='5000' is too high. Using maximum='1024'.\n"
              "ServerConfiguration: MaxDataChunkSize='0' is too low. Using minimum='1024'.\n"
              "-ListenPort 0: listening on port " +
                  std::to_string(server.port) + ".\n");
    const std::string settings = SettingsLine(LogLines(server.logs));
    EXPECT_NE(settings.find("network.MAXCONNECTIONS=1024;"), std::string::npos) << settings;
    EXPECT_NE(settings.find("network.MAXDATACHUNKSIZE=1024;"), std::string::npos) << settings;
}

// A sound configuration with an operator's slip in it starts, and says on standard error, whatever the trace
// switch says, and in the log what it made of the slip: a locale without catalogs of its own, a lone bound of
// worker threads beyond the other's default, another program's hive line it cannot read (nothing said), hive
// values of its key that nothing reads, a key given twice on the command line.
TEST(ServerProgram, ASoundConfigurationWithASlipStartsSayingWhatItMadeOfIt) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // The hive of the current user, when not empty.
        std::string hive;
        // The lines on standard error before the port's; "%hive%" stands for the hive file's path.
        std::vector<std::string> notices;
    };
    const std::string kServerKey = "[SOFTWARE\\Tavrin\\Bvn\\Server";
    const std::string network = kServerKey + "\\network]";
    const Case kCases[] = {
        {"a locale without catalogs",
         {"-DriverLocale", "en-GB"},
         "",
         {"The directory " + MessagesPath() +
          "/ does not hold the message files of the locale en-GB (en-GB/CoreMessages.xml, "
          "en-GB/ExtensionMessages.xml, en-GB/ProtocolMessages.xml, en-GB/ServerMessages.xml, "
          "en-GB/BvnMessages.xml cannot be read): the en-US texts serve in their place, but for the bridge's "
          "messages, which are not looked up in en-US: their errors name the missing file."}},
        {"a lone maximum of worker threads",
         {"-MaxWorkerThreads", "8"},
         "",
         {"MinWorkerThreads='10' (the default) is more than MaxWorkerThreads='8' (-MaxWorkerThreads). Using "
          "MinWorkerThreads='8'."}},
        {"a lone maximum of worker threads in the hive",
         {},
         kServerKey + "\\threads]\nMAXWORKERTHREADS=dword:8\n",
         {"MinWorkerThreads='10' (the default) is more than MaxWorkerThreads='8' (%hive% line 2, "
          "MAXWORKERTHREADS). Using MinWorkerThreads='8'."}},
        {"another program's line", {}, "[SOFTWARE\\SomethingElse\\Tool]\nBlob=hex:00,01,\\\n  02,03\n", {}},
        {"values under the wrong key, or misspelt",
         {},
         kServerKey + "]\nUseSsl=1\nLISTENPORT=dword:23661\n" + kServerKey + "\\network]\nUSESLL=dword:1\n",
         {"%hive% line 2, UseSsl: nothing reads this value (USESSL is read from " + network + ").",
          "%hive% line 3, LISTENPORT: nothing reads this value (LISTENPORT is read from " + network + ").",
          "%hive% line 5, USESLL: nothing reads this value (no setting has this name; the nearest is USESSL, "
          "read from " +
              network + ")."}},
        {"a key given twice", {"-UseSsl", "0", "-UseSsl", "1"}, "", {"Ignoring duplicate value -UseSsl = 1"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDirectory hives;
        ServerProcess::Environment environment;
        std::vector<std::string> notices = c.notices;
        if (!c.hive.empty()) {
            const std::string file = hives.WriteFile("user.ini", c.hive);
            environment["TAVRIN_REGISTRY_CURRENT_USER"] = file;
            for (std::string& notice : notices) {
                if (const std::size_t at = notice.find("%hive%"); at != std::string::npos) {
                    notice.replace(at, 6, file);
                }
            }
        }
        RunningServer server(c.arguments, "Warning", environment);
        if (!server.WaitUntilListening()) {
            ADD_FAILURE() << "did not start: " << server.process->StandardError();
            continue;
        }
        server.process->Signal(SIGTERM);
        EXPECT_EQ(server.process->Wait(), 0);
        std::string expected;
        for (const std::string& notice : notices) {
            expected += "ServerConfiguration: " + notice + "\n";
        }
        EXPECT_EQ(server.process->StandardError(), expected + PortLine(server.port));
        const std::vector<std::string> lines = LogLines(server.logs);
        for (const std::string& notice : notices) {
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) {
                                        return line.starts_with("WARN  ServerConfiguration::") &&
                                               line.ends_with(": " + notice);
                                    }),
                      1)
                << notice;
        }
    }
}

TEST(ServerProgram, LogsTheVersionsAndTheSettingsInEffectAtStartUp) {
    // Three settings from the command line and one from the registry; the rest are defaults.
    TempDirectory hive;
    const std::string hive_file =
        hive.WriteFile("user.ini", "[SOFTWARE\\Tavrin\\Bvn\\Server\\threads]\nMAXWORKERTHREADS=dword:17\n");
    RunningServer server({"-MaxConnections", "100", "-UseSignaling", "no", "-WriteTimeout", "12"}, "Info",
                         {{"TAVRIN_REGISTRY_CURRENT_USER", hive_file}});
    ASSERT_TRUE(server.WaitUntilListening());
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    const std::vector<std::string> lines = LogLines(server.logs);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "INFO  LumoContextDriver::LogVersions: SDK Version: 09.02.11.1016");
    EXPECT_EQ(lines[1], "INFO  LumoContextDriver::LogVersions: LumoI Version: 01.00.0001");
    const std::string settings = SettingsLine(lines);
    // The keys in map order, then the reader's settings in the usage text's order.
    EXPECT_EQ(settings.substr(0, settings.find("LogLevel=")),
              "admin.USESIGNALING=0;buffers.BUFFERALLOCATIONSIZE=8192;buffers.CachedCellmarkLimit=10485760;"
              "buffers.PREALLOCATEDBUFFERS=1000;network.CONNECTIONIDLETIMEOUT=86400;"
              "network.LISTENADDRESS=127.0.0.1;network.LISTENPORT=0;network.MAXCONNECTIONS=100;"
              "network.MAXDATACHUNKSIZE=8192;network.REUSEADDRS=1;network.SELECTORTIMEOUT=100;"
              "network.SSLCERTFILE=;network.SSLKEYFILE=;network.USESSL=0;threads.MAXWORKERTHREADS=17;"
              "threads.MINWORKERTHREADS=10;threads.TASKQUEUETIMEOUT=2500;");
    for (const std::string& setting : std::vector<std::string>{
             "LogLevel=Info;", "ServerDSN=" + server.data_source.DsnName() + ";", "WriteTimeout=12;",
             "LoginTimeout=60;", "LogPath=" + server.logs.Path() + "/;", "UseIntegratedSecurity=Disabled;"}) {
        EXPECT_NE(settings.find(setting), std::string::npos) << setting << " in " << settings;
    }
    EXPECT_EQ(server.process->StandardOutput(), "");
}

TEST(ServerProgram, EverySettingOfTheTableIsInTheUsageTextAndTheSettingsLine) {
    ServerProcess help({"-Help"});
    EXPECT_EQ(help.Wait(), 0);
    const std::string usage = help.StandardOutput();
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    const std::string settings = ";" + SettingsLine(LogLines(server.logs));
    // Among them every setting that the program reads beside the configuration's keys.
    for (const char* name : {"-ServerDSN", "-LogPath", "-LoginTimeout", "-WriteTimeout",
                             "-MaxQueuedBytesPerConnection", "-MaxHeldBytes", "-KerberosKeytab"}) {
        EXPECT_NE(ServerConfiguration::FindOption(name), nullptr) << name;
    }
    for (const ServerConfiguration::OptionHelp& option : ServerConfiguration::GetHelpTable()) {
        const std::string name(option.name);
        SCOPED_TRACE(name);
        EXPECT_NE(usage.find("\t          " + name + " "), std::string::npos);
        const std::string entry = option.IsKey()
                                      ? ";" + Support::tavrin_wstring(option.section).GetAsUTF8() + "." +
                                            Support::tavrin_wstring(option.key).GetAsUTF8() + "="
                                      : ";" + std::string(option.SettingName()) + "=";
        EXPECT_NE(settings.find(entry), std::string::npos) << settings;
    }
}

TEST(ServerProgram, TraceLevelFromTheCommandLineLogsTheEntries) {
    RunningServer server({}, "6");
    ASSERT_TRUE(server.WaitUntilListening());
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    const std::vector<std::string> lines = LogLines(server.logs);
    for (const char* entry : {"TRACE TavrinServerSingleton::FinishInitializations: +++++ enter +++++",
                              "TRACE TavrinServerSingleton::Run: +++++ enter +++++",
                              "TRACE ::TavrinServerMain: +++++ enter +++++"}) {
        SCOPED_TRACE(entry);
        EXPECT_TRUE(Contains(lines, entry));
    }
}

TEST(ServerProgram, StopSignalsEndTheServerWithExitStatusZero) {
    struct Case {
        int signal_number;
        std::vector<std::string> extra;
        int status;
    };
    const std::vector<Case> kCases = {
        {SIGTERM, {}, 0},
        {SIGINT, {}, 0},
        {SIGQUIT, {}, 0},  // Ctrl+Break
        {SIGHUP, {}, 0},   // the terminal closed
        // Without signal handling the console handler still takes termination, break and close;
        // Ctrl+C then ends the process the system's way.
        {SIGTERM, {"-UseSignaling", "no"}, 0},
        {SIGHUP, {"-UseSignaling", "0"}, 0},
        {SIGINT, {"-UseSignaling", "0"}, 1000 + SIGINT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.signal_number) + (c.extra.empty() ? "" : " " + c.extra[1]));
        RunningServer server(c.extra);
        ASSERT_TRUE(server.WaitUntilListening());
        server.process->Signal(c.signal_number);
        EXPECT_EQ(server.process->Wait(), c.status);
        EXPECT_FALSE(IsListening(server.port));
        EXPECT_EQ(server.process->StandardOutput(), "");
    }
}

TEST(ServerProgram, AStopAfterAClientLeftDoesNotWaitOutTheWorkersWaitForWork) {
    // Idle workers wait a minute for work at a time. A worker that took the wake-up of another at the stop
    // would leave that one waiting it out; which one wakes is a race, so the server is stopped several
    // times, each time after a client came and went.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        RunningServer server({"-TaskQueueTimeout", "60000"}, "Error");
        ASSERT_TRUE(server.WaitUntilListening());
        ASSERT_TRUE(IsListening(server.port));
        server.process->Signal(SIGTERM);
        EXPECT_EQ(server.process->Wait(std::chrono::seconds(10)), 0);
    }
}

TEST(ServerProgram, APortInUseEndsStartUpWithTheFatalLine) {
    // Held by this test: the server cannot bind it.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

    SqliteDataSource data_source;
    TempDirectory logs;
    ServerProcess process({"-ServerDSN", data_source.DsnName(), "-ListenAddress", "127.0.0.1", "-ListenPort",
                           std::to_string(ntohs(address.sin_port)), "-LogLevel", "Error", "-LogPath",
                           logs.Path(), "-ErrorMessagesPath", MessagesPath()});
    EXPECT_EQ(process.Wait(), kExitFailed);
    close(holder);
    const std::vector<std::string> lines = LogLines(logs);
    ASSERT_FALSE(lines.empty());
    // The address, the port and the system's reason, in the log and once on standard error, where an
    // operator who runs the server without a log sees them.
    const std::string text = "[Tavrin][Communications] (6012) The socket could not be bound to address "
                             "127.0.0.1, port " +
                             std::to_string(ntohs(address.sin_port)) + ": Address already in use.";
    EXPECT_EQ(lines.back(), "FATAL TavrinServerSingleton::Run: " + text);
    EXPECT_EQ(process.StandardError(), text + "\n");
}

// A loopback port that this process holds, so that a server cannot bind it.
class TakenPort {
public:
    // Not inherited by the programs a test starts: a child holding it would listen on the port itself.
    TakenPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 1);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~TakenPort() { close(fd_); }
    std::uint16_t Port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ServerProgram, AFailedStartSaysWhyOnStandardErrorOnceWithOrWithoutALog) {
    TempDirectory files;
    Protocol::Client::TestCertificates certificates(files.Path());
    const Protocol::Client::TestCertificates::Issued other = certificates.Issue("other", {});
    SqliteDataSource data_source;
    TakenPort taken;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string cause;
    };
    const std::vector<Case> kCases = {
        {"no data source",
         {"-ListenAddress", "127.0.0.1", "-ListenPort", "0"},
         "The ServerDSN key cannot be found."},
        {"a key of another certificate",
         {"-ServerDSN", data_source.DsnName(), "-ListenPort", "0", "-UseSsl", "1", "-SslCertFile",
          certificates.CertificateFile(), "-SslKeyFile", other.key_file},
         "(6027) The TLS private key file could not be loaded or does not match the certificate"},
        {"a port in use",
         {"-ServerDSN", data_source.DsnName(), "-ListenAddress", "127.0.0.1", "-ListenPort",
          std::to_string(taken.Port())},
         "(6012) The socket could not be bound to address 127.0.0.1, port " + std::to_string(taken.Port()) +
             ": Address already in use."},
    };
    for (const Case& c : kCases) {
        for (const bool logged : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (logged ? " with a log" : " without a log"));
            TempDirectory logs;
            std::vector<std::string> arguments = c.arguments;
            if (logged) {
                arguments.insert(arguments.end(), {"-LogLevel", "Error", "-LogPath", logs.Path()});
            }
            ServerProcess process(arguments);
            EXPECT_EQ(process.Wait(std::chrono::seconds(30)), kExitFailed);
            EXPECT_EQ(CountOf(process.StandardError(), c.cause), 1u) << process.StandardError();
            if (logged) {
                const std::vector<std::string> lines = LogLines(logs);
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines.back().rfind("FATAL ", 0), 0u) << lines.back();
                EXPECT_NE(lines.back().find(c.cause), std::string::npos) << lines.back();
            }
        }
    }
}

TEST(ServerProgram, WithLoggingOffAFailedRunIsWrittenToStandardError) {
    // A run that fails forces the trace switch on; with the log off the text goes to standard error.
    SqliteDataSource data_source;
    // The run fails before it binds: the port is never taken.
    ServerProcess process({"-ServerDSN", data_source.DsnName(), "-ListenPort", "0", "-UseSsl", "yes",
                           "-ErrorMessagesPath", MessagesPath()});
    EXPECT_EQ(process.Wait(), kExitFailed);
    EXPECT_EQ(
        process.StandardError(),
        "[Tavrin][Communications] (6023) No TLS certificate file is configured: give one with -SslCertFile "
        "(SSLCERTFILE under the network key of the registry).\n");
    EXPECT_EQ(process.StandardOutput(), "");
}

std::vector<std::unique_ptr<Protocol::RequestDispatchable>> LoginRequest() {
    auto login = std::make_unique<Protocol::RKPLogin>();
    login->SetHandle(0);
    login->SetConnectFlag(true);
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(login));
    return requests;
}

// The connection handle that a login's reply carries, or 0 when it carries none.
std::uint32_t LoggedInHandle(ClientConnection& client) {
    std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(LoginRequest());
    if (reply == nullptr) {
        return 0;
    }
    const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
    if (responses.size() != 1 || responses[0]->GetTypeId() != Protocol::kResponseHandle) {
        return 0;
    }
    return static_cast<const Protocol::RKPHandle*>(responses[0])->GetHandle();
}


// A translation of a text of about length bytes: a message of that size that any logged-in client may send.
std::vector<std::unique_ptr<Protocol::RequestDispatchable>> LongTranslation(std::uint32_t connection,
                                                                            std::size_t length) {
    auto translate = std::make_unique<Protocol::RKPTranslate>();
    translate->SetHandle(connection);
    translate->SetText(Support::tavrin_wstring("SELECT 1 -- " + std::string(length, 'x')));
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(translate));
    return requests;
}

TEST(ServerProgramClients, ClientsLogInAndATerminationClosesTheirConnectionsBeforeTheServerEnds) {
    RunningServer server({}, "Info");
    ASSERT_TRUE(server.WaitUntilListening());
    // The data source is the server's: a client logs in without naming one.
    ClientConnection first(server.port);
    ClientConnection second(server.port);
    ASSERT_TRUE(first.IsConnected());
    ASSERT_TRUE(second.IsConnected());
    EXPECT_EQ(LoggedInHandle(first), 1u);
    EXPECT_EQ(LoggedInHandle(second), 2u);

    server.process->Signal(SIGTERM);
    EXPECT_TRUE(first.WaitForClose());
    EXPECT_TRUE(second.WaitForClose());
    EXPECT_EQ(server.process->Wait(), 0);
    EXPECT_FALSE(IsListening(server.port));
    EXPECT_TRUE(Contains(LogLines(server.logs), "INFO  ThreadListen::DoStop: Closing the ListenSocket."));
    EXPECT_EQ(server.process->StandardOutput(), "");
    EXPECT_EQ(server.process->StandardError(), PortLine(server.port));
}

// Asks for that many statements of the connection in one message; the types of the responses.
std::vector<std::uint32_t> CreateStatements(ClientConnection& client, std::uint32_t connection, int count) {
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    for (int index = 0; index < count; ++index) {
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(connection);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        requests.push_back(std::move(create));
    }
    std::vector<std::uint32_t> types;
    std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(std::move(requests));
    if (reply != nullptr) {
        for (const Protocol::IResponse* response : ClientConnection::Responses(*reply)) {
            types.push_back(response->GetTypeId());
        }
    }
    return types;
}

// A client makes the most statements a connection may have (the default limit), a hundred to a message, and
// is refused one more; it leaves, and a stop during its connection's teardown ends the server promptly.
TEST(ServerProgramClients, AStopDuringTheTeardownOfAConnectionOfTheMostStatementsEndsPromptly) {
    RunningServer server({}, "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    auto client = std::make_unique<ClientConnection>(server.port);
    const std::uint32_t connection = LoggedInHandle(*client);
    ASSERT_NE(connection, 0u);
    auto creates = [&](int count) { return CreateStatements(*client, connection, count); };
    int created = 0;
    for (int message = 0; message < 10; ++message) {
        for (const std::uint32_t type : creates(100)) {
            created += type == Protocol::kResponseHandle ? 1 : 0;
        }
    }
    EXPECT_EQ(created, 1000);
    EXPECT_EQ(creates(1), std::vector<std::uint32_t>{Protocol::kResponseError});

    client.reset();
    const auto stop = std::chrono::steady_clock::now();
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    // A generous bound, well within the stop's own limit.
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(10));
}

// Thirty connections of a thousand statements each: freeing them one by one walks the driver's lists of all
// the process's statements, about 40 seconds on a fast machine. Half of the clients leave 0.2 s before the
// stop, so their connections are being torn down already when it comes. A stop does not wait for that past
// its limit of 10 s: it says how many connections it cut off and ends with status 0, the connections still
// open in the driver going with the process.
TEST(ServerStop, EndsWithinItsLimitWhileManyConnectionsOfManyStatementsAreTornDown) {
    constexpr int kConnections = 30;
    constexpr int kStatementsPerMessage = 100;
    // The stop's limit and a margin for a loaded machine; a server still running then is killed.
    constexpr auto kStopBound = std::chrono::seconds(20);
    static_assert(TavrinServerSingleton::kStopTimeLimit == std::chrono::seconds(10));
    // More statements than the server allows by default.
    RunningServer server({"-MaxStatements", "0"}, "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    std::vector<std::unique_ptr<ClientConnection>> clients;
    int created = 0;
    for (int index = 0; index < kConnections; ++index) {
        auto client = std::make_unique<ClientConnection>(server.port);
        const std::uint32_t connection = LoggedInHandle(*client);
        ASSERT_NE(connection, 0u);
        for (int message = 0; message < 10; ++message) {
            for (const std::uint32_t type : CreateStatements(*client, connection, kStatementsPerMessage)) {
                created += type == Protocol::kResponseHandle ? 1 : 0;
            }
        }
        clients.push_back(std::move(client));
    }
    ASSERT_EQ(created, kConnections * 1000);

    clients.resize(kConnections / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stop = std::chrono::steady_clock::now();
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(kStopBound), 0) << "the stop did not end within " << kStopBound.count() << " s";
    const auto took = std::chrono::steady_clock::now() - stop;
    if (took > TavrinServerSingleton::kStopTimeLimit) {
        bool warned = false;
        for (const std::string& line : LogLines(server.logs)) {
            warned = warned || line.find("cut off while still being torn down") != std::string::npos;
        }
        EXPECT_TRUE(warned);
    }
    for (const auto& client : clients) {
        EXPECT_TRUE(client->WaitForClose());
    }
}

// The error texts that a logged-in client gets for executing a statement handle it never made, one a line.
std::string UnknownStatementErrorTexts(std::uint16_t port) {
    ClientConnection client(port);
    if (LoggedInHandle(client) == 0) {
        return "<no login>";
    }
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(99);
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(execute));
    std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(std::move(requests));
    if (reply == nullptr) {
        return "<closed>";
    }
    const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
    const auto* error =
        responses.size() == 1 ? dynamic_cast<const Protocol::RKPError*>(responses[0]) : nullptr;
    if (error == nullptr) {
        return "<no error>";
    }
    std::string texts;
    for (const auto& text : error->GetDiagnostics()) {
        texts += text.GetAsUTF8() + "\n";
    }
    return texts;
}

TEST(ServerProgramClients, WithoutAMessagesOptionAClientsErrorCarriesItsText) {
    // The program runs in the build tree: it reads the source tree's message files.
    RunningServer server({}, "Info", {}, false);
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string texts = UnknownStatementErrorTexts(server.port);
    EXPECT_NE(texts.find("[Tavrin][Server] (7101) The statement handle is not valid."), std::string::npos)
        << texts;
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

// A run of tavrin-sql and what it must print.
struct SqlCase {
    std::vector<std::string> arguments;
    int status;
    std::string standard_output;
    std::string standard_error;  // a part of it
};

void ExpectTavrinSql(const std::vector<SqlCase>& cases) {
    for (const SqlCase& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments) {
            line += " " + argument.substr(0, 80);
        }
        SCOPED_TRACE(line);
        ServerProcess sql(TAVRIN_SQL_PROGRAM, c.arguments);
        EXPECT_EQ(sql.Wait(), c.status);
        EXPECT_EQ(sql.StandardOutput(), c.standard_output);
        EXPECT_NE(sql.StandardError().find(c.standard_error), std::string::npos) << sql.StandardError();
    }
}

// Terminal columns of a text of characters one column wide.
std::size_t NarrowWidth(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// What tavrin-sql prints for one column of cells of characters one column wide.
std::string OneColumnTable(const std::string& header, const std::vector<std::string>& cells) {
    std::size_t width = NarrowWidth(header);
    for (const std::string& cell : cells) {
        width = std::max(width, NarrowWidth(cell));
    }
    std::string table = header + "\n" + std::string(width, '-') + "\n";
    for (const std::string& cell : cells) {
        table += cell + "\n";
    }
    return table + "(" + std::to_string(cells.size()) + (cells.size() == 1 ? " row)\n" : " rows)\n");
}

TEST(ServerProgramClients, TavrinSqlPrintsAStatementsRowsOrItsError) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string port = std::to_string(server.port);
    const Tavrin::Testing::RefusingLoopbackPort refusing;
    const std::string usage = "usage: tavrin-sql [-h host] [-p port] [--timeout S] [--max-width N] [--null text]";
    ExpectTavrinSql({
        {{"-p", port, "SELECT id, name, city, balance, joined FROM customers ORDER BY id"},
         0,
         "id | name | city   | balance | joined\n"
         "---+------+--------+---------+-----------\n"
         "1  | Ada  | London | 1250.5  | 2020-01-15\n"
         "2  | Zoë  | Zürich | -20.25  | 2021-06-30\n"
         "3  | Bob  | <null> | 0       | <null>\n"
         "(3 rows)\n",
         ""},
        {{"-h", "localhost", "-p", port, "SELECT name FROM customers WHERE id = 0"},
         0,
         "name\n----\n(0 rows)\n",
         ""},
        // An error carries its SQL state.
        {{"-p", port, "SELECT * FROM nothere"}, 1, "", "tavrin-sql: SQL state HY000: [SQLite]no such table: nothere"},
        {{"-p", port, "SELECT 1 AS a; SELECT 2 AS b"},
         1,
         "",
         "tavrin-sql: SQL state HY000: [SQLite]only one SQL statement allowed"},
        // A statement without a result: its count, or none where it counts no rows.
        {{"-p", port, "CREATE TABLE made (a INTEGER)"}, 0, "(done)\n", ""},
        {{"-p", port, "INSERT INTO made VALUES (1)"}, 0, "(1 row affected)\n", ""},
        {{"-p", port, "INSERT INTO made SELECT a + 1 FROM made UNION ALL SELECT a + 2 FROM made"},
         0,
         "(2 rows affected)\n",
         ""},
        {{"-p", port, " delete FROM made WHERE a > 5"}, 0, "(0 rows affected)\n", ""},
        // A failed connection says why.
        {{"-p", std::to_string(refusing.Port()), "SELECT 1"},
         1,
         "",
         "tavrin-sql: cannot connect to 127.0.0.1 port " + std::to_string(refusing.Port()) +
             ": Connection refused\n"},
        // A bad command line: what is wrong, then the usage on standard error, status 2.
        {{"-p", "0", "SELECT 1"}, 2, "", "tavrin-sql: -p needs a port from 1 to 65535, not '0'\n" + usage},
        {{"-p", port}, 2, "", "tavrin-sql: no statement given\n" + usage},
        {{"-p", port, "--max-width", "wide", "SELECT 1"},
         2,
         "",
         "tavrin-sql: --max-width needs a number from 0 to 4294967295, not 'wide'\n" + usage},
        {{"-p", port, "--max-width"}, 2, "", "tavrin-sql: --max-width needs a value\n" + usage},
        {{"-p", port, "--timeout", "-1", "SELECT 1"},
         2,
         "",
         "tavrin-sql: --timeout needs a number of seconds from 0 to 2147483647, not '-1'\n" + usage},
        {{"-p", port, "--tls=yes", "SELECT 1"}, 2, "", "tavrin-sql: --tls takes no value\n" + usage},
        {{"-p", port, "--verbose", "SELECT 1"}, 2, "", "tavrin-sql: unknown option --verbose\n" + usage},
        {{"-p", port, "SELECT", "1"},
         2,
         "",
         "tavrin-sql: a second statement '1' (give the statement as one quoted argument)\n" + usage},
    });
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

// --help: the usage and every option on standard output, status 0, whatever else the line holds.
TEST(ServerProgramClients, TavrinSqlHelpPrintsTheUsageOnStandardOutput) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-p", "1", "--help", "SELECT 1"}}) {
        ServerProcess sql(TAVRIN_SQL_PROGRAM, arguments);
        EXPECT_EQ(sql.Wait(), 0);
        EXPECT_EQ(sql.StandardError(), "");
        const std::string help = sql.StandardOutput();
        EXPECT_EQ(help.rfind("usage: tavrin-sql [-h host] [-p port]", 0), 0u) << help;
        for (const char* option :
             {"-h host", "-p port", "--timeout S", "(default 30;", "--max-width N", "--null text", "<null>",
              "--tls ", "--tls-ca file", "--tls-no-host-check", "--help", "each of its results in order"}) {
            EXPECT_NE(help.find(option), std::string::npos) << option;
        }
    }
}

// Values the driver sends behind cellmarks (long texts and binary values, and on SQLite a text longer
// than its column's declared size) are fetched and shown, cut to the display width unless it is 0.
TEST(ServerProgramClients, TavrinSqlFetchesTheValuesBehindCellmarksAndCutsThemToTheWidth) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string port = std::to_string(server.port);
    std::string text;
    for (int i = 0; text.size() < 256; ++i) {
        text += std::to_string(i % 10) + static_cast<char>('a' + i % 26);
    }
    std::string blob_literal;
    std::string blob_hex = "0x";
    for (int i = 0; i < 300; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", (i * 7) % 256);
        blob_literal += hex;
        blob_hex += hex;
    }
    const std::string forty = "forty characters in a ten-character col";
    server.data_source.RunSql("CREATE TABLE narrow (v VARCHAR(10)); INSERT INTO narrow VALUES ('" + forty +
                              "'); CREATE TABLE bytes (v BLOB); INSERT INTO bytes VALUES (x'" + blob_literal +
                              "');");
    // Some 2 MB of numbered items, read in several slices.
    const std::string numbered =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
        "SELECT group_concat(printf('%06d', i), ',') AS v FROM n";
    std::string numbers;
    for (int i = 1; i <= 300000; ++i) {
        char item[8];
        std::snprintf(item, sizeof item, "%06d", i);
        numbers += (i == 1 ? "" : ",") + std::string(item);
    }
    const auto cut = [](const std::string& value, std::size_t width) {
        return value.substr(0, width - 1) + "…";
    };
    ExpectTavrinSql({
        {{"-p", port, "SELECT '" + text + "' AS v"}, 0, OneColumnTable("v", {text}), ""},
        {{"-p", port, "--max-width", "0", "SELECT v FROM bytes"}, 0, OneColumnTable("v", {blob_hex}), ""},
        {{"-p", port, "SELECT v FROM bytes"}, 0, OneColumnTable("v", {cut(blob_hex, 500)}), ""},
        {{"-p", port, "SELECT v FROM narrow"}, 0, OneColumnTable("v", {forty}), ""},
        {{"-p", port, "--max-width=12", "SELECT v FROM narrow"},
         0,
         OneColumnTable("v", {cut(forty, 12)}),
         ""},
        {{"-p", port, "--max-width", "0", numbered}, 0, OneColumnTable("v", {numbers}), ""},
        {{"-p", port, "--max-width", "30", numbered}, 0, OneColumnTable("v", {cut(numbers, 30)}), ""},
        // A short value is cut as well.
        {{"-p", port, "--max-width", "3", "SELECT 'abcd' AS v, 'abc' AS w"},
         0,
         "v   | w\n----+----\nab… | abc\n(1 row)\n",
         ""},
    });
}

// Nulls show as a text of their own (settable), never as 'NULL'; wide characters and emoji take two
// columns, so the table stays aligned, and a cut never splits them.
TEST(ServerProgramClients, TavrinSqlTellsNullsFromTextsAndAlignsWideCharacters) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string port = std::to_string(server.port);
    // Through the sqlite3 tool: the server takes the statement's text in its own narrow encoding.
    server.data_source.RunSql(
        "CREATE TABLE words (a TEXT, b TEXT); INSERT INTO words VALUES ('漢字😀', 'é'), ('NULL', NULL);");
    const std::string query = "SELECT a, b FROM words ORDER BY rowid";
    ExpectTavrinSql({
        {{"-p", port, query},
         0,
         "a      | b\n"
         "-------+-------\n"
         "漢字😀 | é\n"
         "NULL   | <null>\n"
         "(2 rows)\n",
         ""},
        {{"-p", port, "--null", "∅", query},
         0,
         "a      | b\n"
         "-------+--\n"
         "漢字😀 | é\n"
         "NULL   | ∅\n"
         "(2 rows)\n",
         ""},
        {{"-p", port, "--max-width", "4", "--null", "(null)", query},
         0,
         "a    | b\n"
         "-----+-------\n"
         "漢…  | é\n"
         "NULL | (null)\n"
         "(2 rows)\n",
         ""},
    });
}

// Control characters reach the terminal in a visible form, never as such: an escape sequence would
// colour the terminal or move its cursor, a tab or carriage return would throw the columns out of line.
// The line feed still breaks a value into lines.
TEST(ServerProgramClients, TavrinSqlShowsControlCharactersEscapedInAlignedColumns) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string port = std::to_string(server.port);
    server.data_source.RunSql(
        "CREATE TABLE controls (a TEXT, b TEXT); INSERT INTO controls VALUES "
        "(char(27) || '[31mred' || char(27) || '[0m', 'x'), ('a' || char(9) || 'b', 'c' || char(13) || 'd'), "
        "(char(127) || char(155) || char(7), 'e' || char(10) || 'f');");
    ExpectTavrinSql({
        {{"-p", port, "SELECT a, b FROM controls ORDER BY rowid"},
         0,
         "a                  | b\n"
         "-------------------+-----\n"
         "\\x1B[31mred\\x1B[0m | x\n"
         "a\\tb               | c\\rd\n"
         "\\x7F\\u009B\\x07     | e   +\n"
         "                   | f\n"
         "(3 rows)\n",
         ""},
    });
}

// Integers are shown as their columns are described, signed or unsigned; one beyond that reading is no
// value rather than another number.
TEST(ServerProgramClients, TavrinSqlShowsIntegersByTheirColumnsSignedness) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string port = std::to_string(server.port);
    server.data_source.RunSql(
        "CREATE TABLE small (t TINYINT, u TINYINT UNSIGNED, s SMALLINT);"
        "INSERT INTO small VALUES (-1, 255, -2), (-128, 0, 32767), (255, 1, 65535);");
    ExpectTavrinSql({
        {{"-p", port, "SELECT t, u, s FROM small ORDER BY rowid"},
         1,
         "t              | u   | s\n"
         "---------------+-----+---------------\n"
         "-1             | 255 | -2\n"
         "-128           | 0   | 32767\n"
         "<not readable> | 1   | <not readable>\n"
         "(3 rows)\n",
         "tavrin-sql: the server could not send 2 values (row 3, column t; row 3, column s):\n  "},
    });
}

// On PostgreSQL: a GUID in its usual text form, and a long wide text behind a cellmark.
TEST(ServerProgramClients, TavrinSqlShowsGuidsAndLongWideTextsOfPostgreSql) {
    if (const std::string why = Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Tavrin::Testing::PostgresDataSource data_source;
    TempDirectory logs;
    ServerProcess server({"-ServerDSN", data_source.DsnName(), "-ListenAddress", "127.0.0.1", "-ListenPort",
                          "0", "-LogPath", logs.Path(), "-ErrorMessagesPath", MessagesPath()});
    std::uint16_t listening = 0;
    ASSERT_TRUE(server.WaitUntil([&] { return (listening = ListeningPort(server)) != 0; }));
    const std::string port = std::to_string(listening);
    std::string wide;
    for (int i = 0; i < 5000; ++i) {
        wide += "漢";
    }
    std::string shown;
    for (int i = 0; i < 249; ++i) {
        shown += "漢";
    }
    const std::string query =
        "SELECT 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid AS g, 'NULL'::text AS s, NULL::text AS n, "
        "repeat('漢', 5000) AS t";
    const std::string head =
        "g                                    | s    | n      | t\n"
        "-------------------------------------+------+--------+-";
    ExpectTavrinSql({
        {{"-p", port, query},
         0,
         head + std::string(499, '-') + "\na0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11 | NULL | <null> | " + shown +
             "…\n(1 row)\n",
         ""},
        {{"-p", port, "--max-width", "0", query},
         0,
         head + std::string(10000, '-') + "\na0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11 | NULL | <null> | " + wide +
             "\n(1 row)\n",
         ""},
        // A value the server could not send: the table marks it, the server's reason follows on standard
        // error, and the status says that something is missing.
        {{"-p", port,
          "SELECT n FROM (VALUES (12345678901234567890123456789012345678901.5), (0.00000000000000000001)) "
          "AS v(n)"},
         1,
         "n\n" + std::string(22, '-') + "\n<not readable>\n0.00000000000000000001\n(2 rows)\n",
         "tavrin-sql: the server could not send 1 value (row 1, column n):\n  SQL state 22003: "
         "[Tavrin][Brovane] (200029) A number that the data source delivered is out of the range"},
    });
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

// A server on a PostgreSQL data source of its own, on a loopback port the system picks.
struct RunningPostgresServer {
    explicit RunningPostgresServer(std::vector<std::string> extra = {},
                                   const ServerProcess::Environment& environment = {}) {
        std::vector<std::string> arguments{"-ServerDSN", data_source.DsnName(), "-ListenAddress", "127.0.0.1",
                                           "-ListenPort", "0", "-LogPath", logs.Path(), "-ErrorMessagesPath",
                                           MessagesPath()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        process = std::make_unique<ServerProcess>(arguments, environment);
    }

    bool WaitUntilListening() {
        return process->WaitUntil([this] { return (port = ListeningPort(*process)) != 0; });
    }

    Tavrin::Testing::PostgresDataSource data_source;
    TempDirectory logs;
    std::uint16_t port = 0;
    std::unique_ptr<ServerProcess> process;
};

#define TAVRIN_SKIP_WITHOUT_POSTGRES()                                                                  \
    if (const std::string why = Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) { \
        GTEST_SKIP() << why;                                                                         \
    }

// Every result of a text of several statements, in order: the rows of a result set, the count of a
// change, reached by closing the one before; an error that ends the text follows the results before it.
TEST(ServerProgramClients, TavrinSqlShowsEveryResultOfATextInOrder) {
    TAVRIN_SKIP_WITHOUT_POSTGRES();
    // Room for the rows of the first results, not for all of the last.
    RunningPostgresServer server({"-MaxStoredResultBytesPerConnection", "262144"});
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string port = std::to_string(server.port);
    ExpectTavrinSql({
        {{"-p", port, "SELECT 1 AS a; SELECT 2 AS b, 'two' AS c"},
         0,
         "a\n-\n1\n(1 row)\n\nb | c\n--+----\n2 | two\n(1 row)\n",
         ""},
        // Counts of changes, and none for a statement that counts no rows; a ';' in a text or a comment
        // ends no statement.
        {{"-p", port,
          "CREATE TABLE seen (n int); INSERT INTO seen VALUES (1), (2); /* ; */ SELECT n, 'a;b' AS t FROM seen "
          "ORDER BY n; UPDATE seen SET n = n WHERE n > 5; DELETE FROM seen WHERE n = 2"},
         0,
         "(done)\n\n(2 rows affected)\n\nn | t\n--+----\n1 | a;b\n2 | a;b\n(2 rows)\n\n(0 rows affected)\n\n"
         "(1 row affected)\n",
         ""},
        // Nor does one in a dollar-quoted text; a '$' in a name starts no quote.
        {{"-p", port,
          "CREATE TABLE q$1 (a$b int); INSERT INTO q$1 VALUES (1); SELECT $t$x;$t$ AS d, a$b FROM q$1; "
          "DELETE FROM q$1 WHERE a$b > 4; DROP TABLE q$1"},
         0,
         "(done)\n\n(1 row affected)\n\nd  | a$b\n---+----\nx; | 1\n(1 row)\n\n(0 rows affected)\n\n(done)\n",
         ""},
        {{"-p", port, "SELECT n FROM seen; SELECT n FROM seen WHERE n > 1"},
         0,
         "n\n-\n1\n(1 row)\n\nn\n-\n(0 rows)\n",
         ""},
        // The data source fails the whole execution: there is no result before the error to show.
        {{"-p", port, "SELECT 1 AS a; SELECT 1/0 AS b"},
         1,
         "",
         "tavrin-sql: SQL state 22012: ERROR: division by zero"},
    });
    // The last result ends early at the bound: the results before it, its rows that came (some of the 2000
    // rows of 1 KiB under 256 KiB) in order, then the error.
    ServerProcess sql(TAVRIN_SQL_PROGRAM,
                      {"-p", port, "--max-width", "3",
                       "SELECT 1 AS a; SELECT x, repeat('v', 1000) AS f FROM generate_series(1, 2000) AS x"});
    EXPECT_EQ(sql.Wait(), 1);
    EXPECT_NE(sql.StandardError().find("(setting MaxStoredResultBytesPerConnection)"), std::string::npos)
        << sql.StandardError();
    std::istringstream lines(sql.StandardOutput());
    std::vector<std::string> shown;
    for (std::string line; std::getline(lines, line);) {
        shown.push_back(line);
    }
    ASSERT_GT(shown.size(), 50u);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 5),
              (std::vector<std::string>{"a", "-", "1", "(1 row)", ""}));
    EXPECT_EQ(shown[5].substr(0, 2) + shown[5].substr(shown[5].size() - 4), "x  | f") << shown[5];
    const std::size_t kept = shown.size() - 8;  // a's four lines and a blank one, x's head, rule, count
    EXPECT_EQ(shown.back(), "(" + std::to_string(kept) + " rows)");
    for (std::size_t i = 0; i < kept; ++i) {
        EXPECT_EQ(shown[7 + i].substr(0, shown[7 + i].find(' ')), std::to_string(i + 1));
    }
}

// Times and timestamps with the fraction digits the value has, as psql shows them; a value of several
// lines on lines of its own, each but the last marked "+". On SQLite, whose driver gives no fraction of
// a time.
TEST(ServerProgramClients, TavrinSqlShowsFractionsAndLinesAsPsqlDoes) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string port = std::to_string(server.port);
    server.data_source.RunSql(
        "CREATE TABLE times (t TIME, ts TIMESTAMP); INSERT INTO times VALUES ('10:11:12', '2024-01-02 "
        "03:04:05.5'), ('23:59:59', '2024-01-02 03:04:05.120'), ('00:00:00', '2024-01-02 03:04:05');"
        "CREATE TABLE lines (a TEXT, b TEXT); INSERT INTO lines VALUES ('one' || char(10) || 'two', 'x'),"
        " ('', 'p' || char(10) || 'q' || char(10)), ('last', 'r');");
    ExpectTavrinSql({
        {{"-p", port, "SELECT t, ts FROM times ORDER BY rowid"},
         0,
         "t        | ts\n"
         "---------+-----------------------\n"
         "10:11:12 | 2024-01-02 03:04:05.5\n"
         "23:59:59 | 2024-01-02 03:04:05.12\n"
         "00:00:00 | 2024-01-02 03:04:05\n"
         "(3 rows)\n",
         ""},
        {{"-p", port, "SELECT a, b FROM lines ORDER BY rowid"},
         0,
         "a    | b\n"
         "-----+--\n"
         "one +| x\n"
         "two  | \n"
         "     | p+\n"
         "     | q+\n"
         "     | \n"
         "last | r\n"
         "(3 rows)\n",
         ""},
    });
}

// On PostgreSQL: the fraction of a time as the server sends it; a timestamp with a time zone arrives
// converted to the session's zone without it, which the table then names. The error of a prepare and
// of an execution alike carry their SQL state.
TEST(ServerProgramClients, TavrinSqlShowsPostgreSqlTimesAndNamesTheZoneOfConvertedTimestamps) {
    TAVRIN_SKIP_WITHOUT_POSTGRES();
    // The driver's session takes its zone from the server program's environment.
    RunningPostgresServer server({}, {{"PGTZ", "Asia/Kolkata"}});
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string port = std::to_string(server.port);
    ExpectTavrinSql({
        {{"-p", port,
          "SELECT '10:11:12.5'::time(3) AS t, '10:11:12'::time AS w, '2024-01-02 03:04:05.5'::timestamp AS ts, "
          "'2024-01-02 03:04:05.123456'::timestamp AS us, '2024-01-02 03:04:05+02'::timestamptz AS tz, "
          "E'a\\nbc' AS x"},
         0,
         "t          | w        | ts                    | us                         | tz                  | x\n"
         "-----------+----------+-----------------------+----------------------------+---------------------+---\n"
         "10:11:12.5 | 10:11:12 | 2024-01-02 03:04:05.5 | 2024-01-02 03:04:05.123456 | 2024-01-02 06:34:05 | "
         "a +\n"
         "           |          |                       |                            |                     | "
         "bc\n"
         "(1 row)\n"
         "Timestamps with a time zone are shown in the data source's time zone, Asia/Kolkata.\n",
         ""},
        // Without a timestamp, no word of zones.
        {{"-p", port, "SELECT '10:11:12.25'::time AS t"}, 0, "t\n-----------\n10:11:12.25\n(1 row)\n", ""},
        // The driver's text of a failed prepare begins with the state already: it is not repeated.
        {{"-p", port, "SELECT * FROM nothere"},
         1,
         "",
         "tavrin-sql: SQL state 42P01: ERROR: relation \"nothere\" does not exist"},
        {{"-p", port, "SELECT 1/0"}, 1, "", "tavrin-sql: SQL state 22012: ERROR: division by zero"},
    });
}

// A server that does not answer: tavrin-sql waits for the connection and for each reply at most its
// time-out, then says what it waited for.
TEST(ServerProgramClients, TavrinSqlWaitsForAServerAtMostItsTimeout) {
    // Listening, never accepting: the kernel completes connections into the queue, no reply ever comes.
    struct Listener {
        explicit Listener(int backlog) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
            EXPECT_EQ(listen(fd, backlog), 0);
            EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
            port = std::to_string(ntohs(address.sin_port));
        }
        ~Listener() {
            for (const int filler : fillers) {
                close(filler);
            }
            close(fd);
        }
        // Connections that fill the queue, so that the kernel drops the next one's SYN unanswered.
        void Fill(int count) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
            for (int i = 0; i < count; ++i) {
                fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
                connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        int fd = -1;
        std::string port;
        std::vector<int> fillers;
    };
    Listener silent(8);
    Listener full(0);
    full.Fill(2);
    ExpectTavrinSql({
        {{"-p", silent.port, "--timeout", "1", "SELECT 1"},
         1,
         "",
         "tavrin-sql: no reply from 127.0.0.1 port " + silent.port +
             " at the handshake within 1 s (--timeout sets the wait)\n"},
        {{"-p", silent.port, "--timeout", "1", "--tls-no-host-check", "SELECT 1"},
         1,
         "",
         "tavrin-sql: no answer from 127.0.0.1 port " + silent.port +
             " at the TLS handshake within 1 s (--timeout sets the wait)\n"},
        {{"-p", full.port, "--timeout=1", "SELECT 1"},
         1,
         "",
         "tavrin-sql: cannot connect to 127.0.0.1 port " + full.port +
             ": no answer within 1 s (--timeout sets the wait)\n"},
    });
}

// cmake --install of this build into a temporary prefix, and the installed programs at work.
TEST(ServerProgramClients, InstalledItServesClientsWithTheInstalledMessagesAndInstallsItsOwnUnit) {
    TempDirectory prefix;
    ServerProcess install(TAVRIN_CMAKE_COMMAND, {"--install", TAVRIN_BUILD_DIR, "--prefix", prefix.Path()});
    ASSERT_EQ(install.Wait(), 0) << install.StandardError();
    const std::string server_program = prefix.PathOf("bin/TavrinServer");
    const std::string messages = "share/tavrin/messages/en-US/";
    for (const std::string& file :
         {std::string("bin/TavrinServer"), std::string("bin/tavrin-sql"), messages + "CoreMessages.xml",
          messages + "ExtensionMessages.xml", messages + "ProtocolMessages.xml",
          messages + "ServerMessages.xml", messages + "BvnMessages.xml"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix.PathOf(file))) << file;
    }
    // One text marked in the installed file: the server's answer shows which file it read.
    std::string server_messages = prefix.ReadFile(messages + "ServerMessages.xml");
    const std::string text = "The statement handle is not valid.";
    ASSERT_NE(server_messages.find(text), std::string::npos);
    server_messages.replace(server_messages.find(text), text.size(),
                            "The statement handle is not valid here.");
    prefix.WriteFile(messages + "ServerMessages.xml", server_messages);

    SqliteDataSource data_source;
    TempDirectory logs;
    ServerProcess server(server_program, {"-ServerDSN", data_source.DsnName(), "-ListenAddress", "127.0.0.1",
                                          "-ListenPort", "0", "-LogPath", logs.Path()});
    std::uint16_t port = 0;
    ASSERT_TRUE(server.WaitUntil([&] { return (port = ListeningPort(server)) != 0; }));
    ServerProcess sql(prefix.PathOf("bin/tavrin-sql"),
                      {"-p", std::to_string(port), "SELECT name FROM customers ORDER BY id"});
    EXPECT_EQ(sql.Wait(), 0) << sql.StandardError();
    EXPECT_EQ(sql.StandardOutput(), "name\n----\nAda\nZoë\nBob\n(3 rows)\n");
    const std::string texts = UnknownStatementErrorTexts(port);
    EXPECT_NE(texts.find("[Tavrin][Server] (7101) The statement handle is not valid here."),
              std::string::npos)
        << texts;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);

    TempDirectory units;
    const std::string systemctl = units.WriteFile("systemctl", "#!/bin/sh\nexit 0\n");
    chmod(systemctl.c_str(), 0755);
    ServerProcess service(server_program, {"-Install"},
                          {{"TAVRIN_SYSTEMD_UNIT_DIR", units.Path()}, {"TAVRIN_SYSTEMCTL", systemctl}});
    EXPECT_EQ(service.Wait(), 0) << service.StandardError();
    const std::string unit = units.ReadFile("BvnService.service");
    EXPECT_NE(unit.find("\nExecStart=\"" + std::filesystem::canonical(server_program).string() + "\"\n"),
              std::string::npos);
    // A service that crashes or fails is started again, and the unit says what it is.
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nDescription=BvnService: Tavrin data-access server\n"), std::string::npos) << unit;
}

// A misspelt option must not leave its setting at the default unseen: the start ends as for an argument
// that cannot be parsed, with status 255 as for a bad value, naming the nearest known option.
TEST(ServerProgram, AnUnknownOptionEndsStartUpNamingTheNearestKnownOption) {
    struct Case {
        std::vector<std::string> arguments;
        const char* unknown;
        const char* nearest;
    };
    const std::vector<Case> kCases = {
        {{"-UseSLL", "1"}, "-UseSLL", "-UseSsl"},
        {{"-ListenPrt", "23484"}, "-ListenPrt", "-ListenPort"},
        {{"-ServerDSN", "X", "-maxconection", "5", "-ListenPort", "x"}, "-maxconection", "-MaxConnections"},
        {{"-LogLevl", "Info"}, "-LogLevl", "-LogLevel"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.unknown);
        std::vector<std::string> arguments{"-ListenAddress", "127.0.0.1", "-ListenPort", "0"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ServerProcess process(arguments);
        EXPECT_EQ(process.Wait(std::chrono::seconds(30)), kExitFailed);
        EXPECT_EQ(process.StandardOutput(),
                  std::string("Check for unknown option(s) and appropriate key value pairs.\n"
                              "Error encountered near: ") +
                      c.unknown + "\n" + UsageText());
        EXPECT_EQ(process.StandardError(), std::string("Unknown option ") + c.unknown +
                                               "; the nearest known option is " + c.nearest + ".\n");
    }
}

TEST(ServerProgram, ALogFileThatCannotBeOpenedIsNamedOnceOnStandardError) {
    TempDirectory place;
    const std::string file = place.WriteFile("a-file", "");
    struct Case {
        std::string log_path;
        std::string reason;
    };
    const std::vector<Case> kCases = {
        {file, "Not a directory"},
        {file + "/below", "Not a directory"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.log_path);
        SqliteDataSource data_source;
        ServerProcess process({"-ServerDSN", data_source.DsnName(), "-ListenAddress", "127.0.0.1",
                               "-ListenPort", "0", "-LogLevel", "Info", "-LogPath", c.log_path});
        ASSERT_TRUE(process.WaitUntil([&] { return ListeningPort(process) != 0; }));
        process.Signal(SIGTERM);
        EXPECT_EQ(process.Wait(), 0);
        const std::string standard_error = process.StandardError();
        EXPECT_EQ(
            CountOf(standard_error, "The log file " + c.log_path + "/bvn_driver.log cannot be opened (" +
                                        c.reason + "); logging to standard error.\n"),
            1u)
            << standard_error;
        // The log's lines are there all the same, and the settings line does not show the directory as
        // if in effect.
        EXPECT_NE(standard_error.find("LumoContextDriver::LogVersions"), std::string::npos);
        EXPECT_NE(standard_error.find(";LogPath=(standard error; " + c.log_path + "/ cannot be used);"),
                  std::string::npos)
            << standard_error;
    }
}

// scripts/demo.sh must not take another program on its port for its own server: it ends with a failure
// and the server's reason instead of saying that the server runs.
TEST(ServerProgram, TheDemoWithItsPortTakenEndsWithTheServersReason) {
    TakenPort taken;
    TempDirectory demo;
    const char* source = std::getenv("TAVRIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ServerProcess process(
        "/bin/bash", {std::string(source) + "/scripts/demo.sh"},
        {{"TAVRIN_DEMO_PORT", std::to_string(taken.Port())},
         {"TAVRIN_DEMO_DIR", demo.PathOf("demo")},
         {"TAVRIN_DEMO_BIN", std::filesystem::path(ServerProcess::ProgramPath()).parent_path().string()},
         {"TAVRIN_DEMO_SKIP_BUILD", "1"}});
    EXPECT_EQ(process.Wait(), 1);
    EXPECT_EQ(process.StandardOutput().find("is running"), std::string::npos) << process.StandardOutput();
    const std::string standard_error = process.StandardError();
    EXPECT_NE(standard_error.find("The demo server did not start (exit status 255):"), std::string::npos)
        << standard_error;
    EXPECT_NE(standard_error.find("The socket could not be bound to address 127.0.0.1, port " +
                                  std::to_string(taken.Port()) + ": Address already in use."),
              std::string::npos)
        << standard_error;
}

// A stop with nothing to stop says so, rather than leave the operator to wonder whether it did anything.
TEST(ServerProgram, TheDemosStopWithoutADemoRunningSaysSo) {
    TempDirectory demo;
    const char* source = std::getenv("TAVRIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ServerProcess process("/bin/bash", {std::string(source) + "/scripts/demo.sh", "stop"},
                          {{"TAVRIN_DEMO_DIR", demo.PathOf("demo")}});
    EXPECT_EQ(process.Wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(process.StandardOutput(), "No demo server is running.\n");
    EXPECT_EQ(process.StandardError(), "");
}

// A log directory that does not exist yet is made, as "mkdir -p" would, and the log written there.
TEST(ServerProgram, ALogDirectoryThatDoesNotExistIsMade) {
    TempDirectory place;
    const std::string folder = place.PathOf("var/log/tavrin");
    SqliteDataSource data_source;
    ServerProcess process({"-ServerDSN", data_source.DsnName(), "-ListenAddress", "127.0.0.1", "-ListenPort",
                           "0", "-LogLevel", "Info", "-LogPath", folder});
    std::uint16_t port = 0;
    ASSERT_TRUE(process.WaitUntil([&] { return (port = ListeningPort(process)) != 0; }));
    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(), 0);
    EXPECT_EQ(process.StandardError(), PortLine(port));
    const std::vector<std::string> lines = ReadLines(folder + "/bvn_driver.log");
    ASSERT_FALSE(lines.empty());
    bool settings = false;
    for (const std::string& line : lines) {
        settings = settings || line.find(";LogPath=" + folder + "/;") != std::string::npos;
    }
    EXPECT_TRUE(settings);
}

// A TLS client on a server without TLS is logged as what it is, not as a message of absurd length.
TEST(ServerProgram, ATlsHandshakeOnAPlainConnectionIsLoggedAsSuch) {
    TempDirectory files;
    Protocol::Client::TestCertificates certificates(files.Path());
    RunningServer server({}, "Info");
    ASSERT_TRUE(server.WaitUntilListening());
    Protocol::Client::TlsOptions options;
    options.trusted_certificates = certificates.CaFile();
    ClientConnection client("127.0.0.1", server.port, options, 10);
    EXPECT_FALSE(client.IsConnected());
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    bool told = false;
    for (const std::string& line : LogLines(server.logs)) {
        EXPECT_NE(line.rfind("ERROR", 0), 0u) << line;
        told = told || (line.rfind("WARN  ThreadSelect::ProcessRead: Socket ", 0) == 0 &&
                        line.find(" - The client began a TLS handshake, but the connection is not under TLS "
                                  "(-UseSsl); dropping the connection.") != std::string::npos);
    }
    EXPECT_TRUE(told);
}

// A known level filters every line, the start-up's own included.
TEST(ServerProgram, AKnownLogLevelFiltersEveryLine) {
    RunningServer server({"-ServerDSN", "NoSuchTavrinSource"}, "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    const std::vector<std::string> lines = LogLines(server.logs);
    // The warning of the unknown data source is there; nothing below the level is.
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.rfind("WARN ", 0) == 0 || line.rfind("ERROR", 0) == 0 || line.rfind("FATAL", 0) == 0)
            << line;
    }
}

// A data source name the driver manager does not know is a warning at start-up, in the log and on standard
// error; the server still serves, as the data source may be added later. A known one gives no warning.
TEST(ServerProgram, ADataSourceNameTheDriverManagerDoesNotKnowIsWarnedOfAtStartUp) {
    const std::string warning =
        "The driver manager knows no data source NoSuchTavrinSource (-ServerDSN): every login fails until it "
        "is added to odbc.ini (odbcinst -q -s lists the data sources it knows).";
    {
        RunningServer server({"-ServerDSN", "NoSuchTavrinSource"}, "Info");
        ASSERT_TRUE(server.WaitUntilListening());
        server.process->Signal(SIGTERM);
        EXPECT_EQ(server.process->Wait(), 0);
        EXPECT_EQ(server.process->StandardError(), warning + "\n" + PortLine(server.port));
        EXPECT_TRUE(Contains(LogLines(server.logs), "WARN  TavrinServerSingleton::StartUp: " + warning));
    }
    RunningServer known({}, "Info");
    ASSERT_TRUE(known.WaitUntilListening());
    known.process->Signal(SIGTERM);
    EXPECT_EQ(known.process->Wait(), 0);
    EXPECT_EQ(known.process->StandardError(), PortLine(known.port));
}

TEST(ServerProgramClients, AFailedLoginIsLoggedWithTheClientsAddressAndTheDriversText) {
    // A data source that unixODBC does not know: every login fails.
    RunningServer server({"-ServerDSN", "NoSuchTavrinSource"}, "Info");
    ASSERT_TRUE(server.WaitUntilListening());
    ClientConnection client(server.port);
    ASSERT_TRUE(client.IsConnected());
    EXPECT_EQ(LoggedInHandle(client), 0u);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    const std::string expected =
        "WARN  LumoBkpActionDispatcher::Dispatch(RKPLogin): Login failed for the client at \"127.0.0.1\": "
        "IM002: "
        "[unixODBC][Driver Manager]Data source name not found and no default driver specified";
    // The whole line: the driver's text ends without its line break, which would leave an empty line.
    const std::vector<std::string> lines = ReadLines(LogFile(server.logs));
    std::string failed_logins;
    for (const std::string& line : lines) {
        if (line.find("Login failed") != std::string::npos) {
            failed_logins += WithoutTimeAndThread(line) + "\n";
        }
        EXPECT_FALSE(line.empty());
    }
    EXPECT_EQ(failed_logins, expected + "\n");
}

// PostgreSQL's texts end with a line break: the log line of the failed login must not carry it on as an
// empty line.
TEST(ServerProgramClients, AFailedLoginOfPostgreSqlIsLoggedOnOneLine) {
    TAVRIN_SKIP_WITHOUT_POSTGRES();
    RunningPostgresServer server({"-LogLevel", "Info"});
    ASSERT_TRUE(server.WaitUntilListening());
    ClientConnection client(server.port);
    ASSERT_TRUE(client.IsConnected());
    auto login = std::make_unique<Protocol::RKPLogin>();
    Protocol::SettingsMap settings;
    settings[Support::tavrin_wstring(u"UID")] = Support::tavrin_wstring(u"no_such_tavrin_role");
    settings[Support::tavrin_wstring(u"PWD")] = Support::tavrin_wstring(u"x");
    login->SetSettings(std::move(settings));
    login->SetConnectFlag(true);
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(login));
    const std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(std::move(requests));
    ASSERT_NE(reply, nullptr);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    std::size_t failed_logins = 0;
    for (const std::string& line : ReadLines(LogFile(server.logs))) {
        EXPECT_FALSE(line.empty());
        if (line.find("Login failed for the client at \"127.0.0.1\": ") != std::string::npos) {
            ++failed_logins;
            EXPECT_NE(line.find("no_such_tavrin_role"), std::string::npos) << line;
            EXPECT_NE(line.back(), ' ') << line;
        }
    }
    EXPECT_EQ(failed_logins, 1u);
}

// Many clients logging in and out at once on PostgreSQL: every login succeeds and the server ends cleanly.
// The PostgreSQL driver sets the process's locale in its connect and reads the name that call returned,
// which the same call of another thread frees (under a UTF-8 locale of the environment glibc makes a new
// name each time); under AddressSanitizer overlapping connects ended the server within seconds.
TEST(ServerProgramClients, ManyLoginsAtOnceOnPostgreSqlAllSucceedAndTheServerEndsCleanly) {
    TAVRIN_SKIP_WITHOUT_POSTGRES();
    RunningPostgresServer server({}, {{"LC_ALL", "C.UTF-8"}});
    ASSERT_TRUE(server.WaitUntilListening());
    constexpr int kClients = 16;
    constexpr int kLogins = 4;
    std::atomic<int> logged_in{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            for (int login = 0; login < kLogins; ++login) {
                ClientConnection client(server.port);
                if (client.IsConnected() && LoggedInHandle(client) != 0) {
                    ++logged_in;
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(logged_in.load(), kClients * kLogins);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    EXPECT_EQ(server.process->StandardError().find("AddressSanitizer"), std::string::npos)
        << server.process->StandardError();
}

// The processor time the process has used so far, over all its threads.
std::chrono::milliseconds CpuTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which ends at the last parenthesis: utime and stime are the 12th and
    // 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int index = 1; index <= 13 && fields >> field; ++index) {
        if (index >= 12) {
            ticks += std::stoll(field);
        }
    }
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

TEST(ServerProgramClients, AStopDuringARunningQueryLogsNoError) {
    RunningServer server({}, "Info");
    ASSERT_TRUE(server.WaitUntilListening());
    // Long enough to be running when the stop comes; the stop cancels it.
    ServerProcess query(
        TAVRIN_SQL_PROGRAM,
        {"-p", std::to_string(server.port),
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000) "
         "SELECT count(*) FROM c"});
    ASSERT_TRUE(server.process->WaitUntil([&] {
        for (const std::string& line : LogLines(server.logs)) {
            // Its request is in the worker's hands (the driver runs such a statement from its preparation on).
            if (line.find("Dispatching RKPPrepareSQL") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    // The statement is under way in the driver, not between messages: the server has computed for a while
    // since its request came (however slowly the machine runs it).
    const std::chrono::milliseconds dispatched = CpuTime(server.process->Pid());
    ASSERT_TRUE(server.process->WaitUntil(
        [&] { return CpuTime(server.process->Pid()) - dispatched >= std::chrono::milliseconds(300); }));
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    EXPECT_NE(query.Wait(), 0);
    for (const std::string& line : LogLines(server.logs)) {
        EXPECT_NE(line.rfind("ERROR", 0), 0u) << line;
        EXPECT_NE(line.rfind("FATAL", 0), 0u) << line;
    }
}

// The service manager's end of NOTIFY_SOCKET.
class NotifySocket {
public:
    NotifySocket() : path_(directory_.PathOf("notify")), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~NotifySocket() { close(fd_); }
    const std::string& Path() const { return path_; }
    /// Takes what has arrived into the list of reports.
    const std::vector<std::string>& Reports() {
        char buffer[512];
        for (ssize_t length; (length = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
            reports_.emplace_back(buffer, static_cast<std::size_t>(length));
        }
        return reports_;
    }

private:
    TempDirectory directory_;
    std::string path_;
    int fd_;
    std::vector<std::string> reports_;
};

TEST(ServerProgram, StartedByTheServiceManagerItReportsReadyStoppingAndStopped) {
    // The stop control is SIGTERM, also where signal handling is off.
    for (const char* use_signaling : {"1", "0"}) {
        SCOPED_TRACE(use_signaling);
        NotifySocket notify;
        RunningServer server({"-UseSignaling", use_signaling}, "Info", {{"NOTIFY_SOCKET", notify.Path()}});
        ASSERT_TRUE(server.WaitUntilListening());
        ASSERT_TRUE(server.process->WaitUntil([&notify] { return !notify.Reports().empty(); }));
        EXPECT_EQ(notify.Reports(), std::vector<std::string>{"READY=1\nSTATUS=Running"});
        server.process->Signal(SIGTERM);
        EXPECT_EQ(server.process->Wait(), 0);
        EXPECT_EQ(notify.Reports(),
                  (std::vector<std::string>{"READY=1\nSTATUS=Running",
                                            "STOPPING=1\nEXTEND_TIMEOUT_USEC=3000000\nSTATUS=Stopping",
                                            "STATUS=Stopped"}));
    }
}

TEST(ServerProgram, AServiceWhoseRunFailsEndsAsAFailure) {
    SqliteDataSource data_source;
    NotifySocket notify;
    ServerProcess process({"-ServerDSN", data_source.DsnName(), "-ListenPort", "0", "-UseSsl", "1"},
                          {{"NOTIFY_SOCKET", notify.Path()}});
    EXPECT_EQ(process.Wait(), kExitFailed);
    EXPECT_EQ(notify.Reports(), std::vector<std::string>{"STATUS=Stopped after an error"});
}

// TLS: the program serves its clients under TLS with a certificate and key the test makes.

// The responses of a reply to one request.
const Protocol::IResponse* OnlyResponse(Protocol::BKPMessage* reply) {
    if (reply == nullptr) {
        return nullptr;
    }
    const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
    return responses.size() == 1 ? responses[0] : nullptr;
}

std::uint32_t HandleOf(Protocol::BKPMessage* reply) {
    const auto* handle = dynamic_cast<const Protocol::RKPHandle*>(OnlyResponse(reply));
    return handle != nullptr ? handle->GetHandle() : 0;
}

template <class Request>
std::vector<std::unique_ptr<Protocol::RequestDispatchable>> One(std::unique_ptr<Request> request) {
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    requests.push_back(std::move(request));
    return requests;
}

// Logs in, makes a statement, runs the query and reads all its rows of integer and text columns.
Testing::Table ReadRowsThrough(ClientConnection& client, const std::string& query) {
    Testing::Table table;
    EXPECT_NE(LoggedInHandle(client), 0u);
    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(1);
    create->SetHandleType(Protocol::kHandleTypeStatement);
    const std::uint32_t statement = HandleOf(client.Exchange(One(std::move(create))).get());
    EXPECT_NE(statement, 0u);
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(Support::tavrin_wstring(query));
    EXPECT_NE(client.Exchange(One(std::move(prepare))), nullptr);
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(statement);
    std::unique_ptr<Protocol::BKPMessage> executed_reply = client.Exchange(One(std::move(execute)));
    const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(OnlyResponse(executed_reply.get()));
    if (executed == nullptr || executed->GetColumnCounts().empty()) {
        ADD_FAILURE() << "no result set";
        return table;
    }
    table.types =
        Testing::ColumnTypes(executed->GetResultMetadataBlock(), executed->GetColumnCounts().front());
    for (bool ended = false; !ended;) {
        auto read = std::make_unique<Protocol::RKPReadData>();
        read->SetHandle(statement);
        read->SetReadType(3);
        read->SetOptions({{1, 100}});
        std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(One(std::move(read)));
        const auto* data = dynamic_cast<const Protocol::RKPData*>(OnlyResponse(reply.get()));
        if (data == nullptr) {
            ADD_FAILURE() << "no data";
            return table;
        }
        const Protocol::Client::Bytes block =
            Protocol::Client::BytesAt(data->GetDataBlock().position, data->GetDataBlock().length);
        std::vector<Testing::CellmarkCell> cellmarks;
        ended =
            Testing::AppendRows(data->GetCodes(), std::string(block.begin(), block.end()), table, cellmarks);
        EXPECT_TRUE(cellmarks.empty());
    }
    return table;
}

// The process's open sockets; the data source's files do not count.
std::size_t OpenSockets(pid_t pid) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        count += target.rfind("socket:", 0) == 0 ? 1 : 0;
    }
    return count;
}

// The process's open descriptors of every kind, each as its link reads ("socket:[…]", a file's path), but for
// the message files, which the server opens on first use and keeps.
std::vector<std::string> OpenDescriptors(pid_t pid) {
    std::vector<std::string> targets;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!target.ends_with("Messages.xml")) {
            targets.push_back(std::move(target));
        }
    }
    std::sort(targets.begin(), targets.end());
    return targets;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::size_t CountOfLinesWith(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

// The texts of the error that answers a message of one request; empty when it is answered otherwise.
std::string ErrorTexts(std::unique_ptr<Protocol::BKPMessage> reply) {
    const auto* error = dynamic_cast<const Protocol::RKPError*>(OnlyResponse(reply.get()));
    std::string texts;
    for (const auto& text : error != nullptr ? error->GetDiagnostics() : Protocol::StringList{}) {
        texts += text.GetAsUTF8() + "\n";
    }
    return texts;
}

// A logged-in client of the program with one statement prepared on its connection.
struct PreparedClient {
    PreparedClient(std::uint16_t port, const std::string& sql) : client(port) { LogInAgain(sql); }
    // Logs in (once more) on the client connection and prepares sql on a new statement there; what follows
    // uses that login and statement.
    void LogInAgain(const std::string& sql) {
        connection = LoggedInHandle(client);
        statement = Create();
        auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
        prepare->SetHandle(statement);
        prepare->SetStatementText(Support::tavrin_wstring(sql));
        EXPECT_EQ(ErrorTexts(client.Exchange(One(std::move(prepare)))), "");
    }
    std::unique_ptr<Protocol::BKPMessage> CreateReply() {
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(connection);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        return client.Exchange(One(std::move(create)));
    }
    // A new statement's handle, or 0 when it is refused.
    std::uint32_t Create() { return HandleOf(CreateReply().get()); }
    // The texts of the error that refuses a new statement.
    std::string CreateRefusal() { return ErrorTexts(CreateReply()); }
    // Keeps a value of that many bytes for parameter 1 of set 1; the error's texts, empty when kept.
    std::string Keep(std::size_t bytes) {
        auto count = std::make_unique<Protocol::RKPWriteData>();
        count->SetHandle(statement);
        count->SetWriteType(Protocol::kWriteValue);
        count->SetDataBuffer(client.Codec().WriteBlock(Protocol::Client::ParameterBlock().U32(1).GetBytes()));
        EXPECT_EQ(ErrorTexts(client.Exchange(One(std::move(count)))), "");
        auto write = std::make_unique<Protocol::RKPWriteData>();
        write->SetHandle(statement);
        write->SetWriteType(Protocol::kWriteParameterData);
        write->SetFlag(true);
        write->SetDataDescriptors({1, 1, 1});
        write->SetDataBuffer(client.Codec().WriteBlock(
            Protocol::Client::ParameterBlock().Sized(std::string(bytes, 'x')).GetBytes()));
        return ErrorTexts(client.Exchange(One(std::move(write))));
    }

    ClientConnection client;
    std::uint32_t connection = 0;
    std::uint32_t statement = 0;
};

// The limits given to the program, not their defaults, are the ones it enforces: parameter bytes of one
// data-source connection and of the server, statements of one connection and of the server, and
// data-source connections of one client connection.
TEST(ServerProgramLimits, EnforcesTheLimitsItIsGiven) {
    RunningServer server({"-MaxParameterBytesPerConnection", "100000", "-MaxParameterBytes", "150000",
                          "-MaxStatementsPerConnection", "3", "-MaxStatements", "7",
                          "-MaxDataSourceConnectionsPerClient", "2"},
                         "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    PreparedClient table(server.port, "CREATE TABLE kept (v VARCHAR(100000))");
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(table.statement);
    ASSERT_EQ(ErrorTexts(table.client.Exchange(One(std::move(execute)))), "");
    const std::string insert = "INSERT INTO kept VALUES (?)";
    PreparedClient first(server.port, insert);
    PreparedClient second(server.port, insert);
    PreparedClient third(server.port, insert);
    EXPECT_EQ(first.Keep(60000), "");
    EXPECT_NE(first.Keep(40000).find("exceed"), std::string::npos) << "over the connection's bound";
    EXPECT_EQ(second.Keep(60000), "");
    EXPECT_NE(third.Keep(60000).find("exceed"), std::string::npos) << "over the server's bound";
    const std::vector<std::string> lines = LogLines(server.logs);
    EXPECT_EQ(CountOfLinesWith(lines, "the connection's parameter data would exceed its bound of 100000 bytes"),
              1u);
    EXPECT_EQ(CountOfLinesWith(lines, "the server's parameter data would exceed its bound of 150000 bytes"), 1u);

    // Four statements are open; the first connection makes two more, up to its own limit, and the second
    // one more, up to the server's.
    EXPECT_NE(first.Create(), 0u);
    EXPECT_NE(first.Create(), 0u);
    EXPECT_NE(first.CreateRefusal().find("(setting MaxStatementsPerConnection)"), std::string::npos);
    EXPECT_NE(second.Create(), 0u);
    EXPECT_NE(second.CreateRefusal().find("(setting MaxStatements)"), std::string::npos);

    EXPECT_NE(LoggedInHandle(third.client), 0u) << "its second data-source connection";
    EXPECT_NE(ErrorTexts(third.client.Exchange(LoginRequest())).find("(setting MaxDataSourceConnectionsPerClient)"),
              std::string::npos);
    auto execute_third = std::make_unique<Protocol::RKPExecute>();
    execute_third->SetHandle(third.statement);
    EXPECT_NE(third.client.Exchange(One(std::move(execute_third))), nullptr) << "the connection serves on";
}

// A client's logins together hold at most the client's share of the server's statements and parameter
// bytes, which is below the server's bound: a client that fills its share from several logins leaves the
// rest of the server to the others, and a client that holds nothing is served.
TEST(ServerProgramLimits, OneClientsLoginsTogetherTakeOnlyTheClientsShareOfTheServer) {
    RunningServer server({"-MaxStatementsPerConnection", "4", "-MaxStatementsPerClient", "5",
                          "-MaxStatements", "8", "-MaxParameterBytesPerConnection", "100000",
                          "-MaxParameterBytesPerClient", "150000", "-MaxParameterBytes", "1000000"},
                         "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    PreparedClient table(server.port, "CREATE TABLE kept (v VARCHAR(100000))");
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(table.statement);
    ASSERT_EQ(ErrorTexts(table.client.Exchange(One(std::move(execute)))), "");
    const std::string insert = "INSERT INTO kept VALUES (?)";
    PreparedClient greedy(server.port, insert);
    EXPECT_EQ(greedy.Keep(90000), "");
    EXPECT_NE(greedy.Create(), 0u);
    greedy.LogInAgain(insert);
    EXPECT_NE(greedy.Keep(90000).find("exceed"), std::string::npos) << "over the client's bound";
    EXPECT_NE(greedy.Create(), 0u);
    EXPECT_NE(greedy.Create(), 0u);
    EXPECT_NE(greedy.CreateRefusal().find("(setting MaxStatementsPerClient)"), std::string::npos);
    greedy.connection = LoggedInHandle(greedy.client);
    ASSERT_NE(greedy.connection, 0u);
    EXPECT_NE(greedy.CreateRefusal().find("(setting MaxStatementsPerClient)"), std::string::npos)
        << "a new login of the client shares its bound";

    // Five statements of eight are the greedy client's and one the table's: another client makes the
    // other two.
    PreparedClient other(server.port, insert);
    EXPECT_EQ(other.Keep(90000), "");
    EXPECT_NE(other.Create(), 0u);
    EXPECT_NE(other.CreateRefusal().find("(setting MaxStatements)"), std::string::npos);
    const std::vector<std::string> lines = LogLines(server.logs);
    EXPECT_EQ(CountOfLinesWith(lines, "the client's parameter data would exceed its bound of 150000 bytes"),
              1u);
}

// "MaxDataSourceConnections" bounds the data-source connections of every client together: a login beyond it
// is refused, naming the setting, and served once another client's connections are gone, not only unfiled:
// their database descriptors are closed by then.
TEST(ServerProgramLimits, DataSourceConnectionsAreBoundedAcrossClients) {
    RunningServer server({"-MaxDataSourceConnections", "3"}, "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    auto leaving = std::make_unique<ClientConnection>(server.port);
    EXPECT_NE(LoggedInHandle(*leaving), 0u);
    EXPECT_NE(LoggedInHandle(*leaving), 0u);
    ClientConnection staying(server.port);
    EXPECT_NE(LoggedInHandle(staying), 0u);
    EXPECT_NE(ErrorTexts(staying.Exchange(LoginRequest())).find("(setting MaxDataSourceConnections)"),
              std::string::npos);
    const auto database_descriptors = [&] {
        const std::vector<std::string> open = OpenDescriptors(server.process->Pid());
        return std::count(open.begin(), open.end(),
                          std::filesystem::canonical(server.data_source.DatabasePath()).string());
    };
    const auto per_connection = database_descriptors() / 3;
    ASSERT_GT(per_connection, 0);
    leaving.reset();
    ASSERT_TRUE(
        server.process->WaitUntil([&] { return LoggedInHandle(staying) != 0; }, std::chrono::seconds(15)));
    EXPECT_EQ(database_descriptors(), 2 * per_connection);
}

// At start-up the server raises its soft limit on descriptors to the hard one, and says on standard error
// what the settings allow that does not fit it: the clients, or the data-source connections.
TEST(ServerProgramLimits, RaisesItsDescriptorLimitAndSaysWhatDoesNotFit) {
    struct Case {
        std::vector<std::string> settings;
        const char* said;
    };
    const Case kCases[] = {
        {{},
         "is below the 3648 that the settings allow: 512 clients (-MaxConnections) and 1024 data-source "
         "connections (-MaxDataSourceConnections) with their files. Not even the clients fit: at most 136 "
         "can "
         "be served."},
        {{"-MaxConnections", "20", "-MaxDataSourceConnections", "100"},
         "The clients fit, but at most 38 data-source connections do."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.said);
        RunningServer server(c.settings, "Warning", {}, true, "ulimit -Sn 100 && ulimit -Hn 200");
        ASSERT_TRUE(server.WaitUntilListening());
        EXPECT_NE(server.process->StandardError().find("The limit on open descriptors (200, hard limit 200)"),
                  std::string::npos)
            << server.process->StandardError();
        EXPECT_NE(server.process->StandardError().find(c.said), std::string::npos);
        std::ifstream limits("/proc/" + std::to_string(server.process->Pid()) + "/limits");
        std::string line;
        while (std::getline(limits, line) && !line.starts_with("Max open files")) {
        }
        EXPECT_NE(line.find(" 200 "), std::string::npos) << line;
        EXPECT_EQ(line.find(" 100 "), std::string::npos) << line;
        server.process->Signal(SIGTERM);
        EXPECT_EQ(server.process->Wait(), 0);
    }
    RunningServer fitting({"-MaxConnections", "10", "-MaxDataSourceConnections", "10"}, "Warning", {}, true,
                          "ulimit -n 200");
    ASSERT_TRUE(fitting.WaitUntilListening());
    EXPECT_EQ(fitting.process->StandardError().find("open descriptors"), std::string::npos);
}

// A raw TCP connection to the port, or -1; the kernel completes it from the backlog whether the server
// accepts it or not.
int ConnectRaw(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Near its descriptor limit the server accepts nothing while clients wait in the backlog, keeping a reserve
// for the clients it serves: it pauses between tries rather than spin, logs the first refusal of the run
// and, once it accepts again, how many were refused, and then serves a client as before.
TEST(ServerProgramLimits, AtTheDescriptorLimitTheListenerBacksOffAndLogsOncePerRun) {
    RunningServer server({}, "Warning", {}, true, "ulimit -n 64");
    ASSERT_TRUE(server.WaitUntilListening());
    std::vector<int> raw;
    for (int i = 0; i < 80; ++i) {
        const int fd = ConnectRaw(server.port);
        if (fd >= 0) {
            raw.push_back(fd);
        }
    }
    const std::string refused = "Accepting no connections for now: fewer than 16 descriptors are free";
    ASSERT_TRUE(server.process->WaitUntil(
        [&] { return CountOfLinesWith(LogLines(server.logs), refused) != 0; }, std::chrono::seconds(15)));
    // A second's worth of refused tries: a spinning listener would log thousands of lines.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<std::string> lines = LogLines(server.logs);
    EXPECT_EQ(CountOfLinesWith(lines, refused), 1u);
    EXPECT_LT(lines.size(), 40u);
    for (const int fd : raw) {
        ::close(fd);
    }
    const std::string again = "Accepting connections again after";
    EXPECT_TRUE(server.process->WaitUntil([&] { return CountOfLinesWith(LogLines(server.logs), again) != 0; },
                                          std::chrono::seconds(15)));
    EXPECT_TRUE(server.process->WaitUntil(
        [&] {
            ClientConnection client(server.port);
            return LoggedInHandle(client) != 0;
        },
        std::chrono::seconds(15)));
    // Closing the backlog's connections may run out of descriptors again for a moment: each run is logged
    // once as it begins and once as it ends.
    lines = LogLines(server.logs);
    EXPECT_EQ(CountOfLinesWith(lines, refused), CountOfLinesWith(lines, again));
}

// Before each accept the listener counts the free descriptors without making one at a high number: the
// kernel's descriptor table, which grows to the highest number a process has used and never shrinks, stays
// at the size the open descriptors need, under a limit raised far above them.
TEST(ServerProgramLimits, AnAcceptLeavesTheDescriptorTableAtTheSizeItsDescriptorsNeed) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 8192) {
        GTEST_SKIP() << "a hard limit of " << limit.rlim_max << " descriptors is too low to tell";
    }
    // The server raises the soft limit to the hard one.
    RunningServer server({}, "Info", {}, true, "ulimit -Sn 256");
    ASSERT_TRUE(server.WaitUntilListening());
    const int fd = ConnectRaw(server.port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(server.process->WaitUntil(
        [&] { return CountOfLinesWith(LogLines(server.logs), "Connection from: 127.0.0.1:") != 0; }));
    std::ifstream status("/proc/" + std::to_string(server.process->Pid()) + "/status");
    std::string line;
    while (std::getline(status, line) && !line.starts_with("FDSize:")) {
    }
    ASSERT_TRUE(line.starts_with("FDSize:")) << line;
    EXPECT_LE(std::stoul(line.substr(7)), 1024u)
        << OpenDescriptors(server.process->Pid()).size() << " descriptors open";
    ::close(fd);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

// A client that leaves while its query runs (tavrin-sql's --timeout, or Ctrl+C) is no fault of the server's:
// the log says at Info which client left, and has no error.
TEST(ServerProgramClients, AClientLeavingDuringAQueryIsLoggedAtInfoNamingItsAddress) {
    RunningServer server({}, "Info");
    ASSERT_TRUE(server.WaitUntilListening());
    ServerProcess query(
        TAVRIN_SQL_PROGRAM,
        {"-p", std::to_string(server.port), "--timeout", "1",
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000) "
         "SELECT count(*) FROM c"});
    EXPECT_EQ(query.Wait(), 1);
    const std::string left =
        "INFO  ThreadWork::DoExecute: The client at \"127.0.0.1\" left before its reply was sent";
    EXPECT_TRUE(server.process->WaitUntil([&] { return CountOfLinesWith(LogLines(server.logs), left) == 1; },
                                          std::chrono::seconds(30)));
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    for (const std::string& line : LogLines(server.logs)) {
        EXPECT_FALSE(line.starts_with("ERROR") || line.starts_with("FATAL")) << line;
    }
}

// "MaxHeldBytes" is the hard bound of a message: one longer than a small bound is refused as too large,
// logged at Warning with the client's address, and its connection dropped; a bound past 32 bits is read
// whole, so a message far longer than its low 32 bits is served.
TEST(ServerProgramLimits, MaxHeldBytesBoundsAMessageAtAnyWidth) {
    {
        RunningServer server({"-MaxHeldBytes", "65536"}, "Warning");
        ASSERT_TRUE(server.WaitUntilListening());
        ClientConnection client(server.port);
        const std::uint32_t connection = LoggedInHandle(client);
        ASSERT_NE(connection, 0u);
        EXPECT_EQ(client.Exchange(LongTranslation(connection, 80000)), nullptr);
        EXPECT_TRUE(client.WaitForClose());
        const std::vector<std::string> lines = LogLines(server.logs);
        EXPECT_EQ(CountOfLinesWith(lines, "The client at \"127.0.0.1\" announced a message of "), 1u)
            << Lines(lines);
        EXPECT_EQ(CountOfLinesWith(
                      lines, "; at most 65516 are accepted (MessageTooLarge); dropping the connection."),
                  1u);
        ClientConnection other(server.port);
        EXPECT_NE(LoggedInHandle(other), 0u) << "the server serves on";
    }
    RunningServer server({"-MaxHeldBytes", std::to_string((std::uint64_t{1} << 32) + 65536)}, "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    ClientConnection client(server.port);
    const std::uint32_t connection = LoggedInHandle(client);
    ASSERT_NE(connection, 0u);
    std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(LongTranslation(connection, 200000));
    ASSERT_NE(reply, nullptr) << "refused as if the bound were its low 32 bits";
    const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0]->GetTypeId(), Protocol::kResponseTranslated);
}

// "MaxQueuedBytesPerConnection" bounds what the server reads of a client whose messages wait: a client that
// pipelines requests and never reads their replies gets that many bytes in, and the sockets' buffers, and
// then no more (under the default bound of 16 MiB it would get more than that in).
TEST(ServerProgramLimits, MaxQueuedBytesPerConnectionBoundsWhatIsReadOfAClientThatNeverReads) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    RunningServer server({"-MaxQueuedBytesPerConnection", "65536"}, "Warning");
    ASSERT_TRUE(server.WaitUntilListening());
    ClientConnection client(server.port);
    ASSERT_NE(LoggedInHandle(client), 0u);
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    for (int index = 0; index < 100; ++index) {
        auto execute = std::make_unique<Protocol::RKPExecute>();
        execute->SetHandle(999999);
        requests.push_back(std::move(execute));
    }
    const Protocol::Client::Bytes message = client.Encode(std::move(requests));
    const int fd = client.NativeHandle();
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    std::uint64_t sent = 0;
    std::size_t at = 0;
    // Until the server has taken nothing for a second, or more than the default bound would let in.
    while (sent < 24 * kMiB) {
        const ssize_t count = send(fd, message.data() + at, message.size() - at, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::uint64_t>(count);
            at = (at + static_cast<std::size_t>(count)) % message.size();
            continue;
        }
        ASSERT_TRUE(count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            << "the server dropped the client";
        pollfd entry{fd, POLLOUT, 0};
        if (poll(&entry, 1, 1000) == 0) {
            break;
        }
    }
    EXPECT_LT(sent, 12 * kMiB);
}

// Rounds of clients that misuse the server, beside one that stays: one pipelines requests answered by
// errors until the server stops reading it, then reads a few bytes now and then until a reply's write
// times out; one announces a message and stalls until the read time-out; one sends a large parameter write
// and leaves. Once each is gone, the server has closed all its connection opened (its socket, its data
// source's connection) and serves the staying client; after the large one nothing is held, and the memory
// serving it took is given back to the system.
TEST(ServerProgramLimits, HostileClientsLeaveNothingOpenAndTheirMemoryIsGivenBack) {
    namespace Client = Protocol::Client;
    using std::chrono::milliseconds;
    // How long a departed client's connection takes to be closed, or the memory it took to be given back
    // (the trims are at least MemoryReturn::kInterval apart): a fault fails the test at this bound.
    constexpr auto kSettleBound = std::chrono::seconds(15);
    RunningServer server(
        {"-WriteTimeout", "1", "-ReadTimeout", "1", "-MaxQueuedBytesPerConnection", "1048576"}, "Info");
    ASSERT_TRUE(server.WaitUntilListening());
    const pid_t pid = server.process->Pid();
    ClientConnection staying(server.port);
    ASSERT_NE(LoggedInHandle(staying), 0u);
    const std::vector<std::string> start = OpenDescriptors(pid);
    const auto answers = [&] {
        auto execute = std::make_unique<Protocol::RKPExecute>();
        execute->SetHandle(99);
        return dynamic_cast<const Protocol::RKPError*>(
                   OnlyResponse(staying.Exchange(One(std::move(execute))).get())) != nullptr;
    };
    struct Case {
        const char* name;
        std::function<Client::HostileOutcome()> run;
        bool dropped;
    };
    const Case cases[] = {
        {"trickling",
         [&] {
             return Client::RunTricklingClient(server.port, milliseconds(500), milliseconds(200),
                                               milliseconds(4000), milliseconds(30000));
         },
         true},
        {"stalled",
         [&] { return Client::RunStalledClient(server.port, 8 << 20, 1 << 20, milliseconds(30000)); }, true},
        {"large", [&] { return Client::RunLargeMessageClient(server.port, 16 << 20); }, false},
    };
    for (const Case& hostile : cases) {
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(std::string(hostile.name) + " round " + std::to_string(round));
            const std::size_t trims = CountOfLinesWith(LogLines(server.logs), "Returned free memory");
            const Client::HostileOutcome outcome = hostile.run();
            EXPECT_TRUE(outcome.logged_in);
            EXPECT_EQ(outcome.dropped, hostile.dropped);
            EXPECT_TRUE(server.process->WaitUntil([&] { return OpenDescriptors(pid) == start; }, kSettleBound))
                << "open at the start:\n"
                << Lines(start) << "open now:\n"
                << Lines(OpenDescriptors(pid));
            EXPECT_TRUE(answers());
            if (std::string(hostile.name) == "large") {
                // Given back only once nothing is held: nor of this client, nor of those before it.
                EXPECT_TRUE(server.process->WaitUntil(
                    [&] { return CountOfLinesWith(LogLines(server.logs), "Returned free memory") > trims; },
                    kSettleBound))
                    << Lines(LogLines(server.logs));
            }
        }
    }
    const std::vector<std::string> lines = LogLines(server.logs);
    EXPECT_GE(CountOfLinesWith(lines, "The client took no bytes for 1000 ms; dropping the connection."), 2u);
    EXPECT_GE(CountOfLinesWith(lines, "No byte of the message under way for 1000 ms"), 2u);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

// A server under TLS on the SQLite data source, with certificates of the test's own authority.
struct TlsFixture {
    explicit TlsFixture(std::vector<std::string> extra = {}) : certificates(files.Path()) {
        std::vector<std::string> arguments{"-UseSsl",      "1",
                                           "-SslCertFile", certificates.CertificateFile(),
                                           "-SslKeyFile",  certificates.KeyFile()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        server = std::make_unique<RunningServer>(arguments);
    }
    Protocol::Client::TlsOptions Options() const {
        Protocol::Client::TlsOptions options;
        options.trusted_certificates = certificates.CaFile();
        return options;
    }

    TempDirectory files;
    Protocol::Client::TestCertificates certificates;
    std::unique_ptr<RunningServer> server;
};

TEST(ServerProgramTls, TlsStartUpErrorsEndTheStartNamingTheFileAndTheCause) {
    TempDirectory files;
    Protocol::Client::TestCertificates certificates(files.Path());
    const std::string not_pem = certificates.WriteFile("not.pem", "neither a certificate nor a key\n");
    const std::string missing = files.PathOf("missing.pem");
    const Protocol::Client::TestCertificates::Issued other = certificates.Issue("other", {});
    const std::string certificate = certificates.CertificateFile();
    const std::string key = certificates.KeyFile();
    const std::string bad_certificate = "(6026) The TLS certificate file could not be loaded: ";
    const std::string bad_key =
        "(6027) The TLS private key file could not be loaded or does not match the certificate: ";
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> kCases = {
        {{"-UseSsl", "1", "-SslKeyFile", key},
         "(6023) No TLS certificate file is configured: give one with -SslCertFile (SSLCERTFILE under the "
         "network "
         "key of the registry)."},
        {{"-UseSsl", "1", "-SslCertFile", certificate},
         "(6024) No TLS private key file is configured: give one with -SslKeyFile (SSLKEYFILE under the "
         "network "
         "key of the registry)."},
        {{"-UseSsl", "1", "-SslCertFile", missing, "-SslKeyFile", key},
         bad_certificate + missing + ": the file does not exist."},
        {{"-UseSsl", "1", "-SslCertFile", not_pem, "-SslKeyFile", key},
         bad_certificate + not_pem + ": the file holds no PEM certificate."},
        {{"-UseSsl", "1", "-SslCertFile", certificate, "-SslKeyFile", missing},
         bad_key + missing + ": the file does not exist."},
        {{"-UseSsl", "1", "-SslCertFile", certificate, "-SslKeyFile", not_pem},
         bad_key + not_pem + ": the file holds no PEM private key without a passphrase."},
        // A certificate file is no key file either.
        {{"-UseSsl", "1", "-SslCertFile", certificate, "-SslKeyFile", certificate},
         bad_key + certificate + ": the file holds no PEM private key without a passphrase."},
        {{"-UseSsl", "1", "-SslCertFile", certificate, "-SslKeyFile", other.key_file},
         bad_key + other.key_file + ": the key does not belong to the certificate in " + certificate + "."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        RunningServer server(c.arguments, "Error");
        // It never listens: the certificate and key are loaded before the port is bound.
        EXPECT_FALSE(server.WaitUntilListening());
        EXPECT_EQ(server.process->Wait(), kExitFailed);
        const std::vector<std::string> lines = LogLines(server.logs);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "FATAL TavrinServerSingleton::Run: [Tavrin][Communications] " + c.line);
    }
}

TEST(ServerProgramTls, ACertificateThatClientsWillRefuseIsAWarningAtStartUp) {
    TempDirectory files;
    Protocol::Client::TestCertificates certificates(files.Path());
    Protocol::Client::TestCertificates::Subject expired;
    expired.not_before_seconds = -7200;
    expired.not_after_seconds = -3600;
    Protocol::Client::TestCertificates::Subject early;
    early.not_before_seconds = 3600;
    early.not_after_seconds = 7200;
    const auto expired_files = certificates.Issue("expired", expired);
    const auto early_files = certificates.Issue("early", early);
    // The server's certificate followed by one that did not issue it: the chain cannot be sent as it is.
    const std::string broken_chain =
        certificates.WriteFile("broken.pem", files.ReadFile("server.pem") + files.ReadFile("early.pem"));
    struct Case {
        std::string certificate;
        std::string key;
        std::string warning;
    };
    const std::vector<Case> kCases = {
        {expired_files.certificate_file, expired_files.key_file,
         "WARN  SocketProtocolSsl::InitializeProtocol: The TLS certificate in " +
             expired_files.certificate_file + " has expired: clients will refuse it."},
        {early_files.certificate_file, early_files.key_file,
         "WARN  SocketProtocolSsl::InitializeProtocol: The TLS certificate in " +
             early_files.certificate_file + " is not valid yet: clients will refuse it."},
        {broken_chain, certificates.KeyFile(),
         "WARN  SocketProtocolSsl::InitializeProtocol: The TLS certificate file " + broken_chain +
             ": certificate 2 of the chain did not issue the one before it, so the chain cannot be sent as "
             "clients need it."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.warning);
        RunningServer server({"-UseSsl", "1", "-SslCertFile", c.certificate, "-SslKeyFile", c.key},
                             "Warning");
        // The server still starts, as it always did.
        ASSERT_TRUE(server.WaitUntilListening());
        server.process->Signal(SIGTERM);
        EXPECT_EQ(server.process->Wait(), 0);
        EXPECT_TRUE(Contains(LogLines(server.logs), c.warning));
    }
    // A sound certificate is no warning.
    TlsFixture sound;
    ASSERT_TRUE(sound.server->WaitUntilListening());
    sound.server->process->Signal(SIGTERM);
    EXPECT_EQ(sound.server->process->Wait(), 0);
    for (const std::string& line : LogLines(sound.server->logs)) {
        EXPECT_EQ(line.find("SocketProtocolSsl::InitializeProtocol"), std::string::npos) << line;
    }
}

TEST(ServerProgramTls, UnderTlsAClientReadsRowsAsDirectOdbcDoesBesidePlainAndSilentClients) {
    TlsFixture tls({"-ConnectionIdleTimeout", "2"});
    RunningServer& server = *tls.server;
    ASSERT_TRUE(server.WaitUntilListening());
    const pid_t pid = server.process->Pid();
    const std::size_t idle_sockets = OpenSockets(pid);

    // One client that never starts the handshake, one that speaks in the clear.
    ClientConnection silent(server.port);
    ClientConnection plain(server.port);
    ASSERT_TRUE(silent.IsConnected());
    ASSERT_TRUE(plain.IsConnected());
    EXPECT_EQ(plain.Exchange(LoginRequest()), nullptr);

    ClientConnection client("127.0.0.1", server.port, tls.Options());
    ASSERT_TRUE(client.IsConnected()) << client.GetTls()->GetFailureKey();
    const std::string query = "SELECT id, name, city FROM customers ORDER BY id";
    const Testing::Table rows = ReadRowsThrough(client, query);
    const Testing::Table direct =
        Testing::ReadDirect(server.data_source.ConnectionString(), query, rows.types);
    ASSERT_EQ(rows.rows.size(), 3u);
    EXPECT_EQ(rows.rows, direct.rows);

    // The silent client is let go once the handshake's time is up, and with it its socket.
    EXPECT_TRUE(silent.WaitForClose());
    EXPECT_TRUE(server.process->WaitUntil([&] { return OpenSockets(pid) == idle_sockets + 1; }));
    EXPECT_NE(HandleOf(client.Exchange(LoginRequest()).get()), 0u);

    server.process->Signal(SIGTERM);
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(server.process->Wait(), 0);
    const std::vector<std::string> lines = ReadLines(LogFile(server.logs));
    const auto logged = [&lines](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(logged("The TLS handshake failed (key: SSLConnFailed)"), 1);
    EXPECT_EQ(logged("The TLS handshake did not finish in time"), 1);
    EXPECT_EQ(logged("-----BEGIN"), 0);
}

// Under TLS a message counts as arrived only once its bytes are decrypted. Clients that announce messages
// and send the rest as records of one byte each (some twenty bytes of record per byte carried) have
// socket bytes enough to look arrived while they send a tenth of the message: they must take no more than
// the room for messages still arriving, so that another client's whole messages are served at once, long
// before the read time-out would let the wave go.
TEST(ServerProgramTls, UnderTlsOnlyDecryptedBytesCountAsArrived) {
    constexpr std::uint64_t kBound = 65536;
    // Each an eighth of the bound: seven fill the room for messages still arriving.
    constexpr std::uint64_t kAnnounced = kBound / 8 - Protocol::MessageHeader::kWireLength;
    TlsFixture tls({"-MaxHeldBytes", std::to_string(kBound), "-ReadTimeout", "120"});
    ASSERT_TRUE(tls.server->WaitUntilListening());
    const std::uint16_t port = tls.server->port;
    std::vector<std::unique_ptr<ClientConnection>> wave;
    for (int index = 0; index < 10; ++index) {
        auto client = std::make_unique<ClientConnection>("127.0.0.1", port, tls.Options());
        ASSERT_TRUE(client->IsConnected()) << client->GetTls()->GetFailureKey();
        ASSERT_NE(LoggedInHandle(*client), 0u);
        ASSERT_TRUE(client->Send(AnnouncedHeader(*client, kAnnounced)));
        for (std::uint64_t sent = 0; sent < kAnnounced / 10; ++sent) {
            ASSERT_TRUE(client->Send({0}));
        }
        wave.push_back(std::move(client));
    }
    // Time for the server to look at the paused messages again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ClientConnection other("127.0.0.1", port, tls.Options(), 10);
    ASSERT_TRUE(other.IsConnected()) << other.GetTls()->GetFailureKey();
    const std::uint32_t connection = LoggedInHandle(other);
    EXPECT_NE(connection, 0u) << "locked out by messages that never finish";
    std::unique_ptr<Protocol::BKPMessage> reply = other.Exchange(LongTranslation(connection, 1000));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ClientConnection::Responses(*reply).size(), 1u);
}

TEST(ServerProgramTls, UnderTlsMessagesAcrossRecordsOrSharingOneAreServed) {
    TlsFixture tls;
    ASSERT_TRUE(tls.server->WaitUntilListening());
    ClientConnection client("127.0.0.1", tls.server->port, tls.Options());
    ASSERT_TRUE(client.IsConnected()) << client.GetTls()->GetFailureKey();

    // One message in three records: the header split, then the rest.
    const Protocol::Client::Bytes login = client.Encode(LoginRequest());
    ASSERT_TRUE(client.Send({login.begin(), login.begin() + 7}));
    ASSERT_TRUE(client.Send({login.begin() + 7, login.begin() + 25}));
    ASSERT_TRUE(client.Send({login.begin() + 25, login.end()}));
    EXPECT_EQ(HandleOf(client.ReadReply().get()), 1u);

    // Two messages in one record: the second waits in the library, not on the socket.
    Protocol::Client::Bytes two = client.Encode(LoginRequest());
    const Protocol::Client::Bytes second = client.Encode(LoginRequest());
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_TRUE(client.Send(two));
    EXPECT_EQ(HandleOf(client.ReadReply().get()), 2u);
    EXPECT_EQ(HandleOf(client.ReadReply().get()), 3u);
}

TEST(ServerProgramTls, UnderTlsAClientLeavingWithoutTheTlsCloseIsDroppedAndOthersServed) {
    TlsFixture tls;
    RunningServer& server = *tls.server;
    ASSERT_TRUE(server.WaitUntilListening());
    const pid_t pid = server.process->Pid();
    const std::size_t idle_sockets = OpenSockets(pid);
    ClientConnection leaving("127.0.0.1", server.port, tls.Options());
    ClientConnection staying("127.0.0.1", server.port, tls.Options());
    ASSERT_TRUE(leaving.IsConnected());
    ASSERT_TRUE(staying.IsConnected());
    EXPECT_EQ(LoggedInHandle(leaving), 1u);
    leaving.GetTls()->Close(false);
    EXPECT_TRUE(server.process->WaitUntil([&] { return OpenSockets(pid) == idle_sockets + 1; }));
    EXPECT_NE(LoggedInHandle(staying), 0u);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    bool noted = false;
    for (const std::string& line : LogLines(server.logs)) {
        noted = noted || line.find("closed the connection without a TLS close") != std::string::npos;
    }
    EXPECT_TRUE(noted);
}

// tavrin-sql under TLS: the server's certificate must chain to the trusted authorities and name the host
// unless that check is skipped; a plain client meets the handshake's end.
TEST(ServerProgramTls, TavrinSqlQueriesATlsServerCheckingItsCertificate) {
    TlsFixture tls;
    ASSERT_TRUE(tls.server->WaitUntilListening());
    const std::string port = std::to_string(tls.server->port);
    const std::string ca = tls.certificates.CaFile();
    TempDirectory other_files;
    Protocol::Client::TestCertificates other_authority(other_files.Path(), "Other test CA");
    // A second server, its certificate naming another host.
    Protocol::Client::TestCertificates::Subject elsewhere;
    elsewhere.common_name = "elsewhere.test";
    elsewhere.dns_names = {"elsewhere.test"};
    elsewhere.ip_addresses = {};
    const auto elsewhere_pair = tls.certificates.Issue("elsewhere", elsewhere);
    RunningServer other({"-UseSsl", "1", "-SslCertFile", elsewhere_pair.certificate_file, "-SslKeyFile",
                         elsewhere_pair.key_file});
    ASSERT_TRUE(other.WaitUntilListening());
    const std::string other_port = std::to_string(other.port);
    const std::string query = "SELECT name FROM customers WHERE id = 2";
    const std::string rows = OneColumnTable("name", {"Zoë"});
    const std::string system_authorities = "/etc/ssl/certs/ca-certificates.crt";
    const std::string not_verified =
        "tavrin-sql: the server's certificate was not verified with the trusted "
        "certificates of ";
    ExpectTavrinSql({
        {{"--tls", "--tls-ca", ca, "-h", "localhost", "-p", port, query}, 0, rows, ""},
        {{"-p", port, "--tls-ca", ca, query}, 0, rows, ""},
        {{"-p", port, query},
         1,
         "",
         "tavrin-sql: the server closed the connection at the handshake (the server may want TLS: try --tls)\n"},
        // The system's authorities did not issue the test certificate (where the system has them).
        {{"-p", port, "--tls", query},
         1,
         "",
         (std::filesystem::exists(system_authorities)
              ? not_verified
              : "tavrin-sql: the trusted certificates could not be loaded from ") +
             system_authorities},
        {{"-p", port, "--tls-ca", other_authority.CaFile(), query}, 1, "", not_verified},
        {{"-p", port, "--tls-ca", tls.files.PathOf("missing.pem"), query},
         1,
         "",
         "tavrin-sql: the trusted certificates could not be loaded from"},
        {{"-h", "localhost", "-p", other_port, "--tls-ca", ca, query},
         1,
         "",
         "tavrin-sql: the server's certificate does not name localhost (--tls-no-host-check accepts it)"},
        {{"-p", other_port, "--tls-ca", ca, query},
         1,
         "",
         not_verified + ca + ", or does not name 127.0.0.1"},
        {{"-h", "localhost", "-p", other_port, "--tls-ca", ca, "--tls-no-host-check", query}, 0, rows, ""},
        {{"-p", other_port, "--tls-ca", ca, "--tls-no-host-check", query}, 0, rows, ""},
        // Skipping the host check trusts no other authority.
        {{"-p", other_port, "--tls-ca", other_authority.CaFile(), "--tls-no-host-check", query},
         1,
         "",
         not_verified},
    });
}

}  // namespace
}  // namespace Tavrin::Server
