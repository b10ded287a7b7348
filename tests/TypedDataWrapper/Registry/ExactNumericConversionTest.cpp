/*
 * Tests the conversions between exact numerics and integers, floating point, text and the
 * SQL_C_NUMERIC structure, and a GUID copy between SQL and C. Small holders pair a buffer with its
 * metadata; a test fills a source, sets precision, scale or encoding on the metadata, asks a
 * creator set for a converter in one direction and calls Convert. It then compares the returned
 * status, the reported length and the bytes or text in the target. For rescaling and precision the
 * expected results come from an oracle that works on strings of decimal digits, so it shares no
 * arithmetic with the converters; the other tests use tables with written-out results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/EncodingRegistry.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/ConversionTestHolders.h"
#include "TypedDataWrapper/Conversions/ExactNumericRules.h"
#include "TypedDataWrapper/Registry/ExactNumericCreators.h"
#include "TypedDataWrapper/Registry/FixedNumericCreators.h"
#include "TypedDataWrapper/Registry/IntegerKinds.h"
#include "TypedDataWrapper/TDWExactNumericType.h"
#include "TypedDataWrapper/TDWGuid.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Testing;

// ---- The oracle: decimal numbers as strings of digits, worked on digit by digit. ----

struct Decimal {
    // Kept false for zero by both ParseDecimal and FitOracle, so there is a single form of zero.
    bool negative = false;
    std::string digits;  // without the point; no leading zeros except a lone "0"
    // The value is digits divided by ten to this power, and digits may be shorter than scale: 0.05
    // is held as "5" with scale 2.
    int scale = 0;       // digits after the point
};

// "0012" gives "12", while "000" and the empty string both give "0". FitOracle relies on the empty
// case, which arises when a cut removes all the digits.
std::string StripZeros(std::string digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Expects plain decimal text with an optional leading minus; other characters are not checked and
// would be collected as digits, so exponents and blanks must not be passed. "-0.50" gives
// negative, digits "50" and scale 2.
Decimal ParseDecimal(const std::string& text) {
    Decimal d;
    std::size_t i = 0;
    if (text[i] == '-') {
        d.negative = true;
        ++i;
    }
    for (; i < text.size(); ++i) {
        if (text[i] == '.') {
            // Counts the characters after the point: for "12.345" the size is 6 and the point is
            // at 2, which gives 3.
            d.scale = static_cast<int>(text.size() - i - 1);
        } else {
            d.digits += text[i];
        }
    }
    // Leading zeros can go without touching the scale, because the scale counts from the
    // right-hand end.
    d.digits = StripZeros(d.digits);
    if (d.digits == "0") d.negative = false;
    return d;
}

// The text form the system writes: "-", integer digits (none before the point of a value below 1),
// "." and exactly scale digits; zero is "0".
std::string Format(const Decimal& d) {
    // Returning before any padding means that zero carries no fraction digits and no sign,
    // whatever its scale.
    if (d.digits == "0") return "0";
    std::string padded = d.digits;
    // Without this padding the split below would subtract a larger scale from a smaller size and
    // wrap around. "5" at scale 2 becomes "05", which is then written as ".05".
    if (static_cast<int>(padded.size()) < d.scale) padded.insert(0, d.scale - padded.size(), '0');
    std::string text = d.negative ? "-" : "";
    text += padded.substr(0, padded.size() - d.scale);
    // Appends padded from the split position to its end, which is exactly scale digits.
    if (d.scale > 0) text.append(".").append(padded, padded.size() - d.scale);
    return text;
}

struct Fitted {
    ExpectedStatus status;
    std::string text;  // when not out of range
};

// value at exactly scale s, within precision p unless the source vouches for no more than p digits.
Fitted FitOracle(const std::string& text, int p, int s, int source_digits = 38) {
    // The value is first brought to scale s by cutting or appending digits, and only then measured
    // against p. Cutting always goes toward zero; there is no rounding.
    Decimal d = ParseDecimal(text);
    ExpectedStatus status;
    if (d.scale > s) {
        // The number of digits that fall off the right-hand end: scale 3 into scale 1 cuts 2.
        const std::size_t cut = static_cast<std::size_t>(d.scale - s);
        std::string padded = d.digits;
        // A small value may have fewer digits than are to be cut. 0.005 is "5" at scale 3, so for
        // scale 0 it is padded to "005" before its last three digits are taken off.
        if (padded.size() < cut) padded.insert(0, cut - padded.size(), '0');
        const std::string dropped = padded.substr(padded.size() - cut);
        // Dropping zeros loses nothing and leaves the status as it was: 1.50 into scale 1 reports
        // no fraction, 1.55 does.
        if (dropped.find_first_not_of('0') != std::string::npos) {
            status =
                Fraction(d.negative ? TruncationDirection::kNegative : TruncationDirection::kNonNegative);
        }
        const bool negative = d.negative;
        d.digits = StripZeros(padded.substr(0, padded.size() - cut));
        // A value that is cut down to zero loses its sign, although the status still carries the
        // direction of the source: -0.5 into scale 0 gives "0" with kNegative.
        d.negative = negative && d.digits != "0";
    } else {
        // Zero stays a lone "0", because appended zeros would be counted as digits below. 7 into
        // scale 2 becomes "700".
        if (d.digits != "0") d.digits.append(static_cast<std::size_t>(s - d.scale), '0');
    }
    d.scale = s;
    // Zero counts as no digits, so it fits any precision, even NUMERIC(38,38), which leaves no
    // room before the point.
    const int digits = d.digits == "0" ? 0 : static_cast<int>(d.digits.size());
    // Beyond 72 digits a value cannot be held at all.
    if ((digits > p && source_digits > p) || digits > 72) {
        // A refusal replaces a fraction status set above, so a value that is both cut and too
        // large reports only the range.
        return {OutOfRange(ParseDecimal(text).negative ? RangeDirection::kBelowMinimum
                                                       : RangeDirection::kAboveMaximum),
                ""};
    }
    return {status, Format(d)};
}

// ---- Holders ----

struct Exact {
    // The metadata alone carries precision and scale, which is where a converter is told the shape
    // of the target. The value buffer is filled separately through Value() or by a conversion.
    Exact(int precision, int scale) : holder(Platform::kSqlNumeric) {
        holder.metadata->SetPrecision(static_cast<std::int16_t>(precision));
        holder.metadata->SetScale(static_cast<std::int16_t>(scale));
    }
    TDWExactNumericType& Value() {
        // This is a view of the holder's own buffer and not a copy: assigning through it sets up a
        // source, and reading through it after Convert shows the result.
        return *reinterpret_cast<TDWExactNumericType*>(holder.value->GetBuffer());
    }
    SqlValue holder;
};

// Declares a precision of 38 whatever the length of the text, so the source vouches for no fewer
// than 38 digits. Against a smaller target precision the digits of the result therefore decide
// alone. The declared scale is that of the text: "1.50" gives scale 2.
Exact ExactOf(const std::string& text) {
    const Decimal d = ParseDecimal(text);
    Exact e(38, d.scale);
    e.Value() = TDWExactNumericType::FromText(text.data(), text.size());
    return e;
}

// Holds an SQL_C_NUMERIC buffer together with its descriptor. The precision and scale given here
// go to the descriptor only; the bytes inside the structure are set separately through SetStruct,
// and tests use the two to disagree on purpose.
struct CNumeric {
    CNumeric(int precision, int scale) : holder(Platform::kSqlCNumeric, sizeof(Platform::OdbcNumeric)) {
        holder.data.GetMetadata().SetPrecision(static_cast<std::int16_t>(precision));
        holder.data.GetMetadata().SetScale(static_cast<std::int16_t>(scale));
    }
    Platform::OdbcNumeric Struct() const {
        Platform::OdbcNumeric n{};
        // The structure lives in a plain byte buffer, so it is copied out and in with memcpy. The
        // returned copy does not follow later conversions.
        std::memcpy(&n, holder.memory.get(), sizeof n);
        return n;
    }
    void SetStruct(const Platform::OdbcNumeric& n) { std::memcpy(holder.memory.get(), &n, sizeof n); }
    CValue holder;
};

// Builds the structure with its magnitude in little-endian order, eight bytes from each half. Of
// magnitude_low only the low 64 bits are used, so a caller with a larger magnitude has to pass the
// upper half in high. StructOf(1, 0x0102) puts 2 in val[0] and 1 in val[1], which is 258.
Platform::OdbcNumeric StructOf(std::uint8_t sign, Int128 magnitude_low, std::uint64_t high = 0,
                               std::int8_t scale = 0) {
    Platform::OdbcNumeric n{};
    // Fixed at 38 regardless of the magnitude; tests that expect another precision on output
    // thereby see that it came from the descriptor.
    n.precision = 38;
    n.scale = scale;
    n.sign = sign;
    const auto low = static_cast<std::uint64_t>(magnitude_low);
    for (int i = 0; i < 8; ++i) n.val[i] = static_cast<std::uint8_t>(low >> (8 * i));
    for (int i = 0; i < 8; ++i) n.val[8 + i] = static_cast<std::uint8_t>(high >> (8 * i));
    return n;
}

// The text of an SQL exact value through the value type's own formatting.
std::string TextOf(const TDWExactNumericType& v) { return v.ToString(true); }
// The oracle writes "0.5" style when comparing with ToString(true).
std::string WithLeadingZero(const std::string& text) {
    // rfind with position 0 tests only the start of the text, so "-.05" becomes "-0.05".
    if (text.rfind("-.", 0) == 0) return "-0" + text.substr(1);
    if (!text.empty() && text[0] == '.') return "0" + text;
    return text;
}

// GoogleTest makes a new fixture object for each test, so platform_ is constructed before the test
// body runs and destroyed after it.
class ExactNumericConversion : public ::testing::Test {
protected:
    Support::Platform platform_{false};
};

// Rescaling up and down at every target scale 0..38, from values of every scale 0..38 with up to
// 38 digits, SQL-to-SQL, against the digit-string oracle.
TEST_F(ExactNumericConversion, RescalingAtEveryScaleMatchesTheOracle) {
    // The seed is fixed and the output of mt19937 is laid down by the C++ standard, so a failing
    // text comes up again on the next run.
    std::mt19937 random(20261214);
    std::vector<std::string> texts{"0",
                                   "1",
                                   "-1",
                                   "0.5",
                                   "-0.5",
                                   "99999999999999999999999999999999999999",
                                   "-0.00000000000000000000000000000000000001",
                                   "12345678901234567890.123456789"};
    for (int i = 0; i < 120; ++i) {
        // Length runs from 1 to 38 and scale from 0 to length. When the two are equal there are no
        // integer digits, which produces texts such as "-.123".
        const int length = 1 + static_cast<int>(random() % 38);
        const int scale = static_cast<int>(random() % (length + 1));
        std::string digits;
        // A leading digit may be 0, so the texts also cover values with fewer significant digits
        // than their length.
        for (int k = 0; k < length; ++k) digits += static_cast<char>('0' + random() % 10);
        std::string text = random() % 2 ? "-" : "";
        text.append(digits, 0, length - scale);
        if (scale > 0) text.append(".").append(digits, length - scale);
        if (text.empty() || text == "-") text += "0";
        texts.push_back(text);
    }
    const auto creators = NumericToNumericCreators();
    for (const std::string& text : texts) {
        Exact source = ExactOf(text);
        for (int s = 0; s <= 38; ++s) {
            SCOPED_TRACE(text + " into NUMERIC(38," + std::to_string(s) + ")");
            Exact target(38, s);
            // With p and the default source_digits both 38 the precision check cannot refuse
            // anything, and only the limit of 72 digits can. Thirty-eight nines are kept at scale
            // 34, where they need 72 digits, and refused at scale 35, where they need 73.
            const Fitted expected = FitOracle(text, 38, s);
            const auto status = creators.sql_to_sql(*source.holder.metadata, *target.holder.metadata)
                                    ->Convert(*source.holder.value, *target.holder.value);
            ExpectStatus(status, expected.status);
            // Checked ahead of the status branch, so the length has to be reported for a refused
            // value too.
            EXPECT_EQ(target.holder.value->GetDataLength(), 38u);
            if (expected.status.key != "NumericValOutOfRange") {
                EXPECT_EQ(TextOf(target.Value()), WithLeadingZero(expected.text));
                // The exponent has to match the target's scale even for zero, whose text does not
                // show it.
                EXPECT_EQ(target.Value().GetExponent(), -s);
            }
        }
    }
}

// The precision of NUMERIC(p,s) counts every digit at the target scale.
TEST_F(ExactNumericConversion, PrecisionBoundaries) {
    struct Case {
        int p;
        int s;
    };
    // The shapes include scales equal to the precision, where no digit is left before the point,
    // and scales of 0, where none is left after it.
    const Case shapes[] = {{1, 0},  {5, 0},   {5, 2},  {5, 5},   {10, 3}, {18, 0},
                           {19, 4}, {20, 10}, {38, 0}, {38, 19}, {38, 38}};
    const auto creators = NumericToNumericCreators();
    for (const auto& shape : shapes) {
        // NUMERIC(5,2) has 3 whole digits, so largest is "999.99" and above is "1000".
        // NUMERIC(5,5) has none, so they are "0.99999" and "1".
        const int whole = shape.p - shape.s;
        const std::string nines_whole(static_cast<std::size_t>(whole), '9');
        const std::string nines_fraction(static_cast<std::size_t>(shape.s), '9');
        std::string largest = whole > 0 ? nines_whole : "0";
        if (shape.s > 0) largest.append(".").append(nines_fraction);
        std::string above(static_cast<std::size_t>(whole) + 1, '0');
        // The first zero turns into a 1, which gives ten to the power of whole, the smallest whole
        // number with one digit too many.
        above.front() = '1';
        for (const std::string& text : {largest, "-" + largest, above, "-" + above, std::string("0")}) {
            SCOPED_TRACE(text + " into NUMERIC(" + std::to_string(shape.p) + "," + std::to_string(shape.s) +
                         ")");
            Exact source = ExactOf(text);
            Exact target(shape.p, shape.s);
            // The sources declare 38 digits, so the value above the limit is refused for each
            // precision under 38. At precision 38 it is accepted: ten to the 38th needs 39 digits,
            // but the source does not claim more than the 38 the target has.
            const Fitted expected = FitOracle(text, shape.p, shape.s);
            ExpectStatus(creators.sql_to_sql(*source.holder.metadata, *target.holder.metadata)
                             ->Convert(*source.holder.value, *target.holder.value),
                         expected.status);
            if (expected.status.key != "NumericValOutOfRange") {
                EXPECT_EQ(TextOf(target.Value()), WithLeadingZero(expected.text));
            }
        }
    }
    // 12345 (five digits) at scale 2 needs seven.
    Exact source = ExactOf("12345");
    // The source made by ExactOf declares 38 digits, which is above 5, so the seven digits of
    // 12345.00 are refused. The same number given as text is accepted, since there its five digits
    // are what counts.
    Exact target(5, 2);
    ExpectStatus(creators.sql_to_sql(*source.holder.metadata, *target.holder.metadata)
                     ->Convert(*source.holder.value, *target.holder.value),
                 OutOfRange(RangeDirection::kAboveMaximum));
}

// Integers and floating point into NUMERIC(p,s) respect its precision and scale.
TEST_F(ExactNumericConversion, NumbersIntoExactTargets) {
    // The value is kept as the raw bytes the SQL buffer will hold. The kind picks the creators,
    // while code and is_unsigned describe the same type to the source's metadata, so the three
    // have to agree within a row.
    struct Case {
        FixedNumericKind kind;
        std::int16_t code;
        bool is_unsigned;
        Bytes value;
        int p;
        int s;
        ExpectedStatus status;
        std::string text;
    };
    // Integers are tried on both sides of a digit limit: 18446744073709551615 has 20 digits, so it
    // fits precision 20 and not 19. Floating point goes in by its short decimal form, so 0.1 at
    // scale 20 ends in zeros and shows no binary remainder. -2.675 is cut to -2.67, and 1e20 needs
    // 21 digits. NaN has no direction, while minus infinity lies below the minimum. The float
    // literal 16777217.0F already holds 16777216, which is what comes out.
    const Case cases[] = {
        {FixedNumericKind::kSInteger, Platform::kSqlInteger, false, BytesOf(std::int32_t{99999}), 5, 0,
         NoStatus(), "99999"},
        {FixedNumericKind::kSInteger, Platform::kSqlInteger, false, BytesOf(std::int32_t{100000}), 5, 0,
         OutOfRange(RangeDirection::kAboveMaximum), ""},
        {FixedNumericKind::kSInteger, Platform::kSqlInteger, false, BytesOf(std::int32_t{-100000}), 5, 0,
         OutOfRange(RangeDirection::kBelowMinimum), ""},
        {FixedNumericKind::kSSmallInt, Platform::kSqlSmallInt, false, BytesOf(std::int16_t{7}), 5, 2,
         NoStatus(), "7.00"},
        {FixedNumericKind::kUBigInt, Platform::kSqlBigInt, true,
         BytesOf(std::numeric_limits<std::uint64_t>::max()), 20, 0, NoStatus(), "18446744073709551615"},
        {FixedNumericKind::kUBigInt, Platform::kSqlBigInt, true,
         BytesOf(std::numeric_limits<std::uint64_t>::max()), 19, 0, OutOfRange(RangeDirection::kAboveMaximum),
         ""},
        {FixedNumericKind::kSBigInt, Platform::kSqlBigInt, false,
         BytesOf(std::numeric_limits<std::int64_t>::min()), 19, 0, NoStatus(), "-9223372036854775808"},
        {FixedNumericKind::kDouble, Platform::kSqlDouble, false, BytesOf(0.1), 38, 20, NoStatus(),
         "0.10000000000000000000"},
        {FixedNumericKind::kDouble, Platform::kSqlDouble, false, BytesOf(0.30000000000000004), 38, 17,
         NoStatus(), "0.30000000000000004"},
        {FixedNumericKind::kDouble, Platform::kSqlDouble, false, BytesOf(-2.675), 10, 2,
         Fraction(TruncationDirection::kNegative), "-2.67"},
        {FixedNumericKind::kDouble, Platform::kSqlDouble, false, BytesOf(-0.0), 10, 2, NoStatus(), "0"},
        {FixedNumericKind::kDouble, Platform::kSqlDouble, false, BytesOf(1e20), 20, 0,
         OutOfRange(RangeDirection::kAboveMaximum), ""},
        {FixedNumericKind::kDouble, Platform::kSqlDouble, false, BytesOf(std::nan("")), 10, 2,
         OutOfRange(RangeDirection::kNotApplicable), ""},
        {FixedNumericKind::kDouble, Platform::kSqlDouble, false,
         BytesOf(-std::numeric_limits<double>::infinity()), 10, 2, OutOfRange(RangeDirection::kBelowMinimum),
         ""},
        {FixedNumericKind::kReal, Platform::kSqlReal, false, BytesOf(0.1F), 10, 5, NoStatus(), "0.10000"},
        {FixedNumericKind::kReal, Platform::kSqlReal, false, BytesOf(16777217.0F), 10, 0, NoStatus(),
         "16777216"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + std::string(c.status.key) + " p " + std::to_string(c.p) + " s " +
                     std::to_string(c.s));
        SqlValue source(c.code, c.is_unsigned, c.value);
        Exact target(c.p, c.s);
        ExpectStatus(FixedNumberToNumericCreators(c.kind)
                         .sql_to_sql(*source.metadata, *target.holder.metadata)
                         ->Convert(*source.value, *target.holder.value),
                     c.status);
        // The length is expected to be 38 for refused values as well.
        EXPECT_EQ(target.holder.value->GetDataLength(), 38u);
        if (c.status.key != "NumericValOutOfRange") {
            // No leading-zero adjustment is needed here, as the table already writes its texts in
            // the style of ToString(true).
            EXPECT_EQ(TextOf(target.Value()), c.text);
        }
    }
}

// A double keeps the digits that read back to it: double -> NUMERIC -> double is the identity.
TEST_F(ExactNumericConversion, DoublesRoundTripThroughExactValues) {
    // The list mixes values with no finite binary form, very small ones and one with 21 integer
    // digits. 9007199254740993 is two to the 53rd plus one, which a double cannot hold, so the
    // compiler stores a neighbour and the round trip is about that one.
    const double values[] = {0.1,
                             0.2,
                             1.0 / 3.0,
                             2.0 / 3.0,
                             123456.789,
                             1e-10,
                             9007199254740993.0,
                             4.35,
                             0.30000000000000004,
                             -1.7976931348623157e+20,
                             5e-20,
                             1.2345678901234567e-5};
    const auto in = FixedNumberToNumericCreators(FixedNumericKind::kDouble);
    const auto out = NumericToFixedNumberCreators(FixedNumericKind::kDouble);
    for (const double value : values) {
        SCOPED_TRACE(value);
        SqlValue source(Platform::kSqlDouble, false, BytesOf(value));
        // As many fraction digits as NUMERIC(38) leaves beside the integer digits.
        const int integer_digits =
            std::abs(value) < 1 ? 0 : 1 + static_cast<int>(std::floor(std::log10(std::abs(value))));
        // For 123456.789 the logarithm is about 5.09, so there are 6 integer digits and the scale
        // is 32. For 0.1 there are none and the scale is 38. A larger scale would need more than
        // 38 digits for the value, and a smaller one might cut digits that the way back depends
        // on.
        Exact exact(38, 38 - integer_digits);
        // A null status means not even a truncated fraction was reported. The check is an ASSERT
        // because the second conversion would otherwise read a value that was not properly
        // produced.
        ASSERT_EQ(in.sql_to_sql(*source.metadata, *exact.holder.metadata)
                      ->Convert(*source.value, *exact.holder.value),
                  nullptr);
        SqlValue back(Platform::kSqlDouble);
        ASSERT_EQ(
            out.sql_to_sql(*exact.holder.metadata, *back.metadata)->Convert(*exact.holder.value, *back.value),
            nullptr);
        // Compares the bytes, so the result has to be the same double to the last bit; there is no
        // tolerance.
        EXPECT_EQ(back.Value(8), BytesOf(value));
    }
}

// Exact values into every integer target at its limits, SQL-to-C, SQL-to-SQL and from the C structure.
TEST_F(ExactNumericConversion, IntegerTargetsAtTheirLimits) {
    const auto& targets = kIntegerKinds;
    const auto text_of = [](Int128 v) { return DecimalOf(v); };
    for (const auto& t : targets) {
        const auto creators = NumericToFixedNumberCreators(t.kind);
        // The limits are held as Int128, so going one below the lowest and one above the highest
        // value does not wrap, even for 64-bit targets.
        for (const Int128 v : {t.lo, t.hi, t.lo - 1, t.hi + 1, Int128{0}, Int128{-1}}) {
            for (const char* fraction : {"", ".5"}) {
                const std::string text = text_of(v) + fraction;
                SCOPED_TRACE(text + " into width " + std::to_string(t.width) +
                             (t.is_unsigned ? " unsigned" : ""));
                // The oracle: out of range when the integer part (cut toward zero) is outside.
                const Int128 whole = v;  // v.5 cuts to v for either sign
                const bool negative = text[0] == '-';
                const bool above = whole > t.hi;
                const bool below = whole < t.lo || (t.lo == 0 && negative && whole != 0);
                // Range is decided first and on the integer part alone. The highest value with
                // ".5" is therefore still in range: the highest value is stored and only the cut
                // fraction is reported. One above it is refused, with or without a fraction.
                ExpectedStatus want = NoStatus();
                if (above)
                    want = OutOfRange(RangeDirection::kAboveMaximum);
                else if (below)
                    want = OutOfRange(RangeDirection::kBelowMinimum);
                else if (*fraction != '\0')
                    want = Fraction(negative ? TruncationDirection::kNegative
                                             : TruncationDirection::kNonNegative);
                Bytes expected(t.width);
                // Takes the low width bytes of the Int128, which gives the two's complement form
                // of the narrower integer on a little-endian machine: -1 at width 4 becomes four
                // bytes of 0xFF.
                std::memcpy(expected.data(), &whole, t.width);

                Exact source = ExactOf(text);
                CValue c_target(t.c, t.width);
                ExpectStatus(creators.sql_to_c(*source.holder.metadata, c_target.data.GetMetadata())
                                 ->Convert(*source.holder.value, c_target.data),
                             want);
                // The length is the full width of the type even when the value was refused.
                EXPECT_EQ(c_target.data.GetDataLength(), static_cast<std::int32_t>(t.width));
                // A refused value must leave the fill pattern in the buffer, so a caller does not
                // see a wrapped or partly written integer.
                EXPECT_EQ(c_target.Value(t.width),
                          want.key == "NumericValOutOfRange" ? Bytes(t.width, kUntouched) : expected);

                // The same value as an SQL_C_NUMERIC structure at scale 1, C-to-SQL.
                const Int128 tenfold = (whole < 0 ? -whole : whole) * 10 + (*fraction != '\0' ? 5 : 0);
                // The scale of 1 undoes the factor of ten: -1.5 is passed as magnitude 15 with
                // sign 0.
                CNumeric c_source(38, 1);
                // Ten times a 64-bit limit no longer fits 64 bits, so the upper half goes in
                // separately.
                c_source.SetStruct(
                    StructOf(negative ? 0 : 1, tenfold, static_cast<std::uint64_t>(tenfold >> 64)));
                SqlValue sql_target(t.sql, t.is_unsigned);
                // A cut fraction is reported under another key in this direction, StrRightTruncErr
                // in place of FractionalTrunc. The integer is still written, so the value check
                // below stays the same as for SQL-to-C.
                ExpectedStatus from_c = want;
                if (want.key == "FractionalTrunc") from_c = Status("StrRightTruncErr");
                ExpectStatus(creators.c_to_sql(c_source.holder.data.GetMetadata(), *sql_target.metadata)
                                 ->Convert(c_source.holder.data, *sql_target.value),
                             from_c);
                EXPECT_EQ(sql_target.Value(t.width),
                          want.key == "NumericValOutOfRange" ? Bytes(t.width, kUntouched) : expected);
            }
        }
    }
}

// The 16-byte little-endian magnitude of SQL_C_NUMERIC at its limits, both ways.
TEST_F(ExactNumericConversion, CNumericMagnitudeLimits) {
    const auto creators = NumericToNumericCreators();
    const auto to_text = NumericToCharCreators();
    struct Case {
        Platform::OdbcNumeric numeric;
        std::string text;
    };
    // Used for both halves, this sets all 128 bits and gives the largest magnitude the structure
    // can carry, a number of 39 digits.
    const std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
    // 0x0102 would read as another number if the byte order were reversed, and a lone 1 in the
    // upper half has to come out as two to the 64th.
    const Case cases[] = {
        {StructOf(1, static_cast<Int128>(all), all), "340282366920938463463374607431768211455"},
        {StructOf(0, static_cast<Int128>(all), all), "-340282366920938463463374607431768211455"},
        {StructOf(1, 0x0102), "258"},
        {StructOf(1, 0, 1), "18446744073709551616"},
        {StructOf(0, 0), "0"},  // a negative zero is zero
        {StructOf(2, 5), "5"},  // any sign byte but 0 is positive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The descriptor says 38 although the largest magnitudes have 39 digits. They still have
        // to arrive in full, so the source's precision does not limit what is read.
        CNumeric source(38, 0);
        source.SetStruct(c.numeric);
        SqlValue text(Platform::kSqlVarChar);
        EXPECT_EQ(to_text.c_to_sql(source.holder.data.GetMetadata(), *text.metadata)
                      ->Convert(source.holder.data, *text.value),
                  nullptr);
        EXPECT_EQ(text.Text(), c.text);
        // Back into a structure: 39 digits need a precision of 39.
        Exact exact(39, 0);
        ASSERT_EQ(creators.c_to_sql(source.holder.data.GetMetadata(), *exact.holder.metadata)
                      ->Convert(source.holder.data, *exact.holder.value),
                  nullptr);
        CNumeric back(39, 0);
        ASSERT_EQ(creators.sql_to_c(*exact.holder.metadata, back.holder.data.GetMetadata())
                      ->Convert(*exact.holder.value, back.holder.data),
                  nullptr);
        const auto written = back.Struct();
        // Compares the whole magnitude, including the upper bytes that are zero for small values.
        EXPECT_EQ(std::memcmp(written.val, c.numeric.val, 16), 0);
        // The sign byte is written in its normal form and not copied: the input with sign 2 comes
        // back with 1, and the negative zero also comes back with 1.
        EXPECT_EQ(written.sign, c.text[0] == '-' ? 0 : 1);
        // Each input structure carried 38, so 39 can only have come from the descriptor.
        EXPECT_EQ(written.precision, 39);
        // One byte each for precision, scale and sign, and sixteen for the magnitude, make 19.
        EXPECT_EQ(back.holder.data.GetDataLength(), 19);
    }
    // One more than 2^128 - 1 does not fit the structure; 10^38 - 1 does, but not NUMERIC(38) + 1 digit.
    for (const auto& [text, status] : std::vector<std::pair<std::string, ExpectedStatus>>{
             {"340282366920938463463374607431768211456", OutOfRange(RangeDirection::kAboveMaximum)},
             {"-340282366920938463463374607431768211456", OutOfRange(RangeDirection::kBelowMinimum)},
             {"99999999999999999999999999999999999999", NoStatus()}}) {
        SCOPED_TRACE(text);
        Exact source = ExactOf(text);
        // A precision of 40 leaves room for the 39 digits, so a refusal here can only come from
        // the 128 bits of the magnitude.
        CNumeric target(40, 0);
        ExpectStatus(creators.sql_to_c(*source.holder.metadata, target.holder.data.GetMetadata())
                         ->Convert(*source.holder.value, target.holder.data),
                     status);
    }
}

// The structure is read at the descriptor's scale, never its own scale byte (ODBC uses that byte
// for output only); written, it carries the descriptor's precision and scale.
TEST_F(ExactNumericConversion, CNumericScaleIsTheDescriptors) {
    // The descriptor's scale is 2 while the structure below says 0. Read by the descriptor, 12345
    // is 123.45; read by its own byte, it would be 12345.
    CNumeric source(38, 2);
    source.SetStruct(StructOf(1, 12345, 0, /*scale byte*/ 0));
    Exact target(10, 3);
    ExpectStatus(NumericToNumericCreators()
                     .c_to_sql(source.holder.data.GetMetadata(), *target.holder.metadata)
                     ->Convert(source.holder.data, *target.holder.value),
                 NoStatus());
    // The third fraction digit comes from the target's scale of 3.
    EXPECT_EQ(TextOf(target.Value()), "123.450");

    // 123.456 into SQL_C_NUMERIC(10,2): 12345 with the fraction cut; -123.456 the same negative.
    for (const auto& [text, direction] : {std::pair{"123.456", TruncationDirection::kNonNegative},
                                          std::pair{"-123.456", TruncationDirection::kNegative}}) {
        Exact exact = ExactOf(text);
        // The descriptor's precision and scale are both checked in the written structure below,
        // together with the cut value.
        CNumeric c(10, 2);
        ExpectStatus(NumericToNumericCreators()
                         .sql_to_c(*exact.holder.metadata, c.holder.data.GetMetadata())
                         ->Convert(*exact.holder.value, c.holder.data),
                     Fraction(direction));
        const auto n = c.Struct();
        EXPECT_EQ(n.precision, 10);
        EXPECT_EQ(n.scale, 2);
        EXPECT_EQ(n.sign, text[0] == '-' ? 0 : 1);
        // Puts the two lowest bytes back together: 12345 is 0x3039, so val[0] is 0x39 and val[1]
        // is 0x30.
        EXPECT_EQ(n.val[0] | (n.val[1] << 8), 12345);
        EXPECT_EQ(TextOf(exact.Value()), text);  // the source is untouched
    }
    // A precision of 0 lets nothing but zero through.
    Exact five = ExactOf("5");
    // The source declares 38 digits and the value 5 needs one, so both counts are above a
    // precision of 0 and the value is refused.
    CNumeric zero_precision(0, 0);
    ExpectStatus(NumericToNumericCreators()
                     .sql_to_c(*five.holder.metadata, zero_precision.holder.data.GetMetadata())
                     ->Convert(*five.holder.value, zero_precision.holder.data),
                 OutOfRange(RangeDirection::kAboveMaximum));
}

