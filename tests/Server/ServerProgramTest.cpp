// The server program as an operator meets it: the built TavrinServer run as a child process, its command
// line, start-up, log and stop.

#include <arpa/inet.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "ClientCodec/TestCertificates.h"
#include "Server/ServerConfiguration.h"
#include "Server/ServerProcess.h"
#include "Server/TavrinServerSingleton.h"
#include "ServerProgramSupport.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Tavrin::Testing::SqliteDataSource;
using Tavrin::Testing::TempDirectory;
using Testing::Contains;
using Testing::IsListening;
using Testing::ListeningPort;
using Testing::LogLines;
using Testing::MessagesPath;
using Testing::PortLine;
using Testing::ReadLines;
using Testing::RunningServer;
using Testing::ServerProcess;
using Testing::kExitFailed;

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

constexpr int kExitBadCommandLine = 2;

// Whether the ELF program defines the function in its dynamic symbol table with default visibility, where
// every library it loads finds it ahead of libc's; false for a file that cannot be read as one.
bool ExportsFunction(const std::string& path, const std::string& name) {
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr)) {
        return false;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    file.seekg(static_cast<std::streamoff>(header.e_shoff));
    if (!file.read(reinterpret_cast<char*>(sections.data()),
                   static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr)))) {
        return false;
    }
    const auto contents = [&](const Elf64_Shdr& section) {
        std::string bytes(section.sh_size, '\0');
        file.seekg(static_cast<std::streamoff>(section.sh_offset));
        return file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) ? bytes : std::string();
    };
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) {
            continue;
        }
        const std::string symbols = contents(section);
        const std::string names = contents(sections[section.sh_link]);
        for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.size(); at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol{};
            std::memcpy(&symbol, symbols.data() + at, sizeof symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx != SHN_UNDEF && ELF64_ST_TYPE(symbol.st_info) == STT_FUNC &&
                (binding == STB_GLOBAL || binding == STB_WEAK) &&
                ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT && symbol.st_name < names.size() &&
                names.compare(symbol.st_name, name.size() + 1, name.c_str(), name.size() + 1) == 0) {
                return true;
            }
        }
    }
    return false;
}

// The server program exports its own setlocale, so that the drivers it loads call it, not libc's: their
// connects then overlap without racing on the process's locale. tavrin-sql, which loads no driver, shows
// that the check tells a program without it.
TEST(ServerProgram, ExportsItsSetLocaleToTheDriversItLoads) {
    EXPECT_TRUE(ExportsFunction(TAVRIN_SERVER_PROGRAM, "setlocale"));
    EXPECT_FALSE(ExportsFunction(TAVRIN_SQL_PROGRAM, "setlocale"));
}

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
        // Standard error: why, as for every failed start.
        const char* reason;
    };
    const std::vector<Case> kCases = {
        {{"abc", "def"},
         "abc",
         "'abc' is not an option: an option begins with a minus sign (-<Option> value).\n"},
        {{"-ListenPort"}, "-ListenPort", "-ListenPort needs a value.\n"},
        {{"-ListenPort", "7000", "-LogLevel"}, "-LogLevel", "-LogLevel needs a value.\n"},
        {{"-LogLevel", "-1"},
         "-LogLevel",
         "-LogLevel needs a value; '-1' begins with a minus sign and so is taken for an option, not a "
         "value.\n"},
        // "-Help" counts only as the first argument; elsewhere it is a key without a value.
        {{"-ListenPort", "7000", "-Help"}, "-Help", "-Help is an action only as the first argument.\n"},
        {{"-", "x"}, "-", "'-' names no option.\n"},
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
        EXPECT_EQ(process.StandardError(), c.reason);
    }
}

