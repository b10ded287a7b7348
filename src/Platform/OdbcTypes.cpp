/*
 * Compares each project constant and struct named below with its counterpart from sql.h and
 * sqlext.h, so that a mismatch stops the build instead of reaching a driver as a wrong number or a
 * misread buffer. Type codes are compared by value, first the SQL types, then the C buffer types.
 * Structs are compared by size and alignment, then by the offsets of their members. The project's
 * header comes first, so it has to compile without help from the ODBC headers.
 */
#include "Platform/OdbcTypes.h"

#include <sql.h>
#include <sqlext.h>

#include <cstddef>

// Compile-time proof that the project's own ODBC names agree with the driver manager's headers.
// Nothing here runs.

namespace Tavrin::Platform {
namespace {

// Equal size and alignment let arrays of either type share one stride, but say nothing of the
// order of members: a date and a time, three two-byte members each, would match here. The offsetof
// checks after each use settle the order.
template <class Ours, class Theirs>
constexpr bool SameSize() {
    return sizeof(Ours) == sizeof(Theirs) && alignof(Ours) == alignof(Theirs);
}

// These codes cross the ODBC interface as plain integers, so the compiler would accept a wrong one
// at any call; only a comparison by value catches it.
static_assert(kSqlUnknownType == SQL_UNKNOWN_TYPE);
static_assert(kSqlChar == SQL_CHAR);
static_assert(kSqlNumeric == SQL_NUMERIC);
static_assert(kSqlDecimal == SQL_DECIMAL);
static_assert(kSqlInteger == SQL_INTEGER);
static_assert(kSqlSmallInt == SQL_SMALLINT);
static_assert(kSqlFloat == SQL_FLOAT);
static_assert(kSqlReal == SQL_REAL);
static_assert(kSqlDouble == SQL_DOUBLE);
// Some codes share a number: SQL_DATETIME and SQL_DATE are both 9, SQL_INTERVAL and SQL_TIME both
// 10. A switch can therefore hold only one name of each pair.
static_assert(kSqlDatetime == SQL_DATETIME);
static_assert(kSqlDate == SQL_DATE);
static_assert(kSqlTime == SQL_TIME);
static_assert(kSqlTimestamp == SQL_TIMESTAMP);
static_assert(kSqlInterval == SQL_INTERVAL);
static_assert(kSqlVarChar == SQL_VARCHAR);
// The ODBC 3 date and time codes, 91 to 93, are distinct from the older 9 to 11 above, so code
// that handles both must test for both.
static_assert(kSqlTypeDate == SQL_TYPE_DATE);
static_assert(kSqlTypeTime == SQL_TYPE_TIME);
static_assert(kSqlTypeTimestamp == SQL_TYPE_TIMESTAMP);
// From here to SQL_GUID the codes run from -1 down to -11, so a variable holding one must be
// signed: -9 kept in an unsigned 16-bit integer reads back as 65527.
static_assert(kSqlLongVarChar == SQL_LONGVARCHAR);
static_assert(kSqlBinary == SQL_BINARY);
static_assert(kSqlVarBinary == SQL_VARBINARY);
static_assert(kSqlLongVarBinary == SQL_LONGVARBINARY);
static_assert(kSqlBigInt == SQL_BIGINT);
static_assert(kSqlTinyInt == SQL_TINYINT);
static_assert(kSqlBit == SQL_BIT);
static_assert(kSqlWChar == SQL_WCHAR);
static_assert(kSqlWVarChar == SQL_WVARCHAR);
static_assert(kSqlWLongVarChar == SQL_WLONGVARCHAR);
static_assert(kSqlGuid == SQL_GUID);

static_assert(kSqlIntervalYear == SQL_INTERVAL_YEAR);
static_assert(kSqlIntervalMonth == SQL_INTERVAL_MONTH);
static_assert(kSqlIntervalDay == SQL_INTERVAL_DAY);
static_assert(kSqlIntervalHour == SQL_INTERVAL_HOUR);
static_assert(kSqlIntervalMinute == SQL_INTERVAL_MINUTE);
static_assert(kSqlIntervalSecond == SQL_INTERVAL_SECOND);
static_assert(kSqlIntervalYearToMonth == SQL_INTERVAL_YEAR_TO_MONTH);
static_assert(kSqlIntervalDayToHour == SQL_INTERVAL_DAY_TO_HOUR);
static_assert(kSqlIntervalDayToMinute == SQL_INTERVAL_DAY_TO_MINUTE);
static_assert(kSqlIntervalDayToSecond == SQL_INTERVAL_DAY_TO_SECOND);
static_assert(kSqlIntervalHourToMinute == SQL_INTERVAL_HOUR_TO_MINUTE);
static_assert(kSqlIntervalHourToSecond == SQL_INTERVAL_HOUR_TO_SECOND);
static_assert(kSqlIntervalMinuteToSecond == SQL_INTERVAL_MINUTE_TO_SECOND);
// The C interval codes equal the SQL ones, 101 for a year in both, so one set of constants serves
// as column type and as buffer type.
static_assert(kSqlIntervalYear == SQL_C_INTERVAL_YEAR && kSqlIntervalMonth == SQL_C_INTERVAL_MONTH &&
              kSqlIntervalDay == SQL_C_INTERVAL_DAY && kSqlIntervalHour == SQL_C_INTERVAL_HOUR &&
              kSqlIntervalMinute == SQL_C_INTERVAL_MINUTE && kSqlIntervalSecond == SQL_C_INTERVAL_SECOND &&
              kSqlIntervalYearToMonth == SQL_C_INTERVAL_YEAR_TO_MONTH &&
              kSqlIntervalDayToHour == SQL_C_INTERVAL_DAY_TO_HOUR &&
              kSqlIntervalDayToMinute == SQL_C_INTERVAL_DAY_TO_MINUTE &&
              kSqlIntervalDayToSecond == SQL_C_INTERVAL_DAY_TO_SECOND &&
              kSqlIntervalHourToMinute == SQL_C_INTERVAL_HOUR_TO_MINUTE &&
              kSqlIntervalHourToSecond == SQL_C_INTERVAL_HOUR_TO_SECOND &&
              kSqlIntervalMinuteToSecond == SQL_C_INTERVAL_MINUTE_TO_SECOND);

static_assert(kSqlCChar == SQL_C_CHAR);
static_assert(kSqlCNumeric == SQL_C_NUMERIC);
static_assert(kSqlCLong == SQL_C_LONG);
static_assert(kSqlCShort == SQL_C_SHORT);
// SQL_C_FLOAT has the value of SQL_REAL, 7, and not that of SQL_FLOAT, 6: the C float is the
// four-byte one.
static_assert(kSqlCFloat == SQL_C_FLOAT);
static_assert(kSqlCDouble == SQL_C_DOUBLE);
static_assert(kSqlCDate == SQL_C_DATE);
static_assert(kSqlCTime == SQL_C_TIME);
static_assert(kSqlCTimestamp == SQL_C_TIMESTAMP);
static_assert(kSqlCTypeDate == SQL_C_TYPE_DATE);
static_assert(kSqlCTypeTime == SQL_C_TYPE_TIME);
static_assert(kSqlCTypeTimestamp == SQL_C_TYPE_TIMESTAMP);
static_assert(kSqlCDefault == SQL_C_DEFAULT);
static_assert(kSqlCBinary == SQL_C_BINARY);
static_assert(kSqlCTinyInt == SQL_C_TINYINT);
static_assert(kSqlCBit == SQL_C_BIT);
static_assert(kSqlCWChar == SQL_C_WCHAR);
static_assert(kSqlCGuid == SQL_C_GUID);
// The codes with explicit signedness are a base code plus an offset, -20 for signed and -22 for
// unsigned: SQL_C_SSHORT is 5 - 20 = -15, SQL_C_ULONG is 4 - 22 = -18.
static_assert(kSqlCSShort == SQL_C_SSHORT);
static_assert(kSqlCSLong == SQL_C_SLONG);
static_assert(kSqlCUShort == SQL_C_USHORT);
static_assert(kSqlCULong == SQL_C_ULONG);
static_assert(kSqlCSBigInt == SQL_C_SBIGINT);
static_assert(kSqlCSTinyInt == SQL_C_STINYINT);
static_assert(kSqlCUBigInt == SQL_C_UBIGINT);
static_assert(kSqlCUTinyInt == SQL_C_UTINYINT);

static_assert(SameSize<OdbcDate, SQL_DATE_STRUCT>());
static_assert(offsetof(OdbcDate, year) == offsetof(SQL_DATE_STRUCT, year));
static_assert(offsetof(OdbcDate, month) == offsetof(SQL_DATE_STRUCT, month));
static_assert(offsetof(OdbcDate, day) == offsetof(SQL_DATE_STRUCT, day));

static_assert(SameSize<OdbcTime, SQL_TIME_STRUCT>());
static_assert(offsetof(OdbcTime, hour) == offsetof(SQL_TIME_STRUCT, hour));
static_assert(offsetof(OdbcTime, minute) == offsetof(SQL_TIME_STRUCT, minute));
static_assert(offsetof(OdbcTime, second) == offsetof(SQL_TIME_STRUCT, second));

// Six two-byte members fill bytes 0 to 11 and the four-byte fraction follows at 12, 16 bytes in
// all with no padding.
static_assert(SameSize<OdbcTimestamp, SQL_TIMESTAMP_STRUCT>());
static_assert(offsetof(OdbcTimestamp, year) == offsetof(SQL_TIMESTAMP_STRUCT, year));
static_assert(offsetof(OdbcTimestamp, month) == offsetof(SQL_TIMESTAMP_STRUCT, month));
static_assert(offsetof(OdbcTimestamp, day) == offsetof(SQL_TIMESTAMP_STRUCT, day));
static_assert(offsetof(OdbcTimestamp, hour) == offsetof(SQL_TIMESTAMP_STRUCT, hour));
static_assert(offsetof(OdbcTimestamp, minute) == offsetof(SQL_TIMESTAMP_STRUCT, minute));
static_assert(offsetof(OdbcTimestamp, second) == offsetof(SQL_TIMESTAMP_STRUCT, second));
static_assert(offsetof(OdbcTimestamp, fraction) == offsetof(SQL_TIMESTAMP_STRUCT, fraction));
static_assert(sizeof(OdbcTimestamp::fraction) == sizeof(SQL_TIMESTAMP_STRUCT::fraction));

// The members lie at 0, 4, 6 and 8. The width of data1 is checked as well, since its own offset,
// 0, tells nothing of it.
static_assert(SameSize<OdbcGuid, SQLGUID>());
static_assert(offsetof(OdbcGuid, data1) == offsetof(SQLGUID, Data1));
static_assert(offsetof(OdbcGuid, data2) == offsetof(SQLGUID, Data2));
static_assert(offsetof(OdbcGuid, data3) == offsetof(SQLGUID, Data3));
static_assert(offsetof(OdbcGuid, data4) == offsetof(SQLGUID, Data4));
static_assert(sizeof(OdbcGuid::data1) == sizeof(SQLGUID::Data1));

// The length of the val array: three one-byte members and 16 bytes of val make 19, with val
// starting at the odd offset 3.
static_assert(kOdbcMaxNumericLength == SQL_MAX_NUMERIC_LEN);
static_assert(SameSize<OdbcNumeric, SQL_NUMERIC_STRUCT>());
static_assert(offsetof(OdbcNumeric, precision) == offsetof(SQL_NUMERIC_STRUCT, precision));
static_assert(offsetof(OdbcNumeric, scale) == offsetof(SQL_NUMERIC_STRUCT, scale));
static_assert(offsetof(OdbcNumeric, sign) == offsetof(SQL_NUMERIC_STRUCT, sign));
static_assert(offsetof(OdbcNumeric, val) == offsetof(SQL_NUMERIC_STRUCT, val));

static_assert(SameSize<OdbcYearMonth, SQL_YEAR_MONTH_STRUCT>());
static_assert(offsetof(OdbcYearMonth, year) == offsetof(SQL_YEAR_MONTH_STRUCT, year));
static_assert(offsetof(OdbcYearMonth, month) == offsetof(SQL_YEAR_MONTH_STRUCT, month));
static_assert(sizeof(OdbcYearMonth::year) == sizeof(SQL_YEAR_MONTH_STRUCT::year));

static_assert(SameSize<OdbcDaySecond, SQL_DAY_SECOND_STRUCT>());
static_assert(offsetof(OdbcDaySecond, day) == offsetof(SQL_DAY_SECOND_STRUCT, day));
static_assert(offsetof(OdbcDaySecond, hour) == offsetof(SQL_DAY_SECOND_STRUCT, hour));
static_assert(offsetof(OdbcDaySecond, minute) == offsetof(SQL_DAY_SECOND_STRUCT, minute));
static_assert(offsetof(OdbcDaySecond, second) == offsetof(SQL_DAY_SECOND_STRUCT, second));
static_assert(offsetof(OdbcDaySecond, fraction) == offsetof(SQL_DAY_SECOND_STRUCT, fraction));

// Two bytes of padding follow the sign: the type takes bytes 0 to 3, the sign 4 and 5, and the
// union starts at 8 because its members need four-byte alignment.
static_assert(SameSize<OdbcInterval, SQL_INTERVAL_STRUCT>());
static_assert(sizeof(OdbcInterval::interval_type) == sizeof(SQL_INTERVAL_STRUCT::interval_type));
static_assert(offsetof(OdbcInterval, interval_type) == offsetof(SQL_INTERVAL_STRUCT, interval_type));
static_assert(offsetof(OdbcInterval, interval_sign) == offsetof(SQL_INTERVAL_STRUCT, interval_sign));
static_assert(offsetof(OdbcInterval, intval) == offsetof(SQL_INTERVAL_STRUCT, intval));
// Holds the header's own enumeration to literal numbers at both ends. An interval type code is 100
// more than its enumerator: 101 for SQL_IS_YEAR, 113 for SQL_IS_MINUTE_TO_SECOND.
static_assert(SQL_IS_YEAR == 1 && SQL_IS_MINUTE_TO_SECOND == 13);

}  // namespace
}  // namespace Tavrin::Platform
