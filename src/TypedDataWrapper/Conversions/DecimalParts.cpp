/*
 * Splits the text of a decimal number into a sign, a 64-bit whole part and a nanosecond fraction,
 * reporting digits that do not fit through flags rather than by failing.
 */
#include "TypedDataWrapper/Conversions/DecimalParts.h"

#include <limits>

#include "TypedDataWrapper/Conversions/AsciiText.h"

namespace Tavrin::TypedDataWrapper {

std::optional<DecimalParts> ReadDecimalParts(std::string_view text) {
    DecimalParts parts;
    if (!text.empty() && text.front() == '-') {
        parts.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) {
        return std::nullopt;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : whole) {
        if (!IsAsciiDigit(c)) {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. The scan goes
        // on after an overflow so that a later non-digit still refuses the text; whole is not
        // meaningful from then on.
        if (parts.whole > (kMax - digit) / 10) {
            parts.whole_overflow = true;
        } else {
            parts.whole = parts.whole * 10 + digit;
        }
    }
    std::uint32_t nanoseconds = 0;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (!IsAsciiDigit(fraction[i])) {
            return std::nullopt;
        }
        if (i < 9) {
            nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(fraction[i] - '0');
        } else if (fraction[i] != '0') {
            parts.beyond_nine_digits = true;
        }
    }
    // Scales a short fraction up to nine places: the 3 of 2.3 becomes 300000000.
    for (std::size_t i = fraction.size(); i < 9; ++i) {
        nanoseconds *= 10;
    }
    parts.nanoseconds = nanoseconds;
    return parts;
}

}  // namespace Tavrin::TypedDataWrapper
