/*
 * Checks the bridge's two SQLSTATE tables, one giving ODBC 3 states their diagnostic numbers and
 * one giving ODBC 2 states their ODBC 3 replacements, as whole tables and on picked rows. The
 * whole-table tests walk the rows and feed each key back through the matching lookup, so table and
 * lookup cannot drift apart. The ODBC 2 walk also looks its results up in the ODBC 3 table, which
 * ties the two together.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Brovane/SqlStateTables.h"
#include "Support/DiagState.h"

namespace Tavrin::Brovane {
namespace {

// The diagnostic states number the ODBC 3 rows in order, skipping 10 and 27; Support's own table of
// states gives the SQLSTATE of each number independently of the bridge's table.
TEST(SqlStateTables, EveryODBC3RowMapsToTheDiagnosticStateOfItsSqlState) {
    const auto rows = ODBC3SqlStateRows();
    // Numbers 0 to 106 less the two skipped ones make 105 rows.
    ASSERT_EQ(rows.size(), 105u);
    Support::DiagState expected = 0;
    for (const ODBC3SqlStateRow& row : rows) {
        SCOPED_TRACE(std::string(row.sql_state));
        // The gap is stepped over before comparing: after the row numbered 9 the counter stands at
        // 10 and moves on to 11, the number of 01S06. One step is enough because the two gaps are
        // not adjacent.
        if (expected == 10 || expected == 27) {
            ++expected;
        }
        EXPECT_EQ(row.state, expected);
        EXPECT_EQ(Support::GetSqlStateText(row.state), row.sql_state);
        EXPECT_EQ(row.is_error, !row.sql_state.starts_with("01"));
        EXPECT_EQ(row.is_error, !Support::IsWarningState(row.state));
        const auto found = FindODBC3SqlState(row.sql_state);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->state, row.state);
        EXPECT_EQ(found->is_error, row.is_error);
        ++expected;
    }
    // The counter ends one past the last row's number, 107 after IM009 at 106, so a state appended
    // to Support's numbering without a row here fails.
    EXPECT_EQ(expected, Support::kDiagStateCount);
}

TEST(SqlStateTables, KnownStatesAndStatesWithoutARow) {
    struct Case {
        const char* sql_state;
        bool found;
        Support::DiagState state;
        bool is_error;
    };
    // The hits include the neighbours of the skipped numbers, 9 and 11, 26 and 28. The misses show
    // that only the exact five characters match: one too few, one too many or lower case finds
    // nothing. The state and is_error given for a miss are not compared.
    constexpr Case kCases[] = {
        {"01004", true, 4, false},  {"22001", true, 30, true},   {"HYT00", true, 102, true},
        {"01S02", true, 9, false},  {"01S06", true, 11, false},  {"08S01", true, 26, true},
        {"21S01", true, 28, true},  {"42000", true, 55, true},   {"HY000", true, 63, true},
        {"HY008", true, 68, true},  {"HYC00", true, 101, true},  {"IM009", true, 106, true},
        {"IM001", false, 0, false}, {"IM002", false, 0, false},  {"42S23", false, 0, false},
        {"HY108", false, 0, false}, {"S1000", false, 0, false},  {"", false, 0, false},
        {"HY00", false, 0, false},  {"HY0000", false, 0, false}, {"hy000", false, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sql_state);
        const auto row = FindODBC3SqlState(c.sql_state);
        ASSERT_EQ(row.has_value(), c.found);
        if (row) {
            EXPECT_EQ(row->state, c.state);
            EXPECT_EQ(row->is_error, c.is_error);
        }
    }
}

TEST(SqlStateTables, ODBC2StatesTranslateToODBC3StatesOfTheTableOrToTheTwoWithoutARow) {
    const auto rows = ODBC2SqlStateRows();
    ASSERT_EQ(rows.size(), 42u);
    std::set<std::string_view> odbc2;
    std::set<std::string_view> unmapped;
    for (const ODBC2SqlStateRow& row : rows) {
        SCOPED_TRACE(std::string(row.odbc2));
        // Only the ODBC 2 side has to be unique; 01S03 and 01S04 share 01001.
        EXPECT_TRUE(odbc2.insert(row.odbc2).second) << "listed twice";
        EXPECT_EQ(TranslateODBC2SqlState(row.odbc2), row.odbc3);
        if (!FindODBC3SqlState(row.odbc3)) {
            unmapped.insert(row.odbc3);
        }
    }
    EXPECT_EQ(unmapped, (std::set<std::string_view>{"42S23", "HY108"}));
}

TEST(SqlStateTables, ODBC2Translations) {
    struct Case {
        const char* odbc2;
        const char* odbc3;
    };
    // The class can change as well, as 24000 becoming 07005 shows, so a translation cannot be
    // derived by swapping the S1 prefix for HY.
    constexpr Case kCases[] = {
        {"S1T00", "HYT00"},
        {"S0023", "42S23"},
        {"S1000", "HY000"},
        {"01S03", "01001"},
        {"01S04", "01001"},
        {"24000", "07005"},
        {"22005", "22018"},
        {"22008", "22007"},
        {"S1002", "07009"},
        {"S1093", "07009"},
        {"37000", "42000"},
        {"70100", "HY018"},
        {"S1C00", "HYC00"},
        {"S1108", "HY108"},
        // States without an ODBC 2 row pass unchanged.
        {"HY000", "HY000"},
        {"01004", "01004"},
        {"IM001", "IM001"},
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.odbc2);
        EXPECT_EQ(TranslateODBC2SqlState(c.odbc2), c.odbc3);
    }
}

}  // namespace
}  // namespace Tavrin::Brovane
