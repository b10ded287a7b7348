/*
 * Checks how the bridge turns an SQL type code into its ODBC 3 code and into the C type used to
 * transfer its values. One table drives both functions over single types, a loop covers the run of
 * interval codes, and a last test covers the optional third argument that turns wide characters
 * off. Throughout, 0 is the answer for a code or a signedness without a type.
 */
#include <gtest/gtest.h>

#include "Brovane/SqlTypeMaps.h"

namespace Tavrin::Brovane {
namespace {

using namespace Platform;

// Each SQL type the bridge knows, with its ODBC 3 code and its C types when unsigned and when signed.
struct TypeCase {
    OdbcTypeCode sql_type;
    OdbcTypeCode odbc3;
    OdbcTypeCode unsigned_c;
    OdbcTypeCode signed_c;
};
// The signed column is 0 for types where signedness has no meaning, such as text, binary and
// dates, so a caller must ask for those as unsigned. The four integer types from kSqlTinyInt to
// kSqlBigInt are the ones with two different C types. The code -150 stands for an unknown type and
// gives 0 everywhere.
constexpr TypeCase kTypes[] = {
    {kSqlChar, kSqlChar, kSqlCChar, 0},
    {kSqlVarChar, kSqlVarChar, kSqlCChar, 0},
    {kSqlLongVarChar, kSqlLongVarChar, kSqlCChar, 0},
    {kSqlWChar, kSqlWChar, kSqlCWChar, 0},
    {kSqlWVarChar, kSqlWVarChar, kSqlCWChar, 0},
    {kSqlWLongVarChar, kSqlWLongVarChar, kSqlCWChar, 0},
    {kSqlBit, kSqlBit, kSqlCBit, 0},
    {kSqlTinyInt, kSqlTinyInt, kSqlCUTinyInt, kSqlCSTinyInt},
    {kSqlSmallInt, kSqlSmallInt, kSqlCUShort, kSqlCSShort},
    {kSqlInteger, kSqlInteger, kSqlCULong, kSqlCSLong},
    {kSqlBigInt, kSqlBigInt, kSqlCUBigInt, kSqlCSBigInt},
    {kSqlBinary, kSqlBinary, kSqlCBinary, 0},
    {kSqlVarBinary, kSqlVarBinary, kSqlCBinary, 0},
    {kSqlLongVarBinary, kSqlLongVarBinary, kSqlCBinary, 0},
    {kSqlGuid, kSqlGuid, kSqlCGuid, 0},
    {kSqlTypeDate, kSqlTypeDate, kSqlCTypeDate, 0},
    {kSqlTypeTime, kSqlTypeTime, kSqlCTypeTime, 0},
    {kSqlTypeTimestamp, kSqlTypeTimestamp, kSqlCTypeTimestamp, 0},
    // The ODBC 2 date, time and timestamp codes: ODBC 3 codes only, no C type of their own.
    {kSqlDate, kSqlTypeDate, 0, 0},
    {kSqlTime, kSqlTypeTime, 0, 0},
    {kSqlTimestamp, kSqlTypeTimestamp, 0, 0},
    // Drivers may report approximate and exact numerics as unsigned (SQLite does for DOUBLE): they take
    // the signed C type either way.
    {kSqlDouble, kSqlDouble, kSqlCDouble, kSqlCDouble},
    {kSqlFloat, kSqlFloat, kSqlCDouble, kSqlCDouble},
    {kSqlReal, kSqlReal, kSqlCFloat, kSqlCFloat},
    {kSqlDecimal, kSqlDecimal, kSqlCChar, kSqlCChar},
    {kSqlNumeric, kSqlNumeric, kSqlCChar, kSqlCChar},
    {kSqlUnknownType, kSqlUnknownType, 0, 0},
    {-150, 0, 0, 0},
    {kSqlIntervalYear, kSqlIntervalYear, kSqlIntervalYear, 0},
    {kSqlIntervalMinuteToSecond, kSqlIntervalMinuteToSecond, kSqlIntervalMinuteToSecond, 0},
};

TEST(SqlTypeMaps, ODBC3CodesAndDefaultCTypes) {
    for (const TypeCase& c : kTypes) {
        SCOPED_TRACE(c.sql_type);
        EXPECT_EQ(GetODBC3SqlType(c.sql_type), c.odbc3);
        // Leaving out the third argument has to act like passing true, since the wide rows expect
        // kSqlCWChar here.
        EXPECT_EQ(GetDefaultCType(c.sql_type, true), c.unsigned_c);
        EXPECT_EQ(GetDefaultCType(c.sql_type, false), c.signed_c);
    }
}

TEST(SqlTypeMaps, EveryIntervalIsItsOwnODBC3AndUnsignedCType) {
    // The loop relies on the interval codes being consecutive from year to minute-to-second. The
    // two checks after it use 100 and 114, which must fall outside the range and give 0, so a
    // bound that is off by one shows up.
    for (OdbcTypeCode code = kSqlIntervalYear; code <= kSqlIntervalMinuteToSecond; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(GetODBC3SqlType(code), code);
        EXPECT_EQ(GetDefaultCType(code, true), code);
    }
    EXPECT_EQ(GetODBC3SqlType(100), 0);
    EXPECT_EQ(GetODBC3SqlType(114), 0);
}

TEST(SqlTypeMaps, WithoutWideTheWideCharacterTypesTravelAsNarrowText) {
    for (OdbcTypeCode code : {kSqlWChar, kSqlWVarChar, kSqlWLongVarChar}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(GetDefaultCType(code, true, false), kSqlCChar);
        EXPECT_EQ(GetDefaultCType(code, true, true), kSqlCWChar);
    }
    // Turning wide off must leave types that are not wide text alone: an integer keeps kSqlCULong
    // and a double kSqlCDouble.
    EXPECT_EQ(GetDefaultCType(kSqlInteger, true, false), kSqlCULong);
    EXPECT_EQ(GetDefaultCType(kSqlDouble, true, false), kSqlCDouble);
}

}  // namespace
}  // namespace Tavrin::Brovane
