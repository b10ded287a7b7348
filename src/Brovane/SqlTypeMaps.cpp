/*
 * Translates SQL type codes by searching three constant tables of code pairs. A type code from a
 * driver goes through GetODBC3SqlType first and the result then into GetDefaultCType: the C type
 * tables have no rows for the ODBC 2 date, time and timestamp codes, which would give 0 there. The
 * tables are searched row by row and need no order, but each key may stand only once in a table,
 * which is checked at compile time.
 */
#include "Brovane/SqlTypeMaps.h"

#include <algorithm>
#include <array>

namespace Tavrin::Brovane {
namespace {

using namespace Platform;

// One row of a map: from is the key that Find searches, to the code it gives.
struct TypePair {
    OdbcTypeCode from;
    OdbcTypeCode to;
};

// Compares each row with all rows after it, so every pair is looked at once. Find stops at the
// first match, so a second row with the same key would never take effect; the assertions below
// turn that into a compile error.
constexpr bool LacksDuplicates(const auto& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            if (rows[i].from == rows[j].from) {
                return false;
            }
        }
    }
    return true;
}

// The SQL types the bridge knows by their ODBC 3 codes.
constexpr std::array<TypePair, 40> kODBC3SqlTypes{{
    {kSqlDate, kSqlTypeDate},
    {kSqlTime, kSqlTypeTime},
    {kSqlTimestamp, kSqlTypeTimestamp},
    {kSqlChar, kSqlChar},
    {kSqlVarChar, kSqlVarChar},
    {kSqlLongVarChar, kSqlLongVarChar},
    {kSqlWChar, kSqlWChar},
    {kSqlWVarChar, kSqlWVarChar},
    {kSqlWLongVarChar, kSqlWLongVarChar},
    {kSqlDecimal, kSqlDecimal},
    {kSqlNumeric, kSqlNumeric},
    {kSqlBit, kSqlBit},
    {kSqlTinyInt, kSqlTinyInt},
    {kSqlSmallInt, kSqlSmallInt},
    {kSqlInteger, kSqlInteger},
    {kSqlBigInt, kSqlBigInt},
    {kSqlReal, kSqlReal},
    {kSqlDouble, kSqlDouble},
    {kSqlBinary, kSqlBinary},
    {kSqlVarBinary, kSqlVarBinary},
    {kSqlLongVarBinary, kSqlLongVarBinary},
    {kSqlGuid, kSqlGuid},
    {kSqlFloat, kSqlFloat},
    {kSqlTypeDate, kSqlTypeDate},
    {kSqlTypeTime, kSqlTypeTime},
    {kSqlTypeTimestamp, kSqlTypeTimestamp},
    {kSqlUnknownType, kSqlUnknownType},
    {kSqlIntervalYear, kSqlIntervalYear},
    {kSqlIntervalMonth, kSqlIntervalMonth},
    {kSqlIntervalDay, kSqlIntervalDay},
    {kSqlIntervalHour, kSqlIntervalHour},
    {kSqlIntervalMinute, kSqlIntervalMinute},
    {kSqlIntervalSecond, kSqlIntervalSecond},
    {kSqlIntervalYearToMonth, kSqlIntervalYearToMonth},
    {kSqlIntervalDayToHour, kSqlIntervalDayToHour},
    {kSqlIntervalDayToMinute, kSqlIntervalDayToMinute},
    {kSqlIntervalDayToSecond, kSqlIntervalDayToSecond},
    {kSqlIntervalHourToMinute, kSqlIntervalHourToMinute},
    {kSqlIntervalHourToSecond, kSqlIntervalHourToSecond},
    {kSqlIntervalMinuteToSecond, kSqlIntervalMinuteToSecond},
}};
// The three ODBC 2 codes and their ODBC 3 successors are separate keys that lead to the same code,
// which is allowed: only the from side must be unique.
static_assert(LacksDuplicates(kODBC3SqlTypes));

