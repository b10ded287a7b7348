/*
 * Sorts ODBC C type codes into character or binary, approximate, exact, datetime, integer and
 * interval groups, names them, and supplies the flag stored in C type descriptions. The answers
 * come from comparisons with code constants, so no call depends on an earlier one, and a code
 * unknown to the group tests gets false instead of an error. Callers reach the methods through the
 * process-wide instance, which a driver's subclass can replace; the tests are virtual, so an
 * override takes effect wherever that instance is asked.
 */
#include "TypedDataWrapper/SqlCTypeClassifier.h"

#include <utility>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/DecimalText.h"
#include "TypedDataWrapper/TypedInstance.h"

namespace Tavrin::TypedDataWrapper {

using namespace Tavrin::Platform;

bool SqlCTypeClassifier::IsCharacterOrBinary(std::int32_t code) const {
    return code == kSqlCChar || code == kSqlCWChar || code == kSqlCBinary;
}

bool SqlCTypeClassifier::IsApproximateNumeric(std::int32_t code) const {
    return code == kSqlCFloat || code == kSqlCDouble;
}

bool SqlCTypeClassifier::IsExactNumeric(std::int32_t code) const { return code == kSqlCNumeric; }

// SQL_C_TYPE_TIME is tested here as well as in IsTimeBearing, so an override that drops it there
// still leaves it a datetime. The two date codes carry no time and must therefore be named here.
bool SqlCTypeClassifier::IsDatetime(std::int32_t code) const {
    return code == kSqlCDate || code == kSqlCTypeDate || code == kSqlCTypeTime || IsTimeBearing(code);
}

// SQL_C_BIT does not count as an integer, which matches the empty class flags of its row in the
// defaults table.
bool SqlCTypeClassifier::IsInteger(std::int32_t code) const {
    switch (code) {
        case kSqlCLong:
        case kSqlCShort:
        case kSqlCTinyInt:
        case kSqlCSShort:
        case kSqlCSLong:
        case kSqlCUShort:
        case kSqlCULong:
        case kSqlCSBigInt:
        case kSqlCSTinyInt:
        case kSqlCUBigInt:
        case kSqlCUTinyInt:
            return true;
        default:
            return false;
    }
}

// Relies on ODBC numbering the interval codes without gaps, from 101 for year to 113 for minute to
// second. Both ends belong to the range, so 113 passes and 114 does not.
bool SqlCTypeClassifier::IsInterval(std::int32_t code) const {
    return code >= kSqlIntervalYear && code <= kSqlIntervalMinuteToSecond;
}

bool SqlCTypeClassifier::IsTimeBearing(std::int32_t code) const {
    return code == kSqlCTime || code == kSqlCTimestamp || code == kSqlCTypeTime || code == kSqlCTypeTimestamp;
}

Support::tavrin_wstring SqlCTypeClassifier::GetTypeName(std::int32_t code) const {
    switch (code) {
        case kSqlCChar:
            return "SQL_C_CHAR";
        case kSqlCNumeric:
            return "SQL_C_NUMERIC";
        case kSqlCLong:
            return "SQL_C_LONG";
        case kSqlCShort:
            return "SQL_C_SHORT";
        case kSqlCFloat:
            return "SQL_C_FLOAT";
        case kSqlCDouble:
            return "SQL_C_DOUBLE";
        case kSqlCDate:
            return "SQL_C_DATE";
        case kSqlCTime:
            return "SQL_C_TIME";
        case kSqlCTimestamp:
            return "SQL_C_TIMESTAMP";
        case kSqlCTypeDate:
            return "SQL_C_TYPE_DATE";
        case kSqlCTypeTime:
            return "SQL_C_TYPE_TIME";
        case kSqlCTypeTimestamp:
            return "SQL_C_TYPE_TIMESTAMP";
        case kSqlIntervalYear:
            return "SQL_C_INTERVAL_YEAR";
        case kSqlIntervalMonth:
            return "SQL_C_INTERVAL_MONTH";
        case kSqlIntervalDay:
            return "SQL_C_INTERVAL_DAY";
        case kSqlIntervalHour:
            return "SQL_C_INTERVAL_HOUR";
        case kSqlIntervalMinute:
            return "SQL_C_INTERVAL_MINUTE";
        case kSqlIntervalSecond:
            return "SQL_C_INTERVAL_SECOND";
        case kSqlIntervalYearToMonth:
            return "SQL_C_INTERVAL_YEAR_TO_MONTH";
        case kSqlIntervalDayToHour:
            return "SQL_C_INTERVAL_DAY_TO_HOUR";
        case kSqlIntervalDayToMinute:
            return "SQL_C_INTERVAL_DAY_TO_MINUTE";
        case kSqlIntervalDayToSecond:
            return "SQL_C_INTERVAL_DAY_TO_SECOND";
        case kSqlIntervalHourToMinute:
            return "SQL_C_INTERVAL_HOUR_TO_MINUTE";
        case kSqlIntervalHourToSecond:
            return "SQL_C_INTERVAL_HOUR_TO_SECOND";
        case kSqlIntervalMinuteToSecond:
            return "SQL_C_INTERVAL_MINUTE_TO_SECOND";
        case kSqlCUTinyInt:
            return "SQL_C_UTINYINT";
        case kSqlCUBigInt:
            return "SQL_C_UBIGINT";
        case kSqlCSTinyInt:
            return "SQL_C_STINYINT";
        case kSqlCSBigInt:
            return "SQL_C_SBIGINT";
        case kSqlCULong:
            return "SQL_C_ULONG";
        case kSqlCUShort:
            return "SQL_C_USHORT";
        case kSqlCSLong:
            return "SQL_C_SLONG";
        case kSqlCSShort:
            return "SQL_C_SSHORT";
        case kSqlCWChar:
            return "SQL_C_WCHAR";
        case kSqlCBit:
            return "SQL_C_BIT";
        case kSqlCTinyInt:
            return "SQL_C_TINYINT";
        case kSqlCBinary:
            return "SQL_C_BINARY";
        default:
            // SQL_C_GUID, for instance, comes out as -11, so a message built from the result still
            // identifies the code.
            return DecimalText(code);
    }
}

// Lists the exceptions, so a code that this switch does not know is marked. Dates and times
// differ: SQL_C_TYPE_DATE gives false while SQL_C_TYPE_TIME and SQL_C_TYPE_TIMESTAMP give true, as
// do bit, numeric, float, double and the intervals.
bool SqlCTypeClassifier::IsMarkedCType(std::int32_t code) const {
    switch (code) {
        case kSqlCChar:
        case kSqlCLong:
        case kSqlCShort:
        case kSqlCDate:
        case kSqlCTypeDate:
        case kSqlCDefault:
        case kSqlCBinary:
        case kSqlCTinyInt:
        case kSqlCWChar:
        case kSqlCSShort:
        case kSqlCSLong:
        case kSqlCUShort:
        case kSqlCULong:
        case kSqlCSBigInt:
        case kSqlCSTinyInt:
        case kSqlCUBigInt:
        case kSqlCUTinyInt:
            return false;
        default:
            return true;
    }
}

const SqlCTypeClassifier& SqlCTypeClassifier::GetInstance() {
    return InstalledOrDefault<SqlCTypeClassifier>(Support::TypedObjectKind::CTypeClassifier);
}

// The result of IsMarkedCType is copied into a description when it is filled, so descriptions made
// before this call keep the earlier classifier's answer. References obtained from GetInstance must
// not outlive the replacement.
void SqlCTypeClassifier::SetInstance(std::unique_ptr<SqlCTypeClassifier> classifier) {
    InstallTypedObject(Support::TypedObjectKind::CTypeClassifier, std::move(classifier));
}

}  // namespace Tavrin::TypedDataWrapper