// An operator's mistake at start-up is named on standard error, whether the server then starts or not: a
// setting given twice, catalogs that do not parse, an option without its value, a hive file named that is
// missing or a directory, a hive value whose quote is left open.
TEST(ServerProgram, AnOperatorsMistakeAtStartUpIsNamedOnStandardError) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // Without it the case names no data source.
        bool data_source;
        // The current user's hive, when not empty.
        std::string hive;
        // Variables of the environment; "%dir%" stands for a directory of the case's own.
        ServerProcess::Environment environment;
        // A file written over a copy of the message files ("en-US/ServerMessages.xml"), and its text.
        std::string broken_catalog;
        std::string catalog_text;
        // 0 when the server starts (then stopped), else the exit status.
        int exit_status;
        // Standard error, less the line of the port listened on; "%dir%", "%hive%" and "%messages%" stand
        // for the case's directory, its hive file and its messages directory.
        std::string standard_error;
    };
    const std::string kDuplicate = "ServerConfiguration: Duplicate value ";
    const std::string kDsnMissing =
        "The ServerDSN key cannot be found. Check the Tavrin Bvn Server node in the registry. Name the data "
        "source with -ServerDSN <name>, or as ServerDSN under [SOFTWARE\\Tavrin\\Bvn\\Server] in the "
        "registry hive file ";
    const std::vector<Case> kCases = {
        {"a setting given twice",
         {"-LogLevel", "Warning", "-LogLevel", "Info", "-WriteTimeout", "5", "-writetimeout", "7"},
         true,
         "",
         {},
         "",
         "",
         0,
         kDuplicate + "-LogLevel = Info replaces -LogLevel = Warning: the last value of a setting counts\n" +
             kDuplicate +
             "-writetimeout = 7 replaces -WriteTimeout = 5: the last value of a setting counts\n"},
        {"catalogs that do not parse",
         {},
         true,
         "",
         {},
         "en-US/ServerMessages.xml",
         "<Messages>\n  <Package ID=\"7\">\n    <Error Key=\"A\" NativeErrorCode=\"1\">x</Eror>\n",
         kExitFailed,
         "-ErrorMessagesPath: The message file %messages%/en-US/ServerMessages.xml cannot be parsed as XML: "
         "mismatched tag at line 3, column 43; no error text of it could be read\n"},
        {"an option without its value",
         {"-UseSsl"},
         true,
         "",
         {},
         "",
         "",
         kExitBadCommandLine,
         "-UseSsl needs a value.\n"},
        {"a value taken for an option",
         {"-ListenPort", "-1"},
         true,
         "",
         {},
         "",
         "",
         kExitBadCommandLine,
         "-ListenPort needs a value; '-1' begins with a minus sign and so is taken for an option, not a "
         "value.\n"},
        {"a hive file that does not exist",
         {},
         false,
         "",
         {{"TAVRIN_REGISTRY_CURRENT_USER", "%dir%/registry.ini"}},
         "",
         "",
         kExitFailed,
         "ServerConfiguration: TAVRIN_REGISTRY_CURRENT_USER names %dir%/registry.ini, which does not exist: "
         "no setting is read from it.\n" +
             kDsnMissing + "%dir%/registry.ini (which does not exist).\n"},
        {"a hive that is a directory",
         {},
         true,
         "",
         {{"TAVRIN_REGISTRY_LOCAL_MACHINE", "%dir%"}},
         "",
         "",
         0,
         "ServerConfiguration: TAVRIN_REGISTRY_LOCAL_MACHINE names %dir%, which is a directory: no setting "
         "is "
         "read from it.\n"},
        {"a hive value whose quote is left open",
         {},
         false,
         "[SOFTWARE\\Tavrin\\Bvn\\Server]\nServerDSN=\"TavrinDemo\n",
         {},
         "",
         "",
         kExitFailed,
         "%hive% line 2: ServerDSN=\"TavrinDemo: a text that begins with a quote ends with one; the server "
         "does not start while a line under its key cannot be read\n"},
    };
    const auto fill = [](std::string text, const std::string& marker, const std::string& value) {
        for (auto at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + value.size())) {
            text.replace(at, marker.size(), value);
        }
        return text;
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SqliteDataSource data_source;
        TempDirectory dir;
        TempDirectory logs;
        std::string messages = MessagesPath();
        if (!c.broken_catalog.empty()) {
            messages = dir.PathOf("messages");
            for (const auto& entry : std::filesystem::directory_iterator(MessagesPath() + "/en-US")) {
                std::filesystem::create_directories(messages + "/en-US");
                std::filesystem::copy_file(entry.path(),
                                           messages + "/en-US/" + entry.path().filename().string());
            }
            dir.WriteFile("messages/" + c.broken_catalog, c.catalog_text);
        }
        std::vector<std::string> arguments{"-ListenAddress", "127.0.0.1", "-ListenPort",        "0",
                                           "-LogPath",       logs.Path(), "-ErrorMessagesPath", messages};
        if (c.data_source) {
            arguments.insert(arguments.end(), {"-ServerDSN", data_source.DsnName()});
        }
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ServerProcess::Environment environment;
        for (const auto& [name, value] : c.environment) {
            environment[name] = fill(value, "%dir%", dir.Path());
        }
        std::string hive;
        if (!c.hive.empty()) {
            hive = dir.WriteFile("user.ini", c.hive);
            environment["TAVRIN_REGISTRY_CURRENT_USER"] = hive;
        }
        std::string expected =
            fill(fill(fill(c.standard_error, "%dir%", dir.Path()), "%hive%", hive), "%messages%", messages);
        ServerProcess process(arguments, environment);
        if (c.exit_status == 0) {
            std::uint16_t port = 0;
            if (!process.WaitUntil([&] { return (port = ListeningPort(process)) != 0; })) {
                ADD_FAILURE() << "did not start: " << process.StandardError();
                continue;
            }
            process.Signal(SIGTERM);
            EXPECT_EQ(process.Wait(), 0);
            expected += PortLine(port);
        } else {
            EXPECT_EQ(process.Wait(std::chrono::seconds(30)), c.exit_status);
        }
        EXPECT_EQ(process.StandardError(), expected);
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
        // Its quote left open would end start-up under the server's key; another program's is passed over.
        {"another program's open quote", {}, "[SOFTWARE\\SomethingElse\\Tool]\nName=\"open\n", {}},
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
    // The line shows MaxLoginConnects as given; the bound in effect, lower with 17 workers, has its own line.
    EXPECT_NE(settings.find("MaxLoginConnects=32;"), std::string::npos) << settings;
    EXPECT_TRUE(Contains(lines,
                         "INFO  TavrinServerSingleton::SetResourceBounds: MaxLoginConnects=8 and "
                         "MaxLoginConnectsPerAddress=8 are in effect: at most half of MaxWorkerThreads=17."));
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

