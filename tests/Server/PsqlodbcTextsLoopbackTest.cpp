// Statement texts on PostgreSQL, read as its driver reads them: texts that would have the driver write
// past its buffers, wrap its counts or recurse until the stack ends are refused before it sees them, in the
// server program run as a child process (should one get through, the child dies and the test fails); the
// valid texts that an outside reading took otherwise prepare and run; and on a few thousand texts built
// from the pieces where readings part, the server's count of markers is the driver's own.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Brovane/TextReading/PsqlodbcFunctionMap.h"
#include "Brovane/TextReading/PsqlodbcTextReading.h"
#include "ClientCodec/ClientConnection.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPPrepareSQL.h"
#include "ServerProgramSupport.h"
#include "TestSupport/PostgresDataSource.h"
#include "TestSupport/RepeatedText.h"

namespace Tavrin::Server {
namespace {
namespace psqlodbc_texts {

using Protocol::Client::ClientConnection;
using Support::tavrin_wstring;

using ::Tavrin::Testing::Repeated;

std::string FunctionEscape(const std::string& name, std::size_t arguments) {
    return "SELECT {fn " + name + "(1" + Repeated(",1", arguments - 1) + ")} AS x";
}

std::u16string Wide(const std::string& utf8) { return tavrin_wstring(utf8).GetAsStdWString(); }

// The texts of the error answering a message of one request; empty when it is answered otherwise.
std::string ErrorTexts(std::unique_ptr<Protocol::BKPMessage> reply) {
    const auto* error = dynamic_cast<const Protocol::RKPError*>(Testing::OnlyResponse(reply.get()));
    std::string texts;
    for (const auto& text : error != nullptr ? error->GetDiagnostics() : Protocol::StringList{}) {
        texts += text.GetAsUTF8() + "\n";
    }
    return texts;
}

// A client of the program logged in to the data source with one statement.
struct StatementClient {
    explicit StatementClient(std::uint16_t port) : client(port) {
        connection = Testing::LoggedInHandle(client);
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(connection);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        statement = Testing::HandleOf(client.Exchange(Testing::One(std::move(create))).get());
    }
    // The error's texts of a prepare of the text; empty when it prepared.
    std::string Prepare(const std::string& sql) {
        auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
        prepare->SetHandle(statement);
        prepare->SetStatementText(tavrin_wstring(sql));
        return ErrorTexts(client.Exchange(Testing::One(std::move(prepare))));
    }

