// The server program as an operator meets it: the built TavrinServer run as a child process.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Server/ServerProcess.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Tavrin::Testing::SqliteDataSource;
using Tavrin::Testing::TempDirectory;
using Testing::FreeLoopbackPort;
using Testing::IsListening;
using Testing::ReadLines;
using Testing::ServerProcess;
using Testing::WithoutTimeAndThread;

constexpr const char* kUsage =
    "Usage: <TavrinServer.exe> [-Install | -Uninstall | -Help | -<Option>]\n"
    "-Install:  \tInstall as a service.\n"
    "-Uninstall:\tUninstall the service.\n"
    "-Help:     \tDisplay this message.\n"
    "-<Option>: \tSet one or more configuration options on the server,\n"
    "\t\tusing key value pairs. Example: -<Option> value\n"
    "\t\tPossible values for -<Option> are:\n"
    "\t          -LogLevel               Default: Off\n"
    "\t          -UseSignaling           Default: Yes\n"
    "\t          -BufferAllocationSize   Default: 8192\n"
    "\t          -PreAllocatedBuffers    Default: 1000\n"
    "\t          -CachedCellmarkLimit    Default: 10485760 (10MB)\n"
    "\t          -ListenAddress          Default: (None)\n"
    "\t          -ListenPort             Default: 12345\n"
    "\t          -ConnectionIdleTimeout  Default: 86400 (24 hours)\n"
    "\t          -MaxConnections         Default: 512\n"
    "\t          -ReuseAddrs             Default: Yes\n"
    "\t          -SelectorTimeout        Default: 100 (0.1 seconds)\n"
    "\t          -UseSsl                 Default: No\n"
    "\t          -SslCertFile            Default: TavrinServerCertificate.pem\n"
    "\t          -SslKeyFile             Default: TavrinServerKey.pem\n"
    "\t          -MaxDataChunkSize       Default: 8192\n"
    "\t          -MinWorkerThreads       Default: 10\n"
    "\t          -MaxWorkerThreads       Default: 64\n"
    "\t          -TaskQueueTimeout       Default: 2500\n"
    "No options:\tStart the server.\n";

constexpr int kExitFailed = 255;  // the program's -1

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

// A server on the SQLite data source, on a free loopback port, logging into its own directory.
struct RunningServer {
    explicit RunningServer(std::vector<std::string> extra = {}, const std::string& level = "Info",
                           const ServerProcess::Environment& environment = {}, bool name_messages = true)
        : port(FreeLoopbackPort()) {
        std::vector<std::string> arguments{"-ServerDSN",     data_source.DsnName(),
                                           "-ListenAddress", "127.0.0.1",
                                           "-ListenPort",    std::to_string(port),
                                           "-LogLevel",      level,
                                           "-LogPath",       logs.Path()};
        if (name_messages) {
            arguments.insert(arguments.end(), {"-ErrorMessagesPath", MessagesPath()});
        }
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        process = std::make_unique<ServerProcess>(arguments, environment);
    }

    bool WaitUntilListening() {
        return process->WaitUntil([this] { return IsListening(port); });
    }

    SqliteDataSource data_source;
    TempDirectory logs;
    std::uint16_t port;
    std::unique_ptr<ServerProcess> process;
};

TEST(ServerProgram, PrintsTheUsageTextForHelpWithoutADataSource) {
    const std::vector<std::vector<std::string>> kCases = {
        {"-Help"}, {"/help"}, {"-HELP", "-ListenPort", "5000"}, {"/Help", "trailing", "words"}};
    for (const auto& arguments : kCases) {
        SCOPED_TRACE(arguments.front());
        ServerProcess process(arguments);
        EXPECT_EQ(process.Wait(), 0);
        EXPECT_EQ(process.StandardOutput(), kUsage);
        EXPECT_EQ(process.StandardError(), "");
    }
}