// Exact text into C buffers of every size: fraction digits are cut first, the length reported is
// always the whole text's, and a buffer that cannot take the integer part is not written.
TEST_F(ExactNumericConversion, TextIntoCBuffersOfEverySize) {
    // Capacity counts code units and includes the terminator, so the same row can be run at one,
    // two and four bytes per unit.
    struct Case {
        std::string value;
        std::size_t capacity;
        ExpectedStatus status;
        std::string text;
    };
    // "123.45" has 6 characters and needs 7 units. With 5 units there is room for "123.", but a
    // point with nothing after it is not kept, so the text is "123". With 3 units the integer
    // digits and the terminator do not fit and the value is refused. The minus sign takes a unit
    // as well, which moves the limits for -123.45 up by one. "-0.05" fits 5 units because it is
    // written without the zero before the point.
    const Case cases[] = {
        {"123.45", 7, NoStatus(), "123.45"},
        {"123.45", 6, Status("StrRightTrunc"), "123.4"},
        {"123.45", 5, Status("StrRightTrunc"), "123"},
        {"123.45", 4, Status("StrRightTrunc"), "123"},
        {"123.45", 3, OutOfRange(RangeDirection::kNotApplicable), ""},
        {"-0.05", 5, NoStatus(), "-.05"},
        {"1.50", 5, NoStatus(), "1.50"},
        {"0.0000", 2, NoStatus(), "0"},
        {"0", 1, OutOfRange(RangeDirection::kNotApplicable), ""},
        {"-123.45", 6, Status("StrRightTrunc"), "-123"},
        {"-123.45", 5, Status("StrRightTrunc"), "-123"},
        {"-123.45", 4, OutOfRange(RangeDirection::kNotApplicable), ""},
    };
    const auto creators = NumericToCharCreators();
    for (const auto& c : cases) {
        for (const auto encoding :
             {Support::kEncodingUtf8, Support::kEncodingUtf16Le, Support::kEncodingUtf32Be}) {
            // Buffer sizes and expected lengths are in bytes, so both are multiplied by this.
            const std::size_t unit = Support::EncodingRegistry::GetCodeUnitSize(encoding);
            SCOPED_TRACE(c.value + " capacity " + std::to_string(c.capacity) + " unit " +
                         std::to_string(unit));
            Exact source = ExactOf(c.value);
            CValue target(unit == 1 ? Platform::kSqlCChar : Platform::kSqlCWChar, c.capacity * unit);
            // The encoding has to be in the metadata before the creator is called with it, as the
            // C type alone does not tell UTF-16 from UTF-32.
            target.data.GetMetadata().SetEncoding(encoding);
            ExpectStatus(creators.sql_to_c(*source.holder.metadata, target.data.GetMetadata())
                             ->Convert(*source.holder.value, target.data),
                         c.status);
            // The text as the system writes it before any cut: zero has no fraction digits and a
            // value below 1 has no zero before the point.
            const std::string full = c.value == "0.0000" ? "0" : (c.value == "-0.05" ? "-.05" : c.value);
            // Counts the uncut text without its terminator. It is checked before the refusal
            // branch, so a caller learns the size it needs even when nothing was written.
            EXPECT_EQ(target.data.GetDataLength(), static_cast<std::int32_t>(full.size() * unit));
            if (c.status.key == "NumericValOutOfRange") {
                EXPECT_EQ(target.Value(target.size), Bytes(target.size, kUntouched));
                continue;
            }
            // Unlike the data length, this counts what was really written, terminator included.
            // For "123.45" cut to "123" in UTF-16 it is 8, while the data length is 12.
            EXPECT_EQ(target.data.GetTotalLength(), (c.text.size() + 1) * unit);
            std::string decoded;
            for (std::size_t i = 0; i < c.text.size() + 1; ++i) {
                // Picks the byte of each unit that holds the ASCII character: the first in UTF-8
                // and UTF-16LE, the last of four in UTF-32BE. The loop runs one unit past the text
                // so that the terminator is checked too.
                decoded += static_cast<char>(
                    target.memory[i * unit + (encoding == Support::kEncodingUtf32Be ? 3 : 0)]);
            }
            EXPECT_EQ(decoded, c.text + std::string(1, '\0'));
        }
    }
}

