/*
 * Turns floating-point values into text and text back into values, and places the text in C or SQL
 * character targets. On the way out, the formatter records how many leading characters must
 * survive, and the C-side writer uses that count to choose between writing everything, cutting
 * fraction digits and writing nothing. On the way in, the special words are tried before the
 * number, and trouble with form or range comes back as a status beside an empty value. No state is
 * kept between calls.
 */
#include "TypedDataWrapper/Conversions/ApproxTextCvt.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "Support/NumberConverter.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr std::string_view kInfinity = "INFINITY";
constexpr std::string_view kNegativeInfinity = "-INFINITY";
constexpr std::string_view kNaN = "NaN";

// Fixed notation for values from 10^-4 up to the largest 32-bit integer, as the C library's %g
// does at the low end.
constexpr int kSmallestFixedExponent = -4;
constexpr double kLargestFixed = 2147483647.0;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A case-blind prefix of word of at least minimum characters.
bool IsWordPrefix(std::string_view text, std::string_view word, std::size_t minimum) {
    // With a minimum of 3, "INF" and "infin" match INFINITY, while "IN" is too short and
    // "INFINITYX" too long.
    if (text.size() < minimum || text.size() > word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Upper(text[i]) != Upper(word[i])) {
            return false;
        }
    }
    return true;
}

// Takes the shortest scientific form apart into sign, digits and exponent, then lays these out
// again. For 12.5 that form is "1.25e+01", which gives digits "125" and exponent 1.
template <std::floating_point T>
ApproxText Format(T value) {
    if (std::isnan(value)) {
        return {std::string(kNaN), kNaN.size()};
    }
    if (std::isinf(value)) {
        const std::string_view word = value < 0 ? kNegativeInfinity : kInfinity;
        return {std::string(word), word.size()};
    }
    // The shortest digits that read back, as d.ddde+XX.
    std::array<char, 64> scientific{};
    // The error code is not looked at because the buffer cannot run out: a double needs at most 24
    // characters here.
    const char* end = std::to_chars(scientific.data(), scientific.data() + scientific.size(), value,
                                    std::chars_format::scientific)
                          .ptr;
    const std::string_view form(scientific.data(), static_cast<std::size_t>(end - scientific.data()));
    const std::size_t e = form.find('e');
    // Read from the text and not by comparing with zero, so that a negative zero keeps its sign
    // and becomes "-0".
    const bool negative = form[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
        if (form[i] != '.') {
            digits += form[i];
        }
    }
    const int exponent = std::atoi(std::string(form.substr(e + 1)).c_str());
    const int count = static_cast<int>(digits.size());
    std::string text = negative ? "-" : "";
    ApproxText result;
    // Zero has exponent 0 and so comes out in fixed notation as "0"; 2147483648 is past the limit
    // and becomes "2.147483648e+009".
    if (exponent >= kSmallestFixedExponent && std::fabs(static_cast<double>(value)) <= kLargestFixed) {
        if (exponent >= 0) {
            // The number of digits before the point. 1500 has digits "15" and exponent 3, so
            // integer is 4 and two zeros are appended; 12.5 has integer 2, and its third digit
            // goes after the point.
            const int integer = exponent + 1;
            text += digits.substr(0, static_cast<std::size_t>(std::min(integer, count)));
            if (integer > count) {
                text.append(static_cast<std::size_t>(integer - count), '0');
            }
            result.whole = text.size();
            if (count > integer) {
                text += '.';
                text += digits.substr(static_cast<std::size_t>(integer));
            }
        } else {
            // 0.001 has the digit "1" and exponent -3, so two zeros stand between the point and
            // the digit.
            text += '0';
            result.whole = text.size();
            text += '.';
            text.append(static_cast<std::size_t>(-exponent - 1), '0');
            text += digits;
        }
        result.text = std::move(text);
        return result;
    }
    text += digits[0];
    if (count > 1) {
        text += '.';
        text += digits.substr(1);
    }
    std::array<char, 8> exponent_digits{};
    const int magnitude = std::abs(exponent);
    exponent_digits[0] = static_cast<char>('0' + magnitude / 100);
    exponent_digits[1] = static_cast<char>('0' + magnitude / 10 % 10);
    exponent_digits[2] = static_cast<char>('0' + magnitude % 10);
    text += exponent < 0 ? "e-" : "e+";
    text.append(exponent_digits.data(), 3);
    // Losing any exponent character would change the magnitude, so the whole text is marked as not
    // to be cut.
    result.whole = text.size();
    result.text = std::move(text);
    return result;
}

}  // namespace

