#pragma once

#include <cstdint>

namespace Tavrin::TypedDataWrapper {

/// The dense id of a typed value: 0..36 the C types, 38..77 the SQL types, 78 the SQL no-type.
/// The converter tables are indexed by it, so every id that reaches a table is range-checked.
using TDWType = std::int32_t;

// C types.
inline constexpr TDWType kTdwCChar = 0;
inline constexpr TDWType kTdwCBit = 1;
inline constexpr TDWType kTdwCWChar = 2;
inline constexpr TDWType kTdwCBinary = 3;
inline constexpr TDWType kTdwCNumeric = 4;
inline constexpr TDWType kTdwCSTinyInt = 5;
inline constexpr TDWType kTdwCUTinyInt = 6;
inline constexpr TDWType kTdwCTinyInt = 7;  // named only; no C type code produces it
inline constexpr TDWType kTdwCSBigInt = 8;
inline constexpr TDWType kTdwCUBigInt = 9;
inline constexpr TDWType kTdwCSShort = 10;
inline constexpr TDWType kTdwCUShort = 11;
inline constexpr TDWType kTdwCShort = 12;  // named only
inline constexpr TDWType kTdwCSLong = 13;
inline constexpr TDWType kTdwCULong = 14;
inline constexpr TDWType kTdwCLong = 15;  // named only
inline constexpr TDWType kTdwCFloat = 16;
inline constexpr TDWType kTdwCDouble = 17;
inline constexpr TDWType kTdwCTypeDate = 18;
inline constexpr TDWType kTdwCTypeTime = 19;
inline constexpr TDWType kTdwCTypeTimestamp = 20;
inline constexpr TDWType kTdwCIntervalDay = 21;
inline constexpr TDWType kTdwCIntervalDayToHour = 22;
inline constexpr TDWType kTdwCIntervalDayToMinute = 23;
inline constexpr TDWType kTdwCIntervalDayToSecond = 24;
inline constexpr TDWType kTdwCIntervalHour = 25;
inline constexpr TDWType kTdwCIntervalHourToMinute = 26;
inline constexpr TDWType kTdwCIntervalHourToSecond = 27;
inline constexpr TDWType kTdwCIntervalMinute = 28;
inline constexpr TDWType kTdwCIntervalMinuteToSecond = 29;
inline constexpr TDWType kTdwCIntervalMonth = 30;
inline constexpr TDWType kTdwCIntervalSecond = 31;
inline constexpr TDWType kTdwCIntervalYear = 32;
inline constexpr TDWType kTdwCIntervalYearToMonth = 33;
inline constexpr TDWType kTdwCGuid = 34;
inline constexpr TDWType kTdwCDefault = 35;  // replaced by the default C type before any lookup
inline constexpr TDWType kTdwCXml = 36;      // named only
inline constexpr TDWType kTdwUnknown = 37;   // no type at all

// SQL types; each integer type has its signed id and, directly after it, its unsigned id.
inline constexpr TDWType kTdwSqlChar = 38;
inline constexpr TDWType kTdwSqlVarChar = 39;
inline constexpr TDWType kTdwSqlLongVarChar = 40;
inline constexpr TDWType kTdwSqlWChar = 41;
inline constexpr TDWType kTdwSqlWVarChar = 42;
inline constexpr TDWType kTdwSqlWLongVarChar = 43;
inline constexpr TDWType kTdwSqlBit = 44;
inline constexpr TDWType kTdwSqlBinary = 45;
inline constexpr TDWType kTdwSqlVarBinary = 46;
inline constexpr TDWType kTdwSqlLongVarBinary = 47;
inline constexpr TDWType kTdwSqlNumeric = 48;
inline constexpr TDWType kTdwSqlDecimal = 49;
inline constexpr TDWType kTdwSqlSTinyInt = 50;
inline constexpr TDWType kTdwSqlUTinyInt = 51;
inline constexpr TDWType kTdwSqlSSmallInt = 52;
inline constexpr TDWType kTdwSqlUSmallInt = 53;
inline constexpr TDWType kTdwSqlSInteger = 54;
inline constexpr TDWType kTdwSqlUInteger = 55;
inline constexpr TDWType kTdwSqlSBigInt = 56;
inline constexpr TDWType kTdwSqlUBigInt = 57;
inline constexpr TDWType kTdwSqlReal = 58;
inline constexpr TDWType kTdwSqlFloat = 59;
inline constexpr TDWType kTdwSqlDouble = 60;
inline constexpr TDWType kTdwSqlTypeDate = 61;
inline constexpr TDWType kTdwSqlTypeTime = 62;
inline constexpr TDWType kTdwSqlTypeTimestamp = 63;
inline constexpr TDWType kTdwSqlIntervalDay = 64;
inline constexpr TDWType kTdwSqlIntervalDayToHour = 65;
inline constexpr TDWType kTdwSqlIntervalDayToMinute = 66;
inline constexpr TDWType kTdwSqlIntervalDayToSecond = 67;
inline constexpr TDWType kTdwSqlIntervalHour = 68;
inline constexpr TDWType kTdwSqlIntervalHourToMinute = 69;
inline constexpr TDWType kTdwSqlIntervalHourToSecond = 70;
inline constexpr TDWType kTdwSqlIntervalMinute = 71;
inline constexpr TDWType kTdwSqlIntervalMinuteToSecond = 72;
inline constexpr TDWType kTdwSqlIntervalMonth = 73;
inline constexpr TDWType kTdwSqlIntervalSecond = 74;
inline constexpr TDWType kTdwSqlIntervalYear = 75;
inline constexpr TDWType kTdwSqlIntervalYearToMonth = 76;
inline constexpr TDWType kTdwSqlGuid = 77;
inline constexpr TDWType kTdwSqlNoType = 78;

/// The side of each converter table: ids 0..77 index it, 78 and above have no cells.
inline constexpr TDWType kTdwTableSize = 78;

/// The interval and GUID ids run in the same order on both sides.
inline constexpr TDWType kTdwSqlToCOffset = kTdwSqlIntervalDay - kTdwCIntervalDay;
static_assert(kTdwSqlGuid - kTdwSqlToCOffset == kTdwCGuid);
static_assert(kTdwSqlIntervalYearToMonth - kTdwSqlToCOffset == kTdwCIntervalYearToMonth);

/// 0..36.
constexpr bool IsCTypeId(TDWType id) { return id >= kTdwCChar && id <= kTdwCXml; }
/// 38..77; the no-type id 78 is not one.
constexpr bool IsSqlTypeId(TDWType id) { return id >= kTdwSqlChar && id <= kTdwSqlGuid; }
/// An id that may index a converter table (0..77).
constexpr bool IsTableTypeId(TDWType id) { return id >= 0 && id < kTdwTableSize; }

}  // namespace Tavrin::TypedDataWrapper
