/*
 * Builds the text forms of dates, times and timestamps as TextLayout values, with the timestamp
 * joined from the other two. Each layout also says how far PlaceText may cut it: the date and the
 * time down to the seconds must stay, while fraction digits may go.
 */
#include "TypedDataWrapper/Conversions/DateTimeLayout.h"

#include <cstdlib>

namespace Tavrin::TypedDataWrapper {

TextLayout DateLayout(std::int16_t year, std::uint16_t month, std::uint16_t day) {
    TextLayout layout;
    if (year < 0) {
        layout.text.push_back('-');
    }
    // The digits start after the optional sign, so year -44, month 3, day 15 gives "-0044-03-15",
    // eleven characters.
    const std::size_t at = layout.text.size();
    layout.text.resize(at + 10);
    char* out = layout.text.data() + at;
    WriteFixedDigits(static_cast<std::uint32_t>(std::abs(static_cast<int>(year))), 4, out);
    out[4] = '-';
    WriteFixedDigits(month, 2, out + 5);
    out[7] = '-';
    WriteFixedDigits(day, 2, out + 8);
    // A date is never cut.
    layout.least = layout.text.size();
    return layout;
}

TextLayout TimeLayout(std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint32_t fraction,
                      int precision) {
    TextLayout layout;
    layout.text.resize(8);
    char* out = layout.text.data();
    WriteFixedDigits(hour, 2, out);
    out[2] = ':';
    WriteFixedDigits(minute, 2, out + 3);
    out[5] = ':';
    WriteFixedDigits(second, 2, out + 6);
    // Taken before the fraction is appended, so a short target may lose the fraction but not the
    // seconds.
    layout.least = layout.text.size();
    if (fraction == 0) {
        return layout;
    }
    // A precision of 0 writes no fraction, but a non-zero one is still a loss to report.
    char digits[9];
    // The fraction counts billionths of a second, hence nine digits with leading zeros. With
    // 120000000 and precision 1 the text gains ".1", and the dropped 2 sets lost_digits. The
    // precision must lie between 0 and 9, as it indexes this array.
    WriteFixedDigits(fraction, 9, digits);
    const auto kept = static_cast<std::size_t>(precision);
    if (kept > 0) {
        layout.text += '.';
        layout.text.append(digits, kept);
    }
    for (std::size_t i = kept; i < 9; ++i) {
        layout.lost_digits = layout.lost_digits || digits[i] != '0';
    }
    return layout;
}

TextLayout TimestampLayout(std::int16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                           std::uint16_t minute, std::uint16_t second, std::uint32_t fraction,
                           int precision) {
    TextLayout layout = DateLayout(year, month, day);
    const TextLayout time = TimeLayout(hour, minute, second, fraction, precision);
    layout.text += ' ';
    // Computed while the text holds only the date and the blank: 11 + 8 = 19 characters for a year
    // that is not negative.
    layout.least = layout.text.size() + time.least;
    layout.text += time.text;
    layout.lost_digits = time.lost_digits;
    return layout;
}

}  // namespace Tavrin::TypedDataWrapper
