// The server's reading of a text for SQLite's driver against the driver itself: texts built at random from
// the pieces where readings part (comments holding quotes and braces, escapes whose literals hold markers
// and braces, quotes, named-parameter look-alikes inside literals, nested escapes) are prepared straight
// through the driver manager, and for each the driver prepares the server counts the markers its
// SQLNumParams gives and refuses none.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Brovane/TextReading/DriverTextReading.h"
#include "BridgeTestSupport.h"
#include "TestSupport/DirectOdbcConnect.h"
#include "TestSupport/SqliteDataSource.h"

namespace Tavrin::Brovane::Testing {
namespace {

/// A statement handle on a connection of its own, straight through the driver manager.
class DirectMarkers {
public:
    explicit DirectMarkers(const std::string& connect) : direct_(connect) {}

    bool Connected() const { return direct_.Connected(); }

    /// The driver's SQLNumParams once it prepared the text; -1 when it refused it.
    int Markers(std::u16string sql) {
        SQLFreeStmt(direct_.Handle(), SQL_CLOSE);
        if (!SQL_SUCCEEDED(SQLPrepareW(direct_.Handle(), reinterpret_cast<SQLWCHAR*>(sql.data()),
                                       static_cast<SQLINTEGER>(sql.size())))) {
            return -1;
        }
        SQLSMALLINT count = -1;
        return SQL_SUCCEEDED(SQLNumParams(direct_.Handle(), &count)) ? count : -1;
    }

private:
    ::Tavrin::Testing::DirectStatement direct_;
};

/// Builds a select list of pieces, some wrapped in an escape, some with a comment after them.
class TextBuilder {
public:
    explicit TextBuilder(std::uint32_t seed) : random_(seed) {}

    std::string Text() {
        std::string sql = "SELECT ";
        const std::size_t columns = 1 + Below(5);
        for (std::size_t i = 0; i < columns; ++i) {
            sql += (i == 0 ? "" : ", ") + Expression(2);
            if (Below(4) == 0) {
                sql += Pick(kComments);
            }
        }
        return sql;
    }

private:
    std::string Expression(int nesting) {
        if (nesting > 0 && Below(4) == 0) {
            return Pick(kFunctions) + "(" + Expression(nesting - 1) + ")}";
        }
        return Pick(kValues);
    }

    std::size_t Below(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }
    const std::string& Pick(const std::vector<std::string>& from) { return from[Below(from.size())]; }

    static inline const std::vector<std::string> kValues = {
        "?", "1", "'a?b'", "'it''s ?'", "\"x?\"", "'{'", "'}'", "'{?}'", "\"{\"", "'\"'", "\"'\"",
        "':a'", "'@b'", "'$c'", "'?1'", "'#d'", "`?`", "[?]", "x'3F'",
        "{d '2020-01-01'}", "{ts '2020-01-01 00:00:00'}", "{t '12:00:00'}", "{d '?'}", "{d '{fn x(?)}'}",
        "{fn LENGTH('{?}')}", "'{fn ABS(?)}'", "{fn MOD(?, 2)}", "{ fn ABS(?) }", "{oj 1}", "{fn ABS(1)}",
        "/* it's ? */ 1", "/* { */ 1", "/* } */ 1", "/* ' */ ?", "/* ? ' ? ' */ ?", "-- {x} ?\n 1",
        "-- \" \n ?", "-- it's {\n ?", ":a", "?1", "?2", "@b", "$c",
    };
    static inline const std::vector<std::string> kFunctions = {
        "{fn ABS", "{fn LENGTH", "{ fn ABS", "{fn COALESCE",
    };
    static inline const std::vector<std::string> kComments = {
        " /* ? */", " /* { */", " /* it's */ ", " -- ? {\n", " -- ' \n", " /* '{?}' */",
    };

    std::mt19937 random_;
};

TEST(SqliteMarkerDifferentialTest, CountsTheMarkersTheDriverCountsAndRefusesNoneItPrepares) {
    OdbcTestEnvironment environment;
    ::Tavrin::Testing::SqliteDataSource source;
    DirectMarkers direct(source.ConnectionString());
    ASSERT_TRUE(direct.Connected());
    constexpr std::uint32_t kSeed = 94;
    TextBuilder builder(kSeed);
    int prepared = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string sql = builder.Text();
        const std::u16string text(sql.begin(), sql.end());
        const DriverTextReading reading = ReadTextForDriver(text, TextDialect::kSqliteOdbc);
        const int driver = direct.Markers(text);
        if (driver < 0) {
            continue;
        }
        ++prepared;
        EXPECT_FALSE(reading.refusal.has_value()) << "seed " << kSeed << ", text " << i << ": " << sql;
        EXPECT_EQ(reading.markers, static_cast<std::uint64_t>(driver)) << "seed " << kSeed << ", text " << i
                                                                        << ": " << sql;
    }
    // Enough of them prepare for the comparison to mean something.
    EXPECT_GT(prepared, 1000);
}

}  // namespace
}  // namespace Tavrin::Brovane::Testing
