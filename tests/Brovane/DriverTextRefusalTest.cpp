// The executor refuses a text past one of its driver's bounds before any call that prepares, describes or
// executes it, and hands every other text to the driver. The driver's name decides whose reading applies;
// the data source under the recording table is SQLite's. The recorder answers the calls itself while a
// text to be refused is prepared, so that one handed over fails its case at once instead of costing SQLite's
// driver minutes or gigabytes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Brovane/BvnMessages.h"
#include "BvnTestSupport.h"
#include "TextCallRecorder.h"
#include "TestSupport/RepeatedText.h"
#include "TestSupport/CpuTime.h"

namespace Tavrin::Brovane::Testing {
namespace {
namespace driver_text_refusal {

using ::Tavrin::Testing::Repeated;

std::string FunctionEscape(const std::string& name, std::size_t arguments) {
    return "SELECT {fn " + name + "(1" + Repeated(",1", arguments - 1) + ")} AS x";
}

std::string NestedEscapes(std::size_t depth) {
    return "SELECT " + Repeated("{fn ABS(", depth) + "1" + Repeated(")}", depth) + " AS x";
}

/// `count` distinct names in a list, with `markers` '?' in a comment after it.
std::string Names(std::size_t count, std::size_t markers = 0) {
    std::string sql = "SELECT 1 AS x WHERE 1 IN (:p0";
    for (std::size_t i = 1; i < count; ++i) {
        sql += ",:p" + std::to_string(i);
    }
    return sql + ")" + (markers > 0 ? " -- " + Repeated("?", markers) : "");
}

std::string TwoLevelEscapes(std::size_t count) {
    return "SELECT 1 AS x WHERE 1 IN ({fn ABS({fn ABS(1)})}" + Repeated(",{fn ABS({fn ABS(1)})}", count - 1) +
           ")";
}

const RecordedDriver kPlain{"AnotherDriver", u"libanother-odbc.so"};
const RecordedDriver kPsqlodbc{"PostgreSQL", u"psqlodbcw.so"};
const RecordedDriver kSqliteOdbc{"SQLite", u""};

struct TextCase {
    const char16_t* driver;  // the driver whose reading the case is for
    const char* name;
    std::string sql;
    /// The refusal, "key count bound"; empty: the text goes to the driver. A count of "*" stands for the
    /// count where a reading stopped at its bound.
    std::string refusal;
};

/// Whether the raised "key count bound" is the expected refusal.
bool IsRefusal(const std::string& raised, const std::string& expected) {
    const std::size_t any = expected.find(" * ");
    if (any == std::string::npos) {
        return raised == expected;
    }
    const std::size_t count = raised.find(' ');
    const std::size_t bound = raised.rfind(' ');
    return count < bound && raised.substr(0, count) == expected.substr(0, any) &&
           raised.substr(bound) == expected.substr(any + 2);
}

std::vector<TextCase> Cases() {
    // Texts that reach the driver are ones SQLite's driver, under the recording table, takes at once.
    const std::string json = Repeated("{\"a\":", 5) + "1" + Repeated("}", 5);
    return {
        // Any other driver: the statement walk and the bounds no driver passes.
        {kPlain.file, "32768 markers", "SELECT " + Repeated("?,", 32767) + "?",
         "BvnTooManyParamMarkers 32768 32767"},
        {kPlain.file, "32767 markers", "SELECT " + Repeated("?,", 32766) + "?", ""},
        {kPlain.file, "escapes 33 deep", NestedEscapes(33), "BvnEscapesTooDeep 33 32"},
        {kPlain.file, "braces in a comment", "SELECT 1 /* " + Repeated("{", 40) + " */",
         "BvnEscapesTooDeep 40 32"},
        {kPlain.file, "a plain query", "SELECT 1 AS x", ""},
        {kPlain.file, "16 arguments", FunctionEscape("UCASE", 16), ""},
        {kPlain.file, "a marker after $_1$", "SELECT $_1$ ?", ""},
        // PostgreSQL's driver: its own quotes, escapes and buffers.
        {kPsqlodbc.file, "93 arguments", FunctionEscape("UCASE", 93), "BvnEscapeArgumentsTooMany 93 15"},
        {kPsqlodbc.file, "16 arguments", FunctionEscape("LCASE", 16), "BvnEscapeArgumentsTooMany 16 15"},
        {kPsqlodbc.file, "16 arguments in a call", "{call f({fn CONCAT(1" + Repeated(",1", 15) + ")})}",
         "BvnEscapeArgumentsTooMany 16 15"},
        {kPsqlodbc.file, "markers after $_1$", "SELECT $_1$ " + Repeated("?,", 32768),
         "BvnTooManyParamMarkers 32768 32767"},
        {kPsqlodbc.file, "markers after $a_b$", "SELECT $a_b$ " + Repeated("?,", 32768),
         "BvnTooManyParamMarkers 32768 32767"},
        {kPsqlodbc.file, "markers after e'\\'", "SELECT e'\\' " + Repeated("?,", 32768) + "'",
         "BvnTooManyParamMarkers 32768 32767"},
        {kPsqlodbc.file, "markers after E'a''\\'", "SELECT E'a''\\' " + Repeated("?,", 32768) + "'",
         "BvnTooManyParamMarkers 32768 32767"},
        {kPsqlodbc.file, "markers in a date literal", "SELECT {d '" + Repeated("?", 32896) + "'} AS x",
         "BvnEscapeLiteralTooLong 32898 127"},
        {kPsqlodbc.file, "markers the count reads after a literal's quote",
         "SELECT {d '}' }" + Repeated("?,", 32768) + "'", "BvnTooManyParamMarkers 32768 32767"},
        {kPsqlodbc.file, "escapes 6000 deep", "SELECT " + Repeated("{fn UCASE(", 6000) + "1",
         "BvnEscapesTooDeep 33 32"},
        {kPsqlodbc.file, "a timestamp literal of 128 bytes", "SELECT {ts '" + Repeated("1", 126) + "'} AS x",
         "BvnEscapeLiteralTooLong 128 127"},
        {kPsqlodbc.file, "markers read with backslashes in every literal",
         "SELECT '\\'' " + Repeated("?,", 32768) + "'", "BvnTooManyParamMarkers 32768 32767"},
        {kPsqlodbc.file, "TIMESTAMPADD of one argument", "SELECT {fn TIMESTAMPADD(SQL_TSI_DAY)} AS x",
         "BvnEscapeArgumentsUnwritten 1 3"},
        {kPsqlodbc.file, "INSERT of two arguments", "SELECT {fn INSERT('ab', 2)} AS x",
         "BvnEscapeArgumentsUnwritten 2 4"},
        {kPsqlodbc.file, "TIMESTAMPADD of a converted keyword",
         "SELECT {fn TIMESTAMPADD({fn SQL_TSI_DAY })} AS x", "BvnEscapeArgumentsUnwritten 1 3"},
        {kPsqlodbc.file, "TIMESTAMPDIFF of years, which the driver passes on",
         "SELECT {fn TIMESTAMPDIFF(SQL_TSI_YEAR)} AS x", ""},
        {kPsqlodbc.file, "INSERT of four arguments", "SELECT {fn INSERT('ab', 2, 1, 'x')} AS x", ""},
        {kPsqlodbc.file, "15 arguments", FunctionEscape("UCASE", 15), ""},
        // The table name the driver keeps for a later SELECT @@identity, past its 128-byte buffer there.
        {kPsqlodbc.file, "an INSERT into a long quoted name",
         std::string("INSERT INTO \"").append(122, 'a').append("''\" VALUES (1)"),
         "BvnInsertedTableNameTooLong 126 125"},
        // Two-level escapes in 8 MB, which the driver would measure for minutes.
        {kPsqlodbc.file, "escapes measured at length",
         "SELECT " + Repeated("{fn LCASE({fn UCASE('x')})},", 300000) + "1",
         "BvnEscapeScanTooCostly * 68719476736"},
        {kPsqlodbc.file, "escapes 33 deep in a comment", "SELECT 1 AS x /* " + NestedEscapes(33) + " */", ""},
        {kPsqlodbc.file, "a quote in a comment before braces in a literal",
         "-- the customer's settings\nSELECT '" + json + "' AS j", ""},
        // SQLite's driver, by its own name: what SQLite or its driver cannot take in time or memory.
        // The reading stops at the first bound it meets: SQLite's reads in its list of names, at the 2049th.
        {kSqliteOdbc.file, "70000 named parameters", Names(70000),
         "BvnParameterNamesTooCostly 2098176 2097152"},
        {kSqliteOdbc.file, "1000 named parameters", Names(1000), "BvnNamedParameters 1000 0"},
        {kSqliteOdbc.file, "a named parameter", "SELECT :a", "BvnNamedParameters 1 0"},
        {kSqliteOdbc.file, "names SQLite reads at length", Names(3000, 3000),
         "BvnParameterNamesTooCostly 2098176 2097152"},
        {kSqliteOdbc.file, "32768 markers", "SELECT 1 AS x WHERE 1 IN (?" + Repeated(",?", 32767) + ")",
         "BvnTooManyParamMarkers 32768 32767"},
        {kSqliteOdbc.file, "markers in a comment", "SELECT 1 -- " + Repeated("?", 40000),
         "BvnTooManyParamMarkers 40000 32767"},
        {kSqliteOdbc.file, "braces without keywords", "SELECT " + Repeated("{{{1}}}", 20) + " AS x",
         "BvnUnpairedBracesTooCostly * 33554432"},
        {kSqliteOdbc.file, "escapes left open", "SELECT " + Repeated("{fn ABS({fn ABS({fn ABS(1)})", 10),
         "BvnUnpairedBracesTooCostly * 33554432"},
        {kSqliteOdbc.file, "16 braces never closed", "SELECT " + Repeated("{", 16) + "1 AS x",
         "BvnUnpairedBracesTooCostly * 33554432"},
        {kSqliteOdbc.file, "20 braces never closed in a comment", "SELECT 1 /* " + Repeated("{", 20) + " */",
         "BvnUnpairedBracesTooCostly * 33554432"},
        {kSqliteOdbc.file, "20000 two-level escapes", TwoLevelEscapes(20000),
         "BvnNestedEscapesTooLong * 16777216"},
        {kSqliteOdbc.file, "escapes 33 deep", NestedEscapes(33), "BvnEscapesTooDeep 33 32"},
    };
}

class DriverTextRefusalTest : public RecordedDriverTest {};

TEST_P(DriverTextRefusalTest, RefusesBeforeAnyDriverCallAndPassesTheRest) {
    for (const TextCase& c : Cases()) {
        if (std::u16string_view(c.driver) != GetParam().file) {
            continue;
        }
        SCOPED_TRACE(c.name);
        TextCallRecorder::calls.clear();
        TextCallRecorder::answers_itself = !c.refusal.empty();
        const auto started = ::Tavrin::Testing::ThreadCpuTime();
        const std::string raised = RaisedKey([&] { Prepare(c.sql); });
        // A guard only: the reading stops at the bound, where the driver would go on for seconds of the
        // processor.
        EXPECT_LT(::Tavrin::Testing::ThreadCpuTime() - started, std::chrono::seconds(5));
        TextCallRecorder::answers_itself = false;
        if (c.refusal.empty()) {
            EXPECT_EQ(raised.find("BvnTooManyParamMarkers"), std::string::npos) << raised;
            EXPECT_EQ(raised.find("BvnEscape"), std::string::npos) << raised;
            EXPECT_TRUE(TextCallRecorder::Saw("SQLPrepareW")) << raised;
        } else {
            EXPECT_TRUE(IsRefusal(raised, c.refusal)) << raised << ", not " << c.refusal;
            EXPECT_FALSE(TextCallRecorder::SawAny()) << TextCallRecorder::calls.front();
        }
    }
    // The statement serves on.
    TextCallRecorder::calls.clear();
    std::unique_ptr<BvnQueryExecutor> executor = Prepare("SELECT CAST(2 AS TEXT) AS y");
    ExecuteOnce(*executor);
    EXPECT_EQ(FetchCurrent(*executor), (Rows{{"2"}}));
    EXPECT_TRUE(TextCallRecorder::Saw("SQLExecute"));
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverTextRefusalTest, ::testing::Values(kPlain, kPsqlodbc, kSqliteOdbc),
                         RecordedDriverName);

class SqliteDriverTextTest : public RecordedDriverTest {};

// Braces in a comment before a literal full of them, and the texts at the bounds, go to SQLite's driver and
// are prepared and run.
TEST_P(SqliteDriverTextTest, PreparesWhatTheDriverRunsQuickly) {
    const std::string kIntegerOne("\1\0\0\0", 4);
    std::string objects;
    for (int i = 0; i < 40; ++i) {
        objects.append(i == 0 ? "" : ",").append("{\"id\":").append(std::to_string(i)).append("}");
    }
    const struct {
        std::string sql;
        std::uint16_t parameters;
        std::string value;  // of a text without parameters, once run
    } cases[] = {
        {"-- each item looks like {\"id\": 1}\nSELECT CAST(json_array_length('[" + objects +
             "]') AS TEXT) AS n",
         0, "40"},
        {"/* TODO: handle { later */\nSELECT CAST(json_array_length('[" + objects + "]') AS TEXT) AS n", 0,
         "40"},
        {"SELECT CAST({fn ABS({fn ABS(-1)})} AS TEXT) AS n", 0, "1"},
        // SQLite's count and the driver's agree.
        {"SELECT :a AS n -- ?", 1, ""},
        // Translations shorter than their rest, which the driver walks past (the value is SQLite's integer 1).
        {"SELECT 1 AS x -- {{,{{{d ''}'x')}", 0, kIntegerOne},
        {"SELECT 1 AS x -- {{{{d ''}'x'}", 0, kIntegerOne},
        {"SELECT 1 AS x -- {ts {{{d '2020-01-01'}}", 0, kIntegerOne},
        // Braces inside a quoted name are no escape depth to the driver.
        {"SELECT 1 AS \"" + std::string(40, '{') + "\"", 0, kIntegerOne},
        {"SELECT ?2 AS n, ?1 AS m", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        TextCallRecorder::calls.clear();
        std::unique_ptr<BvnQueryExecutor> executor;
        ASSERT_EQ(RaisedKey([&] { executor = Prepare(c.sql); }), "none");
        EXPECT_EQ(TextCallRecorder::Count("SQLPrepareW"), 1u);
        EXPECT_EQ(executor->GetNumParams(), c.parameters);
        if (c.parameters == 0) {
            ExecuteOnce(*executor);
            const Rows rows = FetchCurrent(*executor);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0][0], c.value);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, SqliteDriverTextTest, ::testing::Values(kSqliteOdbc), RecordedDriverName);

}  // namespace driver_text_refusal
}  // namespace
}  // namespace Tavrin::Brovane::Testing