    ClientConnection client;
    std::uint32_t connection = 0;
    std::uint32_t statement = 0;
};

// Each text would end a server that handed it to PostgreSQL's driver (a write past param_pos[16][2], a
// count of markers past its 16-bit counters, a recursion 6,000 deep, a write past buf_small[128], a read of
// positions from a row of param_pos it never wrote): each is refused with the server's own
// error, and the program, the client's statement and a new client serve on.
TEST(PsqlodbcTextsServerProgram, RefusesTextsThatWouldEndTheDriverAndServesOn) {
    if (const std::string why = Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* name;
        std::string sql;
        std::string says;
    };
    const Case cases[] = {
        {"93 arguments of UCASE", FunctionEscape("UCASE", 93), "passes 93 arguments to a function escape"},
        {"16 arguments of CONCAT", FunctionEscape("CONCAT", 16), "passes 16 arguments to a function escape"},
        {"20 arguments of LCASE in a call", "{call f({fn LCASE(1" + Repeated(",1", 19) + ")})}",
         "passes 20 arguments"},
        {"markers after $_1$", "SELECT $_1$ " + Repeated("?,", 32800) + "1",
         "holds 32800 parameter markers, more than the 32767"},
        {"markers after $a_b$", "SELECT $a_b$ " + Repeated("?,", 32800) + "1",
         "holds 32800 parameter markers"},
        {"markers after e'\\'", "SELECT e'\\' " + Repeated("?,", 32800) + "1",
         "holds 32800 parameter markers"},
        {"markers after E'a''\\'", "SELECT E'a''\\' " + Repeated("?,", 32800) + "1",
         "holds 32800 parameter markers"},
        {"32,900 markers in a date literal", "SELECT {d '" + Repeated("?", 32900) + "'} AS x",
         "of 32902 bytes up to its closing brace"},
        {"escapes 6,000 deep", "SELECT " + Repeated("{fn UCASE(", 6000) + "1",
         "nests escape braces 33 deep, deeper than the 32"},
        {"TIMESTAMPDIFF of one argument", "SELECT {fn TIMESTAMPDIFF(SQL_TSI_HOUR)} AS x",
         "passes 1 arguments to a function escape ({fn ...}) that the data source's driver translates by "
         "copying argument 3"},
        {"INSERT of two arguments", "SELECT {fn INSERT('ab', 2)} AS x",
         "passes 2 arguments to a function escape ({fn ...}) that the data source's driver translates by "
         "copying argument 4"},
        {"INSERT of two after an argument of 2,000,000 characters",
         "SELECT {fn CONCAT('" + Repeated("x", 2000000) + "', 'y')} AS a, {fn INSERT('ab', 2)} AS x",
         "passes 2 arguments to a function escape"},
        {"TIMESTAMPADD of a function constant after a literal of 2,000,000 characters",
         "SELECT '" + Repeated("x", 2000000) + "' AS a, {fn TIMESTAMPADD({fn SQL_TSI_DAY })} AS x",
         "passes 1 arguments to a function escape"},
        {"TIMESTAMPDIFF of a keyword a constant ends, after a literal of 2,000,000 characters",
         "SELECT '" + Repeated("x", 2000000) + "' AS a, {fn TIMESTAMPDIFF(SQL_TSI_{fn SECOND })} AS x",
         "passes 1 arguments to a function escape"},
        {"a timestamp literal of 200 bytes", "SELECT {ts '" + Repeated("1", 198) + "'} AS x",
         "of 200 bytes up to its closing brace, more than the 127"},
    };
    Tavrin::Testing::PostgresDataSource data_source;
    Tavrin::Testing::TempDirectory logs;
    Testing::ServerProcess server({"-ServerDSN", data_source.DsnName(), "-ListenAddress", "127.0.0.1",
                                   "-ListenPort", "0", "-LogPath", logs.Path(), "-ErrorMessagesPath",
                                   Testing::MessagesPath()});
    std::uint16_t port = 0;
    ASSERT_TRUE(server.WaitUntil([&] { return (port = Testing::ListeningPort(server)) != 0; }));
    StatementClient client(port);
    ASSERT_NE(client.statement, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const std::string error = client.Prepare(c.sql);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_NE(error.find(c.says), std::string::npos) << error << " (" << took.count() << " ms)";
        RecordProperty(std::string("ms: ") + c.name, static_cast<int>(took.count()));
        ASSERT_FALSE(server.HasEnded()) << server.StandardError();
        EXPECT_EQ(client.Prepare("SELECT 2 AS y"), "");
    }
    StatementClient other(port);
    EXPECT_EQ(other.Prepare("SELECT 3 AS z"), "");
    ASSERT_FALSE(server.HasEnded()) << server.StandardError();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

class PsqlodbcTextsTest : public Testing::BridgeServiceTest {};

// Valid statements that a reading of the text other than the driver's took otherwise, and texts at the
// driver's bounds: each prepares and runs, as it does straight through the driver.
TEST_P(PsqlodbcTextsTest, ValidTextsTheDriverTakesPrepareAndRun) {
    Start();
    const std::string json = Repeated("{\"a\":", 33) + "1" + Repeated("}", 33);
    const std::string texts[] = {
        "-- the customer's settings\nSELECT '" + json + "'::jsonb -> 'a' AS j",
        "/* it's { */ SELECT '" + json + "'::jsonb #>> '{a,a,a}' AS j",
        "SELECT $a1$ ?{ $a1$ AS a, E'it''s' AS b",
        "SELECT {fn GREATEST(1" + Repeated(",2", 14) + ")} AS x",
        "SELECT {fn CONCAT('a', 'b')} AS x, {d '2020-01-01'} AS d, {ts '2020-01-01 10:00:00'} AS ts",
        "SELECT {d '" + std::string("2020-01-01") + Repeated(" ", 115) + "'} AS d",
        "SELECT 1 AS x /* " + Repeated("{", 40) + " */",
        "SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, TIMESTAMP '2020-01-01')} AS x",
        "SELECT {fn INSERT('abc', 2, 1, 'x')} AS x",
    };
    std::unique_ptr<Testing::BridgeClient> client = NewClient();
    const std::uint32_t connection = Login(*client);
    ASSERT_NE(connection, 0u);
    const std::uint32_t statement = NewStatement(*client, connection);
    for (const std::string& sql : texts) {
        SCOPED_TRACE(sql.substr(0, 80));
        EXPECT_FALSE(DirectColumn(sql).empty());
        const auto response = Run(*client, statement, sql);
        EXPECT_NE(dynamic_cast<const Protocol::RKPMetaExecuted*>(response.get()), nullptr)
            << Testing::Describe(response.get());
    }
}

/// The error's texts of a prepare, or else of an execute, of the text; empty when both succeed.
std::string RunError(Testing::BridgeClient& client, std::uint32_t statement, const std::string& sql);

/// An INSERT of the rows into the table, each of some 1 KB with one timestamp escape.
std::string EscapedRowsInsert(const std::string& table, std::size_t rows) {
    std::string text = "INSERT INTO " + table + " VALUES ";
    const std::string pad(1000, 'x');
    for (std::size_t row = 0; row < rows; ++row) {
        text +=
            (row == 0 ? "(" : ", (") + std::to_string(row) + ", {ts '2024-01-01 10:00:00'}, '" + pad + "')";
    }
    return text;
}

// The driver measures the rest of the text at each escape: 3,000 rows of 1 KB with one escape each measure
// 4.7 * 10^9 bytes, some 0.2 s of its processor, and are stored through the server as a direct program stores
// them.
TEST_P(PsqlodbcTextsTest, InsertsOfManyEscapedRowsAreStoredAsTheDriverStoresThem) {
    Start();
    std::unique_ptr<Testing::BridgeClient> client = NewClient();
    const std::uint32_t connection = Login(*client);
    ASSERT_NE(connection, 0u);
    const std::uint32_t statement = NewStatement(*client, connection);
    for (const std::size_t rows : {1500, 3000}) {
        SCOPED_TRACE(rows);
        RunSql(
            "DROP TABLE IF EXISTS served; DROP TABLE IF EXISTS direct;"
            "CREATE TABLE served (id int, ts timestamp, pad text); CREATE TABLE direct (LIKE served);");
        WithDirectConnection([&](void* dbc) {
            SQLHSTMT stmt = nullptr;
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
            std::string sql = EscapedRowsInsert("direct", rows);
            EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)));
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        });
        EXPECT_EQ(RunError(*client, statement, EscapedRowsInsert("served", rows)), "");
        const std::string digest =
            "SELECT count(*) || ' ' || md5(string_agg(id || ' ' || ts || ' ' || pad, ',' "
            "ORDER BY id)) FROM ";
        const std::vector<std::string> direct = DirectColumn(digest + "direct");
        ASSERT_EQ(direct.size(), 1u);
        EXPECT_EQ(direct[0].substr(0, direct[0].find(' ')), std::to_string(rows));
        EXPECT_EQ(DirectColumn(digest + "served"), direct);
    }
}

/// Arguments of each row of the driver's map with which its translation runs on PostgreSQL.
std::vector<std::string> SampleArguments(std::string_view odbc_name) {
    const std::string timestamp = "TIMESTAMP '2020-01-02 03:04:05'";
    const std::size_t open = odbc_name.find('(');
    if (open != std::string_view::npos) {
        const std::string keyword(odbc_name.substr(open + 1));
        if (odbc_name.starts_with("TIMESTAMPADD")) {
            return {keyword, "1", timestamp};
        }
        return {keyword, "TIMESTAMP '2020-01-01'", timestamp};
    }
    const std::vector<std::pair<std::string_view, std::vector<std::string>>> samples = {
        {"CHAR", {"65"}},
        {"CONCAT", {"'a'", "'b'"}},
        {"INSERT", {"'abc'", "2", "1", "'x'"}},
        {"LCASE", {"'A'"}},
        {"%2LOCATE", {"'b'", "'abc'"}},
        {"%3LOCATE", {"'b'", "'abcb'", "3"}},
        {"LENGTH", {"'abc'"}},
        {"SPACE", {"2"}},
        {"SUBSTRING", {"'abc'", "2", "1"}},
        {"UCASE", {"'a'"}},
        {"CEILING", {"1.5"}},
        {"LOG", {"2.0"}},
        {"LOG10", {"100.0"}},
        {"%1RAND", {"0.5"}},
        {"TRUNCATE", {"1.55", "1"}},
        {"IFNULL", {"NULL", "1"}},
    };
    for (const auto& [name, arguments] : samples) {
        if (name == odbc_name) {
            return arguments;
        }
    }
    static constexpr std::string_view kOfATimestamp[] = {"DAYNAME", "DAYOFMONTH", "DAYOFWEEK", "DAYOFYEAR",
                                                         "HOUR",    "MINUTE",     "MONTH",     "MONTHNAME",
                                                         "QUARTER", "SECOND",     "WEEK",      "YEAR"};
    for (const std::string_view name : kOfATimestamp) {
        if (name == odbc_name) {
            return {timestamp};
        }
    }
    return {};  // the constants: CURRENT_DATE(), USER(), %0RAND() ...
}

/// The error's texts of a prepare, or else of an execute, of the text; empty when both succeed.
std::string RunError(Testing::BridgeClient& client, std::uint32_t statement, const std::string& sql) {
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(tavrin_wstring(sql));
    if (std::string error = Testing::ErrorText(client.ActOne(std::move(prepare)).get()); !error.empty()) {
        return error;
    }
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(statement);
    return Testing::ErrorText(client.ActOne(std::move(execute)).get());
}

std::string MappedEscape(std::string_view odbc_name, const std::vector<std::string>& arguments) {
    std::string name(odbc_name.substr(0, odbc_name.find('(')));
    if (name.starts_with('%')) {
        name.erase(0, 2);
    }
    std::string text = "SELECT {fn " + name + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        text += (i == 0 ? "" : ", ") + arguments[i];
    }
    return text + ")} AS x";
}

