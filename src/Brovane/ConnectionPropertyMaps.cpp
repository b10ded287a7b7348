/*
 * Translates a data-store connection property key into the ODBC code that answers it, by binary
 * search over two constant tables. One table leads to connection attributes, the other to
 * SQLGetInfo types, and no key stands in both. The codes do overlap, so a code means something
 * only together with the table it came from. The checks after the tables stop the build when a row
 * is lost, doubled or out of order, because the search relies on that order.
 */
#include "Brovane/ConnectionPropertyMaps.h"

#include <algorithm>
#include <array>

namespace Tavrin::Brovane {
namespace {

using Row = ConnectionPropertyRow;

// Connection properties that are ODBC connection attributes.
constexpr std::array kConnectAttributes{
    Row{16, 101},    // SQL_ATTR_ACCESS_MODE
    Row{18, 10001},  // SQL_ATTR_AUTO_IPD
    Row{19, 102},    // SQL_ATTR_AUTOCOMMIT
    Row{22, 109},    // SQL_ATTR_CURRENT_CATALOG
    Row{23, 103},    // SQL_ATTR_LOGIN_TIMEOUT
    Row{24, 112},    // SQL_ATTR_PACKET_SIZE
    Row{25, 111},    // SQL_ATTR_QUIET_MODE
    Row{26, 108},    // SQL_ATTR_TXN_ISOLATION
};

// Connection properties answered by SQLGetInfo: keys 1, 2, 4-6, 8-15, 27-63 and 65-164.
constexpr std::array kInfoTypes{
    Row{1, 20},    Row{2, 19},     Row{4, 169},    Row{5, 117},   Row{6, 86},     Row{8, 114},
    Row{9, 10003}, Row{10, 41},    Row{11, 42},    Row{12, 92},   Row{13, 10004}, Row{14, 87},
    Row{15, 22},   Row{27, 48},    Row{28, 74},    Row{29, 127},  Row{30, 128},   Row{31, 129},
    Row{32, 130},  Row{33, 131},   Row{34, 132},   Row{35, 133},  Row{36, 134},   Row{37, 23},
    Row{38, 24},   Row{39, 10001}, Row{40, 25},    Row{41, 17},   Row{42, 18},    Row{43, 119},
    Row{44, 170},  Row{45, 26},    Row{46, 10002}, Row{47, 136},  Row{48, 137},   Row{49, 138},
    Row{50, 139},  Row{51, 140},   Row{52, 141},   Row{53, 142},  Row{54, 143},   Row{55, 27},
    Row{56, 88},   Row{57, 28},    Row{58, 29},    Row{59, 148},  Row{60, 172},   Row{61, 73},
    Row{62, 89},   Row{63, 113},   Row{65, 112},   Row{66, 34},   Row{67, 108},   Row{68, 30},
    Row{69, 97},   Row{70, 98},    Row{71, 99},    Row{72, 100},  Row{73, 101},   Row{74, 1},
    Row{75, 31},   Row{76, 10005}, Row{77, 102},   Row{78, 33},   Row{79, 104},   Row{80, 103},
    Row{81, 32},   Row{82, 105},   Row{83, 35},    Row{84, 106},  Row{85, 107},   Row{86, 36},
    Row{87, 37},   Row{88, 75},    Row{89, 85},    Row{90, 49},   Row{91, 15},    Row{92, 115},
    Row{93, 90},   Row{94, 38},    Row{95, 153},   Row{96, 40},   Row{97, 21},    Row{98, 93},
    Row{99, 39},   Row{100, 91},   Row{101, 13},   Row{102, 94},  Row{103, 118},  Row{104, 50},
    Row{105, 95},  Row{106, 53},   Row{107, 54},   Row{108, 55},  Row{109, 56},   Row{110, 173},
    Row{111, 57},  Row{112, 58},   Row{113, 59},   Row{114, 60},  Row{115, 61},   Row{116, 124},
    Row{117, 123}, Row{118, 71},   Row{119, 62},   Row{120, 63},  Row{121, 64},   Row{122, 65},
    Row{123, 66},  Row{124, 67},   Row{125, 68},   Row{126, 69},  Row{127, 70},   Row{128, 122},
    Row{129, 125}, Row{130, 126},  Row{131, 51},   Row{132, 45},  Row{133, 109},  Row{134, 110},
    Row{135, 52},  Row{136, 46},   Row{137, 72},   Row{138, 96},  Row{139, 47},   Row{140, 120},
    Row{141, 121}, Row{142, 144},  Row{143, 145},  Row{144, 146}, Row{145, 147},  Row{146, 149},
    Row{147, 150}, Row{148, 151},  Row{149, 154},  Row{150, 11},  Row{151, 14},   Row{152, 167},
    Row{153, 168}, Row{154, 155},  Row{155, 156},  Row{156, 157}, Row{157, 159},  Row{158, 160},
    Row{159, 158}, Row{160, 161},  Row{161, 162},  Row{162, 163}, Row{163, 164},  Row{164, 165},
};
// A row added or removed has to change the count here as well, so that a slip in editing the table
// does not pass unnoticed.
static_assert(kConnectAttributes.size() == 8);
// The key ranges named above the table hold 2 + 3 + 8 + 37 + 100 = 150 keys.
static_assert(kInfoTypes.size() == 150);

// Equal neighbours fail as well as falling ones, so a key listed twice is caught too. With no row
// or one row the loop never runs and the answer is true.
constexpr bool IsAscending(std::span<const Row> rows) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i - 1].key >= rows[i].key) {
            return false;
        }
    }
    return true;
}
static_assert(IsAscending(kConnectAttributes) && IsAscending(kInfoTypes), "lookups search by key");

// The search stops at the first row whose key is not below the wanted one, which need not be a
// match: key 17 in kConnectAttributes stops at the row of key 18 and gives none.
std::optional<std::uint16_t> Find(std::span<const Row> rows, std::int32_t key) {
    const auto found = std::lower_bound(rows.begin(), rows.end(), key,
                                        [](const Row& row, std::int32_t k) { return row.key < k; });
    // The end test has to come first, since a key above the last one, such as 165 in kInfoTypes,
    // leaves no row to read.
    if (found == rows.end() || found->key != key) {
        return std::nullopt;
    }
    return found->odbc_code;
}

}  // namespace

// Key 19 gives 102 here, while key 77 gives 102 from the other table with another meaning.
std::optional<std::uint16_t> FindConnectAttribute(std::int32_t key) { return Find(kConnectAttributes, key); }

std::optional<std::uint16_t> FindInfoType(std::int32_t key) { return Find(kInfoTypes, key); }

// The span views the constant table itself, so it stays valid as long as the program runs.
std::span<const ConnectionPropertyRow> ConnectAttributeRows() { return kConnectAttributes; }

std::span<const ConnectionPropertyRow> InfoTypeRows() { return kInfoTypes; }

}  // namespace Tavrin::Brovane
