/*
 * Checks conversion between float or double values and text in both directions, through the same
 * creators that serve SQL and C buffers. ToText and FromText wrap one conversion each, and the
 * round-trip test chains them and uses the C library as an independent reader. The other tests run
 * tables that pin down the exact text forms, truncation in small buffers, accepted and rejected
 * input, and wide text. Besides the value, they compare the returned status, the reported lengths,
 * and whether a failed conversion left the target buffer alone.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/EncodingRegistry.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/ConversionTestHolders.h"
#include "TypedDataWrapper/Registry/FixedNumericCreators.h"
#include "TypedDataWrapper/Registry/NumberTextCreators.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Testing;

class ApproxTextConversion : public ::testing::Test {
protected:
    Support::Platform platform_{false};

    // The value as text through a C buffer large enough for any of them.
    template <class T>
    std::string ToText(T value) {
        // Anything other than float is labelled a double, so T has to be one of these two; another
        // type would supply bytes that do not fit the label.
        const bool real = std::is_same_v<T, float>;
        SqlValue source(real ? Platform::kSqlReal : Platform::kSqlDouble, false, BytesOf(value));
        // The longest finite double text, such as "-1.7976931348623157e+308", takes 24 characters,
        // so 64 bytes leave room to spare.
        CValue target(Platform::kSqlCChar, 64);
        const auto creators =
            FixedNumberToCharCreators(real ? FixedNumericKind::kReal : FixedNumericKind::kDouble);
        // A null status means neither an error nor a truncation warning was reported.
        EXPECT_EQ(creators.sql_to_c(*source.metadata, target.data.GetMetadata())
                      ->Convert(*source.value, target.data),
                  nullptr);
        // The data length leaves out the terminator, so the result holds just the characters of
        // the number.
        return TextOf(target.memory.get(), static_cast<std::size_t>(target.data.GetDataLength()));
    }

    // Text back into the value, C-to-SQL.
    template <class T>
    T FromText(const std::string& text, OwnedPtr<ConversionStatus>* status = nullptr) {
        const bool real = std::is_same_v<T, float>;
        CValue source(Platform::kSqlCChar, BytesOf(text));
        SqlValue target(real ? Platform::kSqlReal : Platform::kSqlDouble);
        auto result = CharToFixedNumberCreators(real ? FixedNumericKind::kReal : FixedNumericKind::kDouble)
                          .c_to_sql(source.data.GetMetadata(), *target.metadata)
                          ->Convert(source.data, *target.value);
        // The target buffer holds raw bytes, so the value is copied out of it; this keeps the sign
        // of zero and the exact bit pattern for callers that compare bits.
        T value{};
        std::memcpy(&value, target.value->GetBuffer(), sizeof value);
        // A caller that passes status receives the outcome and must judge it; otherwise a returned
        // status fails the test, with the text shown.
        if (status != nullptr)
            *status = std::move(result);
        else
            EXPECT_EQ(result, nullptr) << text;
        return value;
    }
};

// Digits from the first to the last nonzero one: the zeros that end an integer are not significant.
int SignificantDigits(const std::string& text) {
    // Cutting at 'e' keeps exponent digits out of the count; without an 'e', find returns npos and
    // substr takes the whole text. "1e+020" gives "1" and counts 1, "123.456" gives "123456" and
    // counts 6, and "0.0001" gives "00001" and counts 1 once the leading zeros are skipped.
    std::string digits;
    for (const char c : text.substr(0, text.find('e'))) {
        if (c >= '0' && c <= '9') digits += c;
    }
    const auto first = digits.find_first_not_of('0');
    // Zero has no nonzero digit to measure from, but its text still needs one digit.
    if (first == std::string::npos) return 1;
    return static_cast<int>(digits.find_last_not_of('0') - first + 1);
}

// The value with one significant digit fewer, through the C library: a shortest text has none that
// reads back to the value.
template <class T>
bool ShorterReadsBack(T value, int digits) {
    // With one digit there is nothing shorter to try. The precision below would also be negative,
    // which printf treats as not given, printing six decimals instead.
    if (digits <= 1) return false;
    char text[64];
    // %e prints one digit before the point, so a precision of digits - 2 yields digits - 1
    // significant digits. For 123.456 with 6 digits the precision is 4, the text is "1.2346e+02",
    // and it reads back as 123.46, a different value.
    std::snprintf(text, sizeof text, "%.*e", digits - 2, static_cast<double>(value));
    // A float has to be read back with strtof: strtod("0.1") differs from 0.1F widened to double,
    // so a shorter text that does identify the float would go unnoticed.
    if constexpr (std::is_same_v<T, float>) {
        return std::strtof(text, nullptr) == value;
    } else {
        return std::strtod(text, nullptr) == value;
    }
}

// double -> text -> double and float -> text -> float over the hard cases and a spread of bit
// patterns: the same bits come back, the C library reads the text as the same value, and the text
// has the fewest significant digits that do so (at most 17 and 9).
TEST_F(ApproxTextConversion, RoundTripsWithTheShortestText) {
    // Several entries sit on format limits: the smallest subnormal 5e-324, the smallest normal,
    // the largest finite value and its neighbour. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so the literal itself becomes 9007199254740992. The entries around 1e-4 and
    // 2147483647 lie near the places where the text changes between plain and exponent form.
    std::vector<double> doubles{0.0,
                                -0.0,
                                0.1,
                                0.2,
                                0.3,
                                1e23,
                                1.0 / 3,
                                123.456,
                                2147483647.0,
                                2147483648.0,
                                1e-4,
                                9.999e-5,
                                1e15,
                                1e16,
                                1e17,
                                0.30000000000000004,
                                4.35,
                                5e-324,
                                DBL_MIN,
                                DBL_MAX,
                                -DBL_MAX,
                                std::ldexp(1.0, 1023),
                                std::ldexp(1.0, -1022),
                                std::ldexp(1.0, -1074),
                                std::ldexp(1.0, 53),
                                std::ldexp(1.0, 63),
                                std::ldexp(1.0, 64),
                                std::nextafter(DBL_MAX, 0.0),
                                9007199254740993.0};
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(20261214);
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t bits = random();
        double d = 0;
        // Random bits spread the values over the whole exponent range, very small magnitudes
        // included, which a uniform draw between two numbers would hardly reach.
        std::memcpy(&d, &bits, sizeof d);
        // Bit patterns that form an infinity or a NaN are dropped: they have no digits to count,
        // and a NaN would fail the equality check even against itself.
        if (std::isfinite(d)) doubles.push_back(d);
    }
    for (const double value : doubles) {
        const std::string text = ToText(value);
        SCOPED_TRACE(text);
        const double back = FromText<double>(text);
        // Bytes are compared because -0.0 == 0.0 holds, and a lost sign would pass an ordinary
        // comparison.
        EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value);
        EXPECT_LE(SignificantDigits(text), 17);
        EXPECT_FALSE(ShorterReadsBack(value, SignificantDigits(text)));
    }
    // The same kinds of limits for float: 16777217 is 2^24 + 1 and becomes 16777216, 1e-45F
    // becomes the smallest subnormal 2^-149, and 1.17549421e-38F is the largest subnormal, just
    // below FLT_MIN.
    std::vector<float> floats{0.0F,
                              -0.0F,
                              0.1F,
                              16777216.0F,
                              16777217.0F,
                              1e-45F,
                              FLT_MIN,
                              FLT_MAX,
                              -FLT_MAX,
                              std::ldexp(1.0F, -149),
                              std::ldexp(1.0F, 127),
                              std::nextafter(FLT_MAX, 0.0F),
                              3.4e38F,
                              1.17549421e-38F};
    std::mt19937 random32(20261214);
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t bits = random32();
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f)) floats.push_back(f);
    }
    for (const float value : floats) {
        const std::string text = ToText(value);
        SCOPED_TRACE(text);
        const float back = FromText<float>(text);
        EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), value);
        EXPECT_LE(SignificantDigits(text), 9);
        EXPECT_FALSE(ShorterReadsBack(value, SignificantDigits(text)));
    }
}

TEST_F(ApproxTextConversion, TextForms) {
    // The exponent has at least three digits and a sign, hence "1e+020" and "1e-005". Plain form
    // gives way to exponent form between 2147483647 and 2147483648, so the upper switch depends on
    // the value and not on the digit count: both have ten digits. At the lower end 0.0001 is still
    // plain and 0.00001 is not.
    const struct {
        double value;
        std::string text;
    } cases[] = {
        {1.5, "1.5"},
        {123.456, "123.456"},
        {-2.75, "-2.75"},
        {0.0001, "0.0001"},
        {0.00001, "1e-005"},
        {1e20, "1e+020"},
        {1e23, "1e+023"},
        {2147483647.0, "2147483647"},
        {2147483648.0, "2.147483648e+009"},
        {0.0, "0"},
        {-0.0, "-0"},
        {5e-324, "5e-324"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "INFINITY"},
        {-std::numeric_limits<double>::infinity(), "-INFINITY"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToText(c.value), c.text);
    }
    // Widened to double, 0.1F is about 0.10000000149, so "0.1" shows that the digits are chosen
    // for float precision.
    EXPECT_EQ(ToText(0.1F), "0.1");
    EXPECT_EQ(ToText(FLT_MAX), "3.4028235e+038");
    EXPECT_EQ(ToText(-1.5F), "-1.5");
}

// Into C buffers too small for the whole text: the fraction is cut (a point left at the end goes
// too) with StrRightTrunc; the integer part and an exponent form are never cut.
TEST_F(ApproxTextConversion, CutsOnlyFractionDigits) {
    // Room for 7 holds six characters and the terminator, so 123.456 becomes "123.45". Room for 5
    // would end in "123.", and the point is dropped. Room for 4 fits "123" exactly, while room for
    // 3 would cut into the integer part and is out of range. 1e20 needs all six characters of
    // "1e+020", since a shortened exponent would change the value.
    const struct {
        double value;
        std::size_t chars;  // room in characters with the terminator
        ExpectedStatus status;
        std::string text;
        // Length of the uncut text without terminator; it is expected even when less, or nothing,
        // is written.
        std::size_t full;
    } cases[] = {
        {123.456, 8, NoStatus(), "123.456", 7},
        {123.456, 7, Status("StrRightTrunc"), "123.45", 7},
        {123.456, 5, Status("StrRightTrunc"), "123", 7},
        {123.456, 4, Status("StrRightTrunc"), "123", 7},
        {123.456, 3, OutOfRange(RangeDirection::kNotApplicable), "", 7},
        {-2.75, 5, Status("StrRightTrunc"), "-2.7", 5},
        {-2.75, 4, Status("StrRightTrunc"), "-2", 5},
        {-2.75, 3, Status("StrRightTrunc"), "-2", 5},
        {-2.75, 2, OutOfRange(RangeDirection::kNotApplicable), "", 5},
        {1e20, 7, NoStatus(), "1e+020", 6},
        {1e20, 6, OutOfRange(RangeDirection::kNotApplicable), "", 6},
        {std::nan(""), 4, NoStatus(), "NaN", 3},
        {std::nan(""), 3, OutOfRange(RangeDirection::kNotApplicable), "", 3},
        {1.5, 3, Status("StrRightTrunc"), "1", 3},
    };
    const auto creators = FixedNumberToCharCreators(FixedNumericKind::kDouble);
    for (const auto& c : cases) {
        // Room is counted in characters and multiplied by the code unit size, so both encodings
        // must cut at the same character.
        for (const auto encoding : {Support::kEncodingUtf8, Support::kEncodingUtf16Le}) {
            const std::size_t unit = Support::EncodingRegistry::GetCodeUnitSize(encoding);
            SCOPED_TRACE(std::to_string(c.value) + " room " + std::to_string(c.chars) + " unit " +
                         std::to_string(unit));
            SqlValue source(Platform::kSqlDouble, false, BytesOf(c.value));
            CValue target(unit == 1 ? Platform::kSqlCChar : Platform::kSqlCWChar, c.chars * unit);
            // Set before the metadata goes to sql_to_c, so that the converter is created with the
            // encoding in place.
            target.data.GetMetadata().SetEncoding(encoding);
            ExpectStatus(creators.sql_to_c(*source.metadata, target.data.GetMetadata())
                             ->Convert(*source.value, target.data),
                         c.status);
            // Reports the full length in bytes, from which a caller can tell how much room is
            // needed: 123.456 in UTF-16 gives 14 even when just "123" was written.
            EXPECT_EQ(target.data.GetDataLength(), static_cast<std::int32_t>(c.full * unit));
            if (c.status.key == "NumericValOutOfRange") {
                EXPECT_EQ(target.Value(target.size), Bytes(target.size, kUntouched));
                continue;
            }
            std::string decoded;
            // The loop includes the terminator. Reading the first byte of each unit is enough to
            // get the ASCII character, as UTF-16LE stores the low byte first.
            for (std::size_t i = 0; i <= c.text.size(); ++i)
                decoded += static_cast<char>(target.memory[i * unit]);
            EXPECT_EQ(decoded, c.text + std::string(1, '\0'));
            // Unlike the data length, this counts what was written, terminator included: "123.45"
            // in UTF-16 gives (6 + 1) * 2 = 14.
            EXPECT_EQ(target.data.GetTotalLength(), (c.text.size() + 1) * unit);
        }
    }
}

TEST_F(ApproxTextConversion, TextIntoRealAndDouble) {
    const double inf = std::numeric_limits<double>::infinity();
    // Spaces around the number are ignored, but blank text is an error. "INFIN" is accepted as
    // infinity while "IN" is too short, and hexadecimal is refused although strtod would read it.
    // Overflow is an error with a direction, whereas underflow quietly gives zero. The last row is
    // slightly more than 1 + 2^-24, the midpoint between two floats: rounding to double first
    // loses the excess and the tie then goes to 1.0, so the text has to be rounded straight to
    // float.
    const struct {
        std::string text;
        bool real;
        ExpectedStatus status;
        // Rows with an error status do not use this value.
        double value;  // as the target type holds it
    } cases[] = {
        {"  1.5  ", true, NoStatus(), 1.5},
        {"+1.5", false, NoStatus(), 1.5},
        {".5", false, NoStatus(), 0.5},
        {"5.", false, NoStatus(), 5},
        {"1.5x", true, Status("InvalidCharValForCast"), 0},
        {"", true, Status("InvalidCharValForCast"), 0},
        {"   ", false, Status("InvalidCharValForCast"), 0},
        {"IN", false, Status("InvalidCharValForCast"), 0},
        {"1e", false, Status("InvalidCharValForCast"), 0},
        {"0x10", false, Status("InvalidCharValForCast"), 0},
        {"inf", true, NoStatus(), inf},
        {"INFIN", false, NoStatus(), inf},
        {"Infinity", false, NoStatus(), inf},
        {"-inf", true, NoStatus(), -inf},
        {"3.4028234663852886e38", true, NoStatus(), FLT_MAX},
        {"3.4028235e38", true, NoStatus(), FLT_MAX},
        // Just below the halfway point to the next power of two: still the largest float.
        {"3.4028235677973366e38", true, NoStatus(), FLT_MAX},
        // Exactly halfway: ties to even go up, beyond the largest float.
        {"3.40282356779733661637539395458142568448e38", true, OutOfRange(RangeDirection::kAboveMaximum), 0},
        {"-3.5e38", true, OutOfRange(RangeDirection::kBelowMinimum), 0},
        {"1e99999", true, OutOfRange(RangeDirection::kAboveMaximum), 0},
        {"1e-40", true, NoStatus(), static_cast<double>(1e-40F)},
        {"-1e-40", true, NoStatus(), static_cast<double>(-1e-40F)},
        {"1.401298464324817e-45", true, NoStatus(), static_cast<double>(std::ldexp(1.0F, -149))},
        {"1e-50", true, NoStatus(), 0.0},
        {"1e309", false, OutOfRange(RangeDirection::kAboveMaximum), 0},
        {"-1e309", false, OutOfRange(RangeDirection::kBelowMinimum), 0},
        {"1e-310", false, NoStatus(), 1e-310},
        {"4.9406564584124654e-324", false, NoStatus(), 5e-324},
        // Halfway between two floats only once rounded to a double first.
        {"1.00000005960464477539062500000001", true, NoStatus(),
         static_cast<double>(std::nextafter(1.0F, 2.0F))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        SqlValue source(Platform::kSqlVarChar, false, BytesOf(c.text));
        const auto kind = c.real ? FixedNumericKind::kReal : FixedNumericKind::kDouble;
        CValue target(c.real ? Platform::kSqlCFloat : Platform::kSqlCDouble, c.real ? 4 : 8);
        ExpectStatus(CharToFixedNumberCreators(kind)
                         .sql_to_c(*source.metadata, target.data.GetMetadata())
                         ->Convert(*source.value, target.data),
                     c.status);
        // The length is the fixed size of the target type and is expected on failure too.
        EXPECT_EQ(target.data.GetDataLength(), c.real ? 4 : 8);
        if (!c.status.key.empty()) {
            EXPECT_EQ(target.Value(target.size), Bytes(target.size, kUntouched));
        } else {
            // Comparing bytes also checks the sign. The cast back to float is exact because the
            // table holds float results widened to double.
            EXPECT_EQ(target.Value(target.size),
                      c.real ? BytesOf(static_cast<float>(c.value)) : BytesOf(c.value));
        }
    }
    // The sign of a zero is kept; NaN reads as a NaN.
    EXPECT_TRUE(std::signbit(FromText<float>("-1e-50")));
    // A NaN is unequal to itself and its bit pattern is not prescribed here, so isnan is the
    // check. FromText also requires that no status came back.
    EXPECT_TRUE(std::isnan(FromText<double>("nan")));
    EXPECT_TRUE(std::isnan(FromText<float>("NAN")));
}

TEST_F(ApproxTextConversion, WideText) {
    const auto creators = CharToFixedNumberCreators(FixedNumericKind::kDouble);
    // Characters must be judged whole, not by their low byte. The low byte of U+0100 is zero, so a
    // narrowed text would seem to end after "2" and convert. U+0662 is a digit in Unicode but not
    // one of 0 to 9, and is refused too.
    const struct {
        std::u16string text;
        ExpectedStatus status;
    } cases[] = {{u"2.5", NoStatus()},
                 {u"2\u01005", Status("InvalidCharValForCast")},
                 {u"\u0662.5", Status("InvalidCharValForCast")}};
    for (const auto& c : cases) {
        // Passes the code units as raw bytes, two per unit; they match the UTF-16LE label on a
        // little-endian machine.
        std::string bytes(reinterpret_cast<const char*>(c.text.data()), c.text.size() * 2);
        SqlValue source(Platform::kSqlWVarChar);
        source.metadata->SetEncoding(Support::kEncodingUtf16Le);
        source.Set(BytesOf(bytes));
        SqlValue target(Platform::kSqlDouble);
        ExpectStatus(
            creators.sql_to_sql(*source.metadata, *target.metadata)->Convert(*source.value, *target.value),
            c.status);
        if (c.status.key.empty()) {
            EXPECT_EQ(target.Value(8), BytesOf(2.5));
        }
    }
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