// Text into exact targets: the statuses of each direction.
TEST_F(ExactNumericConversion, TextIntoExactTargets) {
    // The two directions have separate statuses but share one expected value. An empty value means
    // that the stored number is not compared.
    struct Case {
        std::string text;
        int p;
        int s;
        ExpectedStatus from_sql;
        ExpectedStatus from_c;
        std::string value;
    };
    // 123456 into precision 5 is where the directions part: refused from SQL, accepted from C. Its
    // value is left empty because only one of the two stores a number. Blanks around a number are
    // skipped, but blanks alone are no number. The infinity and NaN words are accepted in mixed
    // case and reported as range errors, while the incomplete "in" is an invalid character value.
    const Case cases[] = {
        // C-to-SQL the text is what a driver delivered: a fraction beyond the scale is cut with a warning,
        // and the column's precision refuses nothing (see DeliveredValuesKeepTheirDigits).
        {"1.999", 10, 1, Fraction(TruncationDirection::kNonNegative), Fraction(TruncationDirection::kNonNegative),
         "1.9"},
        {"-123.456", 10, 2, Fraction(TruncationDirection::kNegative), Fraction(TruncationDirection::kNegative),
         "-123.45"},
        {"  12.5  ", 5, 3, NoStatus(), NoStatus(), "12.500"},
        {"1.5E3", 10, 0, NoStatus(), NoStatus(), "1500"},
        {"123456", 5, 0, OutOfRange(RangeDirection::kAboveMaximum), NoStatus(), ""},
        // Five digits of the text vouch for the seven of 12345.00.
        {"12345", 5, 2, NoStatus(), NoStatus(), "12345.00"},
        {"-0.00", 5, 2, NoStatus(), NoStatus(), "0"},
        {"inf", 5, 0, OutOfRange(RangeDirection::kAboveMaximum), OutOfRange(RangeDirection::kAboveMaximum),
         ""},
        {"-Inf", 5, 0, OutOfRange(RangeDirection::kBelowMinimum), OutOfRange(RangeDirection::kBelowMinimum),
         ""},
        {"NAN", 5, 0, OutOfRange(RangeDirection::kNotApplicable), OutOfRange(RangeDirection::kNotApplicable),
         ""},
        {"in", 5, 0, Status("InvalidCharValForCast"), Status("InvalidCharValForCast"), ""},
        {"   ", 5, 0, Status("InvalidCharValForCast"), Status("InvalidCharValForCast"), ""},
        {"1.2.3", 5, 0, Status("InvalidCharValForCast"), Status("InvalidCharValForCast"), ""},
    };
    const auto creators = CharToNumericCreators();
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        SqlValue sql_text(Platform::kSqlVarChar, false, BytesOf(c.text));
        // Each direction gets its own target, so a value left behind by the first conversion
        // cannot make the second look right.
        Exact from_sql(c.p, c.s);
        ExpectStatus(creators.sql_to_sql(*sql_text.metadata, *from_sql.holder.metadata)
                         ->Convert(*sql_text.value, *from_sql.holder.value),
                     c.from_sql);
        // This holds for the rows that are refused or not numbers, too.
        EXPECT_EQ(from_sql.holder.value->GetDataLength(), 38u);
        if (!c.value.empty()) {
            EXPECT_EQ(TextOf(from_sql.Value()), c.value);
        }
        CValue c_text(Platform::kSqlCChar, BytesOf(c.text));
        Exact from_c(c.p, c.s);
        ExpectStatus(creators.c_to_sql(c_text.data.GetMetadata(), *from_c.holder.metadata)
                         ->Convert(c_text.data, *from_c.holder.value),
                     c.from_c);
        if (!c.value.empty()) {
            EXPECT_EQ(TextOf(from_c.Value()), c.value);
        }
    }
}

