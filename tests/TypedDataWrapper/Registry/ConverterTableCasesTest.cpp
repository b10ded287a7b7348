/*
 * Runs a list of real conversions through the full converter tables for SQL to C, C to SQL and SQL
 * to SQL. A row names the two types, the raw bytes of the source, the status wanted and, where
 * content matters, the first bytes of the target. Small helpers build those bytes in the layouts
 * that the holders store. The test walks the rows, makes both holders, gets a converter by way of
 * the shared factory and converts; status and written bytes end in two variables that are checked
 * in one place for the three tables. Rows and factory are built on first use, which comes after
 * the test has created the platform.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/ConversionTestHolders.h"
#include "TypedDataWrapper/Registry/ConverterTables.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWExactNumericType.h"
#include "TypedDataWrapper/TDWGuid.h"
#include "TypedDataWrapper/TDWInterval.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Testing;
using namespace Platform;

// One representative cell of a legend key of the grids, converting a real value through the
// tables as the bridge does (the lookups of the converter factory; the SQL-to-SQL cell directly,
// since no lookup reads that table), with the status and the bytes it must give.
enum class Table { kSqlToC, kCToSql, kSqlToSql };

// One end of a conversion, filled by position. {kSqlInteger} is signed and keeps the precision its
// metadata starts with, {kSqlSmallInt, true} is unsigned, and {kSqlDecimal, false, 10, 2} also
// asks for ten digits, two of them after the point.
struct Side {
    std::int16_t code;
    // Read for SQL values only. A C type code states its own signedness, as kSqlCSShort does, so
    // the flag is not passed on to a CValue.
    bool is_unsigned = false;
    std::int16_t precision = 0;  // an exact numeric's, when set
    std::int16_t scale = 0;
};

// Copies a row's precision and scale into the holder's metadata. It must run before the converter
// is made, because a creator is handed that metadata. The test calls it for SQL targets; a
// source's precision and scale are not applied.
void Describe(SqlValue& value, const Side& side) {
    // Zero means not given. The scale is then left alone as well, so a scale without a precision
    // has no effect.
    if (side.precision != 0) {
        value.metadata->SetPrecision(side.precision);
        value.metadata->SetScale(side.scale);
    }
}

// A row of the list. Rows are written by position, so moving a member here changes what the values
// in Cases() mean.
struct Case {
    // Serves the failure trace only and need not be unique: "text copied" occurs in all three
    // tables, where the key and the failing values tell the rows apart.
    const char* name;
    Table table;
    // Also for the trace only; the cell is found from the two types. The numbers are separate for
    // each table: 15 is a bit into a double for SQL to C, a bit into an integer for C to SQL, and
    // an integer into a single-field interval for SQL to SQL.
    int key;
    Side source;
    // Raw bytes in the layout of the source type: characters without a terminator for text, the
    // machine's representation for plain numbers, and the whole structure for decimals, intervals
    // and GUIDs.
    Bytes value;
    Side target;
    // Counted in bytes, terminator included. Rows with an SQL target give 0 here, which the test
    // does not read.
    std::size_t capacity;  // of a C target
    // Checked for each row that returns a status, also next to a value: 2.5 into an integer must
    // report the lost fraction and still write 2.
    ExpectedStatus status;
    // As many bytes are read back as stand here, so what follows them goes unchecked. Text into an
    // SQL GUID, for instance, is compared over the sixteen bytes of kGuid and not over the valid
    // flag behind them.
    Bytes expected;  // the target's first bytes; empty: not compared
};

// Text as SQL values hold it and as the C sources are given here, without a terminator.
Bytes Text(const std::string& text) { return BytesOf(text); }
// Text as a C character buffer should receive it. With the final zero in the expectation, a
// missing terminator fails the row, since the buffer does not start out as zeros.
Bytes TextZ(const std::string& text) { return BytesOf(text + std::string(1, '\0')); }
// The stored form of a decimal, parsed from text. Rows compare it byte by byte, so the expected
// text is written with the target's scale: 12.5 into a decimal with scale 2 is expected as
// "12.50".
Bytes Exact(const char* text) { return BytesOf(TDWExactNumericType(text, true)); }
// One helper serves both sides, since the rows use the same bytes for the C date structure and the
// stored SQL date.
Bytes Date(std::int16_t y, std::uint16_t m, std::uint16_t d) { return BytesOf(OdbcDate{y, m, d}); }
// Used for C and SQL timestamps alike. ODBC counts the fraction in billionths of a second, so the
// text "10:30:00.5" is expected with the fraction 500000000.
Bytes Stamp(std::int16_t y, std::uint16_t m, std::uint16_t d, std::uint16_t h, std::uint16_t mi,
            std::uint16_t s, std::uint32_t f) {
    return BytesOf(OdbcTimestamp{y, m, d, h, mi, s, f});
}

// Written in upper case because the row that turns a GUID into C text compares the output with it
// byte by byte.
constexpr const char* kGuidText = "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11";
// The GUID of kGuidText as a structure. Its first three groups are numbers kept in the machine's
// byte order; the last two groups are eight separate bytes in the order of the text, BB 6D and
// then 6B to 11.
constexpr OdbcGuid kGuid{0xA0EEBC99, 0x9C0B, 0x4EF8, {0xBB, 0x6D, 0x6B, 0xB9, 0xBD, 0x38, 0x0A, 0x11}};

// The stored form of an SQL GUID: the structure and its valid flag.
Bytes SqlGuid() {
    TDWGuid guid;
    guid.data1 = kGuid.data1;
    guid.data2 = kGuid.data2;
    guid.data3 = kGuid.data3;
    // The source is a plain array and the target a class with its own begin(), so the eight bytes
    // are copied one by one instead of being assigned.
    std::copy(std::begin(kGuid.data4), std::end(kGuid.data4), guid.data4.begin());
    guid.is_valid = true;
    return BytesOf(guid);
}

// A C interval structure of one field: its ODBC interval code and the field's value.
Bytes CInterval(std::int32_t code, std::uint32_t value) {
    // Zeroed first, so the sign and the fields not set below are zero. Two years into a month
    // interval is compared over the whole structure with CInterval(2, 24), so the converter has to
    // produce those zeros too.
    OdbcInterval interval{};
    interval.interval_type = code;
    // The fields lie in a union, so the code decides which member is filled. The conditional
    // expression picks a field and not a value, and the assignment goes into it: code 1 sets the
    // year, code 2 the month.
    if (code == 1 || code == 2) {  // SQL_IS_YEAR, SQL_IS_MONTH
        (code == 1 ? interval.intval.year_month.year : interval.intval.year_month.month) = value;
    } else {
        // Codes other than 1 and 2 all end here. The rows pass only 3 for a day; an hour, minute
        // or second interval would need a branch of its own.
        interval.intval.day_second.day = value;  // SQL_IS_DAY
    }
    return BytesOf(interval);
}

// Hands out one factory for the whole run. The local static is built at the first call and then
// reused, so the tables are filled once and not again for each row. The returned reference stays
// valid for later calls.
const SqlConverterFactory& Factory() {
    static const SqlConverterFactory factory(RegistryTableFillers());
    return factory;
}

// Returns the rows, built once at the first call. Besides plain copies they hold values chosen to
// tell right from nearly right: an unsigned tinyint of 255 must widen to 255 and not to -1, a day
// interval of 5 with its sign set must give -5, and two years must give 24 months. Rows for one
// key may be repeated with input that fails, such as "FF" and "FFF" for hexadecimal text, where
// the odd third digit is refused.
const std::vector<Case>& Cases() {
    // These three names spare the rows the Table:: prefix. They decide which branch of the test's
    // switch a row takes and so which holders are built.
    constexpr auto kSqlToC = Table::kSqlToC;
    constexpr auto kCToSql = Table::kCToSql;
    constexpr auto kSqlToSql = Table::kSqlToSql;
    // Wanted where a value passes the upper limit of its target, such as 300 for a signed tinyint,
    // 65535 for a signed 16-bit integer or 2 for a bit. The numeric structure with the bytes 2C 01
    // is such a case as well: the low byte comes first, so it holds 0x012C, which is 300. Values
    // under the lower limit, such as -129 for a tinyint, spell out the other direction in their
    // rows.
    const auto kAbove = OutOfRange(RangeDirection::kAboveMaximum);
    // Wanted when a plain number is converted into an interval of several fields. The converter
    // exists and returns this status from Convert; nothing is thrown. The opposite direction, such
    // an interval into a number, has a status of its own, InvalidMultiFieldIntervalConversion.
    const auto kFieldOverflow = ExpectedStatus{"IntervalFieldOverflow", RangeDirection::kNotApplicable};
    // clang-format off
    static const std::vector<Case> cases{
        // SQL to C.
        {"decimal text into the numeric structure", kSqlToC, 4, {kSqlVarChar}, Text("7"), {kSqlCNumeric}, sizeof(OdbcNumeric), NoStatus(), {}},
        {"text into a date", kSqlToC, 7, {kSqlVarChar}, Text("2024-02-29"), {kSqlCTypeDate}, 6, NoStatus(), Date(2024, 2, 29)},
        {"text into a timestamp", kSqlToC, 9, {kSqlVarChar}, Text("2024-03-01 10:30:00.5"), {kSqlCTypeTimestamp}, 16, NoStatus(), Stamp(2024, 3, 1, 10, 30, 0, 500000000)},
        {"text into an interval", kSqlToC, 10, {kSqlVarChar}, Text("5"), {kSqlIntervalDay}, sizeof(OdbcInterval), NoStatus(), {}},
        {"integer copy", kSqlToC, 13, {kSqlInteger}, BytesOf(std::int32_t{-7}), {kSqlCSLong}, 4, NoStatus(), BytesOf(std::int32_t{-7})},
        {"unsigned 16 bits into signed 16 bits", kSqlToC, 13, {kSqlSmallInt, true}, BytesOf(std::uint16_t{65535}), {kSqlCSShort}, 2, kAbove, {}},
        {"bit into a double", kSqlToC, 15, {kSqlBit}, BytesOf(std::uint8_t{1}), {kSqlCDouble}, 8, NoStatus(), BytesOf(1.0)},
        {"number into a multi-field interval", kSqlToC, 17, {kSqlInteger}, BytesOf(std::int32_t{1}), {kSqlIntervalDayToSecond}, sizeof(OdbcInterval), kFieldOverflow, Bytes(sizeof(OdbcInterval), kUntouched)},
        {"decimal into text", kSqlToC, 20, {kSqlDecimal}, Exact("-12.5"), {kSqlCChar}, 32, NoStatus(), TextZ("-12.5")},
        {"decimal into the numeric structure", kSqlToC, 22, {kSqlNumeric}, Exact("3"), {kSqlCNumeric}, sizeof(OdbcNumeric), NoStatus(), {}},
        {"decimal too large for a tinyint", kSqlToC, 23, {kSqlDecimal}, Exact("300"), {kSqlCSTinyInt}, 1, kAbove, {}},
        {"decimal into a double", kSqlToC, 24, {kSqlNumeric}, Exact("2.5"), {kSqlCDouble}, 8, NoStatus(), BytesOf(2.5)},
        {"signed smallint narrowed", kSqlToC, 27, {kSqlSmallInt}, BytesOf(std::int16_t{200}), {kSqlCSTinyInt}, 1, kAbove, {}},
        {"integer into a double", kSqlToC, 28, {kSqlBigInt}, BytesOf(std::int64_t{-3}), {kSqlCDouble}, 8, NoStatus(), BytesOf(-3.0)},
        {"double into an integer", kSqlToC, 30, {kSqlDouble}, BytesOf(2.5), {kSqlCSLong}, 4, Fraction(TruncationDirection::kNonNegative), BytesOf(std::int32_t{2})},
        {"double too large for a float", kSqlToC, 31, {kSqlDouble}, BytesOf(1e300), {kSqlCFloat}, 4, kAbove, {}},
        {"date into text", kSqlToC, 33, {kSqlTypeDate}, Date(2024, 2, 29), {kSqlCChar}, 32, NoStatus(), TextZ("2024-02-29")},
        {"date copy", kSqlToC, 34, {kSqlTypeDate}, Date(1999, 12, 31), {kSqlCTypeDate}, 6, NoStatus(), Date(1999, 12, 31)},
        {"timestamp copy", kSqlToC, 36, {kSqlTypeTimestamp}, Stamp(2000, 1, 2, 3, 4, 5, 6000), {kSqlCTypeTimestamp}, 16, NoStatus(), Stamp(2000, 1, 2, 3, 4, 5, 6000)},
        {"text copied", kSqlToC, 1, {kSqlVarChar}, Text("abc"), {kSqlCChar}, 8, NoStatus(), Text("abc")},
        {"text into a bit", kSqlToC, 2, {kSqlChar}, Text("1"), {kSqlCBit}, 1, NoStatus(), BytesOf(std::uint8_t{1})},
        {"text into binary as its bytes", kSqlToC, 3, {kSqlVarChar}, Text("AB"), {kSqlCBinary}, 8, NoStatus(), Text("AB")},
        {"text into an integer", kSqlToC, 5, {kSqlVarChar}, Text("-42"), {kSqlCSLong}, 4, NoStatus(), BytesOf(std::int32_t{-42})},
        {"text into a double", kSqlToC, 6, {kSqlLongVarChar}, Text("2.5"), {kSqlCDouble}, 8, NoStatus(), BytesOf(2.5)},
        {"text into a GUID", kSqlToC, 11, {kSqlVarChar}, Text(kGuidText), {kSqlCGuid}, 16, NoStatus(), BytesOf(kGuid)},
        {"bit into text", kSqlToC, 12, {kSqlBit}, BytesOf(std::uint8_t{1}), {kSqlCChar}, 4, NoStatus(), TextZ("1")},
        {"integer into binary", kSqlToC, 14, {kSqlInteger}, BytesOf(std::int32_t{7}), {kSqlCBinary}, 4, NoStatus(), BytesOf(std::int32_t{7})},
        {"integer into a single-field interval", kSqlToC, 16, {kSqlInteger}, BytesOf(std::int32_t{5}), {kSqlIntervalDay}, sizeof(OdbcInterval), NoStatus(), {}},
        {"binary into text", kSqlToC, 18, {kSqlVarBinary}, Bytes{std::byte{0x01}, std::byte{0xAB}}, {kSqlCChar}, 8, NoStatus(), TextZ("01AB")},
        {"binary copy", kSqlToC, 19, {kSqlBinary}, Bytes{std::byte{0x01}, std::byte{0xAB}}, {kSqlCBinary}, 2, NoStatus(), Bytes{std::byte{0x01}, std::byte{0xAB}}},
        {"integer 2 into a bit", kSqlToC, 21, {kSqlInteger}, BytesOf(std::int32_t{2}), {kSqlCBit}, 1, kAbove, {}},
        {"integer into text", kSqlToC, 25, {kSqlInteger}, BytesOf(std::int32_t{-42}), {kSqlCChar}, 8, NoStatus(), TextZ("-42")},
        {"integer into the numeric structure", kSqlToC, 26, {kSqlInteger}, BytesOf(std::int32_t{-3}), {kSqlCNumeric}, sizeof(OdbcNumeric), NoStatus(), {}},
        {"double into text", kSqlToC, 29, {kSqlDouble}, BytesOf(2.5), {kSqlCChar}, 16, NoStatus(), TextZ("2.5")},
        {"double into a SECOND interval", kSqlToC, 32, {kSqlDouble}, BytesOf(2.0), {kSqlIntervalSecond}, sizeof(OdbcInterval), NoStatus(), {}},
        {"multi-field interval into the numeric structure", kSqlToC, 40, {kSqlIntervalHourToMinute}, BytesOf(TDWHourMinuteInterval{}), {kSqlCNumeric}, sizeof(OdbcNumeric), Status("InvalidMultiFieldIntervalConversion"), {}},
        {"multi-field interval into an integer", kSqlToC, 41, {kSqlIntervalHourToMinute}, BytesOf(TDWHourMinuteInterval{}), {kSqlCSLong}, 4, Status("InvalidMultiFieldIntervalConversion"), {}},
        {"GUID into text", kSqlToC, 43, {kSqlGuid}, SqlGuid(), {kSqlCChar}, 40, NoStatus(), TextZ(kGuidText)},
        {"GUID copy", kSqlToC, 44, {kSqlGuid}, SqlGuid(), {kSqlCGuid}, 16, NoStatus(), BytesOf(kGuid)},
        {"text into a time", kSqlToC, 8, {kSqlVarChar}, Text("13:14:15"), {kSqlCTypeTime}, 6, NoStatus(), BytesOf(OdbcTime{13, 14, 15})},
        {"time copy", kSqlToC, 35, {kSqlTypeTime}, BytesOf(TDWTime{13, 14, 15, 0, 0}), {kSqlCTypeTime}, 6, NoStatus(), BytesOf(OdbcTime{13, 14, 15})},
        {"interval into text", kSqlToC, 37, {kSqlIntervalDay}, BytesOf(TDWSingleFieldInterval{5, false, {}}), {kSqlCChar}, 32, NoStatus(), {}},
        {"interval into the numeric structure", kSqlToC, 38, {kSqlIntervalDay}, BytesOf(TDWSingleFieldInterval{5, false, {}}), {kSqlCNumeric}, sizeof(OdbcNumeric), NoStatus(), {}},
        {"interval into an integer", kSqlToC, 39, {kSqlIntervalDay}, BytesOf(TDWSingleFieldInterval{5, false, {}}), {kSqlCSLong}, 4, NoStatus(), BytesOf(std::int32_t{5})},
        {"year interval into a month interval", kSqlToC, 42, {kSqlIntervalYear}, BytesOf(TDWSingleFieldInterval{2, false, {}}), {kSqlIntervalMonth}, sizeof(OdbcInterval), NoStatus(), CInterval(2, 24)},
        // C to SQL.
        {"text copied", kCToSql, 1, {kSqlCChar}, Text("hey"), {kSqlVarChar}, 0, NoStatus(), Text("hey")},
        {"text into a bit", kCToSql, 3, {kSqlCChar}, Text("0"), {kSqlBit}, 0, NoStatus(), BytesOf(std::uint8_t{0})},
        {"hexadecimal text into binary", kCToSql, 4, {kSqlCChar}, Text("01AB"), {kSqlVarBinary}, 0, NoStatus(), Bytes{std::byte{0x01}, std::byte{0xAB}}},
        {"text too large for a tinyint", kCToSql, 6, {kSqlCChar}, Text("300"), {kSqlTinyInt}, 0, kAbove, {}},
        {"text into a real", kCToSql, 7, {kSqlCChar}, Text("0.5"), {kSqlReal}, 0, NoStatus(), BytesOf(0.5f)},
        {"text into a GUID", kCToSql, 12, {kSqlCChar}, Text(kGuidText), {kSqlGuid}, 0, NoStatus(), BytesOf(kGuid)},
        {"bit into a decimal", kCToSql, 14, {kSqlCBit}, BytesOf(std::uint8_t{1}), {kSqlDecimal, false, 5, 0}, 0, NoStatus(), Exact("1")},
        {"integer into a single-field interval", kCToSql, 16, {kSqlCSLong}, BytesOf(std::int32_t{3}), {kSqlIntervalDay}, 0, NoStatus(), {}},
        {"integer into a SECOND interval", kCToSql, 17, {kSqlCSLong}, BytesOf(std::int32_t{3}), {kSqlIntervalSecond}, 0, NoStatus(), {}},
        {"binary bytes as an integer", kCToSql, 19, {kSqlCBinary}, BytesOf(std::int32_t{9}), {kSqlInteger}, 0, NoStatus(), BytesOf(std::int32_t{9})},
        {"three binary bytes for an integer", kCToSql, 19, {kSqlCBinary}, Bytes(3, std::byte{1}), {kSqlInteger}, 0, OutOfRange(RangeDirection::kNotApplicable), {}},
        {"binary copy", kCToSql, 20, {kSqlCBinary}, Bytes{std::byte{0xFE}}, {kSqlLongVarBinary}, 0, NoStatus(), Bytes{std::byte{0xFE}}},
        {"integer into a bit", kCToSql, 21, {kSqlCSLong}, BytesOf(std::int32_t{1}), {kSqlBit}, 0, NoStatus(), BytesOf(std::uint8_t{1})},
        {"integer into a decimal", kCToSql, 24, {kSqlCSLong}, BytesOf(std::int32_t{-4}), {kSqlDecimal, false, 5, 0}, 0, NoStatus(), Exact("-4")},
        {"double into a SECOND interval", kCToSql, 29, {kSqlCDouble}, BytesOf(1.5), {kSqlIntervalSecond}, 0, NoStatus(), {}},
        {"multi-field interval into a decimal", kCToSql, 36, {kSqlIntervalHourToMinute}, BytesOf(OdbcInterval{}), {kSqlDecimal}, 0, Status("InvalidMultiFieldIntervalConversion"), {}},
        {"multi-field interval into an integer", kCToSql, 37, {kSqlIntervalHourToMinute}, BytesOf(OdbcInterval{}), {kSqlInteger, true}, 0, Status("InvalidMultiFieldIntervalConversion"), {}},
        {"multi-field interval into a bigint", kCToSql, 38, {kSqlIntervalDayToSecond}, BytesOf(OdbcInterval{}), {kSqlBigInt}, 0, Status("InvalidMultiFieldIntervalConversion"), {}},
        {"GUID copy", kCToSql, 40, {kSqlCGuid}, BytesOf(kGuid), {kSqlGuid}, 0, NoStatus(), BytesOf(kGuid)},
        {"date into text of the target's encoding", kCToSql, 2, {kSqlCTypeDate}, Date(2024, 2, 29), {kSqlVarChar}, 0, NoStatus(), Text("2024-02-29")},
        {"decimal text into a decimal", kCToSql, 5, {kSqlCChar}, Text("12.5"), {kSqlDecimal, false, 10, 2}, 0, NoStatus(), Exact("12.50")},
        {"text into a date", kCToSql, 8, {kSqlCChar}, Text("2024-02-29"), {kSqlTypeDate}, 0, NoStatus(), Date(2024, 2, 29)},
        {"integer copy", kCToSql, 13, {kSqlCSLong}, BytesOf(std::int32_t{42}), {kSqlInteger}, 0, NoStatus(), BytesOf(std::int32_t{42})},
        {"bit into an integer", kCToSql, 15, {kSqlCBit}, BytesOf(std::uint8_t{1}), {kSqlInteger}, 0, NoStatus(), BytesOf(std::int32_t{1})},
        {"number into a multi-field interval", kCToSql, 18, {kSqlCSLong}, BytesOf(std::int32_t{1}), {kSqlIntervalHourToMinute}, 0, kFieldOverflow, {}},
        {"numeric structure too large for a tinyint", kCToSql, 23, {kSqlCNumeric}, BytesOf(OdbcNumeric{3, 0, 1, {0x2C, 0x01}}), {kSqlTinyInt}, 0, kAbove, {}},
        {"short narrowed into a tinyint", kCToSql, 25, {kSqlCSShort}, BytesOf(std::int16_t{300}), {kSqlTinyInt}, 0, kAbove, {}},
        {"integer into a real", kCToSql, 26, {kSqlCSLong}, BytesOf(std::int32_t{-8}), {kSqlReal}, 0, NoStatus(), BytesOf(-8.0f)},
        {"double too large for an integer", kCToSql, 27, {kSqlCDouble}, BytesOf(-1e10), {kSqlInteger}, 0, OutOfRange(RangeDirection::kBelowMinimum), {}},
        {"double too large for a real", kCToSql, 28, {kSqlCDouble}, BytesOf(1e300), {kSqlReal}, 0, kAbove, {}},
        {"date copy", kCToSql, 30, {kSqlCTypeDate}, Date(2024, 2, 29), {kSqlTypeDate}, 0, NoStatus(), Date(2024, 2, 29)},
        {"date into a timestamp", kCToSql, 31, {kSqlCTypeDate}, Date(2024, 2, 29), {kSqlTypeTimestamp}, 0, NoStatus(), Stamp(2024, 2, 29, 0, 0, 0, 0)},
        {"timestamp copy", kCToSql, 33, {kSqlCTypeTimestamp}, Stamp(2024, 3, 1, 10, 30, 0, 0), {kSqlTypeTimestamp}, 0, NoStatus(), Stamp(2024, 3, 1, 10, 30, 0, 0)},
        {"text into a time", kCToSql, 9, {kSqlCChar}, Text("13:14:15"), {kSqlTypeTime}, 0, NoStatus(), BytesOf(TDWTime{13, 14, 15, 0, 0})},
        {"text into a timestamp", kCToSql, 10, {kSqlCChar}, Text("2024-03-01 10:30:00"), {kSqlTypeTimestamp}, 0, NoStatus(), Stamp(2024, 3, 1, 10, 30, 0, 0)},
        {"text into an interval", kCToSql, 11, {kSqlCChar}, Text("5"), {kSqlIntervalDay}, 0, NoStatus(), BytesOf(TDWSingleFieldInterval{5, false, {}})},
        {"numeric structure into a numeric", kCToSql, 22, {kSqlCNumeric}, BytesOf(OdbcNumeric{3, 0, 1, {7}}), {kSqlNumeric, false, 5, 0}, 0, NoStatus(), Exact("7")},
        {"time copy", kCToSql, 32, {kSqlCTypeTime}, BytesOf(OdbcTime{13, 14, 15}), {kSqlTypeTime}, 0, NoStatus(), BytesOf(TDWTime{13, 14, 15, 0, 0})},
        {"interval into a decimal", kCToSql, 34, {kSqlIntervalDay}, CInterval(3, 5), {kSqlDecimal, false, 5, 0}, 0, NoStatus(), Exact("5")},
        {"interval into an integer", kCToSql, 35, {kSqlIntervalDay}, CInterval(3, 5), {kSqlInteger}, 0, NoStatus(), BytesOf(std::int32_t{5})},
        {"year interval into a month interval", kCToSql, 39, {kSqlIntervalYear}, CInterval(1, 2), {kSqlIntervalMonth}, 0, NoStatus(), BytesOf(TDWSingleFieldInterval{24, false, {}})},
        // SQL to SQL.
        {"text copied", kSqlToSql, 1, {kSqlVarChar}, Text("abc"), {kSqlLongVarChar}, 0, NoStatus(), Text("abc")},
        {"text into a bit", kSqlToSql, 2, {kSqlChar}, Text("1"), {kSqlBit}, 0, NoStatus(), BytesOf(std::uint8_t{1})},
        {"hexadecimal text into binary", kSqlToSql, 3, {kSqlChar}, Text("FF"), {kSqlBinary}, 0, NoStatus(), Bytes{std::byte{0xFF}}},
        {"odd hexadecimal text", kSqlToSql, 3, {kSqlChar}, Text("FFF"), {kSqlBinary}, 0, Status("InvalidCharValForCast"), {}},
        {"text into an integer", kSqlToSql, 5, {kSqlVarChar}, Text("12"), {kSqlInteger}, 0, NoStatus(), BytesOf(std::int32_t{12})},
        {"text into a double", kSqlToSql, 6, {kSqlVarChar}, Text("1.5"), {kSqlDouble}, 0, NoStatus(), BytesOf(1.5)},
        {"text into a GUID", kSqlToSql, 11, {kSqlVarChar}, Text(kGuidText), {kSqlGuid}, 0, NoStatus(), BytesOf(kGuid)},
        {"bit into text", kSqlToSql, 12, {kSqlBit}, BytesOf(std::uint8_t{0}), {kSqlVarChar}, 0, NoStatus(), Text("0")},
        {"integer into a single-field interval", kSqlToSql, 15, {kSqlInteger}, BytesOf(std::int32_t{2}), {kSqlIntervalHour}, 0, NoStatus(), {}},
        {"integer into a SECOND interval", kSqlToSql, 16, {kSqlInteger}, BytesOf(std::int32_t{2}), {kSqlIntervalSecond}, 0, NoStatus(), {}},
        {"integer into binary", kSqlToSql, 18, {kSqlSmallInt}, BytesOf(std::int16_t{-2}), {kSqlVarBinary}, 0, NoStatus(), BytesOf(std::int16_t{-2})},
        {"binary into text", kSqlToSql, 19, {kSqlVarBinary}, Bytes{std::byte{0x0A}}, {kSqlVarChar}, 0, NoStatus(), Text("0A")},
        {"binary copy", kSqlToSql, 20, {kSqlVarBinary}, Bytes{std::byte{0x0A}}, {kSqlBinary}, 0, NoStatus(), Bytes{std::byte{0x0A}}},
        {"decimal into a bit", kSqlToSql, 22, {kSqlDecimal}, Exact("1"), {kSqlBit}, 0, NoStatus(), BytesOf(std::uint8_t{1})},
        {"integer into text", kSqlToSql, 26, {kSqlInteger}, BytesOf(std::int32_t{-42}), {kSqlVarChar}, 0, NoStatus(), Text("-42")},
        {"double into text", kSqlToSql, 30, {kSqlDouble}, BytesOf(2.5), {kSqlChar}, 0, NoStatus(), Text("2.5")},
        {"double into a SECOND interval", kSqlToSql, 33, {kSqlDouble}, BytesOf(2.0), {kSqlIntervalSecond}, 0, NoStatus(), {}},
        {"multi-field interval into a decimal", kSqlToSql, 40, {kSqlIntervalHourToMinute}, BytesOf(TDWHourMinuteInterval{}), {kSqlDecimal}, 0, Status("InvalidMultiFieldIntervalConversion"), {}},
        {"multi-field interval into an integer", kSqlToSql, 41, {kSqlIntervalHourToMinute}, BytesOf(TDWHourMinuteInterval{}), {kSqlInteger}, 0, Status("InvalidMultiFieldIntervalConversion"), {}},
        {"multi-field interval into a bigint", kSqlToSql, 42, {kSqlIntervalHourToMinute}, BytesOf(TDWHourMinuteInterval{}), {kSqlBigInt, true}, 0, Status("InvalidMultiFieldIntervalConversion"), {}},
        {"decimal text into a decimal", kSqlToSql, 4, {kSqlChar}, Text("12.5"), {kSqlDecimal, false, 10, 2}, 0, NoStatus(), Exact("12.50")},
        {"text into a time", kSqlToSql, 8, {kSqlVarChar}, Text("13:14:15"), {kSqlTypeTime}, 0, NoStatus(), BytesOf(TDWTime{13, 14, 15, 0, 0})},
        {"text into a timestamp", kSqlToSql, 9, {kSqlVarChar}, Text("2024-03-01 10:30:00"), {kSqlTypeTimestamp}, 0, NoStatus(), Stamp(2024, 3, 1, 10, 30, 0, 0)},
        {"text into an interval", kSqlToSql, 10, {kSqlVarChar}, Text("5"), {kSqlIntervalDay}, 0, NoStatus(), BytesOf(TDWSingleFieldInterval{5, false, {}})},
        {"decimal into text", kSqlToSql, 21, {kSqlDecimal}, Exact("-12.5"), {kSqlVarChar}, 0, NoStatus(), Text("-12.5")},
        {"decimal into a decimal", kSqlToSql, 23, {kSqlDecimal}, Exact("3"), {kSqlNumeric, false, 5, 0}, 0, NoStatus(), Exact("3")},
        {"decimal into a double", kSqlToSql, 25, {kSqlNumeric}, Exact("2.5"), {kSqlDouble}, 0, NoStatus(), BytesOf(2.5)},
        {"integer into a decimal", kSqlToSql, 27, {kSqlInteger}, BytesOf(std::int32_t{-4}), {kSqlDecimal, false, 5, 0}, 0, NoStatus(), Exact("-4")},
        {"double into an integer", kSqlToSql, 31, {kSqlDouble}, BytesOf(2.5), {kSqlInteger}, 0, Fraction(TruncationDirection::kNonNegative), BytesOf(std::int32_t{2})},
        {"time into text", kSqlToSql, 36, {kSqlTypeTime}, BytesOf(TDWTime{13, 14, 15, 0, 0}), {kSqlVarChar}, 0, NoStatus(), Text("13:14:15")},
        {"timestamp into a date", kSqlToSql, 37, {kSqlTypeTimestamp}, Stamp(2024, 3, 1, 0, 0, 0, 0), {kSqlTypeDate}, 0, NoStatus(), Date(2024, 3, 1)},
        {"interval into text", kSqlToSql, 38, {kSqlIntervalDay}, BytesOf(TDWSingleFieldInterval{5, false, {}}), {kSqlVarChar}, 0, NoStatus(), {}},
        {"interval into an integer", kSqlToSql, 39, {kSqlIntervalDay}, BytesOf(TDWSingleFieldInterval{5, true, {}}), {kSqlInteger}, 0, NoStatus(), BytesOf(std::int32_t{-5})},
        {"year interval into a month interval", kSqlToSql, 43, {kSqlIntervalYear}, BytesOf(TDWSingleFieldInterval{2, false, {}}), {kSqlIntervalMonth}, 0, NoStatus(), BytesOf(TDWSingleFieldInterval{24, false, {}})},
        {"GUID into text", kSqlToSql, 44, {kSqlGuid}, SqlGuid(), {kSqlWVarChar}, 0, NoStatus(), {}},
        {"text into a date", kSqlToSql, 7, {kSqlChar}, Text("2024-02-29"), {kSqlTypeDate}, 0, NoStatus(), Date(2024, 2, 29)},
        {"integer widened", kSqlToSql, 13, {kSqlTinyInt, true}, BytesOf(std::uint8_t{255}), {kSqlSmallInt}, 0, NoStatus(), BytesOf(std::int16_t{255})},
        {"bit into a real", kSqlToSql, 14, {kSqlBit}, BytesOf(std::uint8_t{1}), {kSqlReal}, 0, NoStatus(), BytesOf(1.0f)},
        {"number into a multi-field interval", kSqlToSql, 17, {kSqlDouble}, BytesOf(1.0), {kSqlIntervalYearToMonth}, 0, kFieldOverflow, {}},
        {"decimal into a bigint", kSqlToSql, 24, {kSqlDecimal}, Exact("-9"), {kSqlBigInt}, 0, NoStatus(), BytesOf(std::int64_t{-9})},
        {"integer narrowed", kSqlToSql, 28, {kSqlInteger}, BytesOf(std::int32_t{-129}), {kSqlTinyInt}, 0, OutOfRange(RangeDirection::kBelowMinimum), {}},
        {"integer into a double", kSqlToSql, 29, {kSqlSmallInt}, BytesOf(std::int16_t{-5}), {kSqlDouble}, 0, NoStatus(), BytesOf(-5.0)},
        {"real into a double", kSqlToSql, 32, {kSqlReal}, BytesOf(0.5f), {kSqlDouble}, 0, NoStatus(), BytesOf(0.5)},
        {"date into a timestamp", kSqlToSql, 34, {kSqlTypeDate}, Date(2024, 2, 29), {kSqlTypeTimestamp}, 0, NoStatus(), Stamp(2024, 2, 29, 0, 0, 0, 0)},
        {"date copy", kSqlToSql, 35, {kSqlTypeDate}, Date(2024, 2, 29), {kSqlTypeDate}, 0, NoStatus(), Date(2024, 2, 29)},
    };
    // clang-format on
    return cases;
}

// Takes the rows in order and carries on after a failed one, so a single run shows all wrong
// conversions. The exception is a missing SQL-to-SQL creator, which ends the test at that row.
TEST(ConverterTableCases, ARepresentativeCellOfEachKeyConvertsARealValue) {
    // Text is read and written through the platform's string converter.
    const Support::Platform platform(false);
    for (const Case& c : Cases()) {
        // The trace is attached to failures raised during this pass of the loop, also to those
        // inside ExpectStatus, which could not name the row otherwise.
        SCOPED_TRACE(testing::Message() << c.name << " (key " << c.key << ")");
        // Declared outside the switch because the holders and the converter are gone when a branch
        // ends, while status and bytes are still to be checked.
        OwnedPtr<ConversionStatus> status;
        Bytes written;
        try {
            switch (c.table) {
                case Table::kSqlToC: {
                    // The holders are new for each row, so nothing written by an earlier
                    // conversion can pass for a result of this one.
                    const SqlValue source(c.source.code, c.source.is_unsigned, c.value);
                    CValue target(c.target.code, c.capacity);
                    // The factory is given the two values and finds the cell from their types. The
                    // converter it returns is owned here and freed at the end of the branch.
                    const auto converter =
                        Factory().CreateNewSqlToCConverter(*source.value, target.data, nullptr);
                    status = converter->Convert(*source.value, target.data);
                    // Reads no further than the buffer reaches. For "-12.5" into 32 bytes that is
                    // six bytes, terminator included; an expectation longer than the buffer would
                    // come out short and fail the comparison.
                    written = target.Value(std::min(c.expected.size(), c.capacity));
                    break;
                }
                case Table::kCToSql: {
                    // A C source gets its type code and bytes only, and the row's capacity is not
                    // used in this branch.
                    const CValue source(c.source.code, c.value);
                    SqlValue target(c.target.code, c.target.is_unsigned);
                    // Precision and scale have to be in place before the next step creates the
                    // converter for this target.
                    Describe(target, c.target);
                    const auto converter =
                        Factory().CreateNewCToSqlConverter(source.data, *target.value, nullptr);
                    status = converter->Convert(source.data, *target.value);
                    // Bounded by the length the target has after the conversion. A result that is
                    // too short thus gives fewer bytes and a failed comparison, not a read past
                    // its end.
                    written =
                        target.Value(std::min<std::size_t>(c.expected.size(), target.value->GetLength()));
                    break;
                }
                case Table::kSqlToSql: {
                    const SqlValue source(c.source.code, c.source.is_unsigned, c.value);
                    SqlValue target(c.target.code, c.target.is_unsigned);
                    Describe(target, c.target);
                    // The index is made from the TDW types in the metadata, source before target,
                    // and not from the SQL type codes in the row. Swapping the two would pick the
                    // cell of the opposite conversion.
                    const SqlToSqlConverterCreator creator = Factory().GetSqlToSqlTable()[ConverterTableCell(
                        source.metadata->GetTDWType(), target.metadata->GetTDWType())];
                    // A null cell must stop here, since the next line calls through the pointer.
                    ASSERT_NE(creator, nullptr);
                    // The creator gets the metadata and not the values, so Describe has to have
                    // finished with the target by now.
                    const auto converter = creator(*source.metadata, *target.metadata);
                    status = converter->Convert(*source.value, *target.value);
                    written =
                        target.Value(std::min<std::size_t>(c.expected.size(), target.value->GetLength()));
                    break;
                }
            }
        } catch (const Support::ErrorException& e) {
            // A lookup or conversion that throws is recorded as a failure of its row, with the
            // message key to tell the cause. Exceptions of other types are not caught here and end
            // the test.
            ADD_FAILURE() << "threw " << e.GetMessageKey().GetAsUTF8();
            // There is no status to compare after an exception, so the checks below are skipped
            // and the next row begins.
            continue;
        }
        // Compared for rows with and without expected bytes; NoStatus() asks for a conversion that
        // returned nothing to report.
        ExpectStatus(status, c.status);
        // An empty expectation means that the row is about the status alone, as in many failing
        // rows and in those that fill a numeric structure. Without this test such rows would
        // compare two empty byte lists, which says nothing.
        if (!c.expected.empty()) {
            EXPECT_EQ(written, c.expected);
        }
    }
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