// A header that cannot be read drops its connection, and the log names the client by address and port, so
// that an operator can tell which of the clients on one host sent it.
TEST(ServerProgram, AnUnreadableMessageHeaderIsLoggedWithTheClientsAddressAndPort) {
    RunningServer server({}, "Error");
    ASSERT_TRUE(server.WaitUntilListening());
    ClientConnection client(server.port);
    ASSERT_TRUE(client.IsConnected());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(getsockname(client.NativeHandle(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    // The kind of message (its eighth byte) out of its range.
    std::vector<std::uint8_t> header = Protocol::Client::AnnouncedHeader(client, 0);
    header[7] = 0;
    ASSERT_TRUE(client.Send(header));
    EXPECT_TRUE(client.WaitForClose());
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    const std::string expected = "\"127.0.0.1\" port " + std::to_string(ntohs(local.sin_port)) +
                                 ", whose message header cannot be read: [Tavrin][";
    std::size_t told = 0;
    for (const std::string& line : LogLines(server.logs)) {
        if (line.rfind("ERROR ThreadSelect::ProcessRead: Socket ", 0) == 0 &&
            line.find(" - Dropping the connection of the client at " + expected) != std::string::npos &&
            line.ends_with("A value of the message is outside its allowed range.")) {
            ++told;
        }
    }
    EXPECT_EQ(told, 1u) << server.logs.ReadFile("bvn_driver.log");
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
        // The name given after the fixture's own counts, and is named so.
        EXPECT_EQ(server.process->StandardError(),
                  "ServerConfiguration: Duplicate value -ServerDSN = NoSuchTavrinSource replaces -ServerDSN = " +
                      server.data_source.DsnName() + ": the last value of a setting counts\n" + warning + "\n" +
                      PortLine(server.port));
        EXPECT_TRUE(Contains(LogLines(server.logs), "WARN  TavrinServerSingleton::StartUp: " + warning));
    }
    RunningServer known({}, "Info");
    ASSERT_TRUE(known.WaitUntilListening());
    known.process->Signal(SIGTERM);
    EXPECT_EQ(known.process->Wait(), 0);
    EXPECT_EQ(known.process->StandardError(), PortLine(known.port));
}

// Integrated security without a service key the server can acquire starts, but no client could authenticate:
// the start says so, in the log and on standard error. Without integrated security nothing is tried.
TEST(ServerProgram, IntegratedSecurityWithoutAServiceKeyIsWarnedOfAtStartUp) {
    TempDirectory files;
    const std::string keytab = files.PathOf("missing.keytab");
    for (const char* mode : {"Required", "Optional", "Disabled"}) {
        SCOPED_TRACE(mode);
        RunningServer server({"-UseIntegratedSecurity", mode, "-KerberosKeytab", keytab}, "Info");
        ASSERT_TRUE(server.WaitUntilListening());
        server.process->Signal(SIGTERM);
        EXPECT_EQ(server.process->Wait(), 0);
        const std::string head =
            std::string("-UseIntegratedSecurity ") + mode + ": no Kerberos service key can be had";
        const std::string error = server.process->StandardError();
        const std::vector<std::string> lines = LogLines(server.logs);
        const bool logged = std::any_of(lines.begin(), lines.end(), [&head](const std::string& line) {
            return line.rfind("WARN  TavrinServerSingleton::StartUp: " + head, 0) == 0;
        });
        if (std::string(mode) == "Disabled") {
            EXPECT_EQ(error, PortLine(server.port));
            EXPECT_FALSE(logged);
        } else {
            EXPECT_NE(error.find(head), std::string::npos) << error;
            EXPECT_NE(error.find("no client can authenticate until -KerberosKeytab"), std::string::npos)
                << error;
            EXPECT_TRUE(logged);
        }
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

// The client's end of a connection: "127.0.0.1:<port>" as the server's log names it.
std::string LocalEndOf(const ClientConnection& client) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(client.NativeHandle(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return "?";
    }
    return "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
}

// Every stop signal that the pages name stops the server in order, run from a console or as the service:
// it closes its clients' connections itself and ends with status 0, and the service tells the service
// manager that it stops. Without signal handling SIGINT ends the process the system's way.
TEST(ServerProgram, StopSignalsEndTheServerInOrderFromAConsoleAndAsTheService) {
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
        {SIGTERM, {"-UseSignaling", "no"}, 0},
        {SIGQUIT, {"-UseSignaling", "0"}, 0},
        {SIGHUP, {"-UseSignaling", "0"}, 0},
        {SIGINT, {"-UseSignaling", "0"}, 1000 + SIGINT},
    };
    for (const bool as_service : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(as_service ? "service " : "console ") + strsignal(c.signal_number) +
                         (c.extra.empty() ? "" : " " + c.extra[0] + " " + c.extra[1]));
            NotifySocket notify;
            ServerProcess::Environment environment;
            if (as_service) {
                environment["NOTIFY_SOCKET"] = notify.Path();
            }
            RunningServer server(c.extra, "Info", environment);
            ASSERT_TRUE(server.WaitUntilListening());
            ClientConnection client(server.port);
            ASSERT_NE(Testing::LoggedInHandle(client), 0U);
            const std::string client_end = LocalEndOf(client);
            if (as_service) {
                ASSERT_TRUE(server.process->WaitUntil([&notify] { return !notify.Reports().empty(); }));
            }
            server.process->Signal(c.signal_number);
            EXPECT_TRUE(client.WaitForClose());
            EXPECT_EQ(server.process->Wait(), c.status);
            EXPECT_FALSE(IsListening(server.port));
            EXPECT_EQ(server.process->StandardOutput(), "");
            if (c.status != 0) {
                continue;
            }
            // The server closed the connection itself, before it ended, and says which signal stopped it.
            const std::vector<std::string> lines = LogLines(server.logs);
            EXPECT_TRUE(Contains(lines, std::string("INFO  TavrinServerSingleton::Stop: Stopping on SIG") +
                                            sigabbrev_np(c.signal_number) + " (signal " +
                                            std::to_string(c.signal_number) + ")."));
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&client_end](const std::string& line) {
                return line.find("Disconnect of: " + client_end) != std::string::npos;
            })) << client_end;
            if (as_service) {
                EXPECT_EQ(notify.Reports(),
                          (std::vector<std::string>{
                              "READY=1\nSTATUS=Running",
                              "STOPPING=1\nEXTEND_TIMEOUT_USEC=3000000\nSTATUS=Stopping", "STATUS=Stopped"}));
            } else {
                EXPECT_TRUE(notify.Reports().empty());
            }
        }
    }
}

