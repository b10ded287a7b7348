/*
 * Checks date fields against the calendar, marks a date invalid and parses date text of one fixed
 * shape. Parse tests length and hyphens, then leaves the numbers to ReadDateFields. A parsed date
 * can still be out of range until IsValid is asked.
 */
#include "TypedDataWrapper/TDWDate.h"

#include "TypedDataWrapper/DateTimeText.h"

namespace Tavrin::TypedDataWrapper {

namespace {

constexpr std::int16_t kMinYear = -4713;
constexpr std::int16_t kMaxYear = 9999;
constexpr std::uint16_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// C++ remainders take the dividend's sign, so this holds for negative years as well.
bool IsLeapYear(std::int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

bool TDWDate::AreFieldsValid(std::int16_t year, std::uint16_t month, std::uint16_t day) noexcept {
    if (year == 0 || year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) {
        return false;
    }
    // The month is known to be 1 to 12 here, which keeps the index inside the table.
    const std::uint16_t days = month == 2 && IsLeapYear(year) ? 29 : kDaysInMonth[month - 1];
    return day <= days;
}

void TDWDate::MarkInvalid() noexcept {
    year = kInvalidYear;
    month = kInvalidField;
    day = kInvalidField;
}

bool TDWDate::Parse(const char* text, std::size_t length, bool throw_on_error) {
    TextFault fault = TextFault::kFormat;
    DateFields fields;
    if (text != nullptr && length > 0) {
        const std::size_t n = text[0] == '-' ? 1 : 0;
        // For "-0044-03-15" n is 1, so the length must be 11 with hyphens at 5 and 8.
        if (length == n + 10 && text[n + 4] == '-' && text[n + 7] == '-') {
            fault = ReadDateFields(text, n, fields);
        }
    }
    if (fault == TextFault::kNone) {
        year = fields.year;
        month = fields.month;
        day = fields.day;
        return true;
    }
    // Done before the throw too, so no earlier date survives a failure.
    MarkInvalid();
    if (throw_on_error) {
        ThrowTextError(fault == TextFault::kFormat ? Support::SupportErrorId::InvalidDateFormat
                                                   : Support::SupportErrorId::InvalidDateValue,
                       text, length);
    }
    return false;
}

}  // namespace Tavrin::TypedDataWrapper