ApproxText FormatApprox(double value) { return Format(value); }
ApproxText FormatApprox(float value) { return Format(value); }

template <std::floating_point T>
FixedResult<T> ParseApproxText(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {std::nullopt, ConversionStatus::MakeInvalidCharValForCast()};
    }
    // The explicit length 2 makes the NUL part of the set, so trailing NULs are dropped along with
    // trailing blanks.
    const std::string_view trimmed =
        text.substr(first, text.find_last_not_of(std::string_view(" \0", 2)) - first + 1);
    if (IsWordPrefix(trimmed, kInfinity, 3)) {
        return {std::numeric_limits<T>::infinity(), nullptr};
    }
    if (IsWordPrefix(trimmed, kNegativeInfinity, 4)) {
        return {-std::numeric_limits<T>::infinity(), nullptr};
    }
    if (IsWordPrefix(trimmed, kNaN, 3)) {
        return {std::numeric_limits<T>::quiet_NaN(), nullptr};
    }
    // The decimal-to-binary service checks the form and says where the number ends; only text
    // that is a number from end to end is accepted.
    const std::string terminated(trimmed);
    const char* end = nullptr;
    const double nearest = Support::NumberConverter::ConvertStringToDouble(terminated.c_str(), &end);
    // An end at the start means that no number was found; an end before the last character means
    // trailing text, as in "12x".
    if (end == terminated.c_str() || end != terminated.c_str() + terminated.size()) {
        return {std::nullopt, ConversionStatus::MakeInvalidCharValForCast()};
    }
    const bool negative = terminated[0] == '-';
    const auto out_of_range = [negative] {
        return FixedResult<T>{std::nullopt,
                              ConversionStatus::MakeNumericValOutOfRange(
                                  negative ? RangeDirection::kBelowMinimum : RangeDirection::kAboveMaximum)};
    };
    if (std::isinf(nearest)) {
        return out_of_range();
    }
    if constexpr (std::is_same_v<T, double>) {
        return {nearest, nullptr};
    } else {
        // Rounded once from the decimal text: rounding the double again could land on the other
        // side of a halfway point.
        const std::size_t skip = terminated[0] == '+' ? 1 : 0;
        float single = 0;
        // std::from_chars does not accept a leading plus sign, hence the skip.
        const auto [stop, error] =
            std::from_chars(terminated.data() + skip, terminated.data() + terminated.size(), single);
        if (error == std::errc::result_out_of_range) {
            // Overflow and underflow share one error code, and the double tells them apart: 1e39
            // is too large for a float, while 1e-50 becomes a zero with the text's sign.
            if (std::fabs(nearest) > 1) {
                return out_of_range();
            }
            single = negative ? -0.0F : 0.0F;
        } else if (error != std::errc() || stop != terminated.data() + terminated.size()) {
            return {std::nullopt, ConversionStatus::MakeInvalidCharValForCast()};
        }
        return {single, nullptr};
    }
}

// The template body is visible only here, so other translation units link against these two
// instantiations.
template FixedResult<float> ParseApproxText<float>(std::string_view text);
template FixedResult<double> ParseApproxText<double>(std::string_view text);

OwnedPtr<ConversionStatus> PutApproxText(const ApproxText& text, SqlCData& target) {
    const std::size_t room = TextRoom(target);
    // "-12.5" has whole 3. Room for 2 characters writes nothing but still reports the full length
    // of 5; room for 3 writes "-12".
    if (room < text.whole) {
        ReportTextLength(text.text.size(), target);
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    OwnedPtr<ConversionStatus> status;
    std::string_view kept = text.text;
    if (room < kept.size()) {
        kept = kept.substr(0, room);
        // A cut just after the point would leave "-12.", so the bare point goes too.
        if (kept.back() == '.') {
            kept.remove_suffix(1);
        }
        status = ConversionStatus::MakeStrRightTrunc();
    }
    if (!PutAsciiText(kept, text.text.size(), target)) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    return status;
}

OwnedPtr<ConversionStatus> PutApproxText(const ApproxText& text, SqlData& target) {
    PutAsciiText(text.text, target);
    return nullptr;
}

}  // namespace Tavrin::TypedDataWrapper
