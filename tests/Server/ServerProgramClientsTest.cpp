// The server program serving clients: the built TavrinServer run as a child process with clients of the
// wire protocol and the tavrin-sql client connecting to it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/HostileClient.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPSetAttr.h"
#include "Server/ServerProcess.h"
#include "Support/AttributeData.h"
#include "Server/TavrinServerSingleton.h"
#include "ServerProgramSupport.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/CpuTime.h"
#include "TestSupport/PostgresDataSource.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Tavrin::Testing::ProcessCpuTime;
using Tavrin::Testing::SqliteDataSource;
using Tavrin::Testing::TempDirectory;
using Testing::Contains;
using Testing::CountOfLinesWith;
using Testing::CreateStatements;
using Testing::ExpectTavrinSql;
using Testing::IsListening;
using Testing::ListeningPort;
using Testing::LogFile;
using Testing::LogLines;
using Testing::LoggedInHandle;
using Testing::MessagesPath;
using Testing::OneColumnTable;
using Testing::PortLine;
using Testing::ReadLines;
using Testing::RunningServer;
using Testing::ServerProcess;
using Testing::WithoutTimeAndThread;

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
        // "--" ends the options: a statement after it may begin with a comment, or look like an option (a
        // comment alone, which the data source runs as a statement without a result).
        {{"-p", port, "--", "-- the first line\nSELECT 1 AS one"}, 0, "one\n---\n1\n(1 row)\n", ""},
        {{"-p", port, "--", "--help"}, 0, "(done)\n", ""},
        {{"-p", port, "-- the first line\nSELECT 1 AS one"},
         2,
         "",
         "tavrin-sql: unknown option '-- the first line'; a statement that begins with \"-\" goes after "
         "\"--\"\n" + usage},
        {{"-p", port, "--"}, 2, "", "tavrin-sql: no statement given\n" + usage},
        {{"-p", port, "--", "SELECT 1", "--"},
         2,
         "",
         "tavrin-sql: a second statement '--' (give the statement as one quoted argument)\n" + usage},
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
              "--tls ", "--tls-ca file", "--tls-no-host-check", "--help", "[--] \"statement",
              "--                    ends the options", "each of its results in order"}) {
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
        numbers += i == 1 ? "" : ",";
        numbers += item;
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

// Error and warning texts quote stored names and values: they reach standard error in the visible form of
// values, and a line feed in one starts no line that reads as a message of its own.
TEST(ServerProgramClients, TavrinSqlShowsErrorAndWarningTextsEscapedAsValues) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string port = std::to_string(server.port);
    server.data_source.RunSql("CREATE TABLE small (t TINYINT); INSERT INTO small VALUES (255);");
    ExpectTavrinSql({
        {{"-p", port, "SELECT * FROM \"a\x1B[2J\rb\ntavrin-sql: c\""},
         1,
         "",
         "tavrin-sql: SQL state HY000: [SQLite]no such table: a\\x1B[2J\\rb\n  tavrin-sql: c (1)\n"},
        // The name of a column whose value the server could not send.
        {{"-p", port, "SELECT t AS \"t\x1B]0;x\x07\" FROM small"},
         1,
         "t\\x1B]0;x\\x07\n--------------\n<not readable>\n(1 row)\n",
         "tavrin-sql: the server could not send 1 value (row 1, column t\\x1B]0;x\\x07):\n  SQL state "},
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

// A client's failed statement is logged once, at Info, with the client's address, the request and the data
// source's state and words: an operator running at Info finds it.
TEST(ServerProgramClients, AClientsFailedStatementIsLoggedAtInfoWithItsAddressAndTheDataSourcesWords) {
    struct Case {
        const char* data_source;
        std::string words;  // the data source's, as the line gives them
    };
    const std::vector<Case> kCases = {
        {"SQLite", "no such table: nothere"},
        {"PostgreSQL", "42P01: ERROR: relation \"nothere\" does not exist"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.data_source);
        std::unique_ptr<RunningServer> sqlite;
        std::unique_ptr<RunningPostgresServer> postgres;
        ServerProcess* process = nullptr;
        const TempDirectory* logs = nullptr;
        std::uint16_t port = 0;
        if (std::string(c.data_source) == "SQLite") {
            sqlite = std::make_unique<RunningServer>();
            ASSERT_TRUE(sqlite->WaitUntilListening());
            process = sqlite->process.get();
            logs = &sqlite->logs;
            port = sqlite->port;
        } else {
            if (const std::string why = Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) {
                std::cout << "[  SKIPPED ] " << why << "\n";
                continue;
            }
            postgres = std::make_unique<RunningPostgresServer>(std::vector<std::string>{"-LogLevel", "Info"});
            ASSERT_TRUE(postgres->WaitUntilListening());
            process = postgres->process.get();
            logs = &postgres->logs;
            port = postgres->port;
        }
        ServerProcess sql(TAVRIN_SQL_PROGRAM,
                          {"-p", std::to_string(port), "SELECT * FROM nothere WHERE 1 = 1"});
        EXPECT_EQ(sql.Wait(), 1);
        EXPECT_NE(sql.StandardError().find("nothere"), std::string::npos) << sql.StandardError();
        // A long statement text, of characters of three bytes: the line keeps its first 256 bytes, whole
        // characters, and says how long it was.
        std::string wide;
        for (int i = 0; i < 3000; ++i) {
            wide += "漢";
        }
        // 41 bytes before the characters: the cut at 256 falls inside one, which is left out whole.
        const std::string long_text = "SELECT * FROM nothere_either WHERE xy = '" + wide + "'";
        ServerProcess long_sql(TAVRIN_SQL_PROGRAM, {"-p", std::to_string(port), long_text});
        EXPECT_EQ(long_sql.Wait(), 1);
        // A request that fails without an error of the data source: a set-attribute whose every key is
        // refused answers with an error of its own, and is logged so too.
        ClientConnection client(port);
        const std::uint32_t connection = LoggedInHandle(client);
        ASSERT_NE(connection, 0U);
        const std::unique_ptr<Support::AttributeData> value = Support::AttributeData::CreateUInt32(1);
        auto set = std::make_unique<Protocol::RKPSetAttr>();
        set->SetHandle(connection);
        set->SetHandleType(Protocol::kHandleTypeConnection);
        set->SetAttributeKeys({987654});
        Protocol::UInt32List offsets;
        set->SetValueBuffer(client.Codec().WriteAttributeValues({value.get()}, offsets));
        set->SetValueOffsets(offsets);
        std::unique_ptr<Protocol::BKPMessage> reply = client.Exchange(Testing::One(std::move(set)));
        ASSERT_NE(reply, nullptr);
        ASSERT_NE(dynamic_cast<const Protocol::RKPError*>(Testing::OnlyResponse(reply.get())), nullptr);
        process->Signal(SIGTERM);
        EXPECT_EQ(process->Wait(), 0);
        std::vector<std::string> failed;
        std::vector<std::string> set_failed;
        std::vector<std::string> long_failed;
        for (const std::string& line : LogLines(*logs)) {
            if (line.find(" failed: ") == std::string::npos || line.find("Login failed") != std::string::npos) {
                continue;
            }
            const bool of_set = line.find("RKPSetAttr of the client at \"127.0.0.1\" port ") != std::string::npos;
            const bool of_long = line.find("nothere_either") != std::string::npos;
            (of_set ? set_failed : of_long ? long_failed : failed).push_back(line);
        }
        EXPECT_EQ(set_failed.size(), 1U) << ::testing::PrintToString(set_failed);
        ASSERT_EQ(long_failed.size(), 1U) << ::testing::PrintToString(long_failed);
        EXPECT_LT(long_failed.front().size(), 2048U);
        const std::string kept = long_text.substr(0, 41 + 71 * 3);
        EXPECT_NE(long_failed.front().find("\"" + kept + "... (" + std::to_string(long_text.size()) +
                                           " bytes)\" of the client at"),
                  std::string::npos)
            << long_failed.front().substr(0, 400);
        ASSERT_EQ(failed.size(), 1U) << ::testing::PrintToString(failed);
        const std::string& line = failed.front();
        EXPECT_EQ(line.rfind("INFO  LumoBkpActionDispatcher::Serve: RKP", 0), 0U) << line;
        EXPECT_NE(line.find(" of the client at \"127.0.0.1\" port "), std::string::npos) << line;
        EXPECT_NE(line.find(c.words), std::string::npos) << line;
        // The request: the statement's text where the request carries it (SQLite refuses the prepare).
        if (line.find("RKPPrepareSQL") != std::string::npos) {
            EXPECT_NE(line.find("RKPPrepareSQL \"SELECT * FROM nothere WHERE 1 = 1\" of the client"),
                      std::string::npos)
                << line;
        }
    }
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
    // The last result ends early at the bound (some of the 2000 rows of 1 KiB fit under 256 KiB): the
    // results before it, and of it nothing on standard output, where a script would take what came for the
    // whole result; standard error says how many rows came, then the error.
    ServerProcess sql(TAVRIN_SQL_PROGRAM,
                      {"-p", port, "--max-width", "3",
                       "SELECT 1 AS a; SELECT x, repeat('v', 1000) AS f FROM generate_series(1, 2000) AS x"});
    EXPECT_EQ(sql.Wait(), 1);
    EXPECT_EQ(sql.StandardOutput(), "a\n-\n1\n(1 row)\n\n");
    const std::string error = sql.StandardError();
    const std::string cut = "tavrin-sql: the result was cut short after ";
    ASSERT_EQ(error.rfind(cut, 0), 0u) << error;
    const std::size_t rows = std::stoul(error.substr(cut.size()));
    EXPECT_GT(rows, 50u) << error;
    EXPECT_LT(rows, 2000u) << error;
    const std::string after = " rows, not shown\ntavrin-sql: ";
    EXPECT_EQ(error.substr(cut.size() + std::to_string(rows).size(), after.size()), after) << error;
    EXPECT_NE(error.find("(setting MaxStoredResultBytesPerConnection)"), std::string::npos) << error;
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
    server.data_source.RunSql("CREATE TABLE stored (v text); INSERT INTO stored VALUES (E'\\x1b[2J\\r\\nx')");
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
        // A stored value that the error quotes, in the visible form of values.
        {{"-p", port, "SELECT CAST(v AS integer) FROM stored"},
         1,
         "",
         "tavrin-sql: SQL state 22P02: ERROR: invalid input syntax for type integer: \"\\x1B[2J\\r\n  x\""},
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
    const std::chrono::milliseconds dispatched = ProcessCpuTime(server.process->Pid());
    ASSERT_TRUE(server.process->WaitUntil([&] {
        return ProcessCpuTime(server.process->Pid()) - dispatched >= std::chrono::milliseconds(300);
    }));
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    EXPECT_NE(query.Wait(), 0);
    for (const std::string& line : LogLines(server.logs)) {
        EXPECT_NE(line.rfind("ERROR", 0), 0u) << line;
        EXPECT_NE(line.rfind("FATAL", 0), 0u) << line;
    }
}

// A result whose rows did not arrive prints nothing on standard output, where a script would take it for
// an empty result: standard error says that it was cut short, then why. On a data source that steps
// through a result as its rows are fetched (StepAPI=1, as the demo's has it), the SQLite driver runs such a
// statement at the first read, so the time-out and the stop below come during the read.
TEST(ServerProgramClients, TavrinSqlPrintsNothingOfAResultWhoseRowsDidNotArrive) {
    const std::string slow =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000) "
        "SELECT count(*) AS n FROM c";
    Tavrin::Testing::SqliteDataSource data_source("StepAPI=1\n");
    const auto start = [&](const TempDirectory& logs) {
        return std::make_unique<ServerProcess>(std::vector<std::string>{
            "-ServerDSN", data_source.DsnName(), "-ListenAddress", "127.0.0.1", "-ListenPort", "0",
            "-LogLevel", "Info", "-LogPath", logs.Path(), "-ErrorMessagesPath", MessagesPath()});
    };
    {
        TempDirectory logs;
        const std::unique_ptr<ServerProcess> server = start(logs);
        std::uint16_t listening = 0;
        ASSERT_TRUE(server->WaitUntil([&] { return (listening = ListeningPort(*server)) != 0; }));
        const std::string port = std::to_string(listening);
        ExpectTavrinSql({
            {{"-p", port, "--timeout", "2", slow},
             1,
             "",
             "tavrin-sql: the result was cut short before its first row\ntavrin-sql: no reply from 127.0.0.1 "
             "port " + port + " at the read within 2 s (--timeout sets the wait)\n"},
        });
    }
    // The server stops while the read runs: the connection ends in the middle of the result.
    TempDirectory logs;
    const std::unique_ptr<ServerProcess> server = start(logs);
    std::uint16_t listening = 0;
    ASSERT_TRUE(server->WaitUntil([&] { return (listening = ListeningPort(*server)) != 0; }));
    ServerProcess query(TAVRIN_SQL_PROGRAM, {"-p", std::to_string(listening), "--timeout", "0", slow});
    const auto reading = [&] { return CountOfLinesWith(LogLines(logs), "Dispatching RKPReadData") > 0; };
    ASSERT_TRUE(server->WaitUntil(reading, std::chrono::seconds(30)));
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
    EXPECT_EQ(query.Wait(), 1);
    EXPECT_EQ(query.StandardOutput(), "");
    const std::string cut = "tavrin-sql: the result was cut short before its first row\n";
    EXPECT_EQ(query.StandardError().rfind(cut, 0), 0u) << query.StandardError();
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

}  // namespace
}  // namespace Tavrin::Server