// Fit refuses a value for the target's precision only when the source's digit count (its declared
// precision, the digits of its text) is above that precision too: below, equal to and above it.
TEST_F(ExactNumericConversion, FitRefusesOnlyWhenSourceAndResultBothExceedThePrecision) {
    struct Case {
        std::string text;
        std::int32_t digits;  // what the source vouches for
        int p;
        int s;
        ExpectedStatus status;
        std::string value;  // the fitted value, also when the precision refused it
    };
    // 12345 at scale 2 needs seven digits, more than the precision of 5, but the source has only
    // five and so it is kept. "0012.50" counts six digits with its leading zeros, yet the result
    // 12.50 needs four and fits. 123456.789 at scale 1 needs seven digits and has nine in the
    // source, so it is refused, and the fraction that was cut is not reported.
    const Case cases[] = {
        // Source digit count below the precision: the value is kept whatever digits the scale adds.
        {"123456789.5", 10, 28, 20, NoStatus(), "123456789.50000000000000000000"},
        {"-123456789.5", 10, 28, 20, NoStatus(), "-123456789.50000000000000000000"},
        {"1.5", 2, 5, 1, NoStatus(), "1.5"},
        {"123.456", 6, 10, 2, Fraction(TruncationDirection::kNonNegative), "123.45"},
        {"-123.456", 6, 10, 2, Fraction(TruncationDirection::kNegative), "-123.45"},
        {"12.5", 3, 5, 3, NoStatus(), "12.500"},
        // Equal to it.
        {"12345", 5, 5, 2, NoStatus(), "12345.00"},
        {"99999", 5, 5, 0, NoStatus(), "99999"},
        {"-99999", 5, 5, 3, NoStatus(), "-99999.000"},
        // Above it: refused when the result needs more digits than the precision too.
        {"123456", 6, 5, 0, OutOfRange(RangeDirection::kAboveMaximum), "123456"},
        {"-123456", 6, 5, 0, OutOfRange(RangeDirection::kBelowMinimum), "-123456"},
        {"123456789.12345678901234567891", 29, 28, 20, OutOfRange(RangeDirection::kAboveMaximum),
         "123456789.12345678901234567891"},
        // The cut fraction's status gives way to the refusal.
        {"123456.789", 9, 5, 1, OutOfRange(RangeDirection::kAboveMaximum), "123456.7"},
        // Above it, but the result fits: kept.
        {"0012.50", 6, 4, 2, NoStatus(), "12.50"},
        {"00001", 5, 1, 0, NoStatus(), "1"},
        // A source that vouches for nothing (integers, floating point): the result's digits decide.
        {"12345", kUncountedDigits, 5, 2, OutOfRange(RangeDirection::kAboveMaximum), "12345.00"},
        {"12345", kUncountedDigits, 7, 2, NoStatus(), "12345.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " of " + std::to_string(c.digits) + " digits into NUMERIC(" + std::to_string(c.p) +
                     "," + std::to_string(c.s) + ")");
        const TDWExactNumericType value = TDWExactNumericType::FromText(c.text.data(), c.text.size());
        // Starts out separate from the input, so the rescaled number can be checked without
        // changing value, which is used again further down.
        TDWExactNumericType result;
        ExpectStatus(FitExactNumericToSqlType(value, c.digits, {c.p, c.s}, result), c.status);
        // The result is compared for refused rows as well: the function leaves the rescaled value
        // behind even when it reports it as out of range.
        EXPECT_EQ(TextOf(result), c.value);
        EXPECT_EQ(result.GetExponent(), -c.s);

        // The same through the converters: the digits of text, the declared precision of an exact source.
        if (c.digits == kUncountedDigits) continue;
        // Ties the table to the counting function, so the digits given by hand above are the ones
        // the text converter works from.
        EXPECT_EQ(ExactTextDigitCount(c.text), c.digits);
        const auto text_creators = CharToNumericCreators();
        SqlValue sql_text(Platform::kSqlVarChar, false, BytesOf(c.text));
        Exact from_text(c.p, c.s);
        ExpectStatus(text_creators.sql_to_sql(*sql_text.metadata, *from_text.holder.metadata)
                         ->Convert(*sql_text.value, *from_text.holder.value),
                     c.status);
        // Declares the row's own digit count as precision. ExactOf would declare 38, which is
        // above all the precisions in this table, and the rows that are kept only because the
        // source has few digits would be refused.
        Exact source(c.digits, -value.GetExponent());
        source.Value() = value;
        Exact target(c.p, c.s);
        ExpectStatus(NumericToNumericCreators()
                         .sql_to_sql(*source.holder.metadata, *target.holder.metadata)
                         ->Convert(*source.holder.value, *target.holder.value),
                     c.status);
        // Through the converters the value is compared only when it was accepted; the direct call
        // above covers the refused ones.
        if (c.status.key != "NumericValOutOfRange") {
            EXPECT_EQ(TextOf(target.Value()), c.value);
        }
    }
    // The digits of a text run to its first character that is no digit, point or sign.
    EXPECT_EQ(ExactTextDigitCount("0012.50"), 6);
    // Counting stops at the E, so the exponent does not add digits, although the value 1500 has
    // four.
    EXPECT_EQ(ExactTextDigitCount("1.5E3"), 2);
    // The zero before the point counts as a digit and the sign does not: 0, 1, 2 and 5 make four.
    EXPECT_EQ(ExactTextDigitCount("-0.125"), 4);
    EXPECT_EQ(ExactTextDigitCount("+7"), 1);
}

// What a data source delivered keeps its digits whatever precision the column was described with (a
// driver describes a NUMERIC without precision as 28 digits); fraction digits beyond the described scale
// are cut with a warning; only a value of more than 38 digits, or no number, cannot be held.
TEST_F(ExactNumericConversion, DeliveredValuesKeepTheirDigits) {
    // Only the C-to-SQL direction is run with these rows. An empty value means there is no stored
    // number to compare.
    struct Case {
        std::string text;
        int p;
        int s;
        ExpectedStatus status;
        std::string value;
    };
    // The longest run of digits that can be held; the rows below add a fraction or a further digit
    // to it.
    const std::string nines38(38, '9');
    // 100000000000000000000 has 21 digits and would need 41 at scale 20, so it stays at its own
    // scale and shows no fraction. Thirty-eight nines with ".5" show both outcomes: at scale 0 the
    // fraction is cut and 38 digits remain, while at scale 20 nothing may be cut, and 39 digits
    // are too many.
    const Case cases[] = {
        {"123456789.5", 28, 20, NoStatus(), "123456789.50000000000000000000"},
        {"0.00000000000000000001", 28, 20, NoStatus(), "0.00000000000000000001"},
        {"-0.125", 28, 20, NoStatus(), "-0.12500000000000000000"},
        // Twenty-nine digits at the described scale: more than the precision, kept.
        {"123456789.12345678901234567891", 28, 20, NoStatus(), "123456789.12345678901234567891"},
        {"123456", 5, 0, NoStatus(), "123456"},
        // Beyond the described scale: cut, with the warning.
        {"123456789.123456789012345678912", 28, 20, Fraction(TruncationDirection::kNonNegative),
         "123456789.12345678901234567891"},
        {"-1.999", 28, 1, Fraction(TruncationDirection::kNegative), "-1.9"},
        // The described scale would take it past 38 digits: it keeps its own.
        {"100000000000000000000", 28, 20, NoStatus(), "100000000000000000000"},
        {nines38, 28, 20, NoStatus(), nines38},
        {"-" + nines38, 28, 20, NoStatus(), "-" + nines38},
        {nines38 + ".5", 28, 0, Fraction(TruncationDirection::kNonNegative), nines38},
        // More than 38 digits cannot be held.
        {nines38 + ".5", 28, 20, OutOfRange(RangeDirection::kAboveMaximum), ""},
        {"1" + std::string(38, '0'), 28, 20, OutOfRange(RangeDirection::kAboveMaximum), ""},
        {"-12345678901234567890123456789012345678901", 28, 0, OutOfRange(RangeDirection::kBelowMinimum), ""},
        {"NaN", 28, 20, OutOfRange(RangeDirection::kNotApplicable), ""},
    };
    const auto creators = CharToNumericCreators();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " into NUMERIC(" + std::to_string(c.p) + "," + std::to_string(c.s) + ")");
        CValue c_text(Platform::kSqlCChar, BytesOf(c.text));
        Exact target(c.p, c.s);
        ExpectStatus(creators.c_to_sql(c_text.data.GetMetadata(), *target.holder.metadata)
                         ->Convert(c_text.data, *target.holder.value),
                     c.status);
        EXPECT_EQ(target.holder.value->GetDataLength(), 38u);
        if (!c.value.empty()) {
            EXPECT_EQ(TextOf(target.Value()), c.value);
        }
    }
}

