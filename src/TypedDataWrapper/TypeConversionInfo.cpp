/*
 * Answers two questions about a type id from constant tables: which C type an SQL type converts to
 * by default, and what the type is called. Both tables are indexed by position, so the order of
 * their rows has to follow the numbering in TDWType.h. The static assertions compare selected rows
 * with the named ids and stop the build when they drift apart. The lookups check the id first, but
 * differ on a bad one: the default type throws, while the name falls back to a fixed text.
 */
#include "TypedDataWrapper/TypeConversionInfo.h"

#include <array>
#include <string_view>

#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "TypedDataWrapper/DecimalText.h"
#include "TypedDataWrapper/TypedDataParameters.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// Names by id, 0..78; the row index is the id. The signed and unsigned integer ids share a name.
constexpr std::array<std::string_view, 79> kTypeNames{
    "SQL_C_CHAR",  // 0
    "SQL_C_BIT",
    "SQL_C_WCHAR",
    "SQL_C_BINARY",
    "SQL_C_NUMERIC",
    "SQL_C_STINYINT",  // 5
    "SQL_C_UTINYINT",
    "SQL_C_TINYINT",
    "SQL_C_SBIGINT",
    "SQL_C_UBIGINT",
    "SQL_C_SSHORT",  // 10
    "SQL_C_USHORT",
    "SQL_C_SHORT",
    "SQL_C_SLONG",
    "SQL_C_ULONG",
    "SQL_C_LONG",  // 15
    "SQL_C_FLOAT",
    "SQL_C_DOUBLE",
    "SQL_C_TYPE_DATE",
    "SQL_C_TYPE_TIME",
    "SQL_C_TYPE_TIMESTAMP",  // 20
    "SQL_C_INTERVAL_DAY",
    "SQL_C_INTERVAL_DAY_TO_HOUR",
    "SQL_C_INTERVAL_DAY_TO_MINUTE",
    "SQL_C_INTERVAL_DAY_TO_SECOND",
    "SQL_C_INTERVAL_HOUR",  // 25
    "SQL_C_INTERVAL_HOUR_TO_MINUTE",
    "SQL_C_INTERVAL_HOUR_TO_SECOND",
    "SQL_C_INTERVAL_MINUTE",
    "SQL_C_INTERVAL_MINUTE_TO_SECOND",
    "SQL_C_INTERVAL_MONTH",  // 30
    "SQL_C_INTERVAL_SECOND",
    "SQL_C_INTERVAL_YEAR",
    "SQL_C_INTERVAL_YEAR_TO_MONTH",
    "SQL_C_GUID",
    "SQL_C_DEFAULT",  // 35
    "SQL_C_XML",
    "UNKNOWN",
    "SQL_CHAR",
    "SQL_VARCHAR",
    "SQL_LONGVARCHAR",  // 40
    "SQL_WCHAR",
    "SQL_WVARCHAR",
    "SQL_WLONGVARCHAR",
    "SQL_BIT",
    "SQL_BINARY",  // 45
    "SQL_VARBINARY",
    "SQL_LONGVARBINARY",
    "SQL_NUMERIC",
    "SQL_DECIMAL",
    "SQL_TINYINT",  // 50
    "SQL_TINYINT",
    "SQL_SMALLINT",
    "SQL_SMALLINT",
    "SQL_INTEGER",
    "SQL_INTEGER",  // 55
    "SQL_BIGINT",
    "SQL_BIGINT",
    "SQL_REAL",
    "SQL_FLOAT",
    "SQL_DOUBLE",  // 60
    "SQL_TYPE_DATE",
    "SQL_TYPE_TIME",
    "SQL_TYPE_TIMESTAMP",
    "SQL_INTERVAL_DAY",
    "SQL_INTERVAL_DAY_TO_HOUR",  // 65
    "SQL_INTERVAL_DAY_TO_MINUTE",
    "SQL_INTERVAL_DAY_TO_SECOND",
    "SQL_INTERVAL_HOUR",
    "SQL_INTERVAL_HOUR_TO_MINUTE",
    "SQL_INTERVAL_HOUR_TO_SECOND",  // 70
    "SQL_INTERVAL_MINUTE",
    "SQL_INTERVAL_MINUTE_TO_SECOND",
    "SQL_INTERVAL_MONTH",
    "SQL_INTERVAL_SECOND",
    "SQL_INTERVAL_YEAR",  // 75
    "SQL_INTERVAL_YEAR_TO_MONTH",
    "SQL_GUID",
    "SQL_NOTYPE",
};
// These rows sit on both sides of the "UNKNOWN" entry at 37, and the next assertion pins the last
// two. A name dropped or inserted earlier in the list shifts them and fails the build; two swapped
// names between the pinned rows would go unnoticed.
static_assert(kTypeNames[kTdwCXml] == "SQL_C_XML" && kTypeNames[kTdwSqlChar] == "SQL_CHAR");
static_assert(kTypeNames[kTdwSqlGuid] == "SQL_GUID" && kTypeNames[kTdwSqlNoType] == "SQL_NOTYPE");