// A stop signal that the process inherited as ignored (nohup, a script's "cmd &") stays ignored where the
// server binds it without force: SIGHUP and SIGQUIT. SIGTERM, the service manager's, stops it all the same.
TEST(ServerProgram, StopSignalsInheritedAsIgnoredStayIgnoredButSigtermStops) {
    for (const bool as_service : {false, true}) {
        SCOPED_TRACE(as_service ? "service" : "console");
        NotifySocket notify;
        ServerProcess::Environment environment;
        if (as_service) {
            environment["NOTIFY_SOCKET"] = notify.Path();
        }
        RunningServer server({}, "Info", environment, true, "trap '' HUP QUIT");
        ASSERT_TRUE(server.WaitUntilListening());
        server.process->Signal(SIGHUP);
        server.process->Signal(SIGQUIT);
        // Still serving after both.
        ClientConnection client(server.port);
        EXPECT_NE(Testing::LoggedInHandle(client), 0U);
        server.process->Signal(SIGTERM);
        EXPECT_EQ(server.process->Wait(), 0);
        const std::vector<std::string> lines = LogLines(server.logs);
        EXPECT_TRUE(Contains(lines, "INFO  TavrinServerSingleton::Stop: Stopping on SIGTERM (signal 15)."));
        for (const char* ignored : {"SIGHUP", "SIGQUIT"}) {
            EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [ignored](const std::string& line) {
                return line.find(std::string("Stopping on ") + ignored) != std::string::npos;
            })) << ignored;
        }
    }
}

