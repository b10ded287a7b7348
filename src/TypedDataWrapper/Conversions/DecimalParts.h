#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/OdbcTypes.h"

// Numbers as the interval conversions read them: a sign, a whole part and the first nine
// fraction digits, taken from the number's decimal digits, so that a binary double is read as the
// shortest decimal that names it (2.3, not 2.2999...).
namespace Tavrin::TypedDataWrapper {

struct DecimalParts {
    bool negative = false;
    /// The whole part does not fit 64 bits.
    bool whole_overflow = false;
    std::uint64_t whole = 0;
    /// The first nine fraction digits, as nanoseconds of a second would be.
    std::uint32_t nanoseconds = 0;
    /// A fraction digit after the ninth is not 0.
    bool beyond_nine_digits = false;

    bool IsZero() const { return !whole_overflow && whole == 0 && nanoseconds == 0 && !beyond_nine_digits; }
};

/// Reads "[-]digits[.digits]" (at least one digit); nothing for any other text.
std::optional<DecimalParts> ReadDecimalParts(std::string_view text);

/// The shortest decimal text that reads back as the value, in fixed notation; nothing for an
/// infinity or NaN.
std::optional<std::string> ShortestDecimalText(double value);
std::optional<std::string> ShortestDecimalText(float value);

/// The decimal digits of a 128-bit magnitude ("0" for zero).
std::string DecimalDigits(unsigned __int128 value);

/// The decimal text of an ODBC numeric structure read with the scale (sign 1 positive, 0
/// negative; the magnitude little-endian).
std::string NumericStructText(const Platform::OdbcNumeric& value, int scale);

}  // namespace Tavrin::TypedDataWrapper
