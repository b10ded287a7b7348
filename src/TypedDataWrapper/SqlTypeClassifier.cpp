/*
 * Sorts ODBC type codes into families and derives names, default sizes and descriptor codes from
 * them. An installed subclass can change the answers of the virtual methods, whereas the two
 * static translations test the codes themselves and ignore overrides. Date, time and timestamp
 * each have an ODBC 2 and an ODBC 3 code, which are treated alike except for their names. An
 * unknown code does not throw; it ends in false, 0, "UNKNOWN" or the code itself.
 */
#include "TypedDataWrapper/SqlTypeClassifier.h"

#include <utility>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/TypedInstance.h"

namespace Tavrin::TypedDataWrapper {

using namespace Tavrin::Platform;

bool SqlTypeClassifier::IsCharacter(std::int32_t code) const {
    return IsNarrowCharacter(code) || IsWideCharacter(code);
}

bool SqlTypeClassifier::IsApproximateNumeric(std::int32_t code) const {
    return code == kSqlFloat || code == kSqlReal || code == kSqlDouble;
}

bool SqlTypeClassifier::IsBinary(std::int32_t code) const {
    return code == kSqlBinary || code == kSqlVarBinary || code == kSqlLongVarBinary;
}

bool SqlTypeClassifier::IsNarrowCharacter(std::int32_t code) const {
    return code == kSqlChar || code == kSqlVarChar || code == kSqlLongVarChar;
}

// Asks the three basic predicates and not IsCharacter, so a subclass that overrides IsCharacter
// alone does not change this answer.
bool SqlTypeClassifier::IsCharacterOrBinary(std::int32_t code) const {
    return IsBinary(code) || IsNarrowCharacter(code) || IsWideCharacter(code);
}

// The date codes are listed here and the rest comes from IsTimeBearing, so a plain date is a
// datetime without being time-bearing.
bool SqlTypeClassifier::IsDatetime(std::int32_t code) const {
    return code == kSqlTypeDate || code == kSqlDate || IsTimeBearing(code);
}

bool SqlTypeClassifier::IsExactNumeric(std::int32_t code) const {
    return code == kSqlNumeric || code == kSqlDecimal;
}

// SQL_BIT is neither in this set nor in IsNumeric, so a caller that wants it treated as a number
// must test for it separately.
bool SqlTypeClassifier::IsInteger(std::int32_t code) const {
    return code == kSqlInteger || code == kSqlSmallInt || code == kSqlTinyInt || code == kSqlBigInt;
}

// A range test is enough because the ODBC interval codes run without a gap from 101 to 113.
bool SqlTypeClassifier::IsInterval(std::int32_t code) const {
    return code >= kSqlIntervalYear && code <= kSqlIntervalMinuteToSecond;
}

// A long type also belongs to its narrow, wide or binary family, so code that treats long types
// differently must ask this before the family predicates.
bool SqlTypeClassifier::IsLong(std::int32_t code) const {
    return code == kSqlLongVarChar || code == kSqlLongVarBinary || code == kSqlWLongVarChar;
}

bool SqlTypeClassifier::IsNumeric(std::int32_t code) const {
    if (IsApproximateNumeric(code) || IsExactNumeric(code)) {
        return true;
    }
    // The integer codes are tested directly: an overridden IsInteger does not widen IsNumeric.
    return code == kSqlInteger || code == kSqlSmallInt || code == kSqlTinyInt || code == kSqlBigInt;
}

bool SqlTypeClassifier::IsTimeBearing(std::int32_t code) const {
    return code == kSqlTime || code == kSqlTimestamp || code == kSqlTypeTime || code == kSqlTypeTimestamp;
}

bool SqlTypeClassifier::IsWideCharacter(std::int32_t code) const {
    return code == kSqlWChar || code == kSqlWVarChar || code == kSqlWLongVarChar;
}

// Integer sizes count decimal digits without a sign. Signedness matters for BIGINT alone:
// 2147483647 and 4294967295 both have 10 digits.
std::uint32_t SqlTypeClassifier::GetDefaultColumnSize(std::int32_t code, bool is_unsigned) const {
    switch (code) {
        case kSqlInteger:
        case kSqlDate:
        case kSqlTypeDate:
            return 10;
        // 32767 and 65535 both have 5 digits. The intervals reach 5 with two leading digits, a
        // separator and two more digits.
        case kSqlSmallInt:
        case kSqlIntervalYearToMonth:
        case kSqlIntervalDayToHour:
        case kSqlIntervalHourToMinute:
            return 5;
        case kSqlReal:
            return 7;
        case kSqlDouble:
        case kSqlIntervalHourToSecond:
            return 15;
        case kSqlIntervalYear:
        case kSqlIntervalMonth:
        case kSqlIntervalDay:
        case kSqlIntervalHour:
        case kSqlIntervalMinute:
            return 2;
        case kSqlIntervalSecond:
            return 9;
        case kSqlIntervalDayToMinute:
            return 8;
        // Two day digits, a space, hh:mm:ss, a point and six fractional digits: 2 + 1 + 8 + 1 + 6
        // = 18. The formula n + p + 10 in SqlTypeMetadata gives the same for n = 2 and p = 6.
        case kSqlIntervalDayToSecond:
            return 18;
        case kSqlIntervalMinuteToSecond:
            return 12;
        // 32 hexadecimal digits and 4 hyphens.
        case kSqlGuid:
            return 36;
        case kSqlBit:
            return 1;
        case kSqlTinyInt:
            return 3;
        case kSqlBigInt:
            // The largest unsigned value, 18446744073709551615, has 20 digits; the largest signed
            // one, 9223372036854775807, has 19.
            return is_unsigned ? 20 : 19;
        default:
            // Character, binary, NUMERIC, DECIMAL, FLOAT, TIME, TIMESTAMP and unknown codes.
            return 0;
    }
}

// Expects the concise code: 93 gives SQL_TYPE_TIMESTAMP, but its verbose code 9 is also the ODBC 2
// date code and would give SQL_DATE.
Support::tavrin_wstring SqlTypeClassifier::GetTypeName(std::int32_t code) const {
    switch (code) {
        case kSqlChar:
            return "SQL_CHAR";
        case kSqlNumeric:
            return "SQL_NUMERIC";
        case kSqlDecimal:
            return "SQL_DECIMAL";
        case kSqlInteger:
            return "SQL_INTEGER";
        case kSqlSmallInt:
            return "SQL_SMALLINT";
        case kSqlFloat:
            return "SQL_FLOAT";
        case kSqlReal:
            return "SQL_REAL";
        case kSqlDouble:
            return "SQL_DOUBLE";
        case kSqlDate:
            return "SQL_DATE";
        case kSqlTime:
            return "SQL_TIME";
        case kSqlTimestamp:
            return "SQL_TIMESTAMP";
        case kSqlVarChar:
            return "SQL_VARCHAR";
        case kSqlTypeDate:
            return "SQL_TYPE_DATE";
        case kSqlTypeTime:
            return "SQL_TYPE_TIME";
        case kSqlTypeTimestamp:
            return "SQL_TYPE_TIMESTAMP";
        case kSqlIntervalYear:
            return "SQL_INTERVAL_YEAR";
        case kSqlIntervalMonth:
            return "SQL_INTERVAL_MONTH";
        case kSqlIntervalDay:
            return "SQL_INTERVAL_DAY";
        case kSqlIntervalHour:
            return "SQL_INTERVAL_HOUR";
        case kSqlIntervalMinute:
            return "SQL_INTERVAL_MINUTE";
        case kSqlIntervalSecond:
            return "SQL_INTERVAL_SECOND";
        case kSqlIntervalYearToMonth:
            return "SQL_INTERVAL_YEAR_TO_MONTH";
        case kSqlIntervalDayToHour:
            return "SQL_INTERVAL_DAY_TO_HOUR";
        case kSqlIntervalDayToMinute:
            return "SQL_INTERVAL_DAY_TO_MINUTE";
        case kSqlIntervalDayToSecond:
            return "SQL_INTERVAL_DAY_TO_SECOND";
        case kSqlIntervalHourToMinute:
            return "SQL_INTERVAL_HOUR_TO_MINUTE";
        case kSqlIntervalHourToSecond:
            return "SQL_INTERVAL_HOUR_TO_SECOND";
        case kSqlIntervalMinuteToSecond:
            return "SQL_INTERVAL_MINUTE_TO_SECOND";
        case kSqlGuid:
            return "SQL_GUID";
        case kSqlWLongVarChar:
            return "SQL_WLONGVARCHAR";
        case kSqlWVarChar:
            return "SQL_WVARCHAR";
        case kSqlWChar:
            return "SQL_WCHAR";
        case kSqlBit:
            return "SQL_BIT";
        case kSqlTinyInt:
            return "SQL_TINYINT";
        case kSqlBigInt:
            return "SQL_BIGINT";
        case kSqlLongVarBinary:
            return "SQL_LONGVARBINARY";
        case kSqlVarBinary:
            return "SQL_VARBINARY";
        case kSqlBinary:
            return "SQL_BINARY";
        case kSqlLongVarChar:
            return "SQL_LONGVARCHAR";
        default:
            return "UNKNOWN";
    }
}

// The result is ambiguous alone: 93 (timestamp) and 103 (day interval) both give 3. Read it
// together with GetVerboseType, which gives 9 for the first and 10 for the second.
std::int16_t SqlTypeClassifier::GetDatetimeIntervalCode(std::int32_t code) {
    switch (code) {
        case kSqlDate:
        case kSqlTypeDate:
            return 1;
        case kSqlTime:
        case kSqlTypeTime:
            return 2;
        case kSqlTimestamp:
        case kSqlTypeTimestamp:
            return 3;
        default:
            break;
    }
    // Interval subcodes are the concise codes less 100, so 110 (day to second) gives 10. The range
    // is spelled out because a static method has no object on which to ask IsInterval.
    if (code >= kSqlIntervalYear && code <= kSqlIntervalMinuteToSecond) {
        return static_cast<std::int16_t>(code - 100);
    }
    return 0;
}

// Apply this once, to a concise code. Interval 103 becomes 10, which is also the ODBC 2 code of
// TIME, so a second call would turn it into 9.
std::int16_t SqlTypeClassifier::GetVerboseType(std::int32_t code) {
    switch (code) {
        case kSqlDate:
        case kSqlTime:
        case kSqlTimestamp:
        case kSqlTypeDate:
        case kSqlTypeTime:
        case kSqlTypeTimestamp:
            return kSqlDatetime;
        default:
            break;
    }
    if (code >= kSqlIntervalYear && code <= kSqlIntervalMinuteToSecond) {
        return kSqlInterval;
    }
    // Only 16-bit codes exist; a wider value keeps its low half, as a 16-bit field would.
    return static_cast<std::int16_t>(code);
}

const SqlTypeClassifier& SqlTypeClassifier::GetInstance() {
    return InstalledOrDefault<SqlTypeClassifier>(Support::TypedObjectKind::TypeClassifier);
}

// The old classifier is deleted, so no thread may still be inside one of its methods or hold a
// reference from GetInstance.
void SqlTypeClassifier::SetInstance(std::unique_ptr<SqlTypeClassifier> classifier) {
    InstallTypedObject(Support::TypedObjectKind::TypeClassifier, std::move(classifier));
}

}  // namespace Tavrin::TypedDataWrapper
