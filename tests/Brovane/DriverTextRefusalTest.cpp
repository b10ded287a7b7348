// The executor refuses a text past one of its driver's bounds before any call that prepares, describes or
// executes it, and hands every other text to the driver. The driver's name decides whose reading applies;
// the data source under the recording table is SQLite's, which none of these texts could harm.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "Brovane/BvnMessages.h"
#include "BvnTestSupport.h"
#include "TextCallRecorder.h"

namespace Tavrin::Brovane::Testing {
namespace {
namespace driver_text_refusal {

std::string Repeated(const std::string& piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

std::string FunctionEscape(const std::string& name, std::size_t arguments) {
    return "SELECT {fn " + name + "(1" + Repeated(",1", arguments - 1) + ")} AS x";
}

std::string NestedEscapes(std::size_t depth) {
    return "SELECT " + Repeated("{fn ABS(", depth) + "1" + Repeated(")}", depth) + " AS x";
}

const RecordedDriver kPlain{"AnotherDriver", u"libanother-odbc.so"};
const RecordedDriver kPsqlodbc{"PostgreSQL", u"psqlodbcw.so"};

struct TextCase {
    const char16_t* driver;  // the driver whose reading the case is for
    const char* name;
    std::string sql;
    /// The refusal, "key count bound"; empty: the text goes to the driver.
    std::string refusal;
};

std::vector<TextCase> Cases() {
    // Texts that reach the driver are ones SQLite's driver, under the recording table, takes at once.
    const std::string json = Repeated("{\"a\":", 5) + "1" + Repeated("}", 5);
    return {
        // Any other driver: the statement walk and the bounds no driver passes.
        {kPlain.file, "32768 markers", "SELECT " + Repeated("?,", 32767) + "?",
         "BvnTooManyParamMarkers 32768 32767"},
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
         "BvnTooManyParamMarkers 32768 32767"},
        {kPsqlodbc.file, "escapes 6000 deep in a date literal",
         "SELECT {d '" + Repeated("{fn UCASE(", 6000) + "'} AS x", "BvnEscapesTooDeep 5987 32"},
        {kPsqlodbc.file, "a timestamp literal of 128 bytes", "SELECT {ts '" + Repeated("1", 126) + "'} AS x",
         "BvnEscapeLiteralTooLong 128 127"},
        {kPsqlodbc.file, "markers read with backslashes in every literal",
         "SELECT '\\'' " + Repeated("?,", 32768) + "'", "BvnTooManyParamMarkers 32768 32767"},
        {kPsqlodbc.file, "TIMESTAMPADD of one argument", "SELECT {fn TIMESTAMPADD(SQL_TSI_DAY)} AS x",
         "BvnEscapeArgumentsMissing 1 2"},
        {kPsqlodbc.file, "15 arguments", FunctionEscape("UCASE", 15), ""},
        {kPsqlodbc.file, "escapes 33 deep in a comment", "SELECT 1 AS x /* " + NestedEscapes(33) + " */", ""},
        {kPsqlodbc.file, "a quote in a comment before braces in a literal",
         "-- the customer's settings\nSELECT '" + json + "' AS j", ""},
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
        const std::string raised = RaisedKey([&] { Prepare(c.sql); });
        if (c.refusal.empty()) {
            EXPECT_EQ(raised.find("BvnTooManyParamMarkers"), std::string::npos) << raised;
            EXPECT_EQ(raised.find("BvnEscape"), std::string::npos) << raised;
            EXPECT_TRUE(TextCallRecorder::Saw("SQLPrepareW")) << raised;
        } else {
            EXPECT_EQ(raised, c.refusal);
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

INSTANTIATE_TEST_SUITE_P(Drivers, DriverTextRefusalTest, ::testing::Values(kPlain, kPsqlodbc),
                         RecordedDriverName);

}  // namespace driver_text_refusal
}  // namespace
}  // namespace Tavrin::Brovane::Testing