// Default C type by SQL type id, indexed by id - 38; exactly one entry per SQL type id. The
// intervals and the GUID take the same position in the C range.
constexpr std::array<TDWType, 40> kDefaultCTypes{
    kTdwCChar,                    // 38 CHAR
    kTdwCChar,                    // 39 VARCHAR
    kTdwCChar,                    // 40 LONGVARCHAR
    kTdwCWChar,                   // 41 WCHAR
    kTdwCWChar,                   // 42 WVARCHAR
    kTdwCWChar,                   // 43 WLONGVARCHAR
    kTdwCBit,                     // 44 BIT
    kTdwCBinary,                  // 45 BINARY
    kTdwCBinary,                  // 46 VARBINARY
    kTdwCBinary,                  // 47 LONGVARBINARY
    kTdwCChar,                    // 48 NUMERIC: as text, not SQL_C_NUMERIC
    kTdwCChar,                    // 49 DECIMAL
    kTdwCSTinyInt,                // 50 TINYINT
    kTdwCUTinyInt,                // 51 TINYINT unsigned
    kTdwCSShort,                  // 52 SMALLINT
    kTdwCUShort,                  // 53 SMALLINT unsigned
    kTdwCSLong,                   // 54 INTEGER
    kTdwCULong,                   // 55 INTEGER unsigned
    kTdwCSBigInt,                 // 56 BIGINT
    kTdwCUBigInt,                 // 57 BIGINT unsigned
    kTdwCFloat,                   // 58 REAL
    kTdwCDouble,                  // 59 FLOAT
    kTdwCDouble,                  // 60 DOUBLE
    kTdwCTypeDate,                // 61 TYPE_DATE
    kTdwCTypeTime,                // 62 TYPE_TIME
    kTdwCTypeTimestamp,           // 63 TYPE_TIMESTAMP
    kTdwCIntervalDay,             // 64
    kTdwCIntervalDayToHour,       // 65
    kTdwCIntervalDayToMinute,     // 66
    kTdwCIntervalDayToSecond,     // 67
    kTdwCIntervalHour,            // 68
    kTdwCIntervalHourToMinute,    // 69
    kTdwCIntervalHourToSecond,    // 70
    kTdwCIntervalMinute,          // 71
    kTdwCIntervalMinuteToSecond,  // 72
    kTdwCIntervalMonth,           // 73
    kTdwCIntervalSecond,          // 74
    kTdwCIntervalYear,            // 75
    kTdwCIntervalYearToMonth,     // 76
    kTdwCGuid,                    // 77 GUID
};
// Ties the table's length to the id range: 77 - 38 + 1 = 40. A new SQL type id inside the range
// needs a row here and a larger array size.
static_assert(kDefaultCTypes.size() == kTdwSqlGuid - kTdwSqlChar + 1);
// Spot checks in the part of the table that follows no formula: REAL is row 58 - 38 = 20, and
// TYPE_TIMESTAMP is row 25.
static_assert(kDefaultCTypes[kTdwSqlReal - kTdwSqlChar] == kTdwCFloat);
static_assert(kDefaultCTypes[kTdwSqlTypeTimestamp - kTdwSqlChar] == kTdwCTypeTimestamp);
static_assert([] {
    // From 64 to 77 each row must equal its id minus the offset 43. For id 64, row 26 has to hold
    // 21, the day interval; for 77, row 39 has to hold 34, the GUID. Since the last row is
    // included, a missing row, which would leave zeros at the end, also fails here.
    for (TDWType id = kTdwSqlIntervalDay; id <= kTdwSqlGuid; ++id) {
        if (kDefaultCTypes[static_cast<std::size_t>(id - kTdwSqlChar)] != id - kTdwSqlToCOffset) {
            return false;
        }
    }
    return true;
}());

}  // namespace

// Accepts only ids 38 to 77. C type ids, the unknown id 37 and the no-type id 78 throw
// InvalidArgumentException, whose parameters name the argument and the place of the check, so
// callers must sort those ids out first.
TDWType TypeConversionInfo::GetDefaultCType(TDWType sql_type) {
    if (!IsSqlTypeId(sql_type)) {
        throw Support::InvalidArgumentException(
            Support::SupportError(Support::SupportErrorId::InvalidArgumentParam),
            {kParamSrcTdwType, kSourceTypeConversionInfo, DecimalText(__LINE__)});
    }
    // The subtraction turns the id into a row: NUMERIC, id 48, reads row 10 and gives the
    // character type. Without the check above, a C type id would make the index negative and wrap
    // to a huge number in the cast.
    return kDefaultCTypes[static_cast<std::size_t>(sql_type - kTdwSqlChar)];
}

const char* TypeConversionInfo::GetTypeNameText(TDWType type) {
    // Negative ids are tested before the cast to an unsigned type. An id outside the table gets
    // the same text as id 37, so the result alone does not tell the two cases apart.
    if (type < 0 || static_cast<std::size_t>(type) >= kTypeNames.size()) {
        return "UNKNOWN";
    }
    // Each view covers a whole string literal, so data() is NUL-terminated and stays valid for the
    // life of the program; the caller must not free it. A row built from part of a longer string
    // would break this.
    return kTypeNames[static_cast<std::size_t>(type)].data();
}

// Builds a new wide string from the same text, so an unknown id gives "UNKNOWN" here too and does
// not throw for being out of range.
Support::tavrin_wstring TypeConversionInfo::GetTypeName(TDWType type) {
    return Support::tavrin_wstring(GetTypeNameText(type));
}

}  // namespace Tavrin::TypedDataWrapper
