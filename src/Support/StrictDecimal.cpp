/*
 * Parses decimal text in two layers. Parse checks the characters and the range without throwing
 * and reports a status; ParseOrThrow turns that status into an exception, and TryParseStrictInt32
 * turns it into an empty optional. Both therefore accept exactly the same 32-bit signed texts.
 */
#include "Support/StrictDecimal.h"

#include <limits>

#include "Support/ErrorException.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {

namespace {

enum class ParseStatus { kOk, kInvalid, kOverflow, kUnderflow, kUnsigned };

struct ParseResult {
    ParseStatus status = ParseStatus::kOk;
    std::int64_t value = 0;
    // A view into the caller's text, not a copy, so it must be used while that text exists.
    std::string_view parameter;
};

ParseResult Parse(std::string_view text, std::int64_t min, std::int64_t max) {
    text = text.substr(0, text.find('\0'));
    // A lower bound of zero is what marks an unsigned target; no separate flag is passed.
    const bool is_unsigned = min == 0;
    // Decided before any digit is read, so for unsigned types "-0" and "-x" both give kUnsigned.
    if (is_unsigned && !text.empty() && text.front() == '-') {
        return {ParseStatus::kUnsigned, 0, text};
    }
    std::size_t pos = 0;
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        pos = 1;
    }
    // Empty text or a lone sign: there is no offending character, so the parameter is empty.
    if (pos == text.size()) {
        return {ParseStatus::kInvalid, 0, text.substr(pos)};
    }
    // The magnitude stops growing once past every range here; the range test comes after the digits.
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    std::int64_t magnitude = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return {ParseStatus::kInvalid, 0, text.substr(i)};
        }
        // The cap prevents overflow: a magnitude below 2^40 grows to at most about 1.1 * 10^13,
        // far inside 64 bits. Twenty nines stop growing at thirteen digits, yet the loop still
        // checks the rest, so a trailing letter gives kInvalid rather than kOverflow.
        if (magnitude < kCap) {
            magnitude = magnitude * 10 + (c - '0');
        }
    }
    // The 64-bit magnitude can hold 32768, so "-32768" needs no special case for 16 bits, while
    // "32768" exceeds the maximum.
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > max) {
        return {ParseStatus::kOverflow, 0, {}};
    }
    if (value < min) {
        return {ParseStatus::kUnderflow, 0, {}};
    }
    return {ParseStatus::kOk, value, {}};
}

template <typename T>
T ParseOrThrow(std::string_view text) {
    const ParseResult result = Parse(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    // Copies the view into the parameter before anything is thrown, so the exception does not
    // depend on the caller's text.
    const MessageParameters params{tavrin_wstring(std::string(result.parameter))};
    switch (result.status) {
        case ParseStatus::kOk:
            // The cast loses nothing, since Parse has already tested the value against the limits
            // of T.
            return static_cast<T>(result.value);
        case ParseStatus::kInvalid:
            throw NumberConversionInvalidDataException(kStrToNumConvFailed, params);
        case ParseStatus::kOverflow:
            throw NumberConversionOutOfRangeException(kStrToNumConvFailedOverflow, params);
        case ParseStatus::kUnderflow:
            throw NumberConversionOutOfRangeException(kStrToNumConvFailedUnderflow, params);
        case ParseStatus::kUnsigned:
            throw NumberConversionOutOfRangeException(kStrToNumConvFailedUnsigned, params);
    }
    throw NumberConversionInvalidDataException(kStrToNumConvFailed, params);
}

}  // namespace

// The type argument sets both range and sign rule: "40000" overflows here but passes as uint16.
std::int16_t ParseStrictInt16(std::string_view text) { return ParseOrThrow<std::int16_t>(text); }
std::uint16_t ParseStrictUInt16(std::string_view text) { return ParseOrThrow<std::uint16_t>(text); }
std::int32_t ParseStrictInt32(std::string_view text) { return ParseOrThrow<std::int32_t>(text); }
std::uint32_t ParseStrictUInt32(std::string_view text) { return ParseOrThrow<std::uint32_t>(text); }

std::optional<std::int32_t> TryParseStrictInt32(std::string_view text) {
    const ParseResult result =
        Parse(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    // All failures look alike here; callers that need the reason must use the throwing form. "+42"
    // and "042" give 42, while " 42" gives nullopt because spaces are not skipped.
    if (result.status != ParseStatus::kOk) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(result.value);
}

}  // namespace Tavrin::Support