// text -> NUMERIC -> SQL_C_NUMERIC -> NUMERIC -> text gives the text back, in UTF-16 too.
TEST_F(ExactNumericConversion, RoundTripsThroughTheCStructure) {
    // Written in the form the system itself produces, without a zero before the point, because the
    // final text is compared with the input as it stands.
    const std::string texts[] = {"0",
                                 "1",
                                 "-1",
                                 "123.45",
                                 "-.05",
                                 "99999999999999999999999999999999999999",
                                 "-.00000000000000000000000000000000000001",
                                 "18446744073709551616.5"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // Only the scale of this is used below: 2 for "-.05", 1 for the last text.
        const Decimal d = ParseDecimal(
            text[0] == '-' && text[1] == '.' ? "-0" + text.substr(1) : (text[0] == '.' ? "0" + text : text));
        SqlValue source(Platform::kSqlWVarChar);
        source.metadata->SetEncoding(Support::kEncodingUtf16Le);
        std::string utf16;
        // For ASCII characters, UTF-16LE is the character's byte followed by a zero byte.
        for (char ch : text) utf16 += std::string{ch, '\0'};
        source.Set(BytesOf(utf16));
        // The scale is exactly that of the text. A smaller one would cut digits, and a larger one
        // would bring "123.45" back with zeros added. Any status at all, even a warning, ends the
        // test.
        Exact exact(38, d.scale);
        ASSERT_EQ(CharToNumericCreators()
                      .sql_to_sql(*source.metadata, *exact.holder.metadata)
                      ->Convert(*source.value, *exact.holder.value),
                  nullptr);
        CNumeric c(38, d.scale);
        ASSERT_EQ(NumericToNumericCreators()
                      .sql_to_c(*exact.holder.metadata, c.holder.data.GetMetadata())
                      ->Convert(*exact.holder.value, c.holder.data),
                  nullptr);
        // A new target, so the digits that come out have gone through the structure and are not
        // left over from the first conversion.
        Exact back(38, d.scale);
        ASSERT_EQ(NumericToNumericCreators()
                      .c_to_sql(c.holder.data.GetMetadata(), *back.holder.metadata)
                      ->Convert(c.holder.data, *back.holder.value),
                  nullptr);
        SqlValue result(Platform::kSqlWVarChar);
        result.metadata->SetEncoding(Support::kEncodingUtf16Le);
        ASSERT_EQ(NumericToCharCreators()
                      .sql_to_sql(*back.holder.metadata, *result.metadata)
                      ->Convert(*back.holder.value, *result.value),
                  nullptr);
        EXPECT_EQ(result.Text(), utf16);
        // The length includes the terminator, which takes two bytes in UTF-16, while the text
        // compared above does not.
        EXPECT_EQ(result.value->GetLength(), utf16.size() + 2);
    }
}

