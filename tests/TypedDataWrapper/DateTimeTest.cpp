/*
 * Checks date, time and timestamp text against tables of cases, keeping two questions apart:
 * whether the text parses, and whether the resulting fields form a real date or time. In the
 * parsing tables a row is first parsed with the throw flag off, and its fields or invalid markers
 * are compared. Rows expected to fail are parsed again with the flag on, where Thrown turns the
 * exception into a key and parameter pair. The timestamp tests also cover reuse of one object, a
 * time without a date, and the validity check in the constructor.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "Support/ErrorException.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Support::SupportException;

// The key of the SupportException that action throws, and its one parameter.
template <typename Action>
std::pair<std::string, std::string> Thrown(Action action) {
    try {
        action();
    } catch (const SupportException& error) {
        const auto& params = error.GetParameters();
        // A parameter count other than one becomes a placeholder that matches no expected text, so
        // comparing the pair checks the count as well.
        return {error.GetMessageKey().GetAsUTF8(), params.size() == 1 ? params[0].GetAsUTF8() : "<count>"};
    }
    // Reached when action returns normally, so a missing exception shows up as a mismatch in the
    // caller's comparison.
    return {"", ""};
}

TEST(TDWDate, ValidityFollowsTheGregorianCalendar) {
    struct Case {
        int year;
        int month;
        int day;
        bool valid;
    };
    // The leap rule applies to the signed year as it stands: -4 divides by 4 and is leap, -100
    // divides by 100 but not by 400 and is not, -400 is. Year 0 is rejected although years on both
    // sides of it are accepted, and -4713 is the lowest year that passes. The last row uses the
    // largest values the parameter types can hold.
    constexpr Case kCases[] = {
        {2000, 2, 29, true},  {1900, 2, 29, false}, {2024, 2, 29, true},   {2023, 2, 29, false},
        {2023, 2, 28, true},  {-4, 2, 29, true},    {-100, 2, 29, false},  {-400, 2, 29, true},
        {2024, 1, 31, true},  {2024, 1, 32, false}, {2024, 4, 30, true},   {2024, 4, 31, false},
        {2024, 6, 31, false}, {2024, 9, 31, false}, {2024, 11, 31, false}, {2024, 12, 31, true},
        {2024, 0, 1, false},  {2024, 13, 1, false}, {2024, 1, 0, false},   {0, 1, 1, false},
        {-4713, 1, 1, true},  {-4714, 1, 1, false}, {9999, 12, 31, true},  {32767, 65535, 65535, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(
            TDWDate::AreFieldsValid(static_cast<std::int16_t>(c.year), static_cast<std::uint16_t>(c.month),
                                    static_cast<std::uint16_t>(c.day)),
            c.valid);
    }
    // A default-constructed date is a real calendar day. All-zero fields would not be, since year
    // 0, month 0 and day 0 are each rejected above.
    const TDWDate fresh;
    EXPECT_EQ(fresh.year, 1900);
    EXPECT_EQ(fresh.month, 1);
    EXPECT_EQ(fresh.day, 1);
}

TEST(TDWDate, ParsesTextAndReportsWhichError) {
    struct Case {
        const char* text;
        const char* error;  // empty: parses
        int year;
        int month;
        int day;
        bool valid;
    };
    // A wrong length or separator gives the format error, and a right shape with something other
    // than digits in a field gives the value error. "2024-01--1" has ten characters and dashes in
    // the right places, so its day "-1" is a bad value. "10000-01-01" has the eleven characters of
    // a signed date but no sign, so its format is wrong. Impossible dates such as 1900-02-29 still
    // parse.
    constexpr Case kCases[] = {
        {"2000-02-29", "", 2000, 2, 29, true},
        {"-0004-02-29", "", -4, 2, 29, true},
        {"1900-02-29", "", 1900, 2, 29, false},
        {"0000-01-01", "", 0, 1, 1, false},
        {"-4713-01-01", "", -4713, 1, 1, true},
        {"-4714-01-01", "", -4714, 1, 1, false},
        {"10000-01-01", "InvalidDateFormat", 0, 0, 0, false},
        {"2024-1-01", "InvalidDateFormat", 0, 0, 0, false},
        {"2024/01/01", "InvalidDateFormat", 0, 0, 0, false},
        {"", "InvalidDateFormat", 0, 0, 0, false},
        {"-", "InvalidDateFormat", 0, 0, 0, false},
        {"2024-0a-01", "InvalidDateValue", 0, 0, 0, false},
        {"abcd-01-01", "InvalidDateValue", 0, 0, 0, false},
        {"2024-01--1", "InvalidDateValue", 0, 0, 0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const std::size_t length = std::strlen(c.text);
        // Constructed anew for each row, so it starts as 1900-01-01 and the marker checks below
        // show that a failed parse overwrites the fields.
        TDWDate date;
        const bool parsed = date.Parse(c.text, length, false);
        EXPECT_EQ(parsed, *c.error == '\0');
        if (parsed) {
            EXPECT_EQ(date.year, c.year);
            EXPECT_EQ(date.month, c.month);
            EXPECT_EQ(date.day, c.day);
            // Checked separately from the parse result: "1900-02-29" returns true with day 29, yet
            // is not valid.
            EXPECT_EQ(date.IsValid(), c.valid);
            continue;
        }
        // Marked with fields the validity test rejects.
        EXPECT_EQ(date.year, TDWDate::kInvalidYear);
        EXPECT_EQ(date.month, TDWDate::kInvalidField);
        EXPECT_EQ(date.day, TDWDate::kInvalidField);
        EXPECT_FALSE(date.IsValid());
        EXPECT_EQ(Thrown([&] { TDWDate().Parse(c.text, length, true); }),
                  std::make_pair(std::string(c.error), std::string(c.text)));
    }
    // Ten is the right length for a date, so the length does not account for the rejection. Just
    // the key is compared, as there is no text to expect as parameter.
    EXPECT_EQ(Thrown([] { TDWDate().Parse(nullptr, 10, true); }).first, "InvalidDateFormat");
}

TEST(TDWTime, Validity) {
    struct Case {
        int hour;
        int minute;
        int second;
        std::uint32_t fraction;
        bool valid;
    };
    // Seconds run to 61, which leaves room for leap seconds, while 62 fails. The fraction counts
    // billionths of a second, so 999999999 is the largest and 1000000000 would be a whole second.
    constexpr Case kCases[] = {
        {23, 59, 61, 999999999, true}, {24, 0, 0, 0, false},         {0, 60, 0, 0, false},
        {0, 0, 62, 0, false},          {0, 0, 0, 1000000000, false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(
            TDWTime::AreFieldsValid(static_cast<std::uint16_t>(c.hour), static_cast<std::uint16_t>(c.minute),
                                    static_cast<std::uint16_t>(c.second), c.fraction),
            c.valid)
            << c.hour << ":" << c.minute << ":" << c.second << "." << c.fraction;
    }
}

TEST(TDWTime, ParsesTextAndScalesTheFraction) {
    struct Case {
        const char* text;
        const char* error;
        int hour;
        int minute;
        int second;
        std::uint32_t fraction;
    };
    // Fraction digits are scaled as if padded on the right to nine places: "123" becomes 123000000
    // and "000000001" becomes 1. A tenth digit is a format error, while a point with no digits
    // after it means zero. A wrong character between hour, minute and second breaks the format,
    // but one in place of the point is a bad value. The signed rows make sure that "+1" or "-1" is
    // not read as a two-character number.
    constexpr Case kCases[] = {
        {"23:59:61", "", 23, 59, 61, 0},
        {"24:00:00", "", 24, 0, 0, 0},  // parses; the validity test rejects it
        {"12:00:00.5", "", 12, 0, 0, 500000000},
        {"12:00:00.000000001", "", 12, 0, 0, 1},
        {"12:00:00.123", "", 12, 0, 0, 123000000},
        {"12:00:00.", "", 12, 0, 0, 0},
        {"12:00:00,5", "InvalidTimeValue", 0, 0, 0, 0},
        {"12:00:00.12a", "InvalidTimeValue", 0, 0, 0, 0},
        {"12:00:00.-1", "InvalidTimeValue", 0, 0, 0, 0},
        {"+1:00:00", "InvalidTimeValue", 0, 0, 0, 0},
        {"12:+1:00", "InvalidTimeValue", 0, 0, 0, 0},
        {"12:00:+1", "InvalidTimeValue", 0, 0, 0, 0},
        {"12:-1:00", "InvalidTimeValue", 0, 0, 0, 0},
        {"12:00:0a", "InvalidTimeValue", 0, 0, 0, 0},
        {"1:00:00", "InvalidTimeFormat", 0, 0, 0, 0},
        {"12-00-00", "InvalidTimeFormat", 0, 0, 0, 0},
        {"12:00:00.1234567890", "InvalidTimeFormat", 0, 0, 0, 0},
        {"", "InvalidTimeFormat", 0, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const std::size_t length = std::strlen(c.text);
        TDWTime time;
        const bool parsed = time.Parse(c.text, length, false);
        // ASSERT rather than EXPECT, because the branch below compares different things depending
        // on this result; a mismatch ends the test here.
        ASSERT_EQ(parsed, *c.error == '\0');
        if (parsed) {
            EXPECT_EQ(time.hour, c.hour);
            EXPECT_EQ(time.minute, c.minute);
            EXPECT_EQ(time.second, c.second);
            EXPECT_EQ(time.fraction, c.fraction);
            continue;
        }
        EXPECT_EQ(time.hour, TDWTime::kInvalidField);
        EXPECT_EQ(time.fraction, TDWTime::kInvalidFraction);
        EXPECT_FALSE(time.IsValid());
        EXPECT_EQ(Thrown([&] { TDWTime().Parse(c.text, length, true); }),
                  std::make_pair(std::string(c.error), std::string(c.text)));
    }
}

TEST(TDWTimestamp, ParsesDatesTimesAndBoth) {
    struct Case {
        const char* text;
        const char* error;
        const char* parameter;  // the part of the text the error names
        int year;
        int month;
        int day;
        int hour;
        int minute;
        int second;
        std::uint32_t fraction;
    };
    // When the date part is good, the error names just what follows it: "2024-02-29 1:00:00"
    // reports "1:00:00", and a wrong separator is reported along with the time, as in "T12:00:00".
    // A fault in the date names the whole text. The keys are the timestamp's own, not those of the
    // date or time classes. A date followed by one space counts as a date alone, and hour 24
    // parses here as it does for a plain time.
    constexpr Case kCases[] = {
        {"2024-02-29 12:34:56.789", "", "", 2024, 2, 29, 12, 34, 56, 789000000},
        {"2024-02-29", "", "", 2024, 2, 29, 0, 0, 0, 0},
        {"2024-02-29 ", "", "", 2024, 2, 29, 0, 0, 0, 0},
        {"-0004-02-29 23:59:59", "", "", -4, 2, 29, 23, 59, 59, 0},
        {"2024-02-29 24:00:00", "", "", 2024, 2, 29, 24, 0, 0, 0},
        {"2024-02-29T12:00:00", "InvalidTimestampFormat", "T12:00:00", 0, 0, 0, 0, 0, 0, 0},
        {"2024-02-29 1:00:00", "InvalidTimestampFormat", "1:00:00", 0, 0, 0, 0, 0, 0, 0},
        {"2024-02-29 12:00:00,5", "InvalidTimestampValue", "12:00:00,5", 0, 0, 0, 0, 0, 0, 0},
        {"2024-+2-29 12:00:00", "InvalidTimestampValue", "2024-+2-29 12:00:00", 0, 0, 0, 0, 0, 0, 0},
        {"+024-02-29", "InvalidTimestampValue", "+024-02-29", 0, 0, 0, 0, 0, 0, 0},
        {"2024-02", "InvalidTimestampFormat", "2024-02", 0, 0, 0, 0, 0, 0, 0},
        {"2024-02/29", "InvalidTimestampFormat", "2024-02/29", 0, 0, 0, 0, 0, 0, 0},
        {"123456", "InvalidTimestampFormat", "123456", 0, 0, 0, 0, 0, 0, 0},
        {"12:34:5x", "InvalidTimestampValue", "12:34:5x", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const std::size_t length = std::strlen(c.text);
        TDWTimestamp value;
        const bool parsed = value.Parse(c.text, length, false);
        ASSERT_EQ(parsed, *c.error == '\0');
        if (parsed) {
            EXPECT_EQ(value.year, c.year);
            EXPECT_EQ(value.month, c.month);
            EXPECT_EQ(value.day, c.day);
            EXPECT_EQ(value.hour, c.hour);
            EXPECT_EQ(value.minute, c.minute);
            EXPECT_EQ(value.second, c.second);
            EXPECT_EQ(value.fraction, c.fraction);
            continue;
        }
        // Date and time are both marked, even if one of them was readable: "2024-02-29 1:00:00"
        // does not keep its year.
        EXPECT_EQ(value.year, TDWDate::kInvalidYear);
        EXPECT_EQ(value.hour, TDWTime::kInvalidField);
        EXPECT_EQ(value.fraction, TDWTime::kInvalidFraction);
        EXPECT_FALSE(value.IsValid());
        EXPECT_EQ(Thrown([&] { TDWTimestamp().Parse(c.text, length, true); }),
                  std::make_pair(std::string(c.error), std::string(c.parameter)));
    }
    EXPECT_EQ(Thrown([] { TDWTimestamp().Parse(nullptr, 20, true); }).first, "InvalidTimestampFormat");
}

TEST(TDWTimestamp, DateAloneClearsAnEarlierTime) {
    // A buffer reused row after row must not carry the previous row's time into a date-only text.
    TDWTimestamp value;
    // The lengths passed here are the exact character counts, 21 and 10. The first parse leaves
    // nonzero time fields, without which the zero checks below would prove nothing.
    ASSERT_TRUE(value.Parse("2023-05-06 07:08:09.5", 21, false));
    ASSERT_TRUE(value.Parse("2024-02-29", 10, false));
    EXPECT_EQ(value.hour, 0);
    EXPECT_EQ(value.minute, 0);
    EXPECT_EQ(value.second, 0);
    EXPECT_EQ(value.fraction, 0u);
    // Shows that the second text was really taken, as the first one had day 6.
    EXPECT_EQ(value.day, 29);
}

TEST(TDWTimestamp, TimeAloneTakesTodaysLocalDate) {
    const auto today = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    };
    // The clock is read on both sides of the parse, which takes its own reading somewhere in
    // between.
    const std::tm before = today();
    TDWTimestamp value;
    ASSERT_TRUE(value.Parse("12:34:56", 8, true));
    const std::tm after = today();
    // Midnight may pass between the readings: either day is right.
    const bool on_before = value.year == before.tm_year + 1900 && value.month == before.tm_mon + 1 &&
                           value.day == before.tm_mday;
    // std::tm counts years from 1900 and months from 0, hence the two offsets.
    const bool on_after =
        value.year == after.tm_year + 1900 && value.month == after.tm_mon + 1 && value.day == after.tm_mday;
    EXPECT_TRUE(on_before || on_after);
    EXPECT_EQ(value.hour, 12);
    EXPECT_EQ(value.second, 56);
}

TEST(TDWTimestamp, ConstructorChecksValidityWhenAskedToThrow) {
    const TDWTimestamp fresh;
    EXPECT_EQ(fresh.year, 1900);
    EXPECT_EQ(fresh.month, 1);
    EXPECT_EQ(fresh.day, 1);
    EXPECT_EQ(fresh.hour, 0);
    EXPECT_TRUE(fresh.IsValid());

    const TDWTimestamp date_only("2024-02-29", 10, true);
    EXPECT_EQ(date_only.hour, 0);
    EXPECT_TRUE(TDWTimestamp::Validate(date_only));

    const std::string invalid = "2023-02-29 10:00:00";
    // The text is well formed, but 2023 is not a leap year. Parse accepts impossible fields, as
    // the hour 24 row shows, so this exception comes from the constructor's additional validity
    // check.
    EXPECT_EQ(Thrown([&] { TDWTimestamp(invalid.data(), invalid.size(), true); }),
              std::make_pair(std::string("InvalidTimestampValue"), invalid));
    // With the flag off the impossible fields are kept as parsed, not replaced by the invalid
    // markers, so the caller has to ask IsValid.
    const TDWTimestamp kept(invalid.data(), invalid.size(), false);
    EXPECT_EQ(kept.day, 29);
    EXPECT_FALSE(kept.IsValid());
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
