/*
 * Tests a decimal number type that holds a mantissa, a power-of-ten exponent and a validity
 * status. The ExactNumericReference tests walk tables whose rows have the struct types declared at
 * the top, while the ExactNumeric tests spell out their own edge cases. Most inputs go through
 * Parsed, and the results are then checked as text, as mantissa and exponent, or as native
 * numbers. Failures show up in two ways, and both are tested: some calls leave a value whose
 * IsValid is false, others throw a SupportException that ThrownKeyAndParameter turns into a
 * comparable pair.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "Support/ErrorException.h"
#include "TypedDataWrapper/TDWExactNumericType.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Support::SupportException;
using Support::tavrin_wstring;

struct ParseCase {
    const char* text;
    const char* expected;  // text form with a leading zero
    // Power of ten applied to the mantissa: "1.2300" is mantissa 12300 with exponent -4, and
    // "123000" is 123 with exponent 3.
    int exponent;
    int precision;
    bool has_fraction;
};
struct CompareCase {
    const char* left;
    const char* right;
    // The exact result wanted from Compare(left, right), not just its sign. It is negative when
    // left is smaller, and the swapped call must give the negated number.
    int order;
};
struct DoubleCase {
    // The input as raw IEEE bits, so that no decimal literal has to be rounded on the way to the
    // test.
    std::uint64_t bits;
    const char* expected;  // empty: overflow into error
};
struct FloatCase {
    std::uint32_t bits;
    const char* expected;
};
struct ScaleCase {
    const char* text;
    // Number of decimal places to add. The value must stay the same while the exponent drops.
    std::uint32_t n;
    const char* expected;  // empty: error
};
struct ToDoubleCase {
    const char* text;
    // Expected result as raw bits, which tells neighbouring doubles apart, and also 0.0 from -0.0,
    // which compare equal as numbers.
    std::uint64_t bits;
};
// Each number goes with its 64-bit results only. Whether it fits a narrower type is worked out in
// ExpectInteger, and int64 or uint64 means something only when its fits flag is set.
struct IntegerCase {
    const char* text;
    bool fits_int64;
    std::int64_t int64;
    bool fits_uint64;
    std::uint64_t uint64;
};

#include "ExactNumericCases.inc"

// A refused text is recorded as a non-fatal failure and the caller still gets the value back, so
// later checks in the same test may fail as a consequence.
TDWExactNumericType Parsed(std::string_view text) {
    TDWExactNumericType value;
    EXPECT_TRUE(value.Parse(text.data(), text.size(), true)) << text;
    return value;
}

// Renders the unscaled mantissa with its sign and leaves the exponent out, so "1.2300" gives
// "12300". This shows differences in stored scale that a comparison by value would hide.
std::string MantissaText(const TDWExactNumericType& value) {
    std::array<char, BigInteger::kMaxDigits> digits{};
    // Zero yields a count of 0, which is why "0" is supplied by hand below. The count also bounds
    // the copy, so the buffer needs no terminator.
    const std::size_t n = value.GetMantissa().ToDecimalDigits(digits);
    std::string text = value.IsNegative() ? "-" : "";
    text.append(n == 0 ? std::string("0") : std::string(digits.data(), n));
    return text;
}

// The key and the only parameter of a SupportException thrown by action.
template <typename Action>
std::pair<std::string, std::string> ThrownKeyAndParameter(Action action) {
    // Only SupportException is caught. Any other exception type leaves this helper and fails the
    // running test.
    try {
        action();
    } catch (const SupportException& error) {
        const auto& params = error.GetParameters();
        // "<count>" stands in when there is not exactly one parameter, so a wrong count fails the
        // caller's comparison instead of indexing past the list.
        return {error.GetMessageKey().GetAsUTF8(), params.size() == 1 ? params[0].GetAsUTF8() : "<count>"};
    }
    return {"<nothing thrown>", ""};
}

TEST(ExactNumericReference, ParseAndTextForm) {
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.text);
        const TDWExactNumericType value = Parsed(c.text);
        EXPECT_EQ(value.ToString(true), c.expected);
        EXPECT_EQ(value.GetExponent(), c.exponent);
        EXPECT_EQ(value.GetPrecision(), c.precision);
        EXPECT_EQ(value.HasFractionalPart(), c.has_fraction);
        // Without the leading-zero flag only a lone "0" before the point goes.
        std::string bare = c.expected;
        // The search limit of 1 covers a zero at the start or right after a sign. "0.5" matches at
        // 0 and becomes ".5"; "-0.05" matches at 1 and becomes "-.05". "10.5" also matches at 1,
        // but its first character is not '-', so it stays whole.
        const std::size_t zero = bare.rfind("0.", 1);
        if (zero != std::string::npos && (zero == 0 || bare[0] == '-')) {
            bare.erase(zero, 1);
        }
        EXPECT_EQ(value.ToString(false), bare);
        // The text form parses back to the same value and scale, within the parser's 32767 fraction digits.
        if (c.exponent < -32767) {
            continue;
        }
        const TDWExactNumericType again = Parsed(value.ToString(true));
        EXPECT_TRUE(again.IsEqual(value));
        // The exponent survives the round trip for certain only when a point is printed. Without
        // one, the parser moves trailing zeros into the exponent: mantissa 100 with exponent 0
        // prints as "100" and reads back as 1 with exponent 2, equal in value but not in scale.
        if (std::string_view(c.expected).find('.') != std::string_view::npos) {
            EXPECT_EQ(again.GetExponent(), value.GetExponent());
        }
    }
}

TEST(ExactNumericReference, CompareWhateverTheExponents) {
    for (const auto& c : kCompareCases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const TDWExactNumericType left = Parsed(c.left);
        const TDWExactNumericType right = Parsed(c.right);
        EXPECT_EQ(TDWExactNumericType::Compare(left, right), c.order);
        EXPECT_EQ(TDWExactNumericType::Compare(right, left), -c.order);
        EXPECT_EQ(left.IsEqual(right), c.order == 0);
        EXPECT_EQ(left.IsLessOrEqual(right), c.order <= 0);
        EXPECT_EQ(left.IsGreater(right), c.order > 0);
    }
}

TEST(ExactNumericReference, DoublesRoundHalfAwayFromZero) {
    for (const auto& c : kDoubleCases) {
        const double input = std::bit_cast<double>(c.bits);
        SCOPED_TRACE(testing::Message() << std::hexfloat << input);
        TDWExactNumericType value;
        value.SetDouble(input);
        // On overflow the value is both invalid and zero. A refused Parse differs, as it leaves
        // the old mantissa in place.
        if (*c.expected == '\0') {
            EXPECT_FALSE(value.IsValid());
            EXPECT_TRUE(value.IsZero());
            continue;
        }
        ASSERT_TRUE(value.IsValid());
        EXPECT_EQ(value.ToString(true), c.expected);
    }
}

TEST(ExactNumericReference, FloatsRoundToSevenDigits) {
    for (const auto& c : kFloatCases) {
        const float input = std::bit_cast<float>(c.bits);
        SCOPED_TRACE(testing::Message() << std::hexfloat << input);
        const TDWExactNumericType value = TDWExactNumericType::FromFloat(input);
        ASSERT_TRUE(value.IsValid());
        EXPECT_EQ(value.ToString(true), c.expected);
    }
}

TEST(ExactNumericReference, ExpandScale) {
    for (const auto& c : kScaleCases) {
        SCOPED_TRACE(testing::Message() << c.text << " by " << c.n);
        TDWExactNumericType value = Parsed(c.text);
        // Copied while the value is still valid, because copy construction from a value in error
        // throws.
        const TDWExactNumericType before = value;
        value.ExpandScale(c.n);
        if (*c.expected == '\0') {
            EXPECT_FALSE(value.IsValid());
            EXPECT_TRUE(value.IsZero());
            EXPECT_EQ(value.GetExponent(), 0);
            continue;
        }
        ASSERT_TRUE(value.IsValid());
        EXPECT_EQ(value.ToString(true), c.expected);
        EXPECT_TRUE(value.IsEqual(before));
    }
}

TEST(ExactNumericReference, NearestDouble) {
    for (const auto& c : kToDoubleCases) {
        SCOPED_TRACE(c.text);
        bool infinite = false;
        const double result = Parsed(c.text).GetDouble(infinite);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(result), c.bits) << std::hexfloat << result;
        // The flag must agree with the result in both directions: set for an infinity, clear for a
        // finite double.
        EXPECT_EQ(infinite, std::isinf(result));
    }
}

// Runs one getter through a member pointer and derives the expected outcome for the width of Int
// from the 64-bit row, so one table serves all eight integer types.
template <typename Int, typename Getter>
void ExpectInteger(const TDWExactNumericType& value, const IntegerCase& c, Getter getter) {
    bool out_of_range = false;
    const Int result = (value.*getter)(out_of_range);
    bool fits = false;
    if constexpr (std::is_signed_v<Int>) {
        // The row is narrowed to the range of Int. A row holding 300 fits int64 but exceeds 127,
        // so GetInt8 must report out of range while GetInt16 must return 300.
        fits = c.fits_int64 && c.int64 >= std::numeric_limits<Int>::min() &&
               c.int64 <= std::numeric_limits<Int>::max();
        if (fits) {
            EXPECT_EQ(result, static_cast<Int>(c.int64));
        }
    } else {
        fits = c.fits_uint64 && c.uint64 <= std::numeric_limits<Int>::max();
        if (fits) {
            EXPECT_EQ(result, static_cast<Int>(c.uint64));
        }
    }
    // Checked for fitting and non-fitting rows alike. The returned number itself is compared only
    // when it fits, so the result of an out-of-range call is left open.
    EXPECT_EQ(out_of_range, !fits) << sizeof(Int) << (std::is_signed_v<Int> ? " signed" : " unsigned");
}

TEST(ExactNumericReference, IntegerPartsCutTowardsZero) {
    for (const auto& c : kIntegerCases) {
        SCOPED_TRACE(c.text);
        const TDWExactNumericType value = Parsed(c.text);
        ExpectInteger<std::int8_t>(value, c, &TDWExactNumericType::GetInt8);
        ExpectInteger<std::int16_t>(value, c, &TDWExactNumericType::GetInt16);
        ExpectInteger<std::int32_t>(value, c, &TDWExactNumericType::GetInt32);
        ExpectInteger<std::int64_t>(value, c, &TDWExactNumericType::GetInt64);
        ExpectInteger<std::uint8_t>(value, c, &TDWExactNumericType::GetUInt8);
        ExpectInteger<std::uint16_t>(value, c, &TDWExactNumericType::GetUInt16);
        ExpectInteger<std::uint32_t>(value, c, &TDWExactNumericType::GetUInt32);
        ExpectInteger<std::uint64_t>(value, c, &TDWExactNumericType::GetUInt64);
    }
}

TEST(ExactNumeric, ParseKeepsTheWrittenScale) {
    struct Case {
        const char* text;
        const char* mantissa;
        int exponent;
    };
    // Trailing zeros go into the exponent when no point is written, but are kept as scale after a
    // point. For "100e-2", 100 becomes 1 with exponent 2, and adding -2 gives exponent 0. A zero
    // keeps its written scale too: "0.000" has exponent -3.
    constexpr Case kCases[] = {
        {"0", "0", 0},        {"000", "0", 0},         {"-0", "0", 0},     {"0.000123", "123", -6},
        {"123000", "123", 3}, {"1.2300", "12300", -4}, {"1e5", "1", 5},    {"1.5E-3", "15", -4},
        {"+.5", "5", -1},     {"-7.", "-7", 0},        {"0.000", "0", -3}, {"100e-2", "1", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const TDWExactNumericType value = Parsed(c.text);
        EXPECT_EQ(MantissaText(value), c.mantissa);
        EXPECT_EQ(value.GetExponent(), c.exponent);
    }
    EXPECT_EQ(Parsed("123000").ToString(true), "123000");
    EXPECT_EQ(Parsed("1.2300").ToString(true), "1.2300");
    EXPECT_EQ(Parsed("-0").ToString(true), "0");
}

TEST(ExactNumeric, ParseRefusesBadText) {
    const std::string seventy_two(72, '7');
    // Refused for its length alone: the same value written as "1e-32768" is accepted by the parser
    // elsewhere in these tests.
    const std::string long_fraction = "0." + std::string(32767, '0') + "1";  // 32768 fraction digits
    // Several rows sit one step past a limit. "10e32767" turns into 1 with exponent 32768, one
    // above the highest accepted exponent, and "1e-32769" is one below the lowest. The rows built
    // on seventy_two carry 73 significant digits; the zeros in front of the third do not count.
    const std::string cases[] = {
        "",
        "+",
        "-",
        ".",
        "-.",
        "1.2.3",
        "12a",
        "1 ",
        " 1",
        "1e",
        "1e+",
        "1e5x",
        "1e99999",
        "e5",
        "1ee5",
        "1e1.5",
        "10e32767",
        "1e-32769",
        seventy_two + "1",
        seventy_two + ".5",
        "0.0" + seventy_two + "1",
        long_fraction,
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        // Starting from 42 rather than zero makes a mantissa that was left alone distinguishable
        // from one that was reset.
        TDWExactNumericType value(std::int64_t{42});
        EXPECT_FALSE(value.Parse(text.data(), text.size(), false));
        EXPECT_FALSE(value.IsValid());
        // Only the status changes.
        EXPECT_EQ(MantissaText(value), "42");
        EXPECT_EQ(value.GetExponent(), 0);

        // The constructor called with true reports the same bad text by throwing, with the
        // complete input as the parameter, even when that input is empty.
        const auto thrown =
            ThrownKeyAndParameter([&] { TDWExactNumericType(text.data(), text.size(), true); });
        EXPECT_EQ(thrown.first, "TDWNumericStringError");
        EXPECT_EQ(thrown.second, text);
    }
    // A null pointer with a non-zero length must give an invalid value rather than be read.
    EXPECT_FALSE(TDWExactNumericType::FromText(nullptr, 3).IsValid());
    // 72 significant digits parse, and so do 72 digits followed by 100 zeros without a point.
    EXPECT_TRUE(TDWExactNumericType::FromText(seventy_two.data(), seventy_two.size()).IsValid());
    const std::string with_zeros = seventy_two + std::string(100, '0');
    // The 100 zeros move into the exponent, so the mantissa holds just the 72 sevens and stays
    // within the digit limit.
    const TDWExactNumericType shifted = TDWExactNumericType::FromText(with_zeros.data(), with_zeros.size());
    ASSERT_TRUE(shifted.IsValid());
    EXPECT_EQ(shifted.GetExponent(), 100);
}

TEST(ExactNumeric, BuiltInConstantsAndIntegers) {
    EXPECT_EQ(TDWExactNumericType::FromCString("2").ToString(true), "2");
    EXPECT_EQ(TDWExactNumericType("1", true).ToString(true), "1");
    TDWExactNumericType value;
    // The minimum is the delicate input, since its magnitude 128 does not fit in an int8_t.
    value.SetInt8(INT8_MIN);
    EXPECT_EQ(value.ToString(true), "-128");
    value.SetUInt32(UINT32_MAX);
    EXPECT_EQ(value.ToString(true), "4294967295");
    EXPECT_EQ(TDWExactNumericType::FromInt64(INT64_MIN).ToString(true), "-9223372036854775808");
    EXPECT_EQ(TDWExactNumericType::FromUInt64(UINT64_MAX).ToString(true), "18446744073709551615");
    value.SetZero();
    EXPECT_TRUE(value.IsZero());
    EXPECT_EQ(value.GetExponent(), 0);
}

TEST(ExactNumeric, FloatingPointSpecialCases) {
    // The float 0.1 rounds to seven digits; 2^24 stays an exact integer.
    const TDWExactNumericType tenth = TDWExactNumericType::FromFloat(0.1f);
    EXPECT_EQ(MantissaText(tenth), "1000000");
    EXPECT_EQ(tenth.GetExponent(), -7);
    // 16777216 has eight digits, so rounding to seven would have changed it.
    const TDWExactNumericType power = TDWExactNumericType::FromFloat(16777216.0f);
    EXPECT_EQ(MantissaText(power), "16777216");
    EXPECT_EQ(power.GetExponent(), 0);
    // The double 0.1 keeps 17 significant digits whatever its sign.
    EXPECT_EQ(TDWExactNumericType::FromDouble(0.1).ToString(true), "0.10000000000000001");
    EXPECT_EQ(TDWExactNumericType::FromDouble(-0.1).ToString(true), "-0.10000000000000001");
    // A carry out of the top digit keeps seven digits: 0.000009999999747... rounds to 0.00001000000.
    const TDWExactNumericType carried = TDWExactNumericType::FromFloat(std::bit_cast<float>(0x3727c5acU));
    // Scaled to seven digits the input is 9999999.747 with exponent -12. It rounds up to 10000000,
    // which has eight digits, so one zero is dropped and the exponent rises to -11.
    EXPECT_EQ(MantissaText(carried), "1000000");
    EXPECT_EQ(carried.GetExponent(), -11);

    EXPECT_EQ(ThrownKeyAndParameter([] { TDWExactNumericType::FromDouble(std::nan("")); }),
              std::make_pair(std::string("TDWNumericValueError"), std::string("NaN")));
    EXPECT_EQ(ThrownKeyAndParameter([] { TDWExactNumericType::FromDouble(HUGE_VAL); }),
              std::make_pair(std::string("TDWNumericValueError"), std::string("INFINITY")));
    EXPECT_EQ(ThrownKeyAndParameter([] { TDWExactNumericType::FromFloat(-HUGE_VALF); }),
              std::make_pair(std::string("TDWNumericValueError"), std::string("-INFINITY")));
}

TEST(ExactNumeric, GetFloatReportsOverflow) {
    struct Case {
        const char* text;
        float expected;
        bool infinite;
    };
    // Underflow is not reported: 1e-50 becomes plain zero with the flag clear. Only results too
    // large for a float set it, and the infinity keeps the sign of the input.
    const Case kCases[] = {
        {"0.1", 0.1f, false},
        {"340282346638528859811704183484516925440", FLT_MAX, false},
        // Just below halfway to 2^128 still rounds to FLT_MAX; halfway and above become infinite.
        {"340282356779733623858607532500980858879", FLT_MAX, false},
        {"340282356779733661637539395458142568448", HUGE_VALF, true},
        {"-1e39", -HUGE_VALF, true},
        {"1e-50", 0.0f, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        bool infinite = false;
        EXPECT_EQ(Parsed(c.text).GetFloat(infinite), c.expected);
        EXPECT_EQ(infinite, c.infinite);
    }
}

TEST(ExactNumeric, ZeroComparesExactlyAtAnyExponent) {
    // Zeros with extreme exponents, where a comparison that looked at exponents before checking
    // for zero would put 0e32767 above 5.
    const std::string zeros[] = {"0", "0e32767", "0e-32768", "-0.000"};
    const std::string positives[] = {"1e-32768", "1e32767", "5", std::string(72, '9')};
    for (const auto& zero_text : zeros) {
        const TDWExactNumericType zero = Parsed(zero_text);
        for (const auto& positive_text : positives) {
            SCOPED_TRACE(std::string(zero_text) + " vs " + positive_text);
            TDWExactNumericType positive = Parsed(positive_text);
            EXPECT_TRUE(zero.IsLessOrEqual(positive));
            EXPECT_FALSE(zero.IsEqual(positive));
            EXPECT_TRUE(positive.IsGreater(zero));
            // The same magnitude is used again as a negative number, so every order result against
            // zero has to flip.
            positive.Negate();
            EXPECT_TRUE(zero.IsGreater(positive));
            EXPECT_FALSE(positive.IsEqual(zero));
        }
        for (const auto& other : zeros) {
            EXPECT_TRUE(zero.IsEqual(Parsed(other))) << zero_text << " vs " << other;
        }
    }
    // Values far apart in exponent keep their order.
    EXPECT_TRUE(Parsed("1e100").IsGreater(Parsed(std::string(72, '9'))));
    // For negative numbers the larger exponent means the smaller value, so the order by magnitude
    // must be reversed.
    EXPECT_TRUE(Parsed("-1e-100").IsGreater(Parsed("-1")));
}

TEST(ExactNumeric, CopyingAValueInErrorThrows) {
    // Initialising from the returned temporary runs no copy constructor here, so bad can be set up
    // without the throw tested below.
    TDWExactNumericType bad = TDWExactNumericType::FromText("x", 1);
    ASSERT_FALSE(bad.IsValid());
    EXPECT_EQ(ThrownKeyAndParameter([&] { TDWExactNumericType copy(bad); }).first, "TDWNumericValueError");
    EXPECT_EQ(ThrownKeyAndParameter([&] { (void)bad.GetPrecision(); }).first, "TDWNumericValueError");
    // Assignment copies the status, so the error is not lost.
    TDWExactNumericType target(std::int64_t{5});
    target = bad;
    EXPECT_FALSE(target.IsValid());
    bool out_of_range = false;
    (void)target.GetInt32(out_of_range);
    // The integer getter reports an invalid value through its flag, whereas GetPrecision throws.
    EXPECT_TRUE(out_of_range);
}

TEST(ExactNumeric, NegateOverflowThrows) {
    std::array<std::uint16_t, 16> limbs{};
    limbs.back() = 0xFFFF;  // -2^240, the most negative 16-limb value
    TDWExactNumericType value;
    // The limbs are set directly because text cannot produce this value: 2^240 has 73 significant
    // digits and the parser stops at 72.
    ASSERT_TRUE(value.GetMantissa().SetLimbs(limbs));
    EXPECT_EQ(ThrownKeyAndParameter([&] { value.Negate(); }),
              std::make_pair(std::string("TDWNumericArithmeticError"), std::string("Negate")));
    TDWExactNumericType five = Parsed("-5.5");
    five.Negate();
    EXPECT_EQ(five.ToString(true), "5.5");
}

TEST(ExactNumeric, ExpandScaleStopsAtItsExponentFloor) {
    TDWExactNumericType value = Parsed("1e-8190");
    value.ExpandScale(1);
    ASSERT_TRUE(value.IsValid());
    // Each step multiplies the mantissa by ten and lowers the exponent by one, so this is 10 with
    // exponent -8191. The next step would need -8192 and is refused, although Parse itself accepts
    // exponents down to -32768.
    EXPECT_EQ(value.GetExponent(), -8191);
    value.ExpandScale(1);
    EXPECT_FALSE(value.IsValid());
    // A huge count on a non-zero value fails at once instead of looping.
    TDWExactNumericType big = Parsed("3");
    // The count is also larger than a signed 32-bit integer can hold, so it must not be narrowed
    // before the limit check.
    big.ExpandScale(4000000000u);
    EXPECT_FALSE(big.IsValid());
}

TEST(ExactNumeric, PrecisionAndFraction) {
    struct Case {
        const char* text;
        int precision;
        bool fraction;
    };
    // Precision is the larger of the digits before scaling plus any exponent zeros, and the number
    // of decimal places: "12e3" gives 2 + 3 = 5, "0.005" gives 3. "-250e-2" is stored as 25 with
    // exponent -1, hence 2. The fraction flag follows the value, not the scale, so "1.00" has
    // none.
    constexpr Case kCases[] = {
        {"0", 0, false},   {"0.00", 2, false}, {"0e5", 0, false},  {"123", 3, false},    {"12e3", 5, false},
        {"1.50", 3, true}, {"1.00", 3, false}, {"0.005", 3, true}, {"-250e-2", 2, true}, {"1e-40", 40, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const TDWExactNumericType value = Parsed(c.text);
        EXPECT_EQ(value.GetPrecision(), c.precision);
        EXPECT_EQ(value.HasFractionalPart(), c.fraction);
    }
}

TEST(ExactNumeric, WriteDigitsRefusesANarrowField) {
    struct Case {
        const char* text;
        std::size_t width;
        const char* field;  // null: refused
        std::size_t leading;
    };
    // The leading count is the number of padding zeros before the first digit. Zero counts as one
    // digit whatever its exponent, so "0e5" in width 3 has two leading zeros and "0" in width 0 is
    // refused. "1e32767" would need 32768 digits.
    constexpr Case kCases[] =
        {
            {"12345", 8, "00012345", 3}, {"12345", 5, "12345", 0},
            {"12345", 4, nullptr, 0},                              // the top digit would be lost
            {"-1.25", 6, "000125", 3},                             // the magnitude, without sign or point
            {"12e3", 6, "012000", 1},    {"12e3", 4, nullptr, 0},  // exponent zeros count as digits
            {"0", 4, "0000", 3},         {"0.000", 1, "0", 0},
            {"0e5", 3, "000", 2},        {"0", 0, nullptr, 0},
            {"1e32767", 80, nullptr, 0},
        };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.text << " in " << c.width);
        const TDWExactNumericType value = Parsed(c.text);
        // The extra '#' is a guard: it must survive, which proves that exactly width characters
        // are written and no terminator follows them.
        std::string field(c.width + 1, '#');
        // 999 matches no expected count, so a successful call that forgot to set the output would
        // be noticed.
        std::size_t leading = 999;
        const bool written = value.WriteDigits(c.width, field.data(), leading);
        if (c.field == nullptr) {
            EXPECT_FALSE(written);
            EXPECT_EQ(field, std::string(c.width + 1, '#'));  // nothing written
            continue;
        }
        ASSERT_TRUE(written);
        EXPECT_EQ(field, std::string(c.field) + "#");
        EXPECT_EQ(leading, c.leading);
    }
    std::size_t leading = 0;
    char field[8];
    // Eight characters would be wide enough for a short number, so the refusal comes from the
    // invalid status.
    EXPECT_FALSE(TDWExactNumericType::FromText("?", 1).WriteDigits(sizeof(field), field, leading));
}

TEST(ExactNumeric, CharBufferOwnsItsText) {
    std::size_t length = 0;
    // The number is a temporary that is gone after this statement, so the buffer must hold its own
    // copy of the text.
    const auto text = Parsed("-5e-2").ToCharBuffer(false, length);
    EXPECT_STREQ(text.get(), "-.05");
    // The length leaves out the terminator that the string comparison relies on. It is checked
    // here because the next call overwrites the variable.
    EXPECT_EQ(length, 4u);
    const auto with_zero = Parsed("-5e-2").ToCharBuffer(true, length);
    EXPECT_STREQ(with_zero.get(), "-0.05");
    EXPECT_EQ(length, 5u);
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
