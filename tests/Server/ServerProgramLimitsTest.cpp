// The server program's limits: the built TavrinServer run as a child process with the bounds it is given,
// its descriptor limit and hostile clients.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "ClientCodec/ParameterBlock.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPWriteData.h"
#include "ServerProgramSupport.h"
#include "TestSupport/CpuTime.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Tavrin::Testing::ProcessCpuTime;
using Testing::CountOfLinesWith;
using Testing::HandleOf;
using Testing::LogLines;
using Testing::LoggedInHandle;
using Testing::LoginRequest;
using Testing::LongTranslation;
using Testing::One;
using Testing::OnlyResponse;
using Testing::RunningServer;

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
    // A second of refused tries, logged once. A listener that tried again at once would spend the second on
    // the processor: the server's processor time over it stays well below the time that passed.
    const std::chrono::milliseconds cpu_before = ProcessCpuTime(server.process->Pid());
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::chrono::milliseconds cpu = ProcessCpuTime(server.process->Pid()) - cpu_before;
    const auto passed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_LT(cpu * 2, passed) << "the server computed for " << cpu.count() << " ms of " << passed.count()
                               << " ms of refused tries";
    std::vector<std::string> lines = LogLines(server.logs);
    EXPECT_EQ(CountOfLinesWith(lines, refused), 1u);
    EXPECT_LT(lines.size(), 40u);
    for (const int fd : raw) {
        ::close(fd);
    }
    const std::string again = "Accepting connections again after";
    EXPECT_TRUE(server.process->WaitUntil([&] { return CountOfLinesWith(LogLines(server.logs), again) != 0; },
                                          std::chrono::seconds(15)));
    // Pauses from 10 ms doubling up to a second: about ten tries in the seconds the clients waited, however
    // slowly the machine runs, where a listener that tried again at once would try thousands of times.
    for (const std::string& line : LogLines(server.logs)) {
        if (const std::size_t at = line.find(again); at != std::string::npos) {
            EXPECT_LE(std::stoul(line.substr(at + again.size())), 100u) << line;
            break;
        }
    }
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
    // What the server holds once the staying client's login has settled: a descriptor the login's serving
    // still holds for a moment (on a loaded machine) is not the server's own.
    std::vector<std::string> start = OpenDescriptors(pid);
    for (int same = 0, tries = 0; same < 3 && tries < 50; ++tries) {
        std::this_thread::sleep_for(milliseconds(200));
        std::vector<std::string> now = OpenDescriptors(pid);
        same = now == start ? same + 1 : 0;
        start = std::move(now);
    }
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
            EXPECT_EQ(outcome.dropped, hostile.dropped)
                << "after " << outcome.took.count() << " ms, " << outcome.bytes_sent << " bytes sent, "
                << outcome.bytes_read << " read; the log:\n"
                << Lines(LogLines(server.logs));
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

}  // namespace
}  // namespace Tavrin::Server