TEST(ServerProgram, NamesTheFirstUnparsedArgumentThenPrintsTheUsage) {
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
        EXPECT_EQ(process.Wait(), 0);
        EXPECT_EQ(process.StandardOutput(),
                  std::string("Check for unknown option(s) and appropriate key value pairs.\n"
                              "Error encountered near: ") +
                      c.unparsed + "\n" + kUsage);
        EXPECT_EQ(process.StandardError(), "");
    }
}

TEST(ServerProgram, WithoutADataSourceNameAStartEndsWithTheFatalLineInTheCommandLinesLog) {
    // The log level, log path and trace switch come from the command line only: the driver that reads
    // them must be made after it was parsed.
    TempDirectory logs;
    ServerProcess process({"-LogLevel", "Fatal", "-LogPath", logs.Path(), "-TRACETOSTDERR", "1"});
    EXPECT_EQ(process.Wait(), kExitFailed);
    EXPECT_EQ(process.StandardOutput(), "");
    EXPECT_NE(process.StandardError().find(
                  "The ServerDSN key cannot be found. Check the Tavrin Bvn Server node in the registry.\n"),
              std::string::npos);
    EXPECT_EQ(LogLines(logs),
              std::vector<std::string>{"FATAL BvnDriver::InitializeDataSourceInfo: The ServerDSN "
                                       "key cannot be found.  Check the Tavrin Bvn Server node in "
                                       "the registry."});
}

TEST(ServerProgram, FailedStartUpsExitWith255) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* standard_error;
    };
    const std::vector<Case> kCases = {
        {"silent without the trace switch", {}, ""},
        {"a connection limit that is not a number",
         {"-TRACETOSTDERR", "1", "-ServerDSN", "X", "-MaxConnections", "many"},
         "Unknown exception caught during LumoDriverContext initialization.\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ServerProcess process(c.arguments);
        EXPECT_EQ(process.Wait(), kExitFailed);
        EXPECT_EQ(process.StandardOutput(), "");
        EXPECT_EQ(process.StandardError(), c.standard_error);
    }
}

TEST(ServerProgram, LogsTheVersionsAndTheConfigurationAtStartUp) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    const std::vector<std::string> lines = LogLines(server.logs);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "INFO  LumoContextDriver::LogVersions: SDK Version: 09.02.11.1016");
    EXPECT_EQ(lines[1], "INFO  LumoContextDriver::LogVersions: LumoI Version: 01.00.0001");
    // The built-in defaults, not the values in effect (the port above is not 12345).
    EXPECT_EQ(lines[2],
              "INFO  TavrinServerSingleton::FinishInitializations: admin.USESIGNALING=1;"
              "buffers.BUFFERALLOCATIONSIZE=8192;buffers.CachedCellmarkLimit=10485760;"
              "buffers.PREALLOCATEDBUFFERS=1000;network.CONNECTIONIDLETIMEOUT=86400;network.LISTENADDRESS=;"
              "network.LISTENPORT=12345;network.MAXCONNECTIONS=512;network.MAXDATACHUNKSIZE=8192;"
              "network.REUSEADDRS=1;network.SELECTORTIMEOUT=100;network.SSLCERTFILE=;network.SSLKEYFILE=;"
              "network.USESSL=0;threads.MAXWORKERTHREADS=64;threads.MINWORKERTHREADS=10;"
              "threads.TASKQUEUETIMEOUT=2500;");
    EXPECT_EQ(server.process->StandardOutput(), "");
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
    EXPECT_EQ(
        lines.back(),
        "FATAL TavrinServerSingleton::Run: [Tavrin][Communications] (6012) The socket could not be bound "
        "to its address and port.");
    // Logged, so not written to standard error as well.
    EXPECT_EQ(process.StandardError(), "");
}

