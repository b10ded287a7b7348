/*
 * Turns a state number into its SQLSTATE text by a plain index into a compile-time table, so the
 * order of the entries must match the numbers used by the constants in the header.
 */
#include "Support/DiagState.h"

#include <array>

namespace Tavrin::Support {

namespace {

// SQLSTATE of each DiagState, indexed by the state; empty entries (10, 27) carry no SQLSTATE.
constexpr std::array<std::string_view, kDiagStateCount> kSqlStates{
    "01000", "01001", "01002", "01003", "01004", "01006", "01007", "01S00", "01S01", "01S02",
    "",      "01S06", "01S07", "01S08", "01S09", "07001", "07002", "07005", "07006", "07009",
    "07S01", "08001", "08002", "08003", "08004", "08007", "08S01", "",      "21S01", "21S02",
    "22001", "22002", "22003", "22007", "22008", "22012", "22015", "22018", "22019", "22025",
    "22026", "23000", "24000", "25000", "25S01", "25S02", "25S03", "28000", "34000", "3C000",
    "3D000", "3F000", "40001", "40002", "40003", "42000", "42S01", "42S02", "42S11", "42S12",
    "42S21", "42S22", "44000", "HY000", "HY001", "HY003", "HY004", "HY007", "HY008", "HY009",
    "HY010", "HY011", "HY012", "HY013", "HY014", "HY015", "HY016", "HY017", "HY018", "HY019",
    "HY020", "HY021", "HY024", "HY090", "HY091", "HY092", "HY095", "HY096", "HY097", "HY098",
    "HY099", "HY100", "HY101", "HY103", "HY104", "HY105", "HY106", "HY107", "HY109", "HY110",
    "HY111", "HYC00", "HYT00", "HYT01", "IM007", "IM008", "IM009",
};
// A list that is too short still compiles and leaves empty views at the end, so two positions are
// pinned: dropping an entry before 63 would move "HY000" to 62 and stop the build.
static_assert(kSqlStates[kDiagGeneralError] == "HY000");
static_assert(kSqlStates[106] == "IM009");

}  // namespace

std::string_view GetSqlStateText(DiagState state) {
    // The state is signed, so the lower bound is tested before the cast; -1 would otherwise become
    // a huge index.
    if (state < 0 || state >= kDiagStateCount) {
        return {};
    }
    return kSqlStates[static_cast<std::size_t>(state)];
}

}  // namespace Tavrin::Support
