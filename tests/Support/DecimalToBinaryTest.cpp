/*
 * Checks a text-to-double converter against fixed cases, the standard library and randomly made
 * numbers. The tests go through a small helper that returns the value together with the number of
 * characters taken, or call the converter directly where only the value matters. Values are mostly
 * compared by their bit patterns, so a result that is off by one unit in the last place, or a zero
 * with the wrong sign, fails. The random tests use fixed seeds, so a failure comes back on the
 * next run.
 */
#include <bit>
#include <cerrno>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "Support/NumberConverter.h"

namespace Tavrin::Support {
namespace {

// Comparing bits is stricter than ==, which holds 0.0 and -0.0 equal.
std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// What one conversion gave: the value and the offset at which it stopped, counted from the start
// of the text with leading white space included.
struct Parsed {
    double value;
    std::size_t consumed;
};

// The end pointer points into the buffer of text, so it is turned into an offset here, while the
// string is certainly alive.
Parsed Parse(const std::string& text) {
    const char* end = nullptr;
    const double value = NumberConverter::ConvertStringToDouble(text.c_str(), &end);
    return {value, static_cast<std::size_t>(end - text.c_str())};
}

// The correctly rounded value of decimal text, by an independent implementation.
double Oracle(std::string_view text) {
    // from_chars leaves value untouched on failure, so text that is refused gives 0 besides the
    // failed expectation.
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_EQ(result.ec, std::errc{}) << text;
    return value;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// consumed is 0 when the text holds no number, even if white space or a sign came first.
struct SyntaxCase {
    std::string_view text;
    double value;
    std::size_t consumed;
};

// In the first row two blanks and the six characters of 12.5e1 make 8, and the x stays unread. An
// exponent mark without digits is given back: "1e+" takes 1 character. Hexadecimal text stops
// after its leading 0, and the words for infinity and NaN are not numbers at all.
const SyntaxCase kSyntaxCases[] = {
    {"  12.5e1x", 125, 8},
    {"-", 0, 0},
    {"+", 0, 0},
    {"", 0, 0},
    {" \t\n\v\f\r", 0, 0},
    {" \t\n\v\f\r7", 7, 7},
    {"+ 5", 0, 0},
    {"1e", 1, 1},
    {"1e+", 1, 1},
    {"1E-2", 0.01, 4},
    {".5", 0.5, 2},
    {"-.5", -0.5, 3},
    {".", 0, 0},
    {"-.e5", 0, 0},
    {"1.", 1, 2},
    {"007.250", 7.25, 7},
    {"1e400", kInf, 5},
    {"1e-400", 0, 6},
    {"-1e400", -kInf, 6},
    {"1e123456789", kInf, 11},
    {"1e100000000", kInf, 11},
    {"1e0000000000000000000005", 1e5, 24},
    {"0e99999", 0, 7},
    {"0x1A", 0, 1},
    {"inf", 0, 0},
    {"INFINITY", 0, 0},
    {"nan", 0, 0},
    {"1,5", 1, 1},
    {"9007199254740993", 9007199254740992.0, 16},  // a tie goes to the even neighbour
    {"9007199254740993.0000000000000000000000001", 9007199254740994.0, 42},
    {"2.2250738585072011e-308", 2.2250738585072009e-308, 23},
    {"2.2250738585072012e-308", 2.2250738585072014e-308, 23},
    {"4.9406564584124654e-324", 4.9406564584124654e-324, 23},
    {"2.4703282292062327e-324", 0, 23},  // below half the smallest subnormal
    {"2.4703282292062328e-324", 4.9406564584124654e-324, 23},
    {"1.7976931348623157e308", 1.7976931348623157e308, 22},
    {"1.7976931348623159e308", kInf, 22},
};

TEST(DecimalToBinary, AcceptsExactlyItsSyntax) {
    for (const SyntaxCase& c : kSyntaxCases) {
        SCOPED_TRACE(std::string(c.text));
        const Parsed parsed = Parse(std::string(c.text));
        EXPECT_EQ(Bits(parsed.value), Bits(c.value)) << parsed.value;
        EXPECT_EQ(parsed.consumed, c.consumed);
    }
}

TEST(DecimalToBinary, SignsOfZero) {
    const Parsed minus_zero = Parse("-0");
    EXPECT_TRUE(std::signbit(minus_zero.value));
    EXPECT_EQ(minus_zero.consumed, 2u);
    EXPECT_TRUE(std::signbit(Parse("-0.000e5").value));
    EXPECT_TRUE(std::signbit(Parse("-1e-400").value));
    // Without a number there is no sign either.
    EXPECT_FALSE(std::signbit(Parse("-x").value));
    EXPECT_EQ(NumberConverter::ConvertStringToDouble(nullptr, nullptr), 0.0);
}

TEST(DecimalToBinary, ExponentCountsAsAtMost19999) {
    // 1 followed by 20000 zeros, times 10^-20005: exactly 10^-5, but the exponent counts as -19999.
    std::string text = "1" + std::string(20000, '0') + "e-20005";
    // The 1 stands for 10^20000, and 10^20000 times 10^-19999 is 10. The whole exponent is still
    // consumed, although its value is capped.
    EXPECT_EQ(Parse(text).value, 10.0);
    EXPECT_EQ(Parse(text).consumed, text.size());
    // Here the digit 1 stands at 10^-30001, so an exponent near 20000 still leaves about
    // 10^-10000, far below the smallest subnormal.
    text = "0." + std::string(30000, '0') + "1e20000";
    EXPECT_EQ(Parse(text).value, 0.0);
}

TEST(DecimalToBinary, LongInputsRoundCorrectly) {
    // 1 + 2^-53 is the midpoint between 1 and the next double: exactly it rounds to even (1), anything
    // above it, however far down the 800 digits, rounds up.
    const std::string midpoint = "1.00000000000000011102230246251565404236316680908203125";
    EXPECT_EQ(Parse(midpoint).value, 1.0);
    // Zeros up to 800 characters leave the value at the midpoint; the 1 put in the last place then
    // lifts it just above, so a parser that drops late digits would wrongly give 1.
    std::string above = midpoint + std::string(800 - midpoint.size(), '0');
    above.back() = '1';
    EXPECT_EQ(Parse(above).value, std::nextafter(1.0, 2.0));
    EXPECT_EQ(Parse(above).consumed, 800u);
    // The last 5 of the midpoint becomes 49999..., which stays under it by less than one unit in
    // the last written digit.
    std::string below = "1.000000000000000111022302462515654042363166809082031249" + std::string(780, '9');
    EXPECT_EQ(Parse(below).value, 1.0);
}

TEST(DecimalToBinary, IgnoresRoundingModeAndLeavesErrnoAlone) {
    const int saved = std::fegetround();
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    const double upward = Parse("0.1").value;
    // Rounding upward would stop a negative overflow at the most negative finite double, so
    // -infinity shows that the mode had no influence.
    const double huge = Parse("-1e999").value;
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // The mode is put back before the values are compared, so a failed expectation cannot leave it
    // changed for later tests.
    std::fesetround(saved);
    EXPECT_EQ(upward, 0.1);
    EXPECT_EQ(huge, -kInf);

    // strtod would report ERANGE for texts this far out of range, so an errno that stays 0 tells
    // the two behaviours apart.
    errno = 0;
    Parse("1e400");
    Parse("1e-400");
    EXPECT_EQ(errno, 0);
}

TEST(DecimalToBinary, RoundTripsRandomDoublesExactly) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        // Random bits make each exponent equally likely, so very large and very small numbers come
        // up as often as ordinary ones. Infinities and NaNs are skipped, as the converter takes no
        // text for them.
        double value = std::bit_cast<double>(random());
        if (!std::isfinite(value)) {
            continue;
        }
        // Shortest round-trip text and 17 significant digits both have to come back bit for bit.
        char text[64];
        // to_chars writes no terminator, so one byte of the buffer is held back for it.
        auto result = std::to_chars(text, text + sizeof text - 1, value);
        *result.ptr = '\0';
        ASSERT_EQ(Bits(NumberConverter::ConvertStringToDouble(text, nullptr)), Bits(value)) << text;
        // Precision 16 counts the digits after the point; with the one before it that makes 17.
        result = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific, 16);
        *result.ptr = '\0';
        ASSERT_EQ(Bits(NumberConverter::ConvertStringToDouble(text, nullptr)), Bits(value)) << text;
    }
}

