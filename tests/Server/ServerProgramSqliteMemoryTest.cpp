// What SQLite, running inside the server's process, allocates for a client: the built TavrinServer run as a
// child process whose address space (or, under AddressSanitizer, whose resident memory) is capped, so that a
// bound that failed ends the child instead of taking the machine's memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RecordTypes.h"
#include "Server/Dispatch/DataResponseWriter.h"
#include "ServerProgramSupport.h"
#include "Support/ResourceBounds.h"
#include "TestSupport/CpuTime.h"
#include "TestSupport/DoublingJoinText.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Tavrin::Testing::ProcessCpuTime;
using Testing::CountOfLinesWith;
using Testing::ExpectTavrinSql;
using Testing::HandleOf;
using Testing::LoggedInHandle;
using Testing::LogLines;
using Testing::One;
using Testing::OnlyResponse;
using Testing::RunningServer;

constexpr std::uint64_t kShareMiB = 1 << 20;
// Far above what the tests' bounds let SQLite take, far below the machine's memory.
constexpr std::uint64_t kMemoryGuardMiB = 3072;

// A server on the SQLite data source with the settings given, its memory capped at kMemoryGuardMiB.
std::unique_ptr<RunningServer> GuardedServer(const std::vector<std::string>& settings,
                                             const std::string& dsn_settings = "") {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves terabytes of address space for its shadow: it watches the resident memory
    // instead.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string guard = "hard_rss_limit_mb=" + std::to_string(kMemoryGuardMiB);
    return std::make_unique<RunningServer>(
        settings, "Info",
        Testing::ServerProcess::Environment{
            {"ASAN_OPTIONS", options != nullptr ? std::string(options) + ":" + guard : guard}},
        true, "", dsn_settings);
#else
    return std::make_unique<RunningServer>(settings, "Info", Testing::ServerProcess::Environment{}, true,
                                           "ulimit -v " + std::to_string(kMemoryGuardMiB * 1024),
                                           dsn_settings);
#endif
}

// The texts of the error that answers a message of one request; empty when it is answered otherwise.
std::string SqliteErrorTexts(const std::unique_ptr<Protocol::BKPMessage>& reply) {
    const auto* error = dynamic_cast<const Protocol::RKPError*>(OnlyResponse(reply.get()));
    std::string texts;
    for (const auto& text : error != nullptr ? error->GetDiagnostics() : Protocol::StringList{}) {
        texts += text.GetAsUTF8() + "\n";
    }
    return reply == nullptr ? "(no reply)" : texts;
}

// A logged-in client with one statement.
struct SqliteClient {
    explicit SqliteClient(std::uint16_t port) : client(port) {
        connection = LoggedInHandle(client);
        statement = NewStatement();
    }
    // Another statement on the client's connection.
    std::uint32_t NewStatement() {
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(connection);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        const std::uint32_t made = HandleOf(client.Exchange(One(std::move(create))).get());
        EXPECT_NE(made, 0u);
        return made;
    }
    std::unique_ptr<Protocol::RKPPrepareSQL> PrepareRequest(const std::string& sql) const {
        auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
        prepare->SetHandle(statement);
        prepare->SetStatementText(Support::tavrin_wstring(sql));
        return prepare;
    }
    // The error texts of the prepare, empty when it is answered.
    std::string Prepare(const std::string& sql) {
        return SqliteErrorTexts(client.Exchange(One(PrepareRequest(sql))));
    }
    std::unique_ptr<Protocol::RKPExecute> ExecuteRequest() const {
        auto execute = std::make_unique<Protocol::RKPExecute>();
        execute->SetHandle(statement);
        return execute;
    }
    // The error texts of an execution of the statement prepared, empty when it is answered.
    std::string Execute() { return SqliteErrorTexts(client.Exchange(One(ExecuteRequest()))); }
    // One read of the rows of the statement's result, followed across its replies: the codes of its data
    // responses and the texts of their warnings, or the texts of the error that answered it.
    struct Rows {
        std::vector<std::uint8_t> codes;
        std::string warnings;
        std::string error;
    };
    Rows Read() {
        auto read = std::make_unique<Protocol::RKPReadData>();
        read->SetHandle(statement);
        read->SetReadType(3);
        read->SetOptions({{1, 100}});
        Rows rows;
        std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(One(std::move(read)));
        for (; reply != nullptr; reply = client.ReadReply()) {
            const Protocol::IResponse* response = OnlyResponse(reply.get());
            if (dynamic_cast<const Protocol::RKPError*>(response) != nullptr) {
                rows.error = SqliteErrorTexts(reply);
                return rows;
            }
            const auto* data = dynamic_cast<const Protocol::RKPData*>(response);
            if (data == nullptr) {
                rows.error = "(no data response)";
                return rows;
            }
            rows.codes.insert(rows.codes.end(), data->GetCodes().begin(), data->GetCodes().end());
            for (const auto& text : data->GetDiagnostics()) {
                rows.warnings += text.GetAsUTF8() + "\n";
            }
            if (data->GetCodes().empty() || data->GetCodes().back() != 12) {
                return rows;
            }
        }
        rows.error = "(no reply)";
        return rows;
    }