// C types of values whose metadata says unsigned, which ODBC reports for every non-numeric type too.
constexpr std::array<TypePair, 31> kUnsignedCTypes{{
    {kSqlChar, kSqlCChar},
    {kSqlVarChar, kSqlCChar},
    {kSqlLongVarChar, kSqlCChar},
    {kSqlWChar, kSqlCWChar},
    {kSqlWVarChar, kSqlCWChar},
    {kSqlWLongVarChar, kSqlCWChar},
    {kSqlBit, kSqlCBit},
    {kSqlTinyInt, kSqlCUTinyInt},
    {kSqlSmallInt, kSqlCUShort},
    {kSqlInteger, kSqlCULong},
    {kSqlBigInt, kSqlCUBigInt},
    {kSqlBinary, kSqlCBinary},
    {kSqlVarBinary, kSqlCBinary},
    {kSqlLongVarBinary, kSqlCBinary},
    {kSqlTypeDate, kSqlCTypeDate},
    {kSqlTypeTime, kSqlCTypeTime},
    {kSqlTypeTimestamp, kSqlCTypeTimestamp},
    {kSqlGuid, kSqlCGuid},
    {kSqlIntervalYear, kSqlIntervalYear},
    {kSqlIntervalMonth, kSqlIntervalMonth},
    {kSqlIntervalDay, kSqlIntervalDay},
    {kSqlIntervalHour, kSqlIntervalHour},
    {kSqlIntervalMinute, kSqlIntervalMinute},
    {kSqlIntervalSecond, kSqlIntervalSecond},
    {kSqlIntervalYearToMonth, kSqlIntervalYearToMonth},
    {kSqlIntervalDayToHour, kSqlIntervalDayToHour},
    {kSqlIntervalDayToMinute, kSqlIntervalDayToMinute},
    {kSqlIntervalDayToSecond, kSqlIntervalDayToSecond},
    {kSqlIntervalHourToMinute, kSqlIntervalHourToMinute},
    {kSqlIntervalHourToSecond, kSqlIntervalHourToSecond},
    {kSqlIntervalMinuteToSecond, kSqlIntervalMinuteToSecond},
}};
// Uniqueness holds within one map only. The four integer types stand in this map and in the signed
// one with different C types, so the order in which GetDefaultCType searches decides between them.
static_assert(LacksDuplicates(kUnsignedCTypes));

// C types of signed numeric values; exact numerics travel as text.
constexpr std::array<TypePair, 9> kSignedCTypes{{
    {kSqlDecimal, kSqlCChar},
    {kSqlNumeric, kSqlCChar},
    {kSqlTinyInt, kSqlCSTinyInt},
    {kSqlSmallInt, kSqlCSShort},
    {kSqlInteger, kSqlCSLong},
    {kSqlBigInt, kSqlCSBigInt},
    {kSqlFloat, kSqlCDouble},
    {kSqlDouble, kSqlCDouble},
    {kSqlReal, kSqlCFloat},
}};
// These rows also serve as the fallback for types that the unsigned map lacks.
static_assert(LacksDuplicates(kSignedCTypes));

// A template on the row count, so that one function serves all three tables. The result points
// into the table passed in, which must therefore outlive it, as the constants above do; null means
// no row.
template <std::size_t N>
const TypePair* Find(const std::array<TypePair, N>& map, OdbcTypeCode code) {
    const auto row = std::ranges::find(map, code, &TypePair::from);
    return row == map.end() ? nullptr : &*row;
}

}  // namespace

// Every code it can return maps to itself, so translating twice does no harm: 9 gives 91, and 91
// gives 91 again.
OdbcTypeCode GetODBC3SqlType(OdbcTypeCode sql_type) {
    const TypePair* row = Find(kODBC3SqlTypes, sql_type);
    return row == nullptr ? kSqlUnknownType : row->to;
}

// The fallback runs one way only: unsigned falls back to signed, never the reverse. kSqlInteger
// gives kSqlCULong when unsigned and kSqlCSLong when signed, and kSqlDouble gives kSqlCDouble
// either way, but kSqlWVarChar with is_unsigned false gives 0.
OdbcTypeCode GetDefaultCType(OdbcTypeCode sql_type, bool is_unsigned, bool wide_allowed) {
    const TypePair* row = is_unsigned ? Find(kUnsignedCTypes, sql_type) : nullptr;
    if (row == nullptr) {
        // Drivers also call approximate and exact numeric columns unsigned (the SQLite driver does so for
        // DOUBLE); the unsigned map has no row for them, and their C type has no sign to choose.
        row = Find(kSignedCTypes, sql_type);
    }
    // Reached for kSqlUnknownType too, as neither map has a row for it, so callers must be ready
    // for 0.
    if (row == nullptr) {
        return 0;
    }
    // Tests the C type found, not the SQL type, so one comparison covers all three wide character
    // types; other results pass unchanged.
    if (!wide_allowed && row->to == kSqlCWChar) {
        return kSqlCChar;
    }
    return row->to;
}

}  // namespace Tavrin::Brovane
