#pragma once

#include <cstdint>

#include "TypedDataWrapper/Conversions/ConversionText.h"

// The text forms of date, time and timestamp values: yyyy-mm-dd (a '-' before a negative year),
// hh:mm:ss and the two joined by a blank. A fraction of a second follows as '.' and `precision`
// digits when the precision is above 0 and the fraction is not 0; digits beyond the precision
// are dropped and counted as lost. Every field must be valid (within two digits, the year
// within four).
namespace Tavrin::TypedDataWrapper {

TextLayout DateLayout(std::int16_t year, std::uint16_t month, std::uint16_t day);
TextLayout TimeLayout(std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint32_t fraction,
                      int precision);
TextLayout TimestampLayout(std::int16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                           std::uint16_t minute, std::uint16_t second, std::uint32_t fraction, int precision);

// The texts placed into a character target (SQL or C, narrow or wide), with the status of the
// placing (TextStatus).
template <class Target>
OwnedPtr<ConversionStatus> WriteDateText(std::int16_t year, std::uint16_t month, std::uint16_t day,
                                         Target& target) {
    return TextStatus(PlaceText(DateLayout(year, month, day), target));
}
template <class Target>
OwnedPtr<ConversionStatus> WriteTimeText(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                                         std::uint32_t fraction, int precision, Target& target) {
    return TextStatus(PlaceText(TimeLayout(hour, minute, second, fraction, precision), target));
}
template <class Target>
OwnedPtr<ConversionStatus> WriteTimestampText(std::int16_t year, std::uint16_t month, std::uint16_t day,
                                              std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                                              std::uint32_t fraction, int precision, Target& target) {
    return TextStatus(
        PlaceText(TimestampLayout(year, month, day, hour, minute, second, fraction, precision), target));
}

}  // namespace Tavrin::TypedDataWrapper