    ClientConnection client;
    std::uint32_t connection = 0;
    std::uint32_t statement = 0;
};

// Under a small share of SQLite's memory, a prepare that doubles its memory with every level (21 levels)
// and an execution of a value of 900 MB are refused with SQLite's out-of-memory error; meanwhile another
// client's query is answered, and afterwards the same connection and statement serve on.
TEST(ServerProgramSqliteMemory, StatementsPastTheClientsShareFailOutOfMemoryAndEveryClientServesOn) {
    const auto server = GuardedServer({"-MaxSqliteBytesPerClient", std::to_string(64 * kShareMiB),
                                       "-MaxSqliteBytes", std::to_string(256 * kShareMiB)});
    ASSERT_TRUE(server->WaitUntilListening());
    SqliteClient greedy(server->port);
    std::string doubling;
    std::thread prepare([&] { doubling = greedy.Prepare(Tavrin::Testing::DoublingJoinText(21)); });
    ExpectTavrinSql(
        {{{"-p", std::to_string(server->port), "SELECT 6 * 7 AS n"}, 0, "n\n--\n42\n(1 row)\n", ""}});
    prepare.join();
    EXPECT_NE(doubling.find("[SQLite]out of memory"), std::string::npos) << doubling;

    EXPECT_EQ(greedy.Prepare("SELECT length(randomblob(900000000)) AS n"), "");
    const std::string blob = greedy.Execute();
    EXPECT_NE(blob.find("[SQLite]out of memory"), std::string::npos) << blob;
    // The driver's own copy of a value SQLite made (its text of a blob, twice the size) is refused, and the
    // driver words that error with SQLite's state after it ("not an error"): the server's record says it.
    EXPECT_EQ(greedy.Prepare("SELECT randomblob(24000000) AS b"), "");
    const std::string copy = greedy.Execute();
    EXPECT_NE(copy.find("SQLite ran out of memory: what it holds for the client would exceed its bound of "
                        "67108864 bytes (setting MaxSqliteBytesPerClient)"),
              std::string::npos)
        << copy;
    EXPECT_EQ(greedy.Prepare("SELECT 6 * 7 AS n"), "");
    EXPECT_EQ(greedy.Execute(), "");
    EXPECT_FALSE(server->process->HasEnded());
    EXPECT_EQ(
        CountOfLinesWith(LogLines(server->logs),
                         "SQLite's memory for the client would exceed its bound of 67108864 bytes (setting "
                         "MaxSqliteBytesPerClient)"),
        3u);
}

