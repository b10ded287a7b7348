/*
 * Pins the field limits of the interval layouts and the writer that turns one interval field into
 * text. For the limits, a table is built with the result of the member test on a value and of the
 * static test on the same bare fields, and a loop then compares both with the expected answers.
 * The two differ on purpose for fractions, which the member test ignores. For the writer, a buffer
 * with guard bytes around it shows where digits, sign and terminator land and that a failed call
 * stays inside its room.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Support/ErrorException.h"
#include "TypedDataWrapper/TDWInterval.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// The largest value accepted for a leading field or a fraction; kTen is one more, so the pair
// catches a limit that is off by one in either direction.
constexpr std::uint32_t kNine = 999'999'999;
constexpr std::uint32_t kTen = 1'000'000'000;

// One row per field limit of one layout: the member test and the static test of the same fields.
struct LimitCase {
    const char* name;
    // Result of IsValid() on a built value. The rows for TDWSecondInterval put a literal true
    // here, so for that layout only the static test is really exercised.
    bool member;
    // Result of the static test on the loose fields. The layouts offer it under several names, and
    // the rows call AreFieldsValid, IsValidValue or the IsValid overload that takes arguments, so
    // those entry points are covered as well.
    bool fields;
    // Kept apart from expected_fields because a fraction of 10^9 gives true here and false there.
    bool expected_member;
    bool expected_fields;
};

TEST(TDWInterval, EveryLayoutKeepsItsFieldLimits) {
    // The braces fill the members in declaration order: the fields, the sign flag, then a trailing
    // member that is zeroed by the empty braces. Reordering the members of a layout would
    // therefore change what these helpers build.
    const auto year_month = [](std::uint32_t year, std::uint32_t month) {
        return TDWYearMonthInterval{year, month, false, {}};
    };
    const auto day_second = [](std::uint32_t d, std::uint32_t h, std::uint32_t m, std::uint32_t s,
                               std::uint32_t f) { return TDWDaySecondInterval{d, h, m, s, f, false, {}}; };
    const auto hour_second = [](std::uint32_t h, std::uint32_t m, std::uint32_t s, std::uint32_t f) {
        return TDWHourSecondInterval{h, m, s, f, false, {}};
    };
    const auto minute_second = [](std::uint32_t m, std::uint32_t s, std::uint32_t f) {
        return TDWMinuteSecondInterval{m, s, f, false, {}};
    };
    // The leading field of a layout may reach 999999999, while the fields after it stop below the
    // next larger unit: month 11, hour 23, minute and second 59. So 59 is the top minute in an
    // hour-minute value, but a minute-second value takes 999999999 minutes. A failing row puts one
    // field just over its limit and leaves the others at zero, so a refusal can come only from
    // that field.
    const LimitCase cases[] = {
        {"single 999999999", TDWSingleFieldInterval{kNine, true, {}}.IsValid(),
         TDWSingleFieldInterval::AreFieldsValid(kNine), true, true},
        {"single 10^9", TDWSingleFieldInterval{kTen, false, {}}.IsValid(),
         TDWSingleFieldInterval::IsValidValue(kTen), false, false},
        {"year-month 11", year_month(kNine, 11).IsValid(), TDWYearMonthInterval::AreFieldsValid(kNine, 11),
         true, true},
        {"year-month month 12", year_month(0, 12).IsValid(), TDWYearMonthInterval::AreFieldsValid(0, 12),
         false, false},
        {"year-month year 10^9", year_month(kTen, 0).IsValid(), TDWYearMonthInterval::AreFieldsValid(kTen, 0),
         false, false},
        {"day-hour 23", TDWDayHourInterval{kNine, 23, false, {}}.IsValid(),
         TDWDayHourInterval::AreFieldsValid(kNine, 23), true, true},
        {"day-hour hour 24", TDWDayHourInterval{0, 24, false, {}}.IsValid(),
         TDWDayHourInterval::AreFieldsValid(0, 24), false, false},
        {"day-hour day 10^9", TDWDayHourInterval{kTen, 0, false, {}}.IsValid(),
         TDWDayHourInterval::IsValid(kTen, 0), false, false},
        {"day-minute 23:59", TDWDayMinuteInterval{kNine, 23, 59, false, {}}.IsValid(),
         TDWDayMinuteInterval::AreFieldsValid(kNine, 23, 59), true, true},
        {"day-minute minute 60", TDWDayMinuteInterval{0, 0, 60, false, {}}.IsValid(),
         TDWDayMinuteInterval::AreFieldsValid(0, 0, 60), false, false},
        {"day-minute hour 24", TDWDayMinuteInterval{0, 24, 0, false, {}}.IsValid(),
         TDWDayMinuteInterval::AreFieldsValid(0, 24, 0), false, false},
        {"day-minute day 10^9", TDWDayMinuteInterval{kTen, 0, 0, false, {}}.IsValid(),
         TDWDayMinuteInterval::AreFieldsValid(kTen, 0, 0), false, false},
        {"day-second all at limit", day_second(kNine, 23, 59, 59, kNine).IsValid(),
         TDWDaySecondInterval::AreFieldsValid(kNine, 23, 59, 59, kNine), true, true},
        {"day-second second 60", day_second(0, 0, 0, 60, 0).IsValid(),
         TDWDaySecondInterval::AreFieldsValid(0, 0, 0, 60, 0), false, false},
        {"day-second minute 60", day_second(0, 0, 60, 0, 0).IsValid(),
         TDWDaySecondInterval::AreFieldsValid(0, 0, 60, 0, 0), false, false},
        {"day-second hour 24", day_second(0, 24, 0, 0, 0).IsValid(),
         TDWDaySecondInterval::AreFieldsValid(0, 24, 0, 0, 0), false, false},
        {"day-second day 10^9", day_second(kTen, 0, 0, 0, 0).IsValid(),
         TDWDaySecondInterval::AreFieldsValid(kTen, 0, 0, 0, 0), false, false},
        // The member test leaves the fraction out; the static test bounds it.
        {"day-second fraction 10^9", day_second(0, 0, 0, 0, kTen).IsValid(),
         TDWDaySecondInterval::AreFieldsValid(0, 0, 0, 0, kTen), true, false},
        {"hour-minute 59", TDWHourMinuteInterval{kNine, 59, false, {}}.IsValid(),
         TDWHourMinuteInterval::AreFieldsValid(kNine, 59), true, true},
        {"hour-minute minute 60", TDWHourMinuteInterval{0, 60, false, {}}.IsValid(),
         TDWHourMinuteInterval::AreFieldsValid(0, 60), false, false},
        {"hour-minute hour 10^9", TDWHourMinuteInterval{kTen, 0, false, {}}.IsValid(),
         TDWHourMinuteInterval::IsValid(kTen, 0), false, false},
        {"hour-second all at limit", hour_second(kNine, 59, 59, kNine).IsValid(),
         TDWHourSecondInterval::AreFieldsValid(kNine, 59, 59, kNine), true, true},
        {"hour-second second 60", hour_second(0, 0, 60, 0).IsValid(),
         TDWHourSecondInterval::AreFieldsValid(0, 0, 60, 0), false, false},
        {"hour-second minute 60", hour_second(0, 60, 0, 0).IsValid(),
         TDWHourSecondInterval::AreFieldsValid(0, 60, 0, 0), false, false},
        {"hour-second hour 10^9", hour_second(kTen, 0, 0, 0).IsValid(),
         TDWHourSecondInterval::AreFieldsValid(kTen, 0, 0, 0), false, false},
        {"hour-second fraction 10^9", hour_second(0, 0, 0, kTen).IsValid(),
         TDWHourSecondInterval::AreFieldsValid(0, 0, 0, kTen), true, false},
        {"minute-second all at limit", minute_second(kNine, 59, kNine).IsValid(),
         TDWMinuteSecondInterval::AreFieldsValid(kNine, 59, kNine), true, true},
        {"minute-second second 60", minute_second(0, 60, 0).IsValid(),
         TDWMinuteSecondInterval::AreFieldsValid(0, 60, 0), false, false},
        {"minute-second minute 10^9", minute_second(kTen, 0, 0).IsValid(),
         TDWMinuteSecondInterval::AreFieldsValid(kTen, 0, 0), false, false},
        {"minute-second fraction 10^9", minute_second(0, 0, kTen).IsValid(),
         TDWMinuteSecondInterval::AreFieldsValid(0, 0, kTen), true, false},
        {"second all at limit", true, TDWSecondInterval::AreFieldsValid(kNine, kNine), true, true},
        {"second second 10^9", true, TDWSecondInterval::AreFieldsValid(kTen, 0), true, false},
        {"second fraction 10^9", true, TDWSecondInterval::AreFieldsValid(0, kTen), true, false},
    };
    // Both results were computed while the array was built, so the loop only compares them, and
    // the trace supplies the row name that a bare true or false would lack.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.member, c.expected_member);
        EXPECT_EQ(c.fields, c.expected_fields);
    }
}

TEST(TDWInterval, NewValuesAreZeroAndPositive) {
    // A const object without an initializer compiles only when the type gives its members their
    // starting values itself, so this line also fails to build if those defaults are removed.
    const TDWDaySecondInterval value;
    EXPECT_EQ(value.day, 0u);
    EXPECT_EQ(value.fraction, 0u);
    EXPECT_FALSE(value.is_negative);
}

TEST(WriteDecimalField, WritesDigitsAndSignAtTheEnd) {
    struct Case {
        std::uint32_t value;
        bool negative;
        // Size of the buffer in bytes, which has to hold the sign, the digits and the terminator.
        // For -7 that is 1 + 1 + 1 = 3 bytes.
        std::uint16_t room;
        const char* text;  // null: fails with "NumToStrConvFailed"
    };
    // The rows sit on both sides of the exact fit. 4294967295 has ten digits, so it needs 11 bytes
    // with the terminator and 12 with a sign; the negative value in 11 bytes must fail. A negative
    // zero keeps its sign, and a room of 1 leaves no byte for even a single digit.
    constexpr Case kCases[] = {
        {7, true, 8, "-7"},
        {7, false, 8, "7"},
        {0, true, 3, "-0"},
        {4294967295u, false, 11, "4294967295"},
        {4294967295u, true, 12, "-4294967295"},
        {7, false, 2, "7"},
        // The digit fills the only byte before the terminator: no room for the sign.
        {7, true, 2, nullptr},
        {4294967295u, true, 11, nullptr},
        {123, false, 3, nullptr},
        {0, false, 1, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << (c.negative ? "-" : "") << c.value << " in " << c.room);
        // Guard bytes on both sides catch a write outside the room.
        std::string memory(c.room + 4, '#');
        // The string is four bytes longer than the room, so starting two bytes in leaves two
        // guards before the buffer and two after it.
        char* buffer = memory.data() + 2;
        if (c.text == nullptr) {
            try {
                // The width argument is 5 although the room is smaller in these rows, so the
                // failure has to come from the room and the value.
                WriteDecimalField(c.value, c.negative, 5, buffer, c.room);
                ADD_FAILURE() << "nothing thrown";
            } catch (const Support::NumberConversionInvalidDataException& error) {
                EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "NumToStrConvFailed");
            }
            // Digits may already have been written when the lack of room is noticed, so the guards
            // are checked after a failure too. The content of the room itself is left open.
            EXPECT_EQ(memory.substr(0, 2), "##");
            EXPECT_EQ(memory.substr(memory.size() - 2), "##");
            continue;
        }
        // The result points at the first character of the text, which is usually not the start of
        // the buffer. For -7 in 8 bytes the terminator is at index 7, the digit at 6 and the sign
        // at 5, so the result is buffer + 5.
        const char* first = WriteZeroPaddedDecimal(c.value, c.negative, 5, buffer, c.room);
        EXPECT_STREQ(first, c.text);
        // Right-aligned against the terminator in the last byte, never padded to the width.
        EXPECT_EQ(first + std::strlen(c.text), buffer + c.room - 1);
        EXPECT_EQ(memory.substr(0, 2), "##");
        EXPECT_EQ(memory.substr(memory.size() - 2), "##");
    }
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
