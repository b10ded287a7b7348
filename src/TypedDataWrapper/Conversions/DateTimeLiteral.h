#pragma once

#include <cstdint>
#include <string_view>

namespace Tavrin::TypedDataWrapper {

/// What a date, time or timestamp text holds. A part that the text lacks stays zero.
struct DateTimeLiteral {
    bool has_date = false;
    bool has_time = false;
    std::int16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    /// Nanoseconds.
    std::uint32_t fraction = 0;
    /// Digits written after the point (0 to 9).
    int fraction_digits = 0;
};

enum class LiteralFault {
    kNone,
    /// Not shaped as a date, a time or a timestamp.
    kShape,
    /// Well shaped, but a field is out of its range (month 13, 30 February, hour 24, second 60).
    kRange,
};

/// Reads "[-]yyyy-mm-dd", "hh:mm:ss[.f]" or "[-]yyyy-mm-dd hh:mm:ss[.f]" (up to nine fraction
/// digits), or one of them inside the escape "{d '...'}", "{t '...'}" or "{ts '...'}" that
/// matches its form. The text has no blanks at its ends. Years run from -4713 to 9999 without 0,
/// days by the Gregorian leap rule, hours 0-23, minutes and seconds 0-59. Reads only the
/// characters of the text.
LiteralFault ParseDateTimeLiteral(std::string_view text, DateTimeLiteral& literal);

}  // namespace Tavrin::TypedDataWrapper