// A prepare meets a ceiling of its own below the client's share, which the client's values take whole:
// shown at a tenth of the defaults, the 21-level text is refused with the record naming the prepare's
// ceiling, and a stored blob of a tenth of 300 MB, which takes some four times its size to read, is read.
TEST(ServerProgramSqliteMemory, APrepareMeetsACeilingOfItsOwnBelowTheShareAValueTakes) {
    constexpr std::uint64_t kScale = 10;
    const std::string ceiling = std::to_string(Support::kDefaultSqlitePrepareBytes / kScale);
    const auto server = GuardedServer(
        {"-MaxSqliteBytesPerClient",
         std::to_string(Support::Describe(Support::Resource::kSqliteBytes).defaults.client / kScale),
         "-MaxSqlitePrepareBytesPerClient", ceiling});
    ASSERT_TRUE(server->WaitUntilListening());
    SqliteClient client(server->port);
    const std::string doubling = client.Prepare(Tavrin::Testing::DoublingJoinText(21));
    EXPECT_NE(doubling.find("[SQLite]out of memory"), std::string::npos) << doubling;
    EXPECT_NE(
        doubling.find("SQLite ran out of memory: what it holds for the client would exceed its bound of " +
                      ceiling + " bytes (setting MaxSqlitePrepareBytesPerClient)"),
        std::string::npos)
        << doubling;

    for (const std::string& sql : std::vector<std::string>{
             "CREATE TABLE large(b BLOB)",
             "INSERT INTO large VALUES (randomblob(" + std::to_string(300'000'000 / kScale) + "))",
             "SELECT b FROM large"}) {
        ASSERT_EQ(client.Prepare(sql), "") << sql;
        ASSERT_EQ(client.Execute(), "") << sql;
    }
    const SqliteClient::Rows rows = client.Read();
    EXPECT_EQ(rows.error, "");
    EXPECT_EQ(rows.warnings, "");
    EXPECT_EQ(rows.codes, (std::vector<std::uint8_t>{kCellCellmark, 11})) << "the value behind a cellmark";
    // The warning once; the failed request's own line gives the client's text besides.
    EXPECT_EQ(CountOfLinesWith(LogLines(server->logs),
                               "(setting MaxSqlitePrepareBytesPerClient): the data "
                               "store's call failed out of memory"),
              1u);
}

// A share refused after a read's first rows: the read answers the rows before the failure, and the next read
// answers the failure that met the bound, however late, with the server's record naming the bound beside the
// driver's error, and the log says so once for each. After 400 short rows the driver's rows are fetched ahead
// of the reader on a thread of their own, which meets the refusal.
TEST(ServerProgramSqliteMemory, ARefusalMetAfterAReadsFirstRowsIsToldWithTheBound) {
    // The driver steps through the result as its rows are read (StepAPI=1, as the demo's data source has it).
    const auto server =
        GuardedServer({"-MaxSqliteBytesPerClient", std::to_string(8 * kShareMiB)}, "StepAPI=1\n");
    ASSERT_TRUE(server->WaitUntilListening());
    SqliteClient client(server->port);
    std::size_t told = 0;
    struct Case {
        std::size_t first_rows;
        std::size_t characters;  // of each first row
    };
    for (const Case c : {Case{29, 3000}, Case{400, 100}}) {
        const std::size_t first_rows = c.first_rows;
        SCOPED_TRACE(std::to_string(first_rows) + " rows before the refusal");
        // The first rows, then rows of 20,000,000 characters, which SQLite cannot make within 8 MiB.
        ASSERT_EQ(client.Prepare("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " +
                                 std::to_string(first_rows + 10) + ") SELECT printf('%.*c', CASE WHEN i <= " +
                                 std::to_string(first_rows) + " THEN " + std::to_string(c.characters) +
                                 " ELSE 20000000 END, 'x') AS v FROM r"),
                  "");
        ASSERT_EQ(client.Execute(), "");
        const auto read = [&] {
            auto request = std::make_unique<Protocol::RKPReadData>();
            request->SetHandle(client.statement);
            request->SetReadType(Protocol::kReadRows);
            request->SetOptions({{1, 1000}});
            return client.client.Exchange(One(std::move(request)));
        };
        std::size_t replies = 0;
        std::size_t rows = 0;
        std::unique_ptr<Protocol::BKPMessage> reply = read();
        // The rows before the failure, in as many replies as their chunks take.
        for (; reply != nullptr && replies < 1000; ++replies) {
            const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
            ASSERT_EQ(responses.size(), 1u);
            const auto* data = dynamic_cast<const Protocol::RKPData*>(responses[0]);
            ASSERT_NE(data, nullptr) << SqliteErrorTexts(reply);
            // A status for each cell of the one column: its value, or the cellmark it is read through.
            rows += static_cast<std::size_t>(
                std::count_if(data->GetCodes().begin(), data->GetCodes().end(),
                              [](std::uint8_t code) { return code == kCellValue || code == kCellCellmark; }));
            if (data->GetCodes().empty() || data->GetCodes().back() != kChunkBreak) {
                break;
            }
            reply = client.client.ReadReply();
        }
        EXPECT_EQ(rows, first_rows);
        const std::string failure = SqliteErrorTexts(read());
        EXPECT_NE(failure.find("[SQLite]out of memory"), std::string::npos) << failure;
        EXPECT_NE(
            failure.find("SQLite ran out of memory: what it holds for the client would exceed its bound of "
                         "8388608 bytes (setting MaxSqliteBytesPerClient)"),
            std::string::npos)
            << failure;
        EXPECT_EQ(client.Prepare("SELECT 6 * 7 AS n"), "");
        EXPECT_EQ(client.Execute(), "");
        EXPECT_EQ(CountOfLinesWith(
                      LogLines(server->logs),
                      "SQLite's memory for the client would exceed its bound of 8388608 bytes (setting "
                      "MaxSqliteBytesPerClient)"),
                  ++told);
    }
}