// Covers exact values into float and double: overflow on either side for float, nearest values,
// and a text chosen to show whether rounding happens once or twice.
TEST_F(ExactNumericConversion, ApproximateTargets) {
    struct Case {
        std::string text;
        FixedNumericKind kind;
        ExpectedStatus status;
        // Held as a double for both kinds; for kReal it is narrowed to float before the
        // comparison, which is exact because those values came from float literals.
        double value;
    };
    // 2^128 - 1 lies above the largest float but well inside the range of double, where the
    // nearest value is 2^128. The long text starting with 1.00000005 lies just above 1 + 2^-24,
    // the midpoint between 1 and the next float, so the expected result is that next float,
    // 1.00000012F. Going through a double first would land on the midpoint itself and then round
    // to 1.
    const Case cases[] = {
        {"340282366920938463463374607431768211455", FixedNumericKind::kReal,
         OutOfRange(RangeDirection::kAboveMaximum), 0},
        {"-340282366920938463463374607431768211455", FixedNumericKind::kReal,
         OutOfRange(RangeDirection::kBelowMinimum), 0},
        {"340282366920938463463374607431768211455", FixedNumericKind::kDouble, NoStatus(),
         3.402823669209385e38},
        {"0.1", FixedNumericKind::kReal, NoStatus(), static_cast<double>(0.1F)},
        {"0.1", FixedNumericKind::kDouble, NoStatus(), 0.1},
        // Halfway between two floats once rounded to a double first: rounded once it goes down.
        {"1.0000000596046447753906250000001", FixedNumericKind::kReal, NoStatus(),
         static_cast<double>(1.00000012F)},
        {"0", FixedNumericKind::kDouble, NoStatus(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Exact source = ExactOf(c.text);
        const bool real = c.kind == FixedNumericKind::kReal;
        SqlValue target(real ? Platform::kSqlReal : Platform::kSqlDouble);
        ExpectStatus(NumericToFixedNumberCreators(c.kind)
                         .sql_to_sql(*source.holder.metadata, *target.metadata)
                         ->Convert(*source.holder.value, *target.value),
                     c.status);
        // An empty key stands for no status, so only rows without one have a stored number to
        // compare.
        if (c.status.key.empty()) {
            EXPECT_EQ(target.Value(real ? 4 : 8),
                      real ? BytesOf(static_cast<float>(c.value)) : BytesOf(c.value));
        } else {
            // Four bytes are enough, since the rows that fail are both of kind kReal.
            EXPECT_EQ(target.Value(4), Bytes(4, kUntouched));
        }
    }
}

// Sends one GUID from SQL to C and back, then tries a C buffer that is one byte too small. The
// byte comparisons show that the fields are carried over in the same layout, without reordering.
TEST_F(ExactNumericConversion, GuidsBetweenSqlAndC) {
    TDWGuid guid{};
    guid.data1 = 0x89ABCDEF;
    guid.data2 = 0x0123;
    guid.data3 = 0x4567;
    guid.data4 = {8, 9, 10, 11, 12, 13, 14, 15};
    // This flag is not part of the 16 bytes of the C structure, so on the way back the converter
    // has to set it itself.
    guid.is_valid = true;
    const auto creators = GuidToGuidCreators();
    SqlValue sql(Platform::kSqlGuid, false, BytesOf(guid));
    CValue c(Platform::kSqlCGuid, sizeof(Platform::OdbcGuid));
    EXPECT_EQ(creators.sql_to_c(*sql.metadata, c.data.GetMetadata())->Convert(*sql.value, c.data), nullptr);
    EXPECT_EQ(c.data.GetDataLength(), 16);
    const Bytes guid_bytes = BytesOf(guid);
    EXPECT_EQ(c.Value(16), Bytes(guid_bytes.begin(), guid_bytes.begin() + 16));
    SqlValue back(Platform::kSqlGuid);
    // The buffer now becomes a source, so its total length is set to the 16 bytes it holds before
    // it is read.
    c.data.SetTotalLength(16);
    EXPECT_EQ(creators.c_to_sql(c.data.GetMetadata(), *back.metadata)->Convert(c.data, *back.value), nullptr);
    EXPECT_EQ(back.value->GetDataLength(), 20u);
    // Compares one byte more than the C structure has, and leaves out the remaining bytes up to
    // the reported length of 20.
    EXPECT_EQ(back.Value(17), Bytes(guid_bytes.begin(), guid_bytes.begin() + 17));
    CValue small(Platform::kSqlCGuid, 15);
    ExpectStatus(creators.sql_to_c(*sql.metadata, small.data.GetMetadata())->Convert(*sql.value, small.data),
                 OutOfRange(RangeDirection::kNotApplicable));
    // One byte short means nothing is written: a GUID is refused as a whole and not cut.
    EXPECT_EQ(small.Value(15), Bytes(15, kUntouched));
}

// Integers and floating point into SQL_C_NUMERIC at the descriptor's precision and scale.
TEST_F(ExactNumericConversion, NumbersIntoTheCStructure) {
    // The sign and the leading magnitude bytes are given for refused rows too, because the
    // structure's contents are checked in each case.
    struct Case {
        FixedNumericKind kind;
        std::int16_t code;
        bool is_unsigned;
        Bytes value;
        int p;
        int s;
        ExpectedStatus status;
        std::uint8_t sign;
        Bytes val;  // the leading bytes of the magnitude; the rest are zero
    };
    // -12345 is stored as magnitude 0x3039, low byte first, with sign 0. 7 at scale 2 is 700,
    // which is 0x02BC. 0.5 at scale 0 leaves a zero magnitude and a fraction status. The largest
    // unsigned 64-bit value has 20 digits and is refused at precision 19; its empty val means that
    // the magnitude has to be all zero.
    const Case cases[] = {
        {FixedNumericKind::kSInteger,
         Platform::kSqlInteger,
         false,
         BytesOf(std::int32_t{-12345}),
         38,
         0,
         NoStatus(),
         0,
         {std::byte{0x39}, std::byte{0x30}}},
        {FixedNumericKind::kSSmallInt,
         Platform::kSqlSmallInt,
         false,
         BytesOf(std::int16_t{7}),
         38,
         2,
         NoStatus(),
         1,
         {std::byte{0xBC}, std::byte{0x02}}},
        {FixedNumericKind::kDouble,
         Platform::kSqlDouble,
         false,
         BytesOf(0.5),
         38,
         0,
         Fraction(TruncationDirection::kNonNegative),
         1,
         {std::byte{0}}},
        {FixedNumericKind::kUBigInt, Platform::kSqlBigInt, true,
         BytesOf(std::numeric_limits<std::uint64_t>::max()), 38, 0, NoStatus(), 1, Bytes(8, std::byte{0xFF})},
        {FixedNumericKind::kUBigInt,
         Platform::kSqlBigInt,
         true,
         BytesOf(std::numeric_limits<std::uint64_t>::max()),
         19,
         0,
         OutOfRange(RangeDirection::kAboveMaximum),
         1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.p) + "," + std::to_string(c.s) + " " + std::string(c.status.key));
        SqlValue source(c.code, c.is_unsigned, c.value);
        CNumeric target(c.p, c.s);
        ExpectStatus(FixedNumberToNumericCreators(c.kind)
                         .sql_to_c(*source.metadata, target.holder.data.GetMetadata())
                         ->Convert(*source.value, target.holder.data),
                     c.status);
        // Checked for each row, so the structure's full size is reported for the refused value as
        // well.
        EXPECT_EQ(target.holder.data.GetDataLength(), 19);
        const auto n = target.Struct();
        // Precision, scale and sign are expected even when the number was refused, so a refusal
        // here does not leave the structure untouched as it does an integer buffer.
        EXPECT_EQ(n.precision, c.p);
        EXPECT_EQ(n.scale, c.s);
        EXPECT_EQ(n.sign, c.sign);
        // Starting from sixteen zero bytes and laying the row's bytes over the front also checks
        // that the rest of the magnitude was cleared.
        Bytes val(16, std::byte{0});
        std::copy(c.val.begin(), c.val.end(), val.begin());
        EXPECT_EQ(
            Bytes(reinterpret_cast<const std::byte*>(n.val), reinterpret_cast<const std::byte*>(n.val) + 16),
            val);
    }
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
