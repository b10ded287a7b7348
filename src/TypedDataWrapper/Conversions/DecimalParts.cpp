#include "TypedDataWrapper/Conversions/DecimalParts.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace Tavrin::TypedDataWrapper {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

template <class Float>
std::optional<std::string> Shortest(Float value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // Fixed notation of the smallest subnormal double runs to some 330 characters.
    std::array<char, 512> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return std::string(buffer.data(), result.ptr);
}

}  // namespace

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
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (parts.whole > (kMax - digit) / 10) {
            parts.whole_overflow = true;
        } else {
            parts.whole = parts.whole * 10 + digit;
        }
    }
    std::uint32_t nanoseconds = 0;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (!IsDigit(fraction[i])) {
            return std::nullopt;
        }
        if (i < 9) {
            nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(fraction[i] - '0');
        } else if (fraction[i] != '0') {
            parts.beyond_nine_digits = true;
        }
    }
    for (std::size_t i = fraction.size(); i < 9; ++i) {
        nanoseconds *= 10;
    }
    parts.nanoseconds = nanoseconds;
    return parts;
}

std::optional<std::string> ShortestDecimalText(double value) { return Shortest(value); }
std::optional<std::string> ShortestDecimalText(float value) { return Shortest(value); }

std::string DecimalDigits(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::string NumericStructText(const Platform::OdbcNumeric& value, int scale) {
    unsigned __int128 magnitude = 0;
    for (int i = Platform::kOdbcMaxNumericLength - 1; i >= 0; --i) {
        magnitude = (magnitude << 8) | value.val[i];
    }
    std::string digits = DecimalDigits(magnitude);
    if (scale < 0) {
        digits.append(static_cast<std::size_t>(-scale), '0');
    } else if (scale > 0) {
        const auto places = static_cast<std::size_t>(scale);
        if (digits.size() <= places) {
            digits.insert(digits.begin(), places - digits.size() + 1, '0');
        }
        digits.insert(digits.end() - static_cast<std::ptrdiff_t>(places), '.');
    }
    return value.sign == 0 ? "-" + digits : digits;
}

}  // namespace Tavrin::TypedDataWrapper