// A cancel reaches a prepare under way, which SQLite's own interrupt does not stop: the prepare is answered
// as cancelled long before it could reach the client's share, and the statement serves on.
TEST(ServerProgramSqliteMemory, ACancelEndsAPrepareUnderWay) {
    const auto server = GuardedServer({"-MaxSqliteBytesPerClient", std::to_string(512 * kShareMiB),
                                       "-MaxSqliteBytes", std::to_string(1024 * kShareMiB)});
    ASSERT_TRUE(server->WaitUntilListening());
    SqliteClient client(server->port);
    ASSERT_TRUE(client.client.Send(
        client.client.Encode(One(client.PrepareRequest(Tavrin::Testing::DoublingJoinText(21))))));
    ASSERT_TRUE(server->process->WaitUntil(
        [&] { return CountOfLinesWith(LogLines(server->logs), "Dispatching RKPPrepareSQL") > 0; },
        std::chrono::seconds(30)));
    auto cancel = std::make_unique<Protocol::RKPCancel>();
    cancel->SetHandle(client.statement);
    cancel->SetHandleType(Protocol::kHandleTypeStatement);
    ASSERT_TRUE(client.client.Send(client.client.Encode(One(std::move(cancel)))));
    std::vector<std::string> answers;
    for (int reply = 0; reply < 2; ++reply) {
        answers.push_back(SqliteErrorTexts(client.client.ReadReply()));
    }
    // The cancel's answer, Ok, and the prepare's, in either order.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers[0], "");
    EXPECT_NE(answers[1].find("The operation was canceled."), std::string::npos) << answers[1];
    EXPECT_EQ(client.Prepare("SELECT 6 * 7 AS n"), "");
    EXPECT_EQ(client.Execute(), "");
}

