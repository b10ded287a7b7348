#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Numbers as the interval conversions read them: a sign, a whole part and the first nine
// fraction digits, taken from the number's decimal text.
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

}  // namespace Tavrin::TypedDataWrapper