// Each row of the driver's map, with arguments it translates, prepares and runs through the server as it
// does straight through the driver; with one argument fewer than the row reads, the driver stops at the end
// mark with its own error where it can, and the server refuses the rest, which would read past it. The
// statement serves on after each.
TEST_P(PsqlodbcTextsTest, TranslatesTheDriversMapAndRefusesReadsPastTheEndMark) {
    Start();
    std::unique_ptr<Testing::BridgeClient> client = NewClient();
    const std::uint32_t connection = Login(*client);
    ASSERT_NE(connection, 0u);
    const std::uint32_t statement = NewStatement(*client, connection);
    std::size_t refused = 0;
    for (const Brovane::PsqlodbcMappedFunction& row : Brovane::PsqlodbcFunctionMap()) {
        std::vector<std::string> arguments = SampleArguments(row.odbc_name);
        const std::string sql = MappedEscape(row.odbc_name, arguments);
        SCOPED_TRACE(sql);
        if (row.odbc_name == "%1RAND") {
            // Its translation multiplies what setseed() returns, which is void: PostgreSQL refuses it.
            const std::string error = RunError(*client, statement, sql);
            EXPECT_NE(error.find("operator does not exist"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(DirectColumn(sql).size(), 1u);
        const auto response = Run(*client, statement, sql);
        EXPECT_NE(dynamic_cast<const Protocol::RKPMetaExecuted*>(response.get()), nullptr)
            << Testing::Describe(response.get());
        const bool keyword = row.odbc_name.find('(') != std::string_view::npos;
        if (!keyword && row.odbc_name != "INSERT") {
            continue;
        }
        // One argument fewer: the driver stops at the end mark with its error. One more fewer: refused.
        arguments.pop_back();
        const std::string stops = RunError(*client, statement, MappedEscape(row.odbc_name, arguments));
        EXPECT_FALSE(stops.empty());
        EXPECT_EQ(stops.find("translates by copying argument"), std::string::npos) << stops;
        arguments.pop_back();
        const std::string sql_refused = MappedEscape(row.odbc_name, arguments);
        const std::string error = RunError(*client, statement, sql_refused);
        EXPECT_NE(error.find("that the data source's driver translates by copying argument " +
                             std::string(keyword ? "3" : "4")),
                  std::string::npos)
            << sql_refused << ": " << error;
        ++refused;
    }
    EXPECT_EQ(refused, 14u);
    // Rows of the driver's source in a comment: passed on untranslated, answered by the data source.
    for (const char* keyword : {"SQL_TSI_YEAR", "SQL_TSI_MONTH", "SQL_TSI_QUARTER", "SQL_TSI_WEEK"}) {
        const std::string error =
            RunError(*client, statement, "SELECT {fn TIMESTAMPDIFF(" + std::string(keyword) + ")} AS x");
        EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    }
    const auto response = Run(*client, statement, "SELECT 1 AS x");
    EXPECT_NE(dynamic_cast<const Protocol::RKPMetaExecuted*>(response.get()), nullptr);
}

/// One piece of a random text: where the driver's reading and others' part.
// clang-format off
const char* const kPieces[] = {
    "?", ", ?", "1", " ", "\n",
    // Dollar quotes with and without underscores and digits.
    "$$", "$a$", "$_1$", "$a_b$", "$1$", "$a1$", "$é$", "a$b$", "_$b$", "$",
    // Literals, E strings in both cases, backslashes and doubled quotes.
    "'", "''", "'?'", "e'\\'", "E'\\'", "E'a''\\'", "E'\\''", "'\\'", "E'\\\\'", "NAME'", "E'\\é'",
    // Identifiers and comments holding quotes and braces.
    "\"", "\"?'\"", "-- it's ? {\n", "--", "/* ' { ? */", "/*", "*/", "/*/", "/* /* ? */ */",
    // Escapes and literals holding markers and escapes.
    "{d '?'}", "{d '{fn UCASE(?)}'}", "{fn UCASE(?)}", "{ts '?' }", "{escape '?'}", "{oj ?}", "{?=call f(?)}",
    "{call f(?)}", "{", "}", ";",
    // Mapped functions, their keywords as the text spells them and as a conversion makes them.
    "{fn INSERT(", "{fn TIMESTAMPADD(", "{fn TIMESTAMPDIFF(", "{fn LOCATE(", "{fn CONVERT(", "{fn CURDATE()}",
    "SQL_TSI_DAY", "sql_tsi_year", "SQL_TSI_", "{fn SQL_TSI_DAY }", "{fn SECOND }", "{fn YX ", "{?", "'ab'",
    ",", ")", ")}", "(",
};
// clang-format on

std::string RandomText(std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> count(1, 10);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::string text = "SELECT ";
    for (std::size_t i = count(random); i > 0; --i) {
        text += kPieces[piece(random)];
    }
    return text;
}

// The driver's count of markers (SQLNumParams after SQLPrepare, straight through ODBC) equals the server's
// for texts built at random from the pieces where readings part, with standard_conforming_strings on and
// off.
TEST_P(PsqlodbcTextsTest, CountsMarkersAsTheDriverOnRandomTexts) {
    std::mt19937 random(94);
    std::size_t compared = 0;
    for (const bool standard : {true, false}) {
        WithDirectConnection([&](void* dbc) {
            SQLHSTMT statement = nullptr;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement)));
            if (!standard) {
                std::u16string set = u"SET standard_conforming_strings = off";
                ASSERT_TRUE(SQL_SUCCEEDED(
                    SQLExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(set.data()), SQL_NTS)));
                SQLFreeStmt(statement, SQL_CLOSE);
            }
            for (int i = 0; i < 2000; ++i) {
                const std::string sql = RandomText(random);
                std::u16string text = Wide(sql);
                const Brovane::PsqlodbcTextShape shape = Brovane::ReadPsqlodbcTextShape(
                    text, standard ? Brovane::PsqlodbcLiterals::kStandard
                                   : Brovane::PsqlodbcLiterals::kBackslashEverywhere);
                if (Brovane::ReadPsqlodbcText(text).refusal) {
                    continue;
                }
                SQLFreeStmt(statement, SQL_CLOSE);
                ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepareW(statement, reinterpret_cast<SQLWCHAR*>(text.data()),
                                                      static_cast<SQLINTEGER>(text.size()))))
                    << sql;
                SQLSMALLINT count = -1;
                ASSERT_TRUE(SQL_SUCCEEDED(SQLNumParams(statement, &count))) << sql;
                EXPECT_EQ(static_cast<std::uint64_t>(count), shape.markers) << sql;
                // The driver converts the text to describe it: an answer of the data source's is fine; a
                // text of INSERT or TIMESTAMPADD/DIFF escapes that the server admits never has it read past
                // what it wrote. (Only those: describing some others leaks memory in the driver.)
                if (!shape.conversion_fails && !shape.several &&
                    (sql.find("{fn INSERT(") != std::string::npos ||
                     sql.find("{fn T") != std::string::npos)) {
                    SQLSMALLINT columns = 0;
                    SQLNumResultCols(statement, &columns);
                }
                ++compared;
            }
            SQLFreeHandle(SQL_HANDLE_STMT, statement);
        });
    }
    EXPECT_GT(compared, 3000u);
}

INSTANTIATE_TEST_SUITE_P(Backends, PsqlodbcTextsTest, ::testing::Values(Testing::Backend::kPostgres),
                         Testing::BackendName);

}  // namespace psqlodbc_texts
}  // namespace
}  // namespace Tavrin::Server
