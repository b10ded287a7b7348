// What PostgreSQL's driver and libpq allocate for a client: the built TavrinServer run as a child process on
// a PostgreSQL data source whose driver reads each result whole at execution (UseDeclareFetch=0), with a
// small share of the driver's memory; the child's memory is capped, so that a bound that failed ends the
// child instead of taking the machine's memory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPPrepareSQL.h"
#include "ServerProgramSupport.h"
#include "TestSupport/PostgresDataSource.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Testing::CountOfLinesWith;
using Testing::HandleOf;
using Testing::LoggedInHandle;
using Testing::LogLines;
using Testing::One;
using Testing::OnlyResponse;
using Testing::ServerProcess;

constexpr std::uint64_t kDriverMiB = 1 << 20;
// The client's share the tests set, far below the default's 512 MiB.
constexpr std::uint64_t kDriverShare = 8 * kDriverMiB;
// Far above what the share lets the driver take, far below the machine's memory.
constexpr std::uint64_t kDriverMemoryGuardMiB = 3072;

// A server on a PostgreSQL data source that reads results whole, the driver's memory bounded as given, its
// own memory capped at kDriverMemoryGuardMiB.
struct DriverMemoryServer {
    explicit DriverMemoryServer(const std::vector<std::string>& settings)
        : data_source("UseDeclareFetch=0\n") {
        std::vector<std::string> arguments{"-ServerDSN",         data_source.DsnName(),
                                           "-ListenAddress",     "127.0.0.1",
                                           "-ListenPort",        "0",
                                           "-LogPath",           logs.Path(),
                                           "-ErrorMessagesPath", Testing::MessagesPath(),
                                           "-LogLevel",          "Info"};
        arguments.insert(arguments.end(), settings.begin(), settings.end());
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer reserves terabytes of address space for its shadow: it watches the resident memory.
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string guard = "hard_rss_limit_mb=" + std::to_string(kDriverMemoryGuardMiB);
        process = std::make_unique<ServerProcess>(
            arguments,
            ServerProcess::Environment{
                {"ASAN_OPTIONS", options != nullptr ? std::string(options) + ":" + guard : guard}});
#else
        arguments.insert(
            arguments.begin(),
            {"-c", "ulimit -v " + std::to_string(kDriverMemoryGuardMiB * 1024) + " && exec \"$0\" \"$@\"",
             ServerProcess::ProgramPath()});
        process = std::make_unique<ServerProcess>("/bin/sh", arguments);
#endif
    }

    bool WaitUntilListening() {
        return process->WaitUntil([this] { return (port = Testing::ListeningPort(*process)) != 0; });
    }

    Tavrin::Testing::PostgresDataSource data_source;
    Tavrin::Testing::TempDirectory logs;
    std::uint16_t port = 0;
    std::unique_ptr<ServerProcess> process;
};

// The texts of the error that answers a message of one request; empty when it is answered otherwise.
std::string DriverErrorTexts(const std::unique_ptr<Protocol::BKPMessage>& reply) {
    if (reply == nullptr) {
        return "(no reply)";
    }
    const auto* error = dynamic_cast<const Protocol::RKPError*>(OnlyResponse(reply.get()));
    std::string texts;
    for (const auto& text : error != nullptr ? error->GetDiagnostics() : Protocol::StringList{}) {
        texts += text.GetAsUTF8() + "\n";
    }
    return texts;
}

// A logged-in client with one statement.
struct DriverClient {
    explicit DriverClient(std::uint16_t port) : client(port) {
        connection = LoggedInHandle(client);
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(connection);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        statement = HandleOf(client.Exchange(One(std::move(create))).get());
        EXPECT_NE(statement, 0u);
    }
    // The error texts of a prepare and an execution of the text, empty when both are answered.
    std::string Run(const std::string& sql) {
        auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
        prepare->SetHandle(statement);
        prepare->SetStatementText(Support::tavrin_wstring(sql));
        const std::string prepared = DriverErrorTexts(client.Exchange(One(std::move(prepare))));
        if (!prepared.empty()) {
            return prepared;
        }
        auto execute = std::make_unique<Protocol::RKPExecute>();
        execute->SetHandle(statement);
        return DriverErrorTexts(client.Exchange(One(std::move(execute))));
    }

    ClientConnection client;
    std::uint32_t connection = 0;
    std::uint32_t statement = 0;
};

// What tavrin-sql prints for the rows 1 to rows of one integer column x.
std::string DriverSeriesRows(std::uint64_t rows) {
    std::string expected;
    for (std::uint64_t i = 1; i <= rows; ++i) {
        expected += std::to_string(i) + "\n";
    }
    return expected + "(" + std::to_string(rows) + " rows)\n";
}

