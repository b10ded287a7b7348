/*
 * Checks the conversions between interval values and their text, in both directions and for SQL
 * holders as well as C structures. Text goes in from a table of literals, and the status key, the
 * reported length and the stored bytes are compared with the row. Values go out from generated
 * samples whose expected text is spelled by snprintf, and a round trip ties the two directions
 * together. A test sets the encoding and the precisions on the metadata before it calls Convert,
 * because those settings decide how a value is read and cut. An empty key means that the
 * conversion had nothing to report.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "IntervalTestValues.h"
#include "Platform/OdbcTypes.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/CharToIntervalCvt.h"
#include "TypedDataWrapper/Conversions/ConversionTestHolders.h"
#include "TypedDataWrapper/Conversions/IntervalToCharCvt.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Testing;

// GoogleTest builds a new fixture for each test, so platform_ exists before the test body makes
// its first value and outlives the holders declared in it.
class IntervalText : public ::testing::Test {
protected:
    Support::Platform platform_{false};
};

// Expected where the text is not an interval literal at all, such as "5x" or "3-12". Text that is
// well formed but does not fit the target is expected to give kOverflow or kTrunc instead.
constexpr const char* kCast = "InvalidCharValForCast";
// Expected only when an interval is written as text and its leading field has more digits than its
// declared precision. In the other direction, "123" into a leading precision of 2 is expected to
// give kOverflow.
constexpr const char* kLeading = "InvalidLeadingPrecision";

// An SQL interval value of the kind with its leading and seconds precisions.
SqlValue SqlInterval(K kind, std::uint32_t leading_precision, std::int16_t precision) {
    SqlValue value(CodeOf(kind));
    value.metadata->SetLengthOrIntervalPrecision(leading_precision);
    // For a kind without seconds the precision argument is ignored, so the tables may pass any
    // number there.
    if (HasSecondsField(kind)) {
        value.metadata->SetPrecision(precision);
    }
    return value;
}

// The buffer has exactly the size of the C structure. Unlike the SQL holder, the leading precision
// travels in the length attribute, and kinds without seconds get an explicit precision of 0.
CValue CInterval(K kind, std::uint32_t leading_precision, std::int16_t precision) {
    CValue buffer(CodeOf(kind), sizeof(Platform::OdbcInterval));
    buffer.data.GetMetadata().SetLength(leading_precision);
    buffer.data.GetMetadata().SetPrecision(HasSecondsField(kind) ? precision : 0);
    return buffer;
}

// Takes the whole structure, including the bytes that a kind does not use, so a comparison also
// notices a stray write outside the expected fields.
std::string CBytes(const Platform::OdbcInterval& s) {
    return std::string(reinterpret_cast<const char*>(&s), sizeof(s));
}

// A literal into one interval kind. An SQL target refuses what it cannot hold; a C target keeps
// what fits and warns. The fields are checked wherever a value is written.
struct LiteralCase {
    std::string text;
    K kind;
    std::uint32_t leading_precision;
    std::int16_t precision;
    // The same key is expected from narrow SQL, wide SQL and narrow C text, so a row has one key
    // for the three sources.
    std::string into_sql;
    std::string into_c;
    // Stays empty in rows where both targets refuse the text, since the fields are compared only
    // after an empty key or kTrunc.
    Fields value;
};

// The target kind decides how an ambiguous literal is read. "1:30" is 90 minutes for MINUTE, 1
// minute 30 seconds for MINUTE TO SECOND and 90 seconds for SECOND. A lone number is the target's
// leading field, so "90" into MINUTE TO SECOND is 90 minutes. A fraction settles the reading too:
// "1:30.5" into MINUTE is 1 minute with the rest lost.
const std::vector<LiteralCase>& LiteralCases() {
    // Day-time fields after the first may exceed their natural range and carry. In "0 99:99:99",
    // 99 seconds give 1 minute 39, the 100 minutes give 1 hour 40, and the 100 hours give 4 days 4
    // hours. They may not exceed two digits, which is why "5 100" is a cast error. A month of 12
    // is refused rather than carried. A fraction of more than nine digits overflows, unless a bad
    // character makes the whole text a cast error.
    static const std::vector<LiteralCase> cases{
        // Year-month.
        {"5", K::Year, 9, 0, "", "", {.year = 5}},
        {"-5", K::Year, 9, 0, "", "", {.year = 5, .negative = true}},
        {"  5  ", K::Year, 9, 0, "", "", {.year = 5}},
        {"2-6", K::Year, 9, 0, kOverflow, kTrunc, {.year = 2}},
        {"5-0", K::Year, 9, 0, "", "", {.year = 5}},
        {"123", K::Year, 2, 0, kOverflow, kOverflow, {}},
        {"1234567890", K::Year, 9, 0, kOverflow, kOverflow, {}},
        {"+5", K::Year, 9, 0, kCast, kCast, {}},
        {"5-", K::Year, 9, 0, kCast, kCast, {}},
        {"", K::Year, 9, 0, kCast, kCast, {}},
        {"-", K::Year, 9, 0, kCast, kCast, {}},
        {"five", K::Year, 9, 0, kCast, kCast, {}},
        {"29", K::Month, 9, 0, "", "", {.month = 29}},
        {"2-6", K::Month, 9, 0, "", "", {.month = 30}},
        {"-2-6", K::Month, 9, 0, "", "", {.month = 30, .negative = true}},
        {"3-11", K::YearToMonth, 9, 0, "", "", {.year = 3, .month = 11}},
        {"3-7", K::YearToMonth, 9, 0, "", "", {.year = 3, .month = 7}},
        {"3", K::YearToMonth, 9, 0, "", "", {.year = 3}},
        {"3-12", K::YearToMonth, 9, 0, kCast, kCast, {}},
        {"3-007", K::YearToMonth, 9, 0, kCast, kCast, {}},
        {"3 7", K::YearToMonth, 9, 0, kCast, kCast, {}},
        // Day-time, by target.
        {"5", K::Day, 9, 0, "", "", {.day = 5}},
        {" 5", K::Day, 9, 0, "", "", {.day = 5}},
        {"5 10", K::Day, 9, 0, kOverflow, kTrunc, {.day = 5}},
        {"-5 10", K::Day, 9, 0, kOverflow, kTrunc, {.day = 5, .negative = true}},
        {"48:00", K::Day, 9, 0, "", "", {.day = 2}},
        {"123", K::Day, 2, 0, kOverflow, kOverflow, {}},
        {"99", K::Day, 2, 0, "", "", {.day = 99}},
        {"5 100", K::Day, 9, 0, kCast, kCast, {}},
        {"5  10", K::Day, 9, 0, kCast, kCast, {}},
        {"5x", K::Day, 9, 0, kCast, kCast, {}},
        {"5 10", K::DayToHour, 9, 0, "", "", {.day = 5, .hour = 10}},
        {"36:00", K::DayToHour, 9, 0, "", "", {.day = 1, .hour = 12}},
        {"5 24", K::DayToHour, 9, 0, "", "", {.day = 6}},
        {"5 10:20", K::DayToHour, 9, 0, kOverflow, kTrunc, {.day = 5, .hour = 10}},
        {"5 10:20", K::DayToMinute, 9, 0, "", "", {.day = 5, .hour = 10, .minute = 20}},
        {"10:20", K::DayToMinute, 9, 0, "", "", {.hour = 10, .minute = 20}},
        {"-5 10:20:30.25",
         K::DayToSecond,
         9,
         6,
         "",
         "",
         {.day = 5, .hour = 10, .minute = 20, .second = 30, .fraction = 250000, .negative = true}},
        {"5 10:20:30.", K::DayToSecond, 9, 6, "", "", {.day = 5, .hour = 10, .minute = 20, .second = 30}},
        {"5 10:", K::DayToSecond, 9, 6, "", "", {.day = 5, .hour = 10}},
        {"0 99:99:99", K::DayToSecond, 9, 6, "", "", {.day = 4, .hour = 4, .minute = 40, .second = 39}},
        {"5 10:20:30.1234567",
         K::DayToSecond,
         9,
         6,
         kTrunc,
         kTrunc,
         {.day = 5, .hour = 10, .minute = 20, .second = 30, .fraction = 123456}},
        {"1 02:03:04.1234567890", K::DayToSecond, 9, 6, kOverflow, kOverflow, {}},
        {"1 02:03:04.12a", K::DayToSecond, 9, 6, kCast, kCast, {}},
        {"1 02:03:04.1234567890a", K::DayToSecond, 9, 6, kCast, kCast, {}},
        {"1 02:03:04:05", K::DayToSecond, 9, 6, kCast, kCast, {}},
        {"10:", K::Hour, 9, 0, "", "", {.hour = 10}},
        {"10", K::Hour, 9, 0, "", "", {.hour = 10}},
        {"5 10", K::Hour, 9, 0, "", "", {.hour = 130}},
        {"10:30", K::Hour, 9, 0, kOverflow, kTrunc, {.hour = 10}},
        {"10:30", K::HourToMinute, 9, 0, "", "", {.hour = 10, .minute = 30}},
        {"5 10:30", K::HourToMinute, 3, 0, "", "", {.hour = 130, .minute = 30}},
        {"5 10:30", K::HourToMinute, 2, 0, kOverflow, kOverflow, {}},
        {"10:20:30.123456",
         K::HourToSecond,
         9,
         3,
         kTrunc,
         kTrunc,
         {.hour = 10, .minute = 20, .second = 30, .fraction = 123}},
        {"10:20:30.123456",
         K::HourToSecond,
         9,
         6,
         "",
         "",
         {.hour = 10, .minute = 20, .second = 30, .fraction = 123456}},
        {"10:20:30.05", K::HourToSecond, 9, 1, kTrunc, kTrunc, {.hour = 10, .minute = 20, .second = 30}},
        {"10:20:30.5", K::HourToSecond, 9, 0, kTrunc, kTrunc, {.hour = 10, .minute = 20, .second = 30}},
        {"90", K::Minute, 9, 0, "", "", {.minute = 90}},
        {"1:30", K::Minute, 9, 0, "", "", {.minute = 90}},
        {"1:30.5", K::Minute, 9, 0, kOverflow, kTrunc, {.minute = 1}},
        {"90", K::MinuteToSecond, 9, 6, "", "", {.minute = 90}},
        {"1:30", K::MinuteToSecond, 9, 6, "", "", {.minute = 1, .second = 30}},
        {"0 10", K::MinuteToSecond, 9, 6, "", "", {.minute = 600}},
        {"10:30.5", K::MinuteToSecond, 9, 3, "", "", {.minute = 10, .second = 30, .fraction = 500}},
        {"30.", K::Second, 9, 6, "", "", {.second = 30}},
        {"1:30", K::Second, 9, 6, "", "", {.second = 90}},
        {"1.5", K::Second, 9, 9, "", "", {.second = 1, .fraction = 500000000}},
        {"1.5", K::Second, 9, 6, "", "", {.second = 1, .fraction = 500000}},
        {"1.5", K::Second, 9, 1, "", "", {.second = 1, .fraction = 5}},
        {"-0.000000001", K::Second, 9, 9, "", "", {.fraction = 1, .negative = true}},
        {"30.1234567890", K::Second, 9, 6, kOverflow, kOverflow, {}},
        {"30.12a", K::Second, 9, 6, kCast, kCast, {}},
        {"1 00:00:00", K::Second, 9, 6, "", "", {.second = 86400}},
        {"50000 00:00:00", K::Second, 9, 6, kOverflow, kOverflow, {}},
    };
    return cases;
}

TEST_F(IntervalText, LiteralsIntoEachKind) {
    for (const LiteralCase& c : LiteralCases()) {
        SCOPED_TRACE("'" + c.text + "' into " + NameOf(c.kind) + " (" + std::to_string(c.leading_precision) +
                     ", " + std::to_string(c.precision) + ")");
        // One set of expected fields serves the SQL bytes and the C structure below.
        const Fields expected = Keep(c.kind, c.value);
        // SQL text into SQL values, narrow and wide; C text into SQL values.
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(way == 0 ? "SQL narrow" : way == 1 ? "SQL wide" : "C narrow");
            SqlValue target = SqlInterval(c.kind, c.leading_precision, c.precision);
            OwnedPtr<ConversionStatus> status;
            if (way < 2) {
                SqlValue source(way == 0 ? Platform::kSqlVarChar : Platform::kSqlWVarChar);
                // The encoding goes on the metadata, and the text handed over must already be in
                // it, hence the matching Utf16Le call for the wide source.
                source.metadata->SetEncoding(way == 0 ? Support::kEncodingUtf8 : Support::kEncodingUtf16Le);
                source.SetText(way == 0 ? c.text : Utf16Le(c.text));
                status = CharToIntervalCvt().Convert(*source.value, *target.value);
            } else {
                CValue source = CValue::Text(Platform::kSqlCChar, c.text);
                status = CharToIntervalCvt().Convert(source.data, *target.value);
            }
            EXPECT_EQ(KeyOf(status), c.into_sql);
            const std::string bytes = SqlBytes(c.kind, expected);
            // Stands outside the check of the key, so a refused literal is also expected to leave
            // the kind's full size as the data length.
            EXPECT_EQ(target.value->GetDataLength(), bytes.size());
            // A truncation still writes a value, so its bytes count as much as those of a clean
            // conversion. After any other key the content of the SQL buffer is left unchecked.
            if (c.into_sql.empty() || c.into_sql == kTrunc) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.value->GetBuffer()), bytes.size()),
                          bytes);
            }
        }
        // Wide SQL text into the C structure.
        SqlValue source(Platform::kSqlWVarChar);
        source.metadata->SetEncoding(Support::kEncodingUtf16Le);
        source.SetText(Utf16Le(c.text));
        CValue target = CInterval(c.kind, c.leading_precision, c.precision);
        // Where lower fields are lost, the C target differs from the SQL one: "5 10" into DAY is
        // refused with kOverflow above, but here stores 5 days and gives kTrunc.
        EXPECT_EQ(KeyOf(CharToIntervalCvt().Convert(*source.value, target.data)), c.into_c) << "into C";
        // The size of the structure is expected even when the literal is refused and no fields are
        // written.
        EXPECT_EQ(target.data.GetDataLength(), 28);
        if (c.into_c.empty() || c.into_c == kTrunc) {
            EXPECT_EQ(target.String(28), CBytes(CStruct(c.kind, expected))) << "into C";
        } else {
            // The first byte still holding its fill value stands for a structure that was not
            // written.
            EXPECT_EQ(target.memory[0], kUntouched) << "into C";
        }
    }
}

// A status carries a direction besides its key. Too large a leading field is above the maximum or
// below the minimum by its sign, and a truncation is likewise marked negative or non-negative.
TEST_F(IntervalText, StatusDirectionsFollowTheSign) {
    struct Case {
        std::string text;
        K kind;
        std::uint32_t leading_precision;
        std::string key;
        RangeDirection range;
        TruncationDirection truncation;
    };
    // The "1.1234567891" row overflows through its ten fraction digits and not through its leading
    // field, so no range direction applies although the key is the same.
    const std::vector<Case> cases{
        {"1234567890", K::Day, 9, kOverflow, RangeDirection::kAboveMaximum,
         TruncationDirection::kNotApplicable},
        {"-1234567890", K::Day, 9, kOverflow, RangeDirection::kBelowMinimum,
         TruncationDirection::kNotApplicable},
        {"-123", K::Day, 2, kOverflow, RangeDirection::kBelowMinimum, TruncationDirection::kNotApplicable},
        {"1.1234567891", K::Second, 9, kOverflow, RangeDirection::kNotApplicable,
         TruncationDirection::kNotApplicable},
        {"5 10", K::Day, 9, kTrunc, RangeDirection::kNotApplicable, TruncationDirection::kNonNegative},
        {"-5 10", K::Day, 9, kTrunc, RangeDirection::kNotApplicable, TruncationDirection::kNegative},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SqlValue source(Platform::kSqlVarChar);
        source.SetText(c.text);
        // The 6 matters just for the SECOND row, because CInterval replaces it with 0 for DAY.
        CValue target = CInterval(c.kind, c.leading_precision, 6);
        const OwnedPtr<ConversionStatus> status = CharToIntervalCvt().Convert(*source.value, target.data);
        // Must be an ASSERT: the next lines dereference the status, and a conversion that wrongly
        // reported nothing could leave no status to read. A failure here ends the test, so the
        // later rows are not tried.
        ASSERT_EQ(KeyOf(status), c.key);
        EXPECT_EQ(status->GetRangeDirection(), c.range);
        EXPECT_EQ(status->GetTruncationDirection(), c.truncation);
    }
}

// The literal of a value, spelled with printf as an independent oracle.
std::string Literal(K kind, const Fields& f, int precision) {
    // The longest case is DAY TO SECOND. A sign, four fields of up to ten digits, three separators
    // and the terminator make 45 bytes, so 64 is enough even for fields out of range.
    char text[64] = {};
    // The sign comes from the flag and not from the fields, so a negative zero keeps its minus.
    const char* sign = f.negative ? "-" : "";
    switch (kind) {
        case K::Year:
        case K::Month:
        case K::Day:
        case K::Hour:
        case K::Minute:
        case K::Second:
            // The leading field is written without padding, while the fields after it in the other
            // kinds take at least two digits: 3 minutes 4 seconds is "3:04".
            std::snprintf(text, sizeof(text), "%s%u", sign, LeadingOf(kind, f));
            break;
        case K::YearToMonth:
            std::snprintf(text, sizeof(text), "%s%u-%02u", sign, f.year, f.month);
            break;
        case K::DayToHour:
            std::snprintf(text, sizeof(text), "%s%u %02u", sign, f.day, f.hour);
            break;
        case K::DayToMinute:
            std::snprintf(text, sizeof(text), "%s%u %02u:%02u", sign, f.day, f.hour, f.minute);
            break;
        case K::DayToSecond:
            std::snprintf(text, sizeof(text), "%s%u %02u:%02u:%02u", sign, f.day, f.hour, f.minute, f.second);
            break;
        case K::HourToMinute:
            std::snprintf(text, sizeof(text), "%s%u:%02u", sign, f.hour, f.minute);
            break;
        case K::HourToSecond:
            std::snprintf(text, sizeof(text), "%s%u:%02u:%02u", sign, f.hour, f.minute, f.second);
            break;
        case K::MinuteToSecond:
            std::snprintf(text, sizeof(text), "%s%u:%02u", sign, f.minute, f.second);
            break;
    }
    // The text is copied out first because the same buffer is used again for the fraction.
    std::string literal = text;
    // At precision 0 the point is left out together with the digits.
    if (HasSecondsField(kind) && precision > 0) {
        // The fraction is a count of units at the given precision, so leading zeros have to be
        // restored: 5 at precision 3 becomes ".005".
        std::snprintf(text, sizeof(text), ".%0*u", precision, f.fraction);
        literal += text;
    }
    return literal;
}

// An SQL interval holding the fields, with a leading precision of 3.
SqlValue SqlIntervalHolding(K kind, int precision, const Fields& fields) {
    // Three digits are what SampleOf needs for its largest leading value, 123.
    SqlValue value = SqlInterval(kind, 3, static_cast<std::int16_t>(precision));
    const std::string bytes = SqlBytes(kind, fields);
    // Puts the raw field bytes straight into the value's buffer and leaves its data length alone.
    // The buffer must have room for the kind's full size.
    std::memcpy(value.value->GetBuffer(), bytes.data(), bytes.size());
    return value;
}

// A value for each kind with every field in use; the fraction has `precision` digits, its last
// one not 0.
Fields SampleOf(K kind, int precision, bool negative) {
    std::uint32_t fraction = 0;
    // Builds the digits 1, 2, 3 and so on: precision 3 gives 123 and precision 9 gives 123456789,
    // which fits 32 bits. As no digit is 0, cutting even one of them loses something and must be
    // reported.
    for (int i = 0; i < precision; ++i) {
        fraction = fraction * 10 + static_cast<std::uint32_t>(i % 9 + 1);
    }
    return Keep(kind, {.year = 123,
                       .month = 7,
                       .day = 123,
                       .hour = 4,
                       .minute = 5,
                       .second = 6,
                       .fraction = fraction,
                       .negative = negative});
}

// Every kind at every precision into C text of exactly the room it needs, one byte less, and
// UTF-16 text; and into SQL text.
TEST_F(IntervalText, ValuesIntoTextAtEveryPrecision) {
    // For a kind without seconds the precision changes nothing in the expected literal, so those
    // rounds also show that a precision is ignored there.
    for (const K kind : kAllKinds) {
        for (int precision = 0; precision <= 9; ++precision) {
            for (const bool negative : {false, true}) {
                SCOPED_TRACE(std::string(NameOf(kind)) + " precision " + std::to_string(precision) +
                             (negative ? " negative" : ""));
                const Fields fields = SampleOf(kind, precision, negative);
                const std::string literal = Literal(kind, fields, precision);
                SqlValue source = SqlInterval(kind, 3, static_cast<std::int16_t>(precision));
                // The conversions below must still succeed with a source data length of 0, so they
                // may not rely on that length to find the fields.
                source.value->SetDataLength(0);
                std::memcpy(source.value->GetBuffer(), SqlBytes(kind, fields).data(),
                            SqlBytes(kind, fields).size());

                // One byte more than the characters, for the terminator. This is the smallest
                // buffer that may give no status.
                CValue exact(Platform::kSqlCChar, literal.size() + 1);
                EXPECT_EQ(KeyOf(IntervalToCharCvt().Convert(*source.value, exact.data)), "");
                EXPECT_EQ(exact.String(literal.size() + 1), literal + '\0');
                // The data length leaves out the terminator, while the total length on the next
                // line includes it. For "-123 04:05" they are 10 and 11.
                EXPECT_EQ(exact.data.GetDataLength(), static_cast<std::int32_t>(literal.size()));
                EXPECT_EQ(exact.data.GetTotalLength(), literal.size() + 1);

                // One byte short: only fraction digits may go, and the last one is never 0.
                CValue short_buffer(Platform::kSqlCChar, literal.size());
                const OwnedPtr<ConversionStatus> cut =
                    IntervalToCharCvt().Convert(*source.value, short_buffer.data);
                // Losing fraction digits is a warning with text written, whereas losing a digit of
                // a whole field would change the value and so is a refusal.
                if (HasSecondsField(kind) && precision > 0) {
                    EXPECT_EQ(KeyOf(cut), kTrunc);
                    std::string kept = literal.substr(0, literal.size() - 1);
                    // With precision 1, "6.1" in three bytes leaves room for "6.", and the
                    // dangling point has to go as well, giving "6".
                    if (kept.back() == '.') {
                        kept.pop_back();
                    }
                    EXPECT_EQ(short_buffer.String(kept.size() + 1), kept + '\0');
                } else {
                    EXPECT_EQ(KeyOf(cut), kRange);
                    // A refusal must not leave a partial number in the caller's buffer.
                    EXPECT_EQ(short_buffer.memory[0], kUntouched);
                }
                // The full length is reported after a cut and after a refusal alike, so a caller
                // can learn how much room the text needs.
                EXPECT_EQ(short_buffer.data.GetDataLength(), static_cast<std::int32_t>(literal.size()));

                // Sizes here are in bytes: the literal is plain ASCII, so each character and the
                // terminator take two bytes in UTF-16.
                CValue wide(Platform::kSqlCWChar, 2 * (literal.size() + 1));
                wide.data.GetMetadata().SetEncoding(Support::kEncodingUtf16Le);
                EXPECT_EQ(KeyOf(IntervalToWCharCvt().Convert(*source.value, wide.data)), "");
                EXPECT_EQ(wide.String(2 * (literal.size() + 1)), Utf16Le(literal) + std::string(2, '\0'));
                // The data length of wide text counts bytes, not characters, and again leaves out
                // the terminator.
                EXPECT_EQ(wide.data.GetDataLength(), static_cast<std::int32_t>(2 * literal.size()));

                SqlValue text(Platform::kSqlVarChar);
                EXPECT_EQ(KeyOf(IntervalToCharCvt().Convert(*source.value, *text.value)), "");
                EXPECT_EQ(text.Text(), literal);
                // The length of the SQL text is expected to be one more than its characters,
                // although Text() returns the literal alone.
                EXPECT_EQ(text.value->GetLength(), literal.size() + 1);
            }
        }
    }
}

// The text written for a value reads back as the same value, for every kind and precision.
TEST_F(IntervalText, RoundTripsThroughText) {
    for (const K kind : kAllKinds) {
        for (int precision = 0; precision <= 9; ++precision) {
            for (const bool negative : {false, true}) {
                SCOPED_TRACE(std::string(NameOf(kind)) + " precision " + std::to_string(precision));
                const Fields fields = SampleOf(kind, precision, negative);
                const std::string bytes = SqlBytes(kind, fields);
                const SqlValue source = SqlIntervalHolding(kind, precision, fields);
                SqlValue text(Platform::kSqlWVarChar);
                // Big-endian here, where the other tests use little-endian, so both byte orders
                // are covered in writing and in reading.
                text.metadata->SetEncoding(Support::kEncodingUtf16Be);
                // Without good text there is nothing to read back, so a failure stops the test
                // here.
                ASSERT_EQ(KeyOf(IntervalToWCharCvt().Convert(*source.value, *text.value)), "");
                // The target has the same precisions as the source, so nothing may be cut and an
                // empty key is the only right answer.
                SqlValue back = SqlInterval(kind, 3, static_cast<std::int16_t>(precision));
                EXPECT_EQ(KeyOf(CharToIntervalCvt().Convert(*text.value, *back.value)), "");
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.value->GetBuffer()), bytes.size()),
                          bytes);
            }
        }
    }
}

// C interval structures into SQL text: their fields are checked first, and their own precisions
// shape the text.
TEST_F(IntervalText, CStructuresIntoSqlText) {
    struct Case {
        std::string name;
        K kind;
        Fields fields;
        std::uint32_t leading_precision;
        std::int16_t precision;
        // Kept apart from the negative flag of the fields so that values other than 0 and 1 can be
        // tried. Only 1 is expected to mean negative; 2 reads as positive.
        std::int16_t sign;
        std::string key;
        std::string text;
    };
    // A C fraction wider than its precision loses digits from the right: 123456 at precision 3
    // gives "5.123" with kTrunc, while 120000 gives "5.120" with no status because only zeros go.
    // A narrower one is padded on the left, so 5 gives "5.005". Fields after the leading one must
    // be in range: hour 24 and month 12 are refused, not carried.
    const std::vector<Case> cases{
        {"hour 24 after a day", K::DayToHour, {.day = 1, .hour = 24}, 2, 0, 0, kOverflow, ""},
        {"day 123, precision 2", K::Day, {.day = 123}, 2, 0, 0, kLeading, ""},
        {"day 123, precision 3", K::Day, {.day = 123}, 3, 0, 0, "", "123"},
        {"leading precision 0", K::Day, {.day = 1}, 0, 0, 0, kLeading, ""},
        {"fraction cut to precision 3",
         K::Second,
         {.second = 5, .fraction = 123456},
         2,
         3,
         0,
         kTrunc,
         "5.123"},
        {"fraction 5 at precision 3", K::Second, {.second = 5, .fraction = 5}, 2, 3, 0, "", "5.005"},
        {"precision 0 drops a fraction", K::Second, {.second = 5, .fraction = 5}, 2, 0, 0, kTrunc, "5"},
        {"fraction zeros dropped", K::Second, {.second = 5, .fraction = 120000}, 2, 3, 0, "", "5.120"},
        {"sign 2 is positive", K::MinuteToSecond, {.minute = 3, .second = 4}, 2, 0, 2, "", "3:04"},
        {"sign 1 is negative", K::YearToMonth, {.year = 1, .month = 2}, 2, 0, 1, "", "-1-02"},
        {"negative zero", K::DayToHour, {}, 2, 0, 1, "", "-0 00"},
        {"month 12 after a year", K::YearToMonth, {.year = 1, .month = 12}, 2, 0, 0, kOverflow, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::OdbcInterval s = CStruct(c.kind, c.fields);
        // Overrides whatever sign CStruct derived from the fields.
        s.interval_sign = c.sign;
        CValue source = CValue::Of(CodeOf(c.kind), s);
        source.data.GetMetadata().SetLength(c.leading_precision);
        source.data.GetMetadata().SetPrecision(c.precision);
        SqlValue target(Platform::kSqlVarChar);
        // An arbitrary mark. If the conversion refuses the source, the length must still be 77
        // afterwards.
        target.value->SetDataLength(77);
        EXPECT_EQ(KeyOf(IntervalToCharCvt().Convert(source.data, *target.value)), c.key);
        // An empty expected text marks the refused rows, since even a zero interval is written
        // with at least one digit.
        if (c.text.empty()) {
            EXPECT_EQ(target.value->GetDataLength(), 77u);
        } else {
            EXPECT_EQ(target.Text(), c.text);
        }
    }
    // A buffer smaller than the structure is not read.
    CValue small(CodeOf(K::Day), sizeof(Platform::OdbcInterval) - 1);
    SqlValue target(Platform::kSqlVarChar);
    target.value->SetDataLength(77);
    EXPECT_EQ(KeyOf(IntervalToCharCvt().Convert(small.data, *target.value)), "NumericValOutOfRange");
    EXPECT_EQ(target.value->GetDataLength(), 77u);
}

// SQL values that break their own type's rules are refused with a status, never an exception.
TEST_F(IntervalText, InvalidSqlValuesAreStatuses) {
    struct Case {
        std::string name;
        K kind;
        Fields fields;
        std::uint32_t leading_precision;
        std::int16_t precision;
        std::string key;
    };
    // SQL values are held to stricter rules than C structures: a fraction of 1000 at precision 3,
    // where 999 is the most, is kOverflow and is not cut. The leading field has two limits with
    // different keys: 123 at precision 2 is kLeading, but ten digits go past the nine that any
    // interval may have and give kOverflow.
    const std::vector<Case> cases{
        {"hour 24 after a day", K::DayToSecond, {.day = 1, .hour = 24}, 2, 6, kOverflow},
        {"fraction wider than its precision", K::Second, {.second = 1, .fraction = 1000}, 2, 3, kOverflow},
        {"fraction at precision 0", K::MinuteToSecond, {.minute = 1, .fraction = 1}, 2, 0, kOverflow},
        {"leading field wider than its precision", K::Minute, {.minute = 123}, 2, 0, kLeading},
        {"leading field of ten digits", K::Hour, {.hour = 1000000000}, 9, 0, kOverflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SqlValue source = SqlInterval(c.kind, c.leading_precision, c.precision);
        const std::string bytes = SqlBytes(c.kind, c.fields);
        // Writing raw bytes is what lets fields that break the type's rules get into the source.
        std::memcpy(source.value->GetBuffer(), bytes.data(), bytes.size());
        // The 64 bytes hold any of these texts, so the expected key cannot come from a lack of
        // room.
        CValue c_text(Platform::kSqlCChar, 64);
        EXPECT_EQ(KeyOf(IntervalToCharCvt().Convert(*source.value, c_text.data)), c.key);
        EXPECT_EQ(c_text.memory[0], kUntouched);
        SqlValue sql_text(Platform::kSqlWVarChar);
        sql_text.metadata->SetEncoding(Support::kEncodingUtf16Le);
        // The same key is expected whether the target is narrow C text or wide SQL text, because
        // the fault lies in the source.
        EXPECT_EQ(KeyOf(IntervalToWCharCvt().Convert(*source.value, *sql_text.value)), c.key);
    }
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