// A cancel ends a statement whose scan allocates nothing (an INSERT of a count over a join of stored rows
// with itself twice, some 3 * 10^8 steps, 6 s on its own): SQLite's handle is interrupted, the execution
// is answered as cancelled at once, and the connection serves on.
TEST(ServerProgramSqliteMemory, ACancelEndsAScanThatAllocatesNothing) {
    const auto server = GuardedServer({});
    ASSERT_TRUE(server->WaitUntilListening());
    SqliteClient client(server->port);
    for (const char* sql :
         {"CREATE TABLE kv(k INTEGER PRIMARY KEY, v TEXT)",
          "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 700) "
          "INSERT INTO kv SELECT i, 'v' || i FROM r",
          "CREATE TABLE counts(n)", "INSERT INTO counts SELECT count(*) FROM kv a, kv b, kv c"}) {
        ASSERT_EQ(client.Prepare(sql), "") << sql;
        if (std::string(sql).starts_with("INSERT INTO counts")) {
            break;
        }
        ASSERT_EQ(client.Execute(), "") << sql;
    }
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(client.statement);
    ASSERT_TRUE(client.client.Send(client.client.Encode(One(std::move(execute)))));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Cancels until the execution is answered: one that came before the execution started finds nothing.
    std::atomic<bool> answered{false};
    std::atomic<int> sent{0};
    const auto first_cancel = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        while (!answered) {
            auto cancel = std::make_unique<Protocol::RKPCancel>();
            cancel->SetHandle(client.statement);
            cancel->SetHandleType(Protocol::kHandleTypeStatement);
            if (!client.client.Send(client.client.Encode(One(std::move(cancel))))) {
                return;
            }
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    std::string failure;
    int oks = 0;
    while (failure.empty()) {
        failure = SqliteErrorTexts(client.client.ReadReply());
        oks += failure.empty() ? 1 : 0;
    }
    const auto took = std::chrono::steady_clock::now() - first_cancel;
    answered = true;
    canceller.join();
    for (; oks < sent; ++oks) {
        EXPECT_EQ(SqliteErrorTexts(client.client.ReadReply()), "");
    }
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_NE(failure.find("The operation was canceled."), std::string::npos) << failure;
    EXPECT_EQ(client.Prepare("SELECT count(*) AS n FROM counts"), "");
    EXPECT_EQ(client.Execute(), "");
}

// A client that leaves 1.5 s into an execution that scans without allocating (an INSERT of a count over a
// join of 2,000 stored rows with itself twice, some 8 * 10^9 steps, minutes on its own) ends it under either
// cancel setting: its departure interrupts SQLite's handle whatever the client's own cancel would do, and
// within seconds the server's processor is idle (with the scan left running it stays busy) and the next
// client is served.
TEST(ServerProgramSqliteMemory, AClientThatLeavesMidScanEndsItUnderEitherCancelSetting) {
    struct Case {
        const char* cancel;
        std::vector<std::string> settings;
    };
    const Case cases[] = {
        {"the driver's cancel", {}},
        {"a simulated cancel", {"-UseSimulatedCancel", "True"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancel);
        const auto server = GuardedServer(c.settings);
        ASSERT_TRUE(server->WaitUntilListening());
        {
            SqliteClient client(server->port);
            for (const char* sql :
                 {"CREATE TABLE kv(k INTEGER PRIMARY KEY, v TEXT)",
                  "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 2000) "
                  "INSERT INTO kv SELECT i, 'v' || i FROM r",
                  "CREATE TABLE counts(n)"}) {
                ASSERT_EQ(client.Prepare(sql), "") << sql;
                ASSERT_EQ(client.Execute(), "") << sql;
            }
            ASSERT_EQ(client.Prepare("INSERT INTO counts SELECT count(*) FROM kv a, kv b, kv c"), "");
            ASSERT_TRUE(client.client.Send(client.client.Encode(One(client.ExecuteRequest()))));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        // Idle: a fifth of a second of processor time in a second at most, where the scan takes a whole one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool idle = false;
        while (!idle && std::chrono::steady_clock::now() < deadline) {
            const std::chrono::milliseconds before = ProcessCpuTime(server->process->Pid());
            std::this_thread::sleep_for(std::chrono::seconds(1));
            idle = ProcessCpuTime(server->process->Pid()) - before < std::chrono::milliseconds(200);
        }
        EXPECT_TRUE(idle) << "the departed client's scan still runs";
        ExpectTavrinSql(
            {{{"-p", std::to_string(server->port), "SELECT 6 * 7 AS n"}, 0, "n\n--\n42\n(1 row)\n", ""}});
        EXPECT_FALSE(server->process->HasEnded());
    }
}

// A value whose read SQLite's memory refuses carries the record naming the bound that refused it beside
// the driver's own error, on its cell: a blob of 48 MiB, which its execution leaves in the driver as text
// twice its size, read after another statement's execution of a blob of 16 MiB fit beside it, the read
// making the binary value. The other statement is the client's own when the client's share is small, and
// another client's when the server's is.
TEST(ServerProgramSqliteMemory, AValueRefusedMidReadCarriesTheRecordOfTheBound) {
    const std::string bound = std::to_string(160 * kShareMiB);
    struct Case {
        std::vector<std::string> settings;
        bool other_client;
        std::string record;
    };
    const Case cases[] = {
        {{"-MaxSqliteBytesPerClient", bound},
         false,
         "what it holds for the client would exceed its bound of " + bound +
             " bytes (setting MaxSqliteBytesPerClient)"},
        {{"-MaxSqliteBytes", bound},
         true,
         "what it holds for the server would exceed its bound of " + bound +
             " bytes (setting MaxSqliteBytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const auto server = GuardedServer(c.settings);
        ASSERT_TRUE(server->WaitUntilListening());
        SqliteClient reader(server->port);
        ASSERT_EQ(reader.Prepare("SELECT randomblob(" + std::to_string(48 * kShareMiB) + ") AS b"), "");
        ASSERT_EQ(reader.Execute(), "");
        std::unique_ptr<SqliteClient> other =
            c.other_client ? std::make_unique<SqliteClient>(server->port) : nullptr;
        SqliteClient& holder = other != nullptr ? *other : reader;
        const std::uint32_t read_statement = reader.statement;
        if (other == nullptr) {
            reader.statement = reader.NewStatement();
        }
        ASSERT_EQ(holder.Prepare("SELECT randomblob(" + std::to_string(16 * kShareMiB) + ") AS b"), "");
        ASSERT_EQ(holder.Execute(), "");
        reader.statement = read_statement;
        const SqliteClient::Rows rows = reader.Read();
        EXPECT_EQ(rows.error, "");
        EXPECT_EQ(rows.codes, (std::vector<std::uint8_t>{2, 11})) << "the cell is not sent, the result ends";
        EXPECT_NE(rows.warnings.find("SQLite ran out of memory: " + c.record), std::string::npos)
            << rows.warnings;
        EXPECT_NE(rows.warnings.find("[SQLite]out of memory"), std::string::npos) << rows.warnings;
        EXPECT_EQ(reader.Prepare("SELECT 6 * 7 AS n"), "");
        EXPECT_EQ(reader.Execute(), "");
    }
}

// Under the default bounds an honest heavy statement, a sort of a million rows that the driver holds whole,
// is answered: shown at a twentieth of the client's default share of SQLite's memory, a sort of a twentieth
// of the rows.
TEST(ServerProgramSqliteMemory, AnHonestSortFitsTheDefaultShareScaledDown) {
    constexpr std::uint64_t kScale = 20;
    constexpr std::uint64_t kRows = 1'000'000 / kScale;
    constexpr std::uint64_t kModulus = 50021;  // a prime past the rows: the keys are distinct
    const auto server = GuardedServer({"-MaxSqliteBytesPerClient", std::to_string(512 * kShareMiB / kScale)});
    ASSERT_TRUE(server->WaitUntilListening());
    Testing::ServerProcess sort(
        TAVRIN_SQL_PROGRAM,
        {"-p", std::to_string(server->port),
         "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " + std::to_string(kRows) +
             ") SELECT (i * 7919) % " + std::to_string(kModulus) + " AS k FROM r ORDER BY k"});
    // Only a guard against a hung child.
    EXPECT_EQ(sort.Wait(std::chrono::minutes(5)), 0) << sort.StandardError();
    std::vector<std::uint64_t> keys;
    for (std::uint64_t i = 1; i <= kRows; ++i) {
        keys.push_back(i * 7919 % kModulus);
    }
    std::sort(keys.begin(), keys.end());
    std::string expected;
    for (const std::uint64_t key : keys) {
        expected += std::to_string(key) + "\n";
    }
    expected += "(" + std::to_string(kRows) + " rows)\n";
    const std::string rows = sort.StandardOutput();
    ASSERT_TRUE(rows.starts_with("k\n-")) << rows.substr(0, 200);
    const std::size_t body = rows.find('\n', 2) + 1;
    EXPECT_TRUE(rows.compare(body, std::string::npos, expected) == 0)
        << rows.substr(0, 200) << "\n...\n"
        << rows.substr(rows.size() > 200 ? rows.size() - 200 : 0);
    EXPECT_EQ(CountOfLinesWith(LogLines(server->logs), "SQLite's memory for the client would exceed"), 0u);
}

}  // namespace
}  // namespace Tavrin::Server