// Whether this host has an IPv6 loopback to connect to.
bool HasIpv6Loopback() {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// Without -ListenAddress the server serves every local address: the IPv4 and the IPv6 loopback alike.
TEST(ServerProgram, WithoutAListenAddressClientsOfTheIpv4AndTheIpv6LoopbackAreServed) {
    SqliteDataSource data_source;
    TempDirectory logs;
    ServerProcess process({"-ServerDSN", data_source.DsnName(), "-ListenPort", "0", "-LogLevel", "Info",
                           "-LogPath", logs.Path(), "-ErrorMessagesPath", MessagesPath()});
    std::uint16_t port = 0;
    ASSERT_TRUE(process.WaitUntil([&] {
        const std::string error = process.StandardError();
        const std::string head = "-ListenPort 0: listening on port ";
        const std::size_t at = error.find(head);
        if (at == std::string::npos || error.find('.', at + head.size()) == std::string::npos) {
            return false;
        }
        port = static_cast<std::uint16_t>(std::stoi(error.substr(at + head.size())));
        return true;
    }));
    std::vector<std::string> hosts{"127.0.0.1", "localhost"};
    if (HasIpv6Loopback()) {
        hosts.emplace_back("::1");
    } else {
        std::cout << "[  NOTE    ] this host has no IPv6 loopback; ::1 not tried\n";
    }
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        ClientConnection client(host, port, 10);
        ASSERT_TRUE(client.IsConnected()) << client.GetConnectFailure();
        EXPECT_NE(Testing::LoggedInHandle(client), 0U);
    }
    // tavrin-sql, as the pages show it, on either loopback.
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        ServerProcess sql(TAVRIN_SQL_PROGRAM, {"-h", host, "-p", std::to_string(port), "SELECT 1 AS a"});
        EXPECT_EQ(sql.Wait(), 0) << sql.StandardError();
        EXPECT_EQ(sql.StandardOutput(), "a\n-\n1\n(1 row)\n");
    }
    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(), 0);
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

}  // namespace
}  // namespace Tavrin::Server