TEST(DecimalToBinary, RandomLongDecimalsMatchAnIndependentParser) {
    std::mt19937_64 random(11);
    std::uniform_int_distribution<int> length(1, 800);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> exponent(-330, 300);
    for (int i = 0; i < 3000; ++i) {
        const int n = length(random);
        std::string text;
        text.reserve(static_cast<std::size_t>(n) + 16);
        // The first digit is never 0: a draw of 0 gives '1', 8 gives '9', and 9 wraps round to '1'
        // again.
        text += static_cast<char>('1' + digit(random) % 9);
        for (int k = 1; k < n; ++k) {
            text += static_cast<char>('0' + digit(random));
        }
        // The point goes to an index from 1 to n - 1, so a digit stands on either side of it. With
        // one digit there is no such place, and the remainder would divide by zero.
        if (n > 1) {
            text.insert(
                text.begin() + 1 + static_cast<std::ptrdiff_t>(random() % static_cast<std::uint64_t>(n - 1)),
                '.');
        }
        // Half the length is taken off because the point lies, on average, in the middle of the
        // digits. With 800 digits the exponent runs from -730 to -100, which keeps many of the
        // values within the range of a double.
        const int e = exponent(random) - n / 2;
        text += 'e' + std::to_string(e);
        double expected = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), expected);
        if (result.ec != std::errc{}) {
            continue;  // out of the double range: the oracle gives no value
        }
        const Parsed parsed = Parse(text);
        ASSERT_EQ(Bits(parsed.value), Bits(expected)) << text;
        ASSERT_EQ(parsed.consumed, text.size());
    }
    EXPECT_EQ(Bits(Parse("123.456e-7").value), Bits(Oracle("123.456e-7")));
}

}  // namespace
}  // namespace Tavrin::Support