TEST(ServerProgram, WithLoggingOffAFailedRunIsWrittenToStandardError) {
    // A run that fails forces the trace switch on; with the log off the text goes to standard error.
    SqliteDataSource data_source;
    ServerProcess process({"-ServerDSN", data_source.DsnName(), "-ListenPort",
                           std::to_string(FreeLoopbackPort()), "-UseSsl", "yes", "-ErrorMessagesPath",
                           MessagesPath()});
    EXPECT_EQ(process.Wait(), kExitFailed);
    EXPECT_EQ(process.StandardError(),
              "[Tavrin][Communications] (6002) The operation is not supported by this socket.\n");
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

TEST(ServerProgram, ClientsLogInAndATerminationClosesTheirConnectionsBeforeTheServerEnds) {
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
    EXPECT_EQ(server.process->StandardError(), "");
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

TEST(ServerProgram, WithoutAMessagesOptionAClientsErrorCarriesItsText) {
    // The program runs in the build tree: it reads the source tree's message files.
    RunningServer server({}, "Info", {}, false);
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string texts = UnknownStatementErrorTexts(server.port);
    EXPECT_NE(texts.find("[Tavrin][Server] (7101) The statement handle is not valid."), std::string::npos)
        << texts;
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

TEST(ServerProgram, TavrinSqlPrintsAStatementsRowsOrItsError) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string port = std::to_string(server.port);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string standard_output;
        std::string standard_error;  // a part of it
    };
    const std::vector<Case> kCases = {
        {{"-p", port, "SELECT id, name, city, balance, joined FROM customers ORDER BY id"},
         0,
         "id | name | city   | balance | joined\n"
         "---+------+--------+---------+-----------\n"
         "1  | Ada  | London | 1250.5  | 2020-01-15\n"
         "2  | Zoë  | Zürich | -20.25  | 2021-06-30\n"
         "3  | Bob  | NULL   | 0       | NULL\n"
         "(3 rows)\n",
         ""},
        {{"-h", "localhost", "-p", port, "SELECT name FROM customers WHERE id = 0"},
         0,
         "name\n----\n(0 rows)\n",
         ""},
        {{"-p", port, "SELECT * FROM nothere"}, 1, "", "tavrin-sql: [SQLite]no such table: nothere"},
        {{"-p", std::to_string(FreeLoopbackPort()), "SELECT 1"}, 1, "", "tavrin-sql: cannot connect to"},
        {{"-p", "0", "SELECT 1"}, 2, "", "usage: tavrin-sql [-h host] [-p port] \"statement\""},
        {{"-p", port}, 2, "", "usage: tavrin-sql"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments.back());
        ServerProcess sql(TAVRIN_SQL_PROGRAM, c.arguments);
        EXPECT_EQ(sql.Wait(), c.status);
        EXPECT_EQ(sql.StandardOutput(), c.standard_output);
        EXPECT_NE(sql.StandardError().find(c.standard_error), std::string::npos) << sql.StandardError();
    }
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

// cmake --install of this build into a temporary prefix, and the installed programs at work.
TEST(ServerProgram, InstalledItServesClientsWithTheInstalledMessagesAndInstallsItsOwnUnit) {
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
    const std::uint16_t port = FreeLoopbackPort();
    ServerProcess server(server_program, {"-ServerDSN", data_source.DsnName(), "-ListenAddress", "127.0.0.1",
                                          "-ListenPort", std::to_string(port), "-LogPath", logs.Path()});
    ASSERT_TRUE(server.WaitUntil([port] { return IsListening(port); }));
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
    EXPECT_NE(units.ReadFile("BvnService.service")
                  .find("\nExecStart=\"" + std::filesystem::canonical(server_program).string() + "\"\n"),
              std::string::npos);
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
    ServerProcess process({"-ServerDSN", data_source.DsnName(), "-ListenPort",
                           std::to_string(FreeLoopbackPort()), "-UseSsl", "1"},
                          {{"NOTIFY_SOCKET", notify.Path()}});
    EXPECT_EQ(process.Wait(), kExitFailed);
    EXPECT_EQ(notify.Reports(), std::vector<std::string>{"STATUS=Stopped after an error"});
}

}  // namespace
}  // namespace Tavrin::Server
