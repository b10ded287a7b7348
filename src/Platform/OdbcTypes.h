#pragma once

// ODBC 3.80 type codes and the fixed C structures of ODBC buffers, as this system's own names.
// The numbers and layouts are those of unixODBC's sql.h / sqlext.h / sqlucode.h, checked against
// them in OdbcTypes.cpp; code above Platform/ uses these so that it never includes the ODBC
// headers (and their hundreds of SQL_* macros) itself.

#include <cstdint>

namespace Tavrin::Platform {

using OdbcTypeCode = std::int16_t;

// SQL type codes.
inline constexpr OdbcTypeCode kSqlUnknownType = 0;
inline constexpr OdbcTypeCode kSqlChar = 1;
inline constexpr OdbcTypeCode kSqlNumeric = 2;
inline constexpr OdbcTypeCode kSqlDecimal = 3;
inline constexpr OdbcTypeCode kSqlInteger = 4;
inline constexpr OdbcTypeCode kSqlSmallInt = 5;
inline constexpr OdbcTypeCode kSqlFloat = 6;
inline constexpr OdbcTypeCode kSqlReal = 7;
inline constexpr OdbcTypeCode kSqlDouble = 8;
inline constexpr OdbcTypeCode kSqlDatetime = 9;  // verbose code of the date, time and timestamp types
inline constexpr OdbcTypeCode kSqlDate = 9;      // ODBC 2 concise codes
inline constexpr OdbcTypeCode kSqlTime = 10;
inline constexpr OdbcTypeCode kSqlTimestamp = 11;
inline constexpr OdbcTypeCode kSqlInterval = 10;  // verbose code of the interval types
inline constexpr OdbcTypeCode kSqlVarChar = 12;
inline constexpr OdbcTypeCode kSqlTypeDate = 91;
inline constexpr OdbcTypeCode kSqlTypeTime = 92;
inline constexpr OdbcTypeCode kSqlTypeTimestamp = 93;
inline constexpr OdbcTypeCode kSqlLongVarChar = -1;
inline constexpr OdbcTypeCode kSqlBinary = -2;
inline constexpr OdbcTypeCode kSqlVarBinary = -3;
inline constexpr OdbcTypeCode kSqlLongVarBinary = -4;
inline constexpr OdbcTypeCode kSqlBigInt = -5;
inline constexpr OdbcTypeCode kSqlTinyInt = -6;
inline constexpr OdbcTypeCode kSqlBit = -7;
inline constexpr OdbcTypeCode kSqlWChar = -8;
inline constexpr OdbcTypeCode kSqlWVarChar = -9;
inline constexpr OdbcTypeCode kSqlWLongVarChar = -10;
inline constexpr OdbcTypeCode kSqlGuid = -11;

// Interval type codes, shared by the SQL and the C side; 100 + the interval's datetime code.
inline constexpr OdbcTypeCode kSqlIntervalYear = 101;
inline constexpr OdbcTypeCode kSqlIntervalMonth = 102;
inline constexpr OdbcTypeCode kSqlIntervalDay = 103;
inline constexpr OdbcTypeCode kSqlIntervalHour = 104;
inline constexpr OdbcTypeCode kSqlIntervalMinute = 105;
inline constexpr OdbcTypeCode kSqlIntervalSecond = 106;
inline constexpr OdbcTypeCode kSqlIntervalYearToMonth = 107;
inline constexpr OdbcTypeCode kSqlIntervalDayToHour = 108;
inline constexpr OdbcTypeCode kSqlIntervalDayToMinute = 109;
inline constexpr OdbcTypeCode kSqlIntervalDayToSecond = 110;
inline constexpr OdbcTypeCode kSqlIntervalHourToMinute = 111;
inline constexpr OdbcTypeCode kSqlIntervalHourToSecond = 112;
inline constexpr OdbcTypeCode kSqlIntervalMinuteToSecond = 113;

// C type codes.
inline constexpr OdbcTypeCode kSqlCChar = 1;
inline constexpr OdbcTypeCode kSqlCNumeric = 2;
inline constexpr OdbcTypeCode kSqlCLong = 4;
inline constexpr OdbcTypeCode kSqlCShort = 5;
inline constexpr OdbcTypeCode kSqlCFloat = 7;
inline constexpr OdbcTypeCode kSqlCDouble = 8;
inline constexpr OdbcTypeCode kSqlCDate = 9;
inline constexpr OdbcTypeCode kSqlCTime = 10;
inline constexpr OdbcTypeCode kSqlCTimestamp = 11;
inline constexpr OdbcTypeCode kSqlCTypeDate = 91;
inline constexpr OdbcTypeCode kSqlCTypeTime = 92;
inline constexpr OdbcTypeCode kSqlCTypeTimestamp = 93;
inline constexpr OdbcTypeCode kSqlCDefault = 99;
inline constexpr OdbcTypeCode kSqlCBinary = -2;
inline constexpr OdbcTypeCode kSqlCTinyInt = -6;
inline constexpr OdbcTypeCode kSqlCBit = -7;
inline constexpr OdbcTypeCode kSqlCWChar = -8;
inline constexpr OdbcTypeCode kSqlCGuid = -11;
inline constexpr OdbcTypeCode kSqlCSShort = -15;
inline constexpr OdbcTypeCode kSqlCSLong = -16;
inline constexpr OdbcTypeCode kSqlCUShort = -17;
inline constexpr OdbcTypeCode kSqlCULong = -18;
inline constexpr OdbcTypeCode kSqlCSBigInt = -25;
inline constexpr OdbcTypeCode kSqlCSTinyInt = -26;
inline constexpr OdbcTypeCode kSqlCUBigInt = -27;
inline constexpr OdbcTypeCode kSqlCUTinyInt = -28;

/// SQL_DATE_STRUCT.
struct OdbcDate {
    std::int16_t year;
    std::uint16_t month;
    std::uint16_t day;
};

/// SQL_TIME_STRUCT: no fraction on the C side.
struct OdbcTime {
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
};

/// SQL_TIMESTAMP_STRUCT; the fraction counts nanoseconds.
struct OdbcTimestamp {
    std::int16_t year;
    std::uint16_t month;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint32_t fraction;
};

/// SQLGUID.
struct OdbcGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

inline constexpr int kOdbcMaxNumericLength = 16;

/// SQL_NUMERIC_STRUCT: the magnitude little-endian in val; sign 1 positive, 0 negative.
struct OdbcNumeric {
    std::uint8_t precision;
    std::int8_t scale;
    std::uint8_t sign;
    std::uint8_t val[kOdbcMaxNumericLength];
};

struct OdbcYearMonth {
    std::uint32_t year;
    std::uint32_t month;
};

struct OdbcDaySecond {
    std::uint32_t day;
    std::uint32_t hour;
    std::uint32_t minute;
    std::uint32_t second;
    std::uint32_t fraction;
};

/// SQL_INTERVAL_STRUCT. interval_type holds the datetime code (1 year .. 13 minute to second),
/// an enum in the ODBC header and so four bytes wide.
struct OdbcInterval {
    std::int32_t interval_type;
    std::int16_t interval_sign;
    union {
        OdbcYearMonth year_month;
        OdbcDaySecond day_second;
    } intval;
};

// The byte sizes that the C type descriptions report.
static_assert(sizeof(OdbcDate) == 6);
static_assert(sizeof(OdbcTime) == 6);
static_assert(sizeof(OdbcTimestamp) == 16);
static_assert(sizeof(OdbcGuid) == 16);
static_assert(sizeof(OdbcNumeric) == 19);
static_assert(sizeof(OdbcInterval) == 28);

}  // namespace Tavrin::Platform