// Under a share of 8 MiB, a result of 300,000 rows that the driver reads whole at execution (some 30 MiB in
// its and libpq's copies) is ended through the driver's cancel and answered with the server's error naming
// the share and the data source's setting that reads in blocks; another client is served meanwhile, the
// same connection and statement serve on, and a result within the share is read whole and equal.
TEST(ServerProgramDriverMemory, AResultPastTheClientsShareIsEndedAndEveryClientServesOn) {
    if (const std::string why = Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    DriverMemoryServer server({"-MaxDriverBytesPerClient", std::to_string(kDriverShare)});
    ASSERT_TRUE(server.WaitUntilListening());
    DriverClient greedy(server.port);
    std::string refused;
    std::thread read([&] { refused = greedy.Run("SELECT x FROM generate_series(1, 300000) AS x"); });
    Testing::ExpectTavrinSql(
        {{{"-p", std::to_string(server.port), "SELECT 6 * 7 AS n"}, 0, "n\n--\n42\n(1 row)\n", ""}});
    read.join();
    EXPECT_NE(refused.find(
                  "What the data source's driver allocated for the statements of the client would exceed " +
                  std::to_string(kDriverShare) +
                  " bytes (setting MaxDriverBytesPerClient): the statement was "
                  "ended through the driver's cancel"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("UseDeclareFetch=1"), std::string::npos) << refused;
    EXPECT_EQ(greedy.Run("SELECT 6 * 7 AS n"), "");
    EXPECT_EQ(CountOfLinesWith(LogLines(server.logs),
                               "(setting MaxDriverBytesPerClient): the statement was canceled"),
              1u);

    // 20,000 rows take some 2 MiB of the driver's memory.
    constexpr std::uint64_t kRows = 20000;
    ServerProcess whole(TAVRIN_SQL_PROGRAM,
                        {"-p", std::to_string(server.port),
                         "SELECT x FROM generate_series(1, " + std::to_string(kRows) + ") AS x"});
    // Only a guard against a hung child.
    EXPECT_EQ(whole.Wait(std::chrono::minutes(2)), 0) << whole.StandardError();
    const std::string rows = whole.StandardOutput();
    ASSERT_TRUE(rows.starts_with("x\n-")) << rows.substr(0, 200);
    EXPECT_TRUE(rows.compare(rows.find('\n', 2) + 1, std::string::npos, DriverSeriesRows(kRows)) == 0)
        << rows.substr(0, 200) << "\n...\n"
        << rows.substr(rows.size() > 200 ? rows.size() - 200 : 0);
    // The warning once; the failed request's own line gives the client's text besides.
    EXPECT_EQ(CountOfLinesWith(LogLines(server.logs),
                               "(setting MaxDriverBytesPerClient): the statement was canceled"),
              1u);
    EXPECT_FALSE(server.process->HasEnded());
}

// Past the server's bound (56 MiB) an idle client that holds the most is the one that gives its memory back:
// the listening client holds some 40 MiB (as counted) of notifications that libpq received and the driver
// never collects, and another client's result of 400,000 rows passes the bound while it holds far less. That
// result is served whole; the idle client's data-source connection is closed by its own worker, and its next
// request is told why, naming "MaxDriverBytes"; its requests after are answered with the server's error
// saying that it was closed for that, and its departure logs no error. The memory came back: the result is
// served whole again.
TEST(ServerProgramDriverMemory, PastTheServersBoundAnIdleClientHoldingTheMostIsClosed) {
    if (const std::string why = Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    constexpr std::uint64_t kServerBound = 56 * kDriverMiB;
    DriverMemoryServer server({"-MaxDriverBytesPerClient", std::to_string(64 * kDriverMiB), "-MaxDriverBytes",
                               std::to_string(kServerBound)});
    ASSERT_TRUE(server.WaitUntilListening());
    auto listening = std::make_unique<DriverClient>(server.port);
    DriverClient sending(server.port);
    ASSERT_EQ(listening->Run("LISTEN held"), "");
    constexpr int kBatches = 20;
    for (int batch = 0; batch < kBatches; ++batch) {
        // Some 2 MB of distinct payloads a batch, which the listening client's driver receives at its next
        // statement and keeps.
        ASSERT_EQ(
            sending.Run("SELECT pg_notify('held', repeat('n', 7900) || g) FROM generate_series(1, 250) AS g"),
            "");
        ASSERT_EQ(listening->Run("SELECT 1"), "");
    }
    const std::string kSeries = "SELECT x FROM generate_series(1, 400000) AS x";
    DriverClient reading(server.port);
    EXPECT_EQ(reading.Run(kSeries), "") << "the smaller statement was ended";

    const std::string closed =
        "and it held the most, idle between its requests: the data-source connection was "
        "closed";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CountOfLinesWith(LogLines(server.logs), closed) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(CountOfLinesWith(LogLines(server.logs), closed), 1u);
    const std::string told = listening->Run("SELECT 1");
    EXPECT_NE(told.find("What the data source's driver holds for the server may not exceed " +
                        std::to_string(kServerBound) +
                        " bytes (setting MaxDriverBytes), and the server's data-source connections together "
                        "held more, and this one the most, while it was idle between its requests: the "
                        "data-source connection was closed"),
              std::string::npos)
        << told;
    const std::string after = listening->Run("SELECT 1");
    EXPECT_NE(after.find("The data-source connection of this login was closed earlier because what the data "
                         "source's driver held for it passed its bound"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("setting MaxDriverBytes"), std::string::npos) << after;
    const std::size_t errors_before = CountOfLinesWith(LogLines(server.logs), "ERROR");
    listening.reset();
    EXPECT_EQ(reading.Run(kSeries), "") << "the closed connection's memory did not come back";
    EXPECT_EQ(sending.Run("SELECT 1"), "");
    EXPECT_EQ(CountOfLinesWith(LogLines(server.logs), "the statement was canceled"), 0u);
    // The departure is served by then, or soon after.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(CountOfLinesWith(LogLines(server.logs), "ERROR"), errors_before)
        << "the departure logged an error";
    EXPECT_FALSE(server.process->HasEnded());
}

}  // namespace
}  // namespace Tavrin::Server
