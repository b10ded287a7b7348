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
#include "Brovane/TextReading/PsqlodbcTextReading.h"
#include "ClientCodec/ClientConnection.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPError.h"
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
         "holds 32772 parameter markers"},
        {"escapes 6,000 deep in a date literal", "SELECT {d '" + Repeated("{fn UCASE(", 6000) + "'} AS x",
         "nests escape braces 5987 deep, deeper than the 32"},
        {"TIMESTAMPDIFF of one argument", "SELECT {fn TIMESTAMPDIFF(SQL_TSI_HOUR)} AS x",
         "passes 1 argument to a TIMESTAMPADD or TIMESTAMPDIFF function escape"},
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
