/*
 * Runs date, time and timestamp texts through the three character converters and checks the
 * returned status together with the value written. One table drives the SQL targets, and each of
 * its rows is converted four times: from SQL text and from C text, narrow and wide. A second,
 * smaller table covers the C structures. The remaining tests build single values by hand for
 * unreadable characters, short buffers, code unit handling and nulls. The fixture replaces the
 * clock for the length of each test, because a timestamp read from a bare time takes its date from
 * there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/CharToDateTimeCvt.h"
#include "TypedDataWrapper/Conversions/ConversionTestHolders.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"
#include "TypedDataWrapper/TodayClock.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Testing;

// A day that is not today anywhere the tests run, so that a time that takes the clock's date
// shows it.
CalendarDate FixedToday() { return {2031, 7, 4}; }

class TextToDateTime : public ::testing::Test {
protected:
    // Must be in place before a conversion runs: the rows that turn "10:20:30" into a timestamp
    // expect 2031-07-04 as the date.
    void SetUp() override { SetTodaySource(&FixedToday); }
    // The source is process-wide state, so the fixed day is withdrawn here and does not carry over
    // into tests that run later.
    void TearDown() override { SetTodaySource(nullptr); }
    Support::Platform platform_{false};
};

// Selects three things that have to agree: the SQL type code of the target, the converter that is
// called and the structure the result is read back as.
enum class Kind { kDate, kTime, kTimestamp };

// Holds the expected parts for all three kinds, filled by position. A time therefore needs three
// leading zeros, as in {0, 0, 0, 10, 20, 30}, and parts left off at the end are zero. The fraction
// counts billionths of a second, so ".5" is 500000000.
struct Fields {
    std::int16_t year = 0;
    std::uint16_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t fraction = 0;
};

// One text into one kind of SQL value. The two statuses are those of SQL text (read into SQL or
// C data) and of C text (parameter data); the value is checked wherever it is written whole or
// cut with a warning.
struct TextCase {
    std::string text;
    Kind kind;
    // Number of fraction digits the target keeps: with 6, ".1234567" becomes 123456000.
    std::int16_t precision;
    // Expected status key; an empty string means the conversion returns no status at all.
    std::string from_sql;
    std::string from_c;
    Fields value;
};

// Each enumerator returns from inside the switch, so the 0 at the end is reached only by a value
// outside the enum.
std::int16_t SqlCodeOf(Kind kind) {
    switch (kind) {
        case Kind::kDate:
            return Platform::kSqlTypeDate;
        case Kind::kTime:
            return Platform::kSqlTypeTime;
        case Kind::kTimestamp:
            return Platform::kSqlTypeTimestamp;
    }
    return 0;
}

// The source parameter is a template in disguise: the same body serves SQL and C sources, and the
// matching Convert overload is chosen at compile time. The target is an SQL value in both cases.
OwnedPtr<ConversionStatus> ConvertInto(Kind kind, const auto& source, SqlData& target) {
    switch (kind) {
        case Kind::kDate:
            return CharToDateCvt().Convert(source, target);
        case Kind::kTime:
            return CharToTimeCvt().Convert(source, target);
        case Kind::kTimestamp:
            return CharToTimestampCvt().Convert(source, target);
    }
    return nullptr;
}

// Compares only the parts the kind has, so a date row says nothing about hours. The checks are
// EXPECT rather than ASSERT, so that one wrong row reports all of its differing parts. The lengths
// 6, 12 and 16 are written out instead of using sizeof, which makes a change in the stored size of
// a kind show up here.
void ExpectValue(Kind kind, const SqlValue& target, const Fields& want) {
    switch (kind) {
        case Kind::kDate: {
            const auto d = target.GetFixed<TDWDate>();
            EXPECT_EQ(d.year, want.year);
            EXPECT_EQ(d.month, want.month);
            EXPECT_EQ(d.day, want.day);
            EXPECT_EQ(target.value->GetDataLength(), 6u);
            break;
        }
        case Kind::kTime: {
            const auto t = target.GetFixed<TDWTime>();
            EXPECT_EQ(t.hour, want.hour);
            EXPECT_EQ(t.minute, want.minute);
            EXPECT_EQ(t.second, want.second);
            EXPECT_EQ(t.fraction, want.fraction);
            EXPECT_EQ(target.value->GetDataLength(), 12u);
            break;
        }
        case Kind::kTimestamp: {
            const auto t = target.GetFixed<TDWTimestamp>();
            EXPECT_EQ(t.year, want.year);
            EXPECT_EQ(t.month, want.month);
            EXPECT_EQ(t.day, want.day);
            EXPECT_EQ(t.hour, want.hour);
            EXPECT_EQ(t.minute, want.minute);
            EXPECT_EQ(t.second, want.second);
            EXPECT_EQ(t.fraction, want.fraction);
            EXPECT_EQ(target.value->GetDataLength(), 16u);
            break;
        }
    }
}

// The text does not have the shape of the kind asked for: a missing digit, a wrong separator, an
// unclosed brace or trailing characters.
constexpr const char* kCast = "InvalidCharValForCast";
// The shape is right but a part is out of range, such as month 13, hour 24 or 29 February in 1900.
constexpr const char* kBadValue = "InvalidDatetimeValue";
// C text would lose a part that is not zero. This takes the place of the truncation warning that
// SQL text gets for the same characters.
constexpr const char* kDatetimeOverflow = "DatetimeFieldOverflow";
// The value was written, but something that is not zero was cut from it.
constexpr const char* kTrunc = "FractionalTrunc";
// Reported for blank SQL text, where blank C text gives the cast error instead, and for a C
// structure that is too small.
constexpr const char* kRange = "NumericValOutOfRange";

// Built once, on the first call, and then shared by reference. Shape is judged before range:
// "2014-13-26 xx:20:30" has a bad month and an unreadable hour, and the row expects the cast
// error, not the bad value.
const std::vector<TextCase>& TextCases() {
    using K = Kind;
    // Loss is judged by what is cut, not by the digit count. At precision 0, "10:20:30.000" gives
    // no status while "10:20:30.5" does, and "10:20:30.1200" fits precision 2. A date cut from a
    // text with a time follows the same rule: midnight goes silently, 10:00:00 does not. A time
    // taken from a full timestamp drops the date without a status. The braces are stricter than
    // bare text: "2014-06-26" alone is a timestamp at midnight, but {ts '2014-06-26'} is refused.
    static const std::vector<TextCase> cases{
        // Dates.
        {"2014-06-26", K::kDate, 0, "", "", {2014, 6, 26}},
        {"{d '2014-06-26'}", K::kDate, 0, "", "", {2014, 6, 26}},
        {"  2014-06-26  ", K::kDate, 0, "", "", {2014, 6, 26}},
        {"-0044-03-15", K::kDate, 0, "", "", {-44, 3, 15}},
        {"2024-02-29", K::kDate, 0, "", "", {2024, 2, 29}},
        {"2000-02-29", K::kDate, 0, "", "", {2000, 2, 29}},
        {"1900-02-29", K::kDate, 0, kBadValue, kBadValue, {}},
        {"2023-02-29", K::kDate, 0, kBadValue, kBadValue, {}},
        {"2014-13-01", K::kDate, 0, kBadValue, kBadValue, {}},
        {"2014-00-01", K::kDate, 0, kBadValue, kBadValue, {}},
        {"2014-06-31", K::kDate, 0, kBadValue, kBadValue, {}},
        {"2014-06-00", K::kDate, 0, kBadValue, kBadValue, {}},
        {"0000-06-01", K::kDate, 0, kBadValue, kBadValue, {}},
        {"2014-06-26 10:00:00", K::kDate, 0, kTrunc, kDatetimeOverflow, {2014, 6, 26}},
        {"2014-06-26 00:00:00.000", K::kDate, 0, "", "", {2014, 6, 26}},
        {"2014-06-26 00:00:00.000000001", K::kDate, 0, kTrunc, kDatetimeOverflow, {2014, 6, 26}},
        {"14-06-26", K::kDate, 0, kCast, kCast, {}},
        {"2014-6-26", K::kDate, 0, kCast, kCast, {}},
        {"2014/06/26", K::kDate, 0, kCast, kCast, {}},
        {"10:20:30", K::kDate, 0, kCast, kCast, {}},
        {"{d '2014-06-26 10:00:00'}", K::kDate, 0, kCast, kCast, {}},
        {"{d '2014-06-26'", K::kDate, 0, kCast, kCast, {}},
        {"{x '2014-06-26'}", K::kDate, 0, kCast, kCast, {}},
        {"2014-06-26x", K::kDate, 0, kCast, kCast, {}},
        {"", K::kDate, 0, kRange, kCast, {}},
        {"     ", K::kDate, 0, kRange, kCast, {}},
        // Times.
        {"10:20:30", K::kTime, 0, "", "", {0, 0, 0, 10, 20, 30}},
        {"{t '10:20:30'}", K::kTime, 0, "", "", {0, 0, 0, 10, 20, 30}},
        {"00:00:00", K::kTime, 0, "", "", {0, 0, 0, 0, 0, 0}},
        {"23:59:59", K::kTime, 0, "", "", {0, 0, 0, 23, 59, 59}},
        {" 2014-06-26 10:20:30 ", K::kTime, 0, "", "", {0, 0, 0, 10, 20, 30}},
        {"24:00:00", K::kTime, 0, kBadValue, kBadValue, {}},
        {"10:60:00", K::kTime, 0, kBadValue, kBadValue, {}},
        {"10:20:60", K::kTime, 0, kBadValue, kBadValue, {}},
        {"2014-06-26", K::kTime, 0, kCast, kCast, {}},
        {"1:20:30", K::kTime, 0, kCast, kCast, {}},
        {"10:20", K::kTime, 0, kCast, kCast, {}},
        {"10:20:30.1234567890", K::kTime, 9, kCast, kCast, {}},
        {"10:20:30,5", K::kTime, 9, kCast, kCast, {}},
        {"", K::kTime, 0, kRange, kCast, {}},
        // Fractions of 0 to 9 digits, kept or cut to the precision.
        {"10:20:30.", K::kTime, 3, "", "", {0, 0, 0, 10, 20, 30, 0}},
        {"10:20:30.1", K::kTime, 3, "", "", {0, 0, 0, 10, 20, 30, 100000000}},
        {"10:20:30.12", K::kTime, 3, "", "", {0, 0, 0, 10, 20, 30, 120000000}},
        {"10:20:30.123", K::kTime, 3, "", "", {0, 0, 0, 10, 20, 30, 123000000}},
        {"10:20:30.1234", K::kTime, 3, kTrunc, kDatetimeOverflow, {0, 0, 0, 10, 20, 30, 123000000}},
        {"10:20:30.123456", K::kTime, 3, kTrunc, kDatetimeOverflow, {0, 0, 0, 10, 20, 30, 123000000}},
        {"10:20:30.123456789", K::kTime, 9, "", "", {0, 0, 0, 10, 20, 30, 123456789}},
        {"10:20:30.123456789", K::kTime, 0, kTrunc, kDatetimeOverflow, {0, 0, 0, 10, 20, 30, 0}},
        {"10:20:30.000", K::kTime, 0, "", "", {0, 0, 0, 10, 20, 30, 0}},
        {"10:20:30.5", K::kTime, 0, kTrunc, kDatetimeOverflow, {0, 0, 0, 10, 20, 30, 0}},
        // Timestamps.
        {"2014-06-26 10:20:30", K::kTimestamp, 6, "", "", {2014, 6, 26, 10, 20, 30}},
        {"{ts '2014-06-26 10:20:30'}", K::kTimestamp, 6, "", "", {2014, 6, 26, 10, 20, 30}},
        {"{ts '2014-06-26'}", K::kTimestamp, 6, kCast, kCast, {}},
        {"2014-06-26", K::kTimestamp, 6, "", "", {2014, 6, 26}},
        {"10:20:30", K::kTimestamp, 6, "", "", {2031, 7, 4, 10, 20, 30}},
        {"-0044-03-15 12:00:00", K::kTimestamp, 0, "", "", {-44, 3, 15, 12}},
        {"2024-02-29 23:59:59.999999999", K::kTimestamp, 9, "", "", {2024, 2, 29, 23, 59, 59, 999999999}},
        {"2014-06-26 10:20:30.5", K::kTimestamp, 6, "", "", {2014, 6, 26, 10, 20, 30, 500000000}},
        {"2014-06-26 10:20:30.5", K::kTimestamp, 0, kTrunc, kDatetimeOverflow, {2014, 6, 26, 10, 20, 30, 0}},
        {"2014-06-26 10:20:30.1234567",
         K::kTimestamp,
         6,
         kTrunc,
         kDatetimeOverflow,
         {2014, 6, 26, 10, 20, 30, 123456000}},
        {"2014-06-26 10:20:30.1200", K::kTimestamp, 2, "", "", {2014, 6, 26, 10, 20, 30, 120000000}},
        {"2023-02-29 10:20:30", K::kTimestamp, 6, kBadValue, kBadValue, {}},
        {"2014-06-26 25:20:30", K::kTimestamp, 6, kBadValue, kBadValue, {}},
        {"2014-13-26 xx:20:30", K::kTimestamp, 6, kCast, kCast, {}},
        {"2014-06-26  10:20:30", K::kTimestamp, 6, kCast, kCast, {}},
        {"2014-06-26T10:20:30", K::kTimestamp, 6, kCast, kCast, {}},
        {"", K::kTimestamp, 6, kRange, kCast, {}},
    };
    return cases;
}

TEST_F(TextToDateTime, TextsIntoSqlValuesFromSqlAndFromC) {
    for (const TextCase& c : TextCases()) {
        SCOPED_TRACE("'" + c.text + "' precision " + std::to_string(c.precision));
        // A truncation still writes the shortened value, so it is compared as well; after the
        // other statuses the target's content is left unchecked.
        const bool value_expected_sql = c.from_sql.empty() || c.from_sql == kTrunc;
        // SQL text, narrow and wide.
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(wide ? "SQL wide" : "SQL narrow");
            SqlValue source(wide ? Platform::kSqlWVarChar : Platform::kSqlVarChar);
            source.metadata->SetEncoding(wide ? Support::kEncodingUtf16Le : Support::kEncodingUtf8);
            // The bytes have to match the encoding set on the line before, so the ASCII text is
            // widened by hand for the wide pass.
            source.SetText(wide ? Utf16Le(c.text) : c.text);
            // A new target for every pass, so a value left by an earlier conversion cannot satisfy
            // the check.
            SqlValue target = SqlValue::WithPrecision(SqlCodeOf(c.kind), c.precision);
            EXPECT_EQ(KeyOf(ConvertInto(c.kind, *source.value, *target.value)), c.from_sql);
            // Holds for failures too: a text that cannot be read must not turn the target into a
            // null.
            EXPECT_FALSE(target.value->IsNull());
            if (value_expected_sql) {
                ExpectValue(c.kind, target, c.value);
            }
        }
        // C text, narrow and wide.
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(wide ? "C wide" : "C narrow");
            CValue source = CValue::Text(wide ? Platform::kSqlCWChar : Platform::kSqlCChar,
                                         wide ? Utf16Le(c.text) : c.text);
            source.data.GetMetadata().SetEncoding(wide ? Support::kEncodingUtf16Le : Support::kEncodingUtf8);
            SqlValue target = SqlValue::WithPrecision(SqlCodeOf(c.kind), c.precision);
            EXPECT_EQ(KeyOf(ConvertInto(c.kind, source.data, *target.value)), c.from_c);
            // Narrower than the SQL condition above, because C text has no outcome that both warns
            // and writes a value to compare.
            if (c.from_c.empty()) {
                ExpectValue(c.kind, target, c.value);
            }
        }
    }
}

// The C structures: a time has no fraction, a timestamp keeps its C metadata's precision.
TEST_F(TextToDateTime, TextsIntoCStructures) {
    struct Case {
        std::string text;
        std::int16_t c_type;
        std::int16_t precision;  // for the timestamp structure
        std::string status;
        Fields value;
    };
    const std::vector<Case> cases{
        {"2014-06-26", Platform::kSqlCTypeDate, 0, "", {2014, 6, 26}},
        {"2014-06-26 10:00:00", Platform::kSqlCTypeDate, 0, kTrunc, {2014, 6, 26}},
        {"10:20:30", Platform::kSqlCTypeTime, 0, "", {0, 0, 0, 10, 20, 30}},
        {"10:20:30.000", Platform::kSqlCTypeTime, 0, "", {0, 0, 0, 10, 20, 30}},
        {"10:20:30.123456", Platform::kSqlCTypeTime, 0, kTrunc, {0, 0, 0, 10, 20, 30}},
        {"2014-06-26 10:20:30.5", Platform::kSqlCTypeTimestamp, 6, "", {2014, 6, 26, 10, 20, 30, 500000000}},
        {"2014-06-26 10:20:30.1234567",
         Platform::kSqlCTypeTimestamp,
         6,
         kTrunc,
         {2014, 6, 26, 10, 20, 30, 123456000}},
        {"2014-06-26 10:20:30.5", Platform::kSqlCTypeTimestamp, 0, kTrunc, {2014, 6, 26, 10, 20, 30, 0}},
        {"10:20:30", Platform::kSqlCTypeTimestamp, 6, "", {2031, 7, 4, 10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SqlValue source(Platform::kSqlVarChar);
        source.SetText(c.text);
        // Exactly the size of the structure, leaving no spare room in the buffer for a write that
        // runs too far.
        const std::size_t size = c.c_type == Platform::kSqlCTypeDate   ? sizeof(Platform::OdbcDate)
                                 : c.c_type == Platform::kSqlCTypeTime ? sizeof(Platform::OdbcTime)
                                                                       : sizeof(Platform::OdbcTimestamp);
        CValue target(c.c_type, size);
        // Set for each type, though it matters to the timestamp rows only: ".5" is kept at
        // precision 6 and cut with a warning at 0.
        target.data.GetMetadata().SetPrecision(c.precision);
        OwnedPtr<ConversionStatus> status;
        if (c.c_type == Platform::kSqlCTypeDate) {
            status = CharToDateCvt().Convert(*source.value, target.data);
            const auto d = target.GetFixed<Platform::OdbcDate>();
            EXPECT_EQ(d.year, c.value.year);
            EXPECT_EQ(d.month, c.value.month);
            EXPECT_EQ(d.day, c.value.day);
        } else if (c.c_type == Platform::kSqlCTypeTime) {
            status = CharToTimeCvt().Convert(*source.value, target.data);
            // This structure has no fraction to compare, which is why "10:20:30.123456" expects a
            // truncation while "10:20:30.000" passes silently.
            const auto t = target.GetFixed<Platform::OdbcTime>();
            EXPECT_EQ(t.hour, c.value.hour);
            EXPECT_EQ(t.minute, c.value.minute);
            EXPECT_EQ(t.second, c.value.second);
        } else {
            status = CharToTimestampCvt().Convert(*source.value, target.data);
            const auto t = target.GetFixed<Platform::OdbcTimestamp>();
            EXPECT_EQ(t.year, c.value.year);
            EXPECT_EQ(t.month, c.value.month);
            EXPECT_EQ(t.day, c.value.day);
            EXPECT_EQ(t.hour, c.value.hour);
            EXPECT_EQ(t.minute, c.value.minute);
            EXPECT_EQ(t.second, c.value.second);
            EXPECT_EQ(t.fraction, c.value.fraction);
        }
        EXPECT_EQ(KeyOf(status), c.status);
        // The length is that of the whole structure, also when the value was cut.
        EXPECT_EQ(target.data.GetDataLength(), static_cast<std::int32_t>(size));
    }
}

TEST_F(TextToDateTime, RefusesWhatItCannotRead) {
    // A wide character beyond one byte, and a C structure too small for the value.
    SqlValue wide(Platform::kSqlWVarChar);
    wide.metadata->SetEncoding(Support::kEncodingUtf16Le);
    // The length is passed explicitly because the literal contains a zero byte, at which a plain C
    // string would end. The units are 0x0032, the digit '2', and 0x0101, which does not fit one
    // byte.
    wide.SetText(std::string("2\0\x01\x01", 4));
    SqlValue date(Platform::kSqlTypeDate);
    EXPECT_EQ(KeyOf(CharToDateCvt().Convert(*wide.value, *date.value)), kCast);
    // A character outside ASCII after a whole date does not leave the date behind it readable.
    for (const std::string& tail : {std::string("\xE9\0", 2), std::string("\x01\x01", 2)}) {
        SqlValue after(Platform::kSqlWVarChar);
        after.metadata->SetEncoding(Support::kEncodingUtf16Le);
        after.SetText(Utf16Le("2020-01-01") + tail);
        EXPECT_EQ(KeyOf(CharToDateCvt().Convert(*after.value, *date.value)), kCast);
    }

    SqlValue text(Platform::kSqlVarChar);
    text.SetText("10:20:30");
    // One byte short of the structure, the tightest size that must be refused.
    CValue small(Platform::kSqlCTypeTime, sizeof(Platform::OdbcTime) - 1);
    EXPECT_EQ(KeyOf(CharToTimeCvt().Convert(*text.value, small.data)), kRange);
    // The first byte still has its fill value, so the refusal came before the start of the
    // structure was written.
    EXPECT_EQ(small.memory[0], kUntouched);
}

// Text is read one byte per code unit whatever its encoding names, no code page consulted: in a value
// tagged IBM037 the ASCII bytes of a date are a date, and the IBM037 bytes of one (digits 0xF0 to
// 0xF9, '-' 0x60) are no date. Wide text keeps the low-order byte of each unit: a unit whose other
// byte is set is no single-byte character, even when its low byte is a digit, and a byte left over
// after the last whole unit is not read.
TEST_F(TextToDateTime, TextIsReadByTheLowOrderByteOfEachCodeUnit) {
    constexpr Support::EncodingId kEbcdic037 = 41;
    SqlValue date(Platform::kSqlTypeDate);
    SqlValue ascii(Platform::kSqlVarChar);
    ascii.metadata->SetEncoding(kEbcdic037);
    // Plain ASCII bytes under a tag that says otherwise; they are read as they stand and give 2
    // January 2020.
    ascii.SetText("2020-01-02");
    EXPECT_EQ(KeyOf(CharToDateCvt().Convert(*ascii.value, *date.value)), "");
    const auto value = date.GetFixed<TDWDate>();
    EXPECT_EQ(value.year, 2020);
    EXPECT_EQ(value.month, 1);
    EXPECT_EQ(value.day, 2);

    SqlValue ebcdic(Platform::kSqlVarChar);
    ebcdic.metadata->SetEncoding(kEbcdic037);
    // The same date, 2020-01-02, in IBM037 bytes. Without a code page 0xF2 is not a digit, so the
    // text has no date shape.
    ebcdic.SetText("\xF2\xF0\xF2\xF0\x60\xF0\xF1\x60\xF0\xF2");
    EXPECT_EQ(KeyOf(CharToDateCvt().Convert(*ebcdic.value, *date.value)), kCast);

    // U+0132 has the low byte of '2'.
    SqlValue high(Platform::kSqlWVarChar);
    high.metadata->SetEncoding(Support::kEncodingUtf16Le);
    // The first unit is 0x0132. If its upper byte were simply dropped, the text would read
    // 2020-01-02 and pass.
    high.SetText(std::string("2\x01", 2) + Utf16Le("020-01-02"));
    EXPECT_EQ(KeyOf(CharToDateCvt().Convert(*high.value, *date.value)), kCast);

    SqlValue odd(Platform::kSqlWVarChar);
    odd.metadata->SetEncoding(Support::kEncodingUtf16Le);
    // Ten whole units make 20 bytes, and the 21st is half a unit. Were it read, it would count as
    // a trailing character and spoil the date.
    odd.SetText(Utf16Le("2021-03-04") + std::string("\x7F", 1));
    EXPECT_EQ(KeyOf(CharToDateCvt().Convert(*odd.value, *date.value)), "");
    // The target still held 2020-01-02 from the first conversion of this test, so year 2021 and
    // day 4 prove that it was written again.
    EXPECT_EQ(date.GetFixed<TDWDate>().year, 2021);
    EXPECT_EQ(date.GetFixed<TDWDate>().day, 4);
}

TEST_F(TextToDateTime, NullSourceMakesNullTarget) {
    SqlValue source(Platform::kSqlVarChar);
    source.value->SetNull(true);
    SqlValue target(Platform::kSqlTypeTimestamp);
    // A marker rather than a real length: a converted timestamp would set 16. Finding 3 afterwards
    // shows that the null path sets the null flag and leaves the length alone.
    target.value->SetDataLength(3);
    // Null is an ordinary value here, so no status comes back, unlike blank text, which is an
    // error.
    EXPECT_EQ(CharToTimestampCvt().Convert(*source.value, *target.value), nullptr);
    EXPECT_TRUE(target.value->IsNull());
    EXPECT_EQ(target.value->GetDataLength(), 3u);
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
