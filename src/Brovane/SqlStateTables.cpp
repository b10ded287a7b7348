/*
 * Maps SQLSTATEs to the diagnostic states of the data store, through two constant tables that are
 * bisected by their key column. A state in ODBC 2 form goes through TranslateODBC2SqlState first
 * and its result then into FindODBC3SqlState: "S0002" becomes "42S02", which has state 57 and is
 * an error. The ODBC 3 table has no row that starts with S, so such a state looked up untranslated
 * finds nothing. Both lookups rest on the row order, which is checked at compile time.
 */
#include "Brovane/SqlStateTables.h"

#include <algorithm>
#include <array>

namespace Tavrin::Brovane {
namespace {

using Support::DiagState;

// Fills the fields in their declared order, with is_error false. It has to be constexpr, as the
// table built from it is a compile-time constant.
constexpr ODBC3SqlStateRow Warning(std::string_view sql_state, DiagState state) {
    return {sql_state, state, false};
}
// The counterpart for every class other than "01": the severity is fixed by which helper a row
// uses, not worked out from the code at lookup.
constexpr ODBC3SqlStateRow Error(std::string_view sql_state, DiagState state) {
    return {sql_state, state, true};
}

// ODBC 3 SQLSTATEs in code order, so a lookup can bisect. The diagnostic states count the rows from 0 but
// skip 10 and 27, which name no SQLSTATE.
constexpr std::array kODBC3SqlStates{
    Warning("01000", 0),  Warning("01001", 1),  Warning("01002", 2),  Warning("01003", 3),
    Warning("01004", 4),  Warning("01006", 5),  Warning("01007", 6),  Warning("01S00", 7),
    Warning("01S01", 8),  Warning("01S02", 9),  Warning("01S06", 11), Warning("01S07", 12),
    Warning("01S08", 13), Warning("01S09", 14), Error("07001", 15),   Error("07002", 16),
    Error("07005", 17),   Error("07006", 18),   Error("07009", 19),   Error("07S01", 20),
    Error("08001", 21),   Error("08002", 22),   Error("08003", 23),   Error("08004", 24),
    Error("08007", 25),   Error("08S01", 26),   Error("21S01", 28),   Error("21S02", 29),
    Error("22001", 30),   Error("22002", 31),   Error("22003", 32),   Error("22007", 33),
    Error("22008", 34),   Error("22012", 35),   Error("22015", 36),   Error("22018", 37),
    Error("22019", 38),   Error("22025", 39),   Error("22026", 40),   Error("23000", 41),
    Error("24000", 42),   Error("25000", 43),   Error("25S01", 44),   Error("25S02", 45),
    Error("25S03", 46),   Error("28000", 47),   Error("34000", 48),   Error("3C000", 49),
    Error("3D000", 50),   Error("3F000", 51),   Error("40001", 52),   Error("40002", 53),
    Error("40003", 54),   Error("42000", 55),   Error("42S01", 56),   Error("42S02", 57),
    Error("42S11", 58),   Error("42S12", 59),   Error("42S21", 60),   Error("42S22", 61),
    Error("44000", 62),   Error("HY000", 63),   Error("HY001", 64),   Error("HY003", 65),
    Error("HY004", 66),   Error("HY007", 67),   Error("HY008", 68),   Error("HY009", 69),
    Error("HY010", 70),   Error("HY011", 71),   Error("HY012", 72),   Error("HY013", 73),
    Error("HY014", 74),   Error("HY015", 75),   Error("HY016", 76),   Error("HY017", 77),
    Error("HY018", 78),   Error("HY019", 79),   Error("HY020", 80),   Error("HY021", 81),
    Error("HY024", 82),   Error("HY090", 83),   Error("HY091", 84),   Error("HY092", 85),
    Error("HY095", 86),   Error("HY096", 87),   Error("HY097", 88),   Error("HY098", 89),
    Error("HY099", 90),   Error("HY100", 91),   Error("HY101", 92),   Error("HY103", 93),
    Error("HY104", 94),   Error("HY105", 95),   Error("HY106", 96),   Error("HY107", 97),
    Error("HY109", 98),   Error("HY110", 99),   Error("HY111", 100),  Error("HYC00", 101),
    Error("HYT00", 102),  Error("HYT01", 103),  Error("IM007", 104),  Error("IM008", 105),
    Error("IM009", 106),
};
// The array takes its size from its rows, so a lost row would compile unnoticed without this
// check. States 0 to 106 are 107 numbers, less the two skipped ones: 105.
static_assert(kODBC3SqlStates.size() == 105);
// The order is by byte value, digits before capital letters, so "01007" stands before "01S00". A
// row out of place could make the bisection miss states that are in the table. Equal neighbours
// would pass this check.
static_assert(std::ranges::is_sorted(kODBC3SqlStates, {}, &ODBC3SqlStateRow::sql_state));

// ODBC 2 SQLSTATEs in code order. 42S23 and HY108 have no ODBC 3 row, so they end unmapped.
constexpr std::array<ODBC2SqlStateRow, 42> kODBC2SqlStates{{
    {"01S03", "01001"}, {"01S04", "01001"}, {"22005", "22018"}, {"22008", "22007"}, {"24000", "07005"},
    {"37000", "42000"}, {"70100", "HY018"}, {"S0001", "42S01"}, {"S0002", "42S02"}, {"S0011", "42S11"},
    {"S0012", "42S12"}, {"S0021", "42S21"}, {"S0022", "42S22"}, {"S0023", "42S23"}, {"S1000", "HY000"},
    {"S1001", "HY001"}, {"S1002", "07009"}, {"S1003", "HY003"}, {"S1004", "HY004"}, {"S1008", "HY008"},
    {"S1011", "HY011"}, {"S1012", "HY012"}, {"S1090", "HY090"}, {"S1091", "HY091"}, {"S1092", "HY092"},
    {"S1093", "07009"}, {"S1096", "HY096"}, {"S1097", "HY097"}, {"S1098", "HY098"}, {"S1099", "HY099"},
    {"S1100", "HY100"}, {"S1101", "HY101"}, {"S1103", "HY103"}, {"S1104", "HY104"}, {"S1105", "HY105"},
    {"S1106", "HY106"}, {"S1107", "HY107"}, {"S1108", "HY108"}, {"S1109", "HY109"}, {"S1110", "HY110"},
    {"S1C00", "HYC00"}, {"S1T00", "HYT00"},
}};
// This also guards the fixed size of 42: with a row too few, the last element would be an empty
// key behind "S1T00" and break the order.
static_assert(std::ranges::is_sorted(kODBC2SqlStates, {}, &ODBC2SqlStateRow::odbc2));

}  // namespace

// Bisects to the first row not below the given state and then needs an exact match, for
// lower_bound also stops at a neighbour: "01005" lands on "01006" and gives none.
std::optional<ODBC3SqlStateRow> FindODBC3SqlState(std::string_view sql_state) {
    const auto row = std::ranges::lower_bound(kODBC3SqlStates, sql_state, {}, &ODBC3SqlStateRow::sql_state);
    // The end test must come first, since a state above "IM009" has no row to read.
    if (row == kODBC3SqlStates.end() || row->sql_state != sql_state) {
        return std::nullopt;
    }
    // The row is copied, but its text still points at a string literal, so it stays valid for the
    // whole run.
    return *row;
}

// Meant for ODBC 2 states only, because some codes are in use in both versions: "24000" becomes
// "07005" and "22008" becomes "22007", so an ODBC 3 state passed here could change its meaning.
std::string_view TranslateODBC2SqlState(std::string_view sql_state) {
    const auto row = std::ranges::lower_bound(kODBC2SqlStates, sql_state, {}, &ODBC2SqlStateRow::odbc2);
    if (row == kODBC2SqlStates.end() || row->odbc2 != sql_state) {
        // This view is the caller's own text and lives no longer than that; a translated state
        // points at a literal instead.
        return sql_state;
    }
    return row->odbc3;
}

// The span refers to the constant table itself, not to a copy, so it never dangles.
std::span<const ODBC3SqlStateRow> ODBC3SqlStateRows() { return kODBC3SqlStates; }

std::span<const ODBC2SqlStateRow> ODBC2SqlStateRows() { return kODBC2SqlStates; }

}  // namespace Tavrin::Brovane
