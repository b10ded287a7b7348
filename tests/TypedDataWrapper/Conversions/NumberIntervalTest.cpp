/*
 * Table-driven tests for conversions between numbers and SQL intervals, in both directions and
 * with the SQL side and the C side each taking a turn as source. Each case builds its input as raw
 * bytes, copies them into an SQL value or a C buffer, runs a converter, and compares the key of
 * the returned status and the bytes left in the target. An empty key means the conversion reported
 * nothing, a truncation still writes its result, and after other statuses no result is expected in
 * the target. The later tests cover directions, nulls, short C buffers and round trips, and reuse
 * the same builders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "IntervalTestValues.h"
#include "Platform/OdbcTypes.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/ConversionTestHolders.h"
#include "TypedDataWrapper/Conversions/IntervalToNumCvt.h"
#include "TypedDataWrapper/Conversions/NumToIntervalCvt.h"
#include "TypedDataWrapper/TDWExactNumericType.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Testing;

// Status key expected when an interval with more than one field, such as DAY TO HOUR, is converted
// to a number.
constexpr const char* kMulti = "InvalidMultiFieldIntervalConversion";

// Copies the object representation, padding included. A structure with padding or partly filled
// arrays must therefore be zeroed before its fields are set, or two equal values could give
// different strings.
template <class T>
std::string BytesOf(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// A number as an SQL value and as a C buffer of the same value.
struct Number {
    // Type, a space, then the value. RoundTrips cuts the text after the first space and parses it
    // as a number, so the type part must not contain a space.
    std::string name;
    std::int16_t sql_code;
    bool is_unsigned;
    std::int16_t c_code;  // 0: no C form in the table
    std::string bytes;    // the value's bytes on both sides (exact numerics: the SQL value only)
    // Filled by Exact, whose SQL value and C structure are laid out differently. CNumber falls
    // back to bytes when this is empty.
    std::string c_bytes;  // the C side's bytes when they differ
};

// An integer of the type's width and signedness.
template <class T>
Number Integer(T v) {
    struct Kind {
        const char* name;
        std::int16_t sql_code;
        std::int16_t signed_c;
        std::int16_t unsigned_c;
    };
    // The width alone selects the row; signedness then picks one of its two C codes. A type that
    // is not 1, 2 or 4 bytes wide falls through to BIGINT.
    const Kind kind =
        sizeof(T) == 1
            ? Kind{"TINYINT", Platform::kSqlTinyInt, Platform::kSqlCSTinyInt, Platform::kSqlCUTinyInt}
        : sizeof(T) == 2
            ? Kind{"SMALLINT", Platform::kSqlSmallInt, Platform::kSqlCSShort, Platform::kSqlCUShort}
        : sizeof(T) == 4
            ? Kind{"INTEGER", Platform::kSqlInteger, Platform::kSqlCSLong, Platform::kSqlCULong}
            : Kind{"BIGINT", Platform::kSqlBigInt, Platform::kSqlCSBigInt, Platform::kSqlCUBigInt};
    constexpr bool kUnsigned = std::is_unsigned_v<T>;
    // std::to_string promotes the one-byte types to int, so an int8_t of -128 is named "STINYINT
    // -128" and not printed as a character.
    return {std::string(kUnsigned ? "U" : "S") + kind.name + " " + std::to_string(v),
            kind.sql_code,
            kUnsigned,
            kUnsigned ? kind.unsigned_c : kind.signed_c,
            BytesOf(v),
            {}};
}
// The cast to the narrower type does not check the range, so callers must pass a value that fits
// the width. Any width other than 1, 2 and 4 gives a BIGINT.
Number Int(std::int64_t v, int width) {
    switch (width) {
        case 1:
            return Integer(static_cast<std::int8_t>(v));
        case 2:
            return Integer(static_cast<std::int16_t>(v));
        case 4:
            return Integer(static_cast<std::int32_t>(v));
        default:
            return Integer(v);
    }
}
// Unsigned counterpart of Int, with the same rule: the value must fit the width, since the cast
// would silently wrap it.
Number UInt(std::uint64_t v, int width) {
    switch (width) {
        case 1:
            return Integer(static_cast<std::uint8_t>(v));
        case 2:
            return Integer(static_cast<std::uint16_t>(v));
        case 4:
            return Integer(static_cast<std::uint32_t>(v));
        default:
            return Integer(v);
    }
}
Number Bit(std::uint8_t v) {
    return {"BIT " + std::to_string(v), Platform::kSqlBit, false, Platform::kSqlCBit, BytesOf(v), {}};
}
// The name is passed in because std::to_string prints six decimals, which would show 1e-7 as
// 0.000000. RoundTrips also parses this name, so there it must be the plain decimal text of the
// value.
Number Double(double v, const std::string& name) {
    return {"DOUBLE " + name, Platform::kSqlDouble, false, Platform::kSqlCDouble, BytesOf(v), {}};
}
Number Float(float v, const std::string& name) {
    return {"REAL " + name, Platform::kSqlReal, false, Platform::kSqlCFloat, BytesOf(v), {}};
}

// An exact numeric from its text, with the ODBC numeric structure of the same value.
Number Exact(const std::string& text) {
    // The text may only hold an optional leading minus, digits and at most one point. The loop
    // below turns each remaining character into a digit unchecked, so a plus sign or an exponent
    // would corrupt the magnitude.
    const TDWExactNumericType value = TDWExactNumericType::FromText(text.data(), text.size());
    Platform::OdbcNumeric c;
    // BytesOf copies the whole structure, so each byte needs a defined value before the fields are
    // set.
    std::memset(&c, 0, sizeof(c));
    const bool negative = text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    const auto point = digits.find('.');
    const std::string whole = digits.substr(0, point);
    // Without a point, find returns npos: whole then takes all the digits, and fraction must be
    // set to empty here because npos + 1 wraps to 0 and would select the whole text again.
    const std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
    // Whole and fraction digits are read as one integer and the scale records where the point was.
    // "-1.50" gives magnitude 150, scale 2 and sign 0. The 128-bit type leaves room for all 38
    // digits of the declared precision.
    unsigned __int128 magnitude = 0;
    for (const char d : whole + fraction) {
        magnitude = magnitude * 10 + static_cast<unsigned>(d - '0');
    }
    c.precision = 38;
    c.scale = static_cast<std::int8_t>(fraction.size());
    c.sign = negative ? 0 : 1;
    // Stores the magnitude with its lowest byte first, as the ODBC numeric structure requires. The
    // loop runs over the whole array, so the high bytes of a small magnitude become zero.
    for (auto& byte : c.val) {
        byte = static_cast<std::uint8_t>(magnitude & 0xFF);
        magnitude >>= 8;
    }
    return {"NUMERIC " + text,      Platform::kSqlNumeric, false,
            Platform::kSqlCNumeric, BytesOf(value),        BytesOf(c)};
}

SqlValue SqlNumber(const Number& n) {
    SqlValue value(n.sql_code);
    // The data object was created while the metadata still said signed, so it is created again
    // after the flag changes. This has to come before the copy below, which would otherwise fill
    // the buffer that is being replaced.
    if (n.is_unsigned) {
        value.metadata->SetUnsigned(true);
        value.value = SqlDataFactory::GetInstance().CreateNewSqlData(*value.metadata);
    }
    std::memcpy(value.value->GetBuffer(), n.bytes.data(), n.bytes.size());
    return value;
}

// The buffer is exactly as long as the value, so the length the converter sees matches the C type.
// The bytes come from c_bytes when the C layout differs from the SQL one.
CValue CNumber(const Number& n) {
    const std::string& bytes = n.c_bytes.empty() ? n.bytes : n.c_bytes;
    CValue buffer(n.c_code, bytes.size());
    std::memcpy(buffer.memory.get(), bytes.data(), bytes.size());
    return buffer;
}

// GoogleTest constructs a new fixture object for each test, so platform_ exists for the whole of a
// test body and is not shared between tests.
class NumberInterval : public ::testing::Test {
protected:
    Support::Platform platform_{false};
};

// A number into a one-field interval of the given precisions: the status and the fields written.
struct ToIntervalCase {
    Number number;
    K kind;
    std::uint32_t leading_precision;
    std::int16_t precision;
    std::string status;
    Fields value;
};

// Covers the limits of the leading field. A declared precision above 9 does not widen it:
// 999999999 is accepted, while 2147483647 into DAY with precision 10 overflows. A precision of 0
// refuses even the value 0. Too many digits for the declared precision is also an overflow, so 90
// fits MINUTE at precision 2 and 120 does not.
std::vector<ToIntervalCase> ToIntervalCases() {
    using L = std::numeric_limits<std::int64_t>;
    // The fraction is an integer counted in units of the seconds precision: 1.5 is fraction 5 at
    // precision 1 and 500 at precision 3. Surplus digits are cut, not rounded, so 1.2345 at
    // precision 2 gives 23 with kTrunc, but dropping only zeros, as in 5.000, reports nothing. The
    // sign survives truncation to zero, as -0.5 into HOUR shows, while a double -0.0 yields no
    // sign. Doubles count by their short decimal form: 2.3 must give 300000000 at precision 9
    // without kTrunc, although the stored binary value is slightly below 2.3.
    std::vector<ToIntervalCase> cases{
        // Integers at the extremes of each width.
        {Int(90, 4), K::Minute, 2, 0, "", {.minute = 90}},
        {Int(120, 4), K::Minute, 2, 0, kOverflow, {}},
        {Int(-120, 4), K::Minute, 2, 0, kOverflow, {}},
        {Int(-5, 4), K::Second, 9, 6, "", {.second = 5, .negative = true}},
        {Int(-128, 1), K::Hour, 3, 0, "", {.hour = 128, .negative = true}},
        {Int(127, 1), K::Day, 3, 0, "", {.day = 127}},
        {UInt(255, 1), K::Day, 3, 0, "", {.day = 255}},
        {Int(-32768, 2), K::Minute, 5, 0, "", {.minute = 32768, .negative = true}},
        {Int(32767, 2), K::Year, 5, 0, "", {.year = 32767}},
        {UInt(65535, 2), K::Month, 5, 0, "", {.month = 65535}},
        {Int(999999999, 4), K::Second, 9, 6, "", {.second = 999999999}},
        {Int(-999999999, 8), K::Day, 9, 0, "", {.day = 999999999, .negative = true}},
        {Int(std::numeric_limits<std::int32_t>::min(), 4), K::Second, 9, 6, kOverflow, {}},
        {Int(std::numeric_limits<std::int32_t>::max(), 4), K::Day, 10, 0, kOverflow, {}},
        {UInt(std::numeric_limits<std::uint32_t>::max(), 4), K::Hour, 10, 0, kOverflow, {}},
        {Int(L::min(), 8), K::Day, 20, 0, kOverflow, {}},
        {Int(L::max(), 8), K::Day, 20, 0, kOverflow, {}},
        {UInt(std::numeric_limits<std::uint64_t>::max(), 8), K::Minute, 20, 0, kOverflow, {}},
        {UInt(4294967296ull, 8), K::Minute, 10, 0, kOverflow, {}},
        {Int(0, 4), K::Day, 0, 0, kOverflow, {}},
        // Bits.
        {Bit(1), K::Month, 2, 0, "", {.month = 1}},
        {Bit(0), K::Second, 2, 6, "", {}},
        // Exact numerics.
        {Exact("1.2345"), K::Second, 2, 2, kTrunc, {.second = 1, .fraction = 23}},
        {Exact("1.50"), K::Second, 2, 1, "", {.second = 1, .fraction = 5}},
        {Exact("-1.5"), K::Second, 2, 3, "", {.second = 1, .fraction = 500, .negative = true}},
        {Exact("2.5"), K::Day, 2, 0, kTrunc, {.day = 2}},
        {Exact("-2.5"), K::Day, 2, 0, kTrunc, {.day = 2, .negative = true}},
        {Exact("5.000"), K::Year, 2, 0, "", {.year = 5}},
        {Exact("5.000"), K::Second, 2, 2, "", {.second = 5}},
        {Exact("-3.75"), K::Minute, 2, 0, kTrunc, {.minute = 3, .negative = true}},
        {Exact("12.5"), K::Second, 2, 6, "", {.second = 12, .fraction = 500000}},
        {Exact("0.1234567"), K::Second, 2, 6, kTrunc, {.fraction = 123456}},
        {Exact("7.250000000"), K::Second, 2, 6, "", {.second = 7, .fraction = 250000}},
        {Exact("4294967296"), K::Hour, 10, 0, kOverflow, {}},
        {Exact("-0.5"), K::Hour, 2, 0, kTrunc, {.negative = true}},
        // Doubles with fractions that binary cannot hold.
        {Double(2.3, "2.3"), K::Second, 2, 9, "", {.second = 2, .fraction = 300000000}},
        {Double(2.3, "2.3"), K::Second, 2, 6, "", {.second = 2, .fraction = 300000}},
        {Double(0.1, "0.1"), K::Second, 2, 9, "", {.fraction = 100000000}},
        {Double(12.3456789, "12.3456789"), K::Second, 2, 6, kTrunc, {.second = 12, .fraction = 345678}},
        {Double(2.000001, "2.000001"), K::Second, 2, 6, "", {.second = 2, .fraction = 1}},
        {Double(1e-7, "1e-7"), K::Second, 2, 6, kTrunc, {}},
        {Double(-1.25, "-1.25"), K::Second, 2, 6, "", {.second = 1, .fraction = 250000, .negative = true}},
        {Double(0.5, "0.5"), K::Second, 2, 0, kTrunc, {}},
        {Double(999999999.0, "999999999"), K::Day, 9, 0, "", {.day = 999999999}},
        {Double(999999999.5, "999999999.5"), K::Second, 9, 6, "", {.second = 999999999, .fraction = 500000}},
        {Double(999999999.5, "999999999.5"), K::Hour, 9, 0, kTrunc, {.hour = 999999999}},
        {Double(1e10, "1e10"), K::Second, 9, 6, kOverflow, {}},
        {Double(100, "100"), K::Day, 2, 0, kOverflow, {}},
        {Double(-0.0, "-0"), K::Minute, 2, 0, "", {}},
        {Double(std::nan(""), "NaN"), K::Minute, 2, 0, kOverflow, {}},
        {Double(-std::numeric_limits<double>::infinity(), "-inf"), K::Minute, 2, 0, kOverflow, {}},
        {Float(0.1f, "0.1"), K::Second, 2, 6, "", {.fraction = 100000}},
        {Float(2.5f, "2.5"), K::Hour, 2, 0, kTrunc, {.hour = 2}},
        {Float(-2.5f, "-2.5"), K::Hour, 2, 0, kTrunc, {.hour = 2, .negative = true}},
        {Float(1e9f, "1e9"), K::Day, 10, 0, kOverflow, {}},
    };
    // Exact numerics of every scale 0 to 9 into SECOND at precision 9 and 3.
    std::string digits;
    // Holds the same digits as the string digits, but as a number: when digits is "123", nine is
    // 123. Both start empty, so scale 0 tests the bare text "7".
    std::uint32_t nine = 0;
    for (int scale = 0; scale <= 9; ++scale) {
        const std::string text = "7" + (scale == 0 ? "" : "." + digits);
        // Pads the fraction on the right to nine digits. At scale 4 the text is "7.1234" and 1234
        // becomes 123400000; dividing that by 1000000 gives 123, the fraction expected at
        // precision 3.
        std::uint32_t at_nine = nine;
        for (int i = scale; i < 9; ++i) {
            at_nine *= 10;
        }
        cases.push_back({Exact(text), K::Second, 2, 9, "", {.second = 7, .fraction = at_nine}});
        // The appended digits are all nonzero, so from scale 4 on something of value is lost and
        // kTrunc is due. Up to scale 3 the value fits exactly.
        cases.push_back({Exact(text),
                         K::Second,
                         2,
                         3,
                         scale > 3 ? kTrunc : "",
                         {.second = 7, .fraction = at_nine / 1000000}});
        // Prepares the next scale by appending 1, 2, 3 and so on. After scale 9 this appends a
        // character that is no digit, which does no harm because the loop ends there; a higher
        // limit would need another way to choose digits.
        digits += static_cast<char>('1' + scale);
        nine = nine * 10 + static_cast<std::uint32_t>(1 + scale);
    }
    return cases;
}

TEST_F(NumberInterval, NumbersIntoOneFieldIntervals) {
    for (const ToIntervalCase& c : ToIntervalCases()) {
        // Names the case in each failure message, since all cases run in one test body and share
        // the same expectations.
        SCOPED_TRACE(c.number.name + " into " + NameOf(c.kind) + " (" + std::to_string(c.leading_precision) +
                     ", " + std::to_string(c.precision) + ")");
        const Fields want = Keep(c.kind, c.value);
        const SqlValue sql_source = SqlNumber(c.number);

        CValue c_target(CodeOf(c.kind), sizeof(Platform::OdbcInterval));
        // The C target takes the leading precision as given, including 10 and 20. The SQL target
        // further down cannot, so those cases are checked only here.
        c_target.data.GetMetadata().SetLength(c.leading_precision);
        c_target.data.GetMetadata().SetPrecision(c.precision);
        // One converter serves all the interval kinds in the table with a C target, not just
        // SECOND.
        EXPECT_EQ(KeyOf(NumToSecondIntervalCvt().Convert(*sql_source.value, c_target.data)), c.status);
        // The length is expected to be set on each outcome, overflow included, and 28 is the size
        // of the C interval structure.
        EXPECT_EQ(c_target.data.GetDataLength(), 28);
        // A truncation is a warning: the shortened value is still written. On overflow the first
        // byte of the buffer must keep its fill value.
        if (c.status.empty() || c.status == kTrunc) {
            EXPECT_EQ(c_target.String(28), BytesOf(CStruct(c.kind, want)));
        } else {
            EXPECT_EQ(c_target.memory[0], kUntouched);
        }

        // Repeats the case with an SQL target, first from the SQL number and then from its C form,
        // to show that both sources give the same status and the same bytes.
        for (const bool from_c : {false, true}) {
            SCOPED_TRACE(from_c ? "C source" : "SQL source");
            SqlValue target(CodeOf(c.kind));
            if (c.leading_precision <= 9) {
                target.metadata->SetLengthOrIntervalPrecision(c.leading_precision);
            } else {
                continue;  // an SQL interval's leading precision stops at 9
            }
            // Only kinds with a seconds field have a fraction, so the seconds precision is left
            // alone for the others.
            if (HasSecondsField(c.kind)) {
                target.metadata->SetPrecision(c.precision);
            }
            const CValue c_source = CNumber(c.number);
            // The two passes also differ in converter class, so the one table exercises both
            // classes with integers, exact numerics and floating-point values.
            const OwnedPtr<ConversionStatus> status =
                from_c ? ApproxToIntervalCvt().Convert(c_source.data, *target.value)
                       : NumToSingleFieldIntervalCvt().Convert(*sql_source.value, *target.value);
            EXPECT_EQ(KeyOf(status), c.status);
            const std::string bytes = SqlBytes(c.kind, want);
            // As with the C target, the length is checked even when the value is refused, so it
            // follows from the interval kind and not from the outcome.
            EXPECT_EQ(target.value->GetDataLength(), bytes.size());
            if (c.status.empty() || c.status == kTrunc) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.value->GetBuffer()), bytes.size()),
                          bytes);
            }
        }
    }
}

// A status carries a direction only where one makes sense: an overflow tells which end was passed,
// a truncation tells the sign of the value that was cut. NaN overflows but lies on neither side,
// so both directions stay not applicable, unlike infinity, which is above the maximum.
TEST_F(NumberInterval, DirectionsFollowTheSign) {
    struct Case {
        Number number;
        K kind;
        std::string key;
        RangeDirection range;
        TruncationDirection truncation;
    };
    const std::vector<Case> cases{
        {Int(-120, 4), K::Minute, kOverflow, RangeDirection::kBelowMinimum,
         TruncationDirection::kNotApplicable},
        {Int(120, 4), K::Minute, kOverflow, RangeDirection::kAboveMaximum,
         TruncationDirection::kNotApplicable},
        {Exact("-2.5"), K::Day, kTrunc, RangeDirection::kNotApplicable, TruncationDirection::kNegative},
        {Double(2.5, "2.5"), K::Day, kTrunc, RangeDirection::kNotApplicable,
         TruncationDirection::kNonNegative},
        {Double(std::nan(""), "NaN"), K::Day, kOverflow, RangeDirection::kNotApplicable,
         TruncationDirection::kNotApplicable},
        {Double(std::numeric_limits<double>::infinity(), "inf"), K::Day, kOverflow,
         RangeDirection::kAboveMaximum, TruncationDirection::kNotApplicable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number.name);
        const SqlValue source = SqlNumber(c.number);
        CValue target(CodeOf(c.kind), sizeof(Platform::OdbcInterval));
        const OwnedPtr<ConversionStatus> status = ApproxToIntervalCvt().Convert(*source.value, target.data);
        // Must be an ASSERT: the next lines dereference status, and a conversion that unexpectedly
        // succeeded may have returned null.
        ASSERT_EQ(KeyOf(status), c.key);
        EXPECT_EQ(status->GetRangeDirection(), c.range);
        EXPECT_EQ(status->GetTruncationDirection(), c.truncation);
    }
}

// An interval into an integer or exact numeric target. The value written is checked as bytes
// (integers, the C numeric structure) or as text (SQL exact numerics).
struct ToNumberCase {
    std::string name;
    K kind;
    Fields value;
    std::int16_t precision;    // of the interval
    // c_target tells which of the two sets of type codes this is.
    std::int16_t target_code;  // SQL type code or C type code
    bool c_target;
    bool target_unsigned;
    // For an SQL target, 0 means that precision and scale keep the values the target was created
    // with. Integer targets use this.
    std::int16_t target_precision;
    std::int16_t target_scale;
    std::string status;
    RangeDirection range;
    std::string written;  // expected bytes (integer, C numeric) or text (SQL numeric); empty: none
};

// Builds the expected C numeric structure. Precision and scale are those of the target and
// mantissa is the value times ten to the scale: 45 in NUMERIC(10,2) is 4500, stored as the bytes
// 0x94, 0x11 and then zeros.
std::string CNumeric(std::uint8_t precision, std::int8_t scale, bool negative, unsigned __int128 mantissa) {
    Platform::OdbcNumeric n;
    std::memset(&n, 0, sizeof(n));
    n.precision = precision;
    n.scale = scale;
    n.sign = negative ? 0 : 1;
    for (auto& byte : n.val) {
        byte = static_cast<std::uint8_t>(mantissa & 0xFF);
        mantissa >>= 8;
    }
    return BytesOf(n);
}

// The integer cases sit on both sides of each limit: -128 fits a signed byte, -129 and 128 do not.
// A negative value is below the minimum of an unsigned target, but a negative zero is simply 0.
// Range outranks truncation, so 300.5 into a signed byte reports kRange and not kTrunc. A fraction
// with more digits than the interval's precision, such as 1000 at precision 3, is an overflow of
// the source itself and has no direction.
TEST_F(NumberInterval, IntervalsIntoNumbers) {
    using R = RangeDirection;
    constexpr R kNone = R::kNotApplicable;
    // For exact numerics, seconds and fraction are joined and rescaled to the target. 5.000005 is
    // 5000005 at scale 6, 500000500 at scale 8, and 500 at scale 2, where the lost 0.000005 gives
    // kTrunc. Precision limits the total digits: 45 in NUMERIC(5,4) would need 450000, six digits,
    // and is refused. The largest case, 999999999.999999999 at scale 20, has the mantissa
    // 999999999999999999 times 10 to the 11th, which no 64-bit literal can hold, hence the
    // multiplication in 128 bits.
    const std::vector<ToNumberCase> cases{
        // clang-format off
        {"DAY -128 into STINYINT", K::Day, {.day = 128, .negative = true}, 0, Platform::kSqlCSTinyInt, true, false, 0, 0, "", kNone, BytesOf(std::int8_t{-128})},
        {"DAY -129 into STINYINT", K::Day, {.day = 129, .negative = true}, 0, Platform::kSqlCSTinyInt, true, false, 0, 0, kRange, R::kBelowMinimum, ""},
        {"DAY 128 into STINYINT", K::Day, {.day = 128}, 0, Platform::kSqlCSTinyInt, true, false, 0, 0, kRange, R::kAboveMaximum, ""},
        {"HOUR 200 into SQL TINYINT", K::Hour, {.hour = 200}, 0, Platform::kSqlTinyInt, false, false, 0, 0, kRange, R::kAboveMaximum, ""},
        {"HOUR 255 into SQL unsigned TINYINT", K::Hour, {.hour = 255}, 0, Platform::kSqlTinyInt, false, true, 0, 0, "", kNone, BytesOf(std::uint8_t{255})},
        {"HOUR -5 into UTINYINT", K::Hour, {.hour = 5, .negative = true}, 0, Platform::kSqlCUTinyInt, true, false, 0, 0, kRange, R::kBelowMinimum, ""},
        {"negative zero MINUTE into USHORT", K::Minute, {.negative = true}, 0, Platform::kSqlCUShort, true, false, 0, 0, "", kNone, BytesOf(std::uint16_t{0})},
        {"MINUTE -32768 into SSHORT", K::Minute, {.minute = 32768, .negative = true}, 0, Platform::kSqlCSShort, true, false, 0, 0, "", kNone, BytesOf(std::int16_t{-32768})},
        {"MINUTE 65536 into SQL unsigned SMALLINT", K::Minute, {.minute = 65536}, 0, Platform::kSqlSmallInt, false, true, 0, 0, kRange, R::kAboveMaximum, ""},
        {"SECOND 12.5 into SLONG", K::Second, {.second = 12, .fraction = 500000}, 6, Platform::kSqlCSLong, true, false, 0, 0, kTrunc, kNone, BytesOf(std::int32_t{12})},
        {"SECOND -12.5 into SQL INTEGER", K::Second, {.second = 12, .fraction = 500000, .negative = true}, 6, Platform::kSqlInteger, false, false, 0, 0, kTrunc, kNone, BytesOf(std::int32_t{-12})},
        {"SECOND 300.5 into STINYINT", K::Second, {.second = 300, .fraction = 5}, 1, Platform::kSqlCSTinyInt, true, false, 0, 0, kRange, R::kAboveMaximum, ""},
        {"YEAR -4294967295 into SBIGINT", K::Year, {.year = 4294967295u, .negative = true}, 0, Platform::kSqlCSBigInt, true, false, 0, 0, "", kNone, BytesOf(std::int64_t{-4294967295})},
        {"YEAR -4294967295 into UBIGINT", K::Year, {.year = 4294967295u, .negative = true}, 0, Platform::kSqlCUBigInt, true, false, 0, 0, kRange, R::kBelowMinimum, ""},
        {"DAY 2147483648 into SQL INTEGER", K::Day, {.day = 2147483648u}, 0, Platform::kSqlInteger, false, false, 0, 0, kRange, R::kAboveMaximum, ""},
        {"DAY -2147483648 into SLONG", K::Day, {.day = 2147483648u, .negative = true}, 0, Platform::kSqlCSLong, true, false, 0, 0, "", kNone, BytesOf(std::int32_t{std::numeric_limits<std::int32_t>::min()})},
        {"DAY 3000000000 into ULONG", K::Day, {.day = 3000000000u}, 0, Platform::kSqlCULong, true, false, 0, 0, "", kNone, BytesOf(std::uint32_t{3000000000u})},
        {"SECOND fraction wider than its precision", K::Second, {.second = 1, .fraction = 1000}, 3, Platform::kSqlCSLong, true, false, 0, 0, kOverflow, kNone, ""},
        {"DAY TO HOUR into SLONG", K::DayToHour, {.day = 1, .hour = 2}, 0, Platform::kSqlCSLong, true, false, 0, 0, kMulti, kNone, ""},
        {"YEAR TO MONTH into SQL unsigned BIGINT", K::YearToMonth, {.year = 1}, 0, Platform::kSqlBigInt, false, true, 0, 0, kMulti, kNone, ""},
        // Exact numerics.
        {"DAY 45 into C NUMERIC(38,0)", K::Day, {.day = 45}, 0, Platform::kSqlCNumeric, true, false, 38, 0, "", kNone, CNumeric(38, 0, false, 45)},
        {"DAY 45 into C NUMERIC(5,4)", K::Day, {.day = 45}, 0, Platform::kSqlCNumeric, true, false, 5, 4, kRange, R::kAboveMaximum, ""},
        {"DAY 45 into C NUMERIC(10,2)", K::Day, {.day = 45}, 0, Platform::kSqlCNumeric, true, false, 10, 2, "", kNone, CNumeric(10, 2, false, 4500)},
        {"MONTH -7 into C NUMERIC", K::Month, {.month = 7, .negative = true}, 0, Platform::kSqlCNumeric, true, false, 38, 0, "", kNone, CNumeric(38, 0, true, 7)},
        {"SECOND 5.000005 into C NUMERIC(10,2)", K::Second, {.second = 5, .fraction = 5}, 6, Platform::kSqlCNumeric, true, false, 10, 2, kTrunc, kNone, CNumeric(10, 2, false, 500)},
        {"SECOND 5.000005 into C NUMERIC(10,6)", K::Second, {.second = 5, .fraction = 5}, 6, Platform::kSqlCNumeric, true, false, 10, 6, "", kNone, CNumeric(10, 6, false, 5000005)},
        {"SECOND 5.000005 into C NUMERIC(10,8)", K::Second, {.second = 5, .fraction = 5}, 6, Platform::kSqlCNumeric, true, false, 10, 8, "", kNone, CNumeric(10, 8, false, 500000500)},
        {"SECOND 12.0 into C NUMERIC(38,0)", K::Second, {.second = 12}, 6, Platform::kSqlCNumeric, true, false, 38, 0, "", kNone, CNumeric(38, 0, false, 12)},
        {"SECOND 999999999.999999999 into C NUMERIC(38,20)", K::Second, {.second = 999999999, .fraction = 999999999}, 9, Platform::kSqlCNumeric, true, false, 38, 20, "", kNone, CNumeric(38, 20, false, static_cast<unsigned __int128>(999999999999999999ull) * 100000000000ull)},
        {"HOUR TO MINUTE into C NUMERIC", K::HourToMinute, {.hour = 1}, 0, Platform::kSqlCNumeric, true, false, 38, 0, kMulti, kNone, ""},
        {"HOUR -30 into SQL DECIMAL(38,0)", K::Hour, {.hour = 30, .negative = true}, 0, Platform::kSqlDecimal, false, false, 38, 0, "", kNone, "-30"},
        {"SECOND 5.5 into SQL NUMERIC(12,6)", K::Second, {.second = 5, .fraction = 500000}, 6, Platform::kSqlNumeric, false, false, 12, 6, "", kNone, "5.500000"},
        {"SECOND 5.5 into SQL NUMERIC(10,2)", K::Second, {.second = 5, .fraction = 500000}, 6, Platform::kSqlNumeric, false, false, 10, 2, "", kNone, "5.50"},
        {"SECOND 5.123 into SQL NUMERIC(10,2)", K::Second, {.second = 5, .fraction = 123}, 3, Platform::kSqlNumeric, false, false, 10, 2, kTrunc, kNone, "5.12"},
        {"DAY 12345 into SQL DECIMAL(4,0)", K::Day, {.day = 12345}, 0, Platform::kSqlDecimal, false, false, 4, 0, kRange, R::kAboveMaximum, ""},
        // clang-format on
    };
    for (const ToNumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same interval from an SQL value and from a C structure.
        for (const bool from_c : {false, true}) {
            SCOPED_TRACE(from_c ? "from C" : "from SQL");
            // Both forms of the source are built on each pass, and the branches below pick the one
            // they need.
            SqlValue sql_source(CodeOf(c.kind));
            if (HasSecondsField(c.kind)) {
                sql_source.metadata->SetPrecision(c.precision);
            }
            // The same fields are encoded twice, as the SQL byte layout here and as the C
            // structure below, so any difference in the results comes from the converter's reading
            // of the source.
            const std::string bytes = SqlBytes(c.kind, c.value);
            std::memcpy(sql_source.value->GetBuffer(), bytes.data(), bytes.size());
            CValue c_source(CodeOf(c.kind), sizeof(Platform::OdbcInterval));
            c_source.data.GetMetadata().SetPrecision(c.precision);
            const Platform::OdbcInterval s = CStruct(c.kind, c.value);
            std::memcpy(c_source.memory.get(), &s, sizeof(s));

            if (c.c_target) {
                if (from_c) {
                    continue;  // C to C is no conversion of this system
                }
                // When nothing should be written there is no expected size to use, so the buffer
                // gets 19 bytes, the size of the C numeric structure and enough for any C target
                // in the table.
                CValue target(c.target_code, c.written.empty() ? 19 : c.written.size());
                target.data.GetMetadata().SetPrecision(c.target_precision);
                target.data.GetMetadata().SetScale(c.target_scale);
                const OwnedPtr<ConversionStatus> status =
                    IntervalToNumCvt().Convert(*sql_source.value, target.data);
                EXPECT_EQ(KeyOf(status), c.status);
                // The key has already been compared without stopping the test, so status may still
                // be null here and must be checked before use.
                if (status != nullptr && c.status == kRange) {
                    EXPECT_EQ(status->GetRangeDirection(), c.range);
                }
                if (c.written.empty()) {
                    EXPECT_EQ(target.memory[0], kUntouched);
                } else {
                    EXPECT_EQ(target.String(c.written.size()), c.written);
                    EXPECT_EQ(target.data.GetDataLength(), static_cast<std::int32_t>(c.written.size()));
                }
                continue;
            }
            SqlValue target(c.target_code);
            // As in SqlNumber, a change of signedness requires a new data object. It must come
            // before the buffer is marked below, since the mark would be lost with the old object.
            if (c.target_unsigned) {
                target.metadata->SetUnsigned(true);
                target.value = SqlDataFactory::GetInstance().CreateNewSqlData(*target.metadata);
            }
            if (c.target_precision > 0) {
                target.metadata->SetPrecision(c.target_precision);
                target.metadata->SetScale(c.target_scale);
            }
            // Marks the first byte so that the check below can tell a refused conversion from one
            // that wrote something.
            target.value->GetBuffer()[0] = kUntouched;
            const OwnedPtr<ConversionStatus> status =
                from_c ? IntervalToNumCvt().Convert(c_source.data, *target.value)
                       : IntervalToNumCvt().Convert(*sql_source.value, *target.value);
            EXPECT_EQ(KeyOf(status), c.status);
            if (c.written.empty()) {
                EXPECT_EQ(target.value->GetBuffer()[0], kUntouched);
            } else if (c.target_code == Platform::kSqlNumeric || c.target_code == Platform::kSqlDecimal) {
                EXPECT_EQ(
                    reinterpret_cast<const TDWExactNumericType*>(target.value->GetBuffer())->ToString(true),
                    c.written);
                EXPECT_EQ(target.value->GetDataLength(), sizeof(TDWExactNumericType));
            } else {
                EXPECT_EQ(
                    std::string(reinterpret_cast<const char*>(target.value->GetBuffer()), c.written.size()),
                    c.written);
                EXPECT_EQ(target.value->GetDataLength(), c.written.size());
            }
        }
    }
}

// The null check has to come before the refusal of multi-field intervals: a DAY TO SECOND source
// that is null makes the target null and returns no status, where a non-null one would report
// kMulti. The data length is still set to the 4 bytes of the target type.
TEST_F(NumberInterval, MultiFieldNullIsNull) {
    SqlValue source(CodeOf(K::DayToSecond));
    source.value->SetNull(true);
    CValue target(Platform::kSqlCSLong, 4);
    EXPECT_EQ(IntervalToNumCvt().Convert(*source.value, target.data), nullptr);
    EXPECT_TRUE(target.data.IsNull());
    EXPECT_EQ(target.data.GetDataLength(), 4);
}

// A C source buffer smaller than its value is not read: NumericValOutOfRange without direction,
// and the target keeps what it held.
TEST_F(NumberInterval, CSourcesSmallerThanTheirValueAreRefused) {
    struct Case {
        std::int16_t c_type;
        std::size_t size;
    };
    // Each size is the full size of the C type; the buffer is made one byte shorter, the smallest
    // shortfall possible.
    for (const Case& c :
         {Case{Platform::kSqlCSTinyInt, 1}, Case{Platform::kSqlCSLong, 4}, Case{Platform::kSqlCUBigInt, 8},
          Case{Platform::kSqlCDouble, 8}, Case{Platform::kSqlCFloat, 4},
          Case{Platform::kSqlCNumeric, sizeof(Platform::OdbcNumeric)}}) {
        SCOPED_TRACE(c.c_type);
        CValue source(c.c_type, c.size - 1);
        SqlValue target(CodeOf(K::Day));
        // Starts the target with a valid DAY 7 so that the comparison after the refusal covers the
        // whole interval value.
        const std::string before = SqlBytes(K::Day, {.day = 7});
        std::memcpy(target.value->GetBuffer(), before.data(), before.size());
        EXPECT_EQ(KeyOf(NumToSingleFieldIntervalCvt().Convert(source.data, *target.value)), kRange);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.value->GetBuffer()), before.size()),
                  before);
    }
    // The opposite direction, with an interval structure one byte short. DAY and SECOND stand for
    // kinds without and with a fraction.
    for (const K kind : {K::Day, K::Second}) {
        SCOPED_TRACE(NameOf(kind));
        CValue source(CodeOf(kind), sizeof(Platform::OdbcInterval) - 1);
        SqlValue target(Platform::kSqlBigInt);
        // Fills all eight bytes of the BIGINT with a recognisable pattern, so that a written
        // result would show in the first byte.
        std::memset(target.value->GetBuffer(), 0x5A, 8);
        EXPECT_EQ(KeyOf(IntervalToNumCvt().Convert(source.data, *target.value)), kRange);
        EXPECT_EQ(target.value->GetBuffer()[0], std::byte{0x5A});
    }
}

// number -> interval -> number gives the number back wherever the interval holds it exactly.
TEST_F(NumberInterval, RoundTrips) {
    // Each value must fit SECOND with nine leading and nine fraction digits without loss, because
    // the test requires an empty status. -0.000000001 and 123456789.987654321 use the last
    // fraction digit available.
    const std::vector<Number> numbers{
        Int(0, 8),
        Int(1, 8),
        Int(-1, 8),
        Int(999999999, 8),
        Int(-999999999, 8),
        Exact("1.5"),
        Exact("-0.000000001"),
        Exact("123456789.987654321"),
        Exact("42"),
        Double(2.3, "2.3"),
        Double(-0.1, "-0.1"),
        Double(86400.25, "86400.25"),
    };
    for (const Number& n : numbers) {
        SCOPED_TRACE(n.name);
        const SqlValue source = SqlNumber(n);
        SqlValue interval(CodeOf(K::Second));
        interval.metadata->SetLengthOrIntervalPrecision(9);
        interval.metadata->SetPrecision(9);
        // A truncation would also return a status, so asserting an empty key proves that the
        // interval holds the number exactly before it is converted back.
        ASSERT_EQ(KeyOf(NumToSecondIntervalCvt().Convert(*source.value, *interval.value)), "");
        // Scale 9 matches the fraction digits of the interval, so the way back cannot lose any
        // either.
        SqlValue back(Platform::kSqlDecimal);
        back.metadata->SetPrecision(38);
        back.metadata->SetScale(9);
        ASSERT_EQ(KeyOf(IntervalToNumCvt().Convert(*interval.value, *back.value)), "");
        const auto& result = *reinterpret_cast<const TDWExactNumericType*>(back.value->GetBuffer());
        // Takes the value's text from the name, so "NUMERIC 1.5" gives "1.5". For doubles this
        // makes the decimal text the reference, not the binary value: 2.3 has to come back as
        // exactly 2.3.
        std::string expected = n.name.substr(n.name.find(' ') + 1);
        const TDWExactNumericType want = TDWExactNumericType::FromText(expected.data(), expected.size());
        // Compared by value, since the two scales differ: the result has scale 9, while the wanted
        // number has the scale of its text.
        EXPECT_TRUE(result.IsEqual(want)) << result.ToString(true) << " vs " << expected;
        // The integer sources are whole numbers, so they must also return to a BIGINT without a
        // truncation status and with the very bytes they started from.
        if (n.sql_code == Platform::kSqlBigInt) {
            SqlValue integer(Platform::kSqlBigInt);
            ASSERT_EQ(KeyOf(IntervalToNumCvt().Convert(*interval.value, *integer.value)), "");
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(integer.value->GetBuffer()), 8), n.bytes);
        }
    }
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
