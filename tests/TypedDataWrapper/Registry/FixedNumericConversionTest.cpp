/*
 * Tests the converters between fixed-size numeric kinds, and the date, GUID and interval creators
 * beside them, in the directions SQL to C, SQL to SQL and C to SQL. The pair test crosses a table
 * of kinds with itself, builds awkward source values for each source kind, and passes them to a
 * runner that converts each value and compares the outcome with an oracle. The oracle works out
 * the status and target bytes with its own wide integer and rounding arithmetic, so it shares no
 * result with the converters. Targets are filled with a marker pattern before a conversion, which
 * shows whether a failed one wrote anything. The remaining tests pin single cases by hand: null
 * sources, short buffers, type id lookup, whole copies and interval overflow.
 */
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/ConversionTestHolders.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"
#include "TypedDataWrapper/Registry/FixedNumericCreators.h"
#include "TypedDataWrapper/Registry/IntegerKinds.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWGuid.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Testing;
using UInt128 = unsigned __int128;

// One fixed-size numeric representation as the tests see it: its SQL and C types and its range,
// written out here rather than taken from the code under test.
struct KindInfo {
    FixedNumericKind kind;
    const char* name;
    std::int16_t sql_code;
    bool sql_unsigned;
    std::int16_t c_code;
    std::size_t width;
    bool real;
    bool is_signed;
    // Inclusive bounds of the integer kinds, held in 128 bits so that both signed and unsigned
    // 64-bit limits fit one type. The two floating-point rows carry 0 in both fields, so code must
    // test real before it reads the bounds.
    Int128 lo;
    Int128 hi;
};

// The shift is done in 128 bits because 2^63 does not fit a signed 64-bit integer; negating it
// afterwards cannot overflow.
constexpr Int128 kI64Min = -(Int128{1} << 63);
constexpr Int128 kI64Max = (Int128{1} << 63) - 1;
constexpr Int128 kU64Max = (Int128{1} << 64) - 1;

// clang-format off
const KindInfo kKinds[] = {
    {FixedNumericKind::kBit, "Bit", Platform::kSqlBit, false, Platform::kSqlCBit, 1, false, false, 0, 255},
    {FixedNumericKind::kSTinyInt, "STinyInt", Platform::kSqlTinyInt, false, Platform::kSqlCSTinyInt, 1, false, true, -128, 127},
    {FixedNumericKind::kUTinyInt, "UTinyInt", Platform::kSqlTinyInt, true, Platform::kSqlCUTinyInt, 1, false, false, 0, 255},
    {FixedNumericKind::kSSmallInt, "SSmallInt", Platform::kSqlSmallInt, false, Platform::kSqlCSShort, 2, false, true, -32768, 32767},
    {FixedNumericKind::kUSmallInt, "USmallInt", Platform::kSqlSmallInt, true, Platform::kSqlCUShort, 2, false, false, 0, 65535},
    {FixedNumericKind::kSInteger, "SInteger", Platform::kSqlInteger, false, Platform::kSqlCSLong, 4, false, true, -2147483648LL, 2147483647LL},
    {FixedNumericKind::kUInteger, "UInteger", Platform::kSqlInteger, true, Platform::kSqlCULong, 4, false, false, 0, 4294967295LL},
    {FixedNumericKind::kSBigInt, "SBigInt", Platform::kSqlBigInt, false, Platform::kSqlCSBigInt, 8, false, true, kI64Min, kI64Max},
    {FixedNumericKind::kUBigInt, "UBigInt", Platform::kSqlBigInt, true, Platform::kSqlCUBigInt, 8, false, false, 0, kU64Max},
    {FixedNumericKind::kReal, "Real", Platform::kSqlReal, false, Platform::kSqlCFloat, 4, true, true, 0, 0},
    {FixedNumericKind::kDouble, "Double", Platform::kSqlDouble, false, Platform::kSqlCDouble, 8, true, true, 0, 0},
};
// clang-format on

void PrintTo(const KindInfo& k, std::ostream* out) { *out << k.name; }

// Selects the rows whose lo and hi are worth using as boundary values. Bit is left out because its
// 0 to 255 repeats the unsigned tiny integer, and the real kinds because they have no bounds here.
bool IsInteger(const KindInfo& k) { return !k.real && k.kind != FixedNumericKind::kBit; }

// A source value: an integer (bits and integers) or a floating-point value held exactly.
struct Number {
    Int128 integer = 0;
    long double real = 0;
};

std::string Describe(const Number& n, const KindInfo& k) {
    if (!k.real) return DecimalOf(n.integer);
    std::ostringstream out;
    // A long double with a 64-bit significand needs up to 21 significant digits to be told apart
    // from its neighbours, so two close sources print differently in a failure message.
    out.precision(21);
    out << n.real;
    return out.str();
}

// The bytes of a value as a holder of the kind stores them, in the first width bytes (no heap: the
// exhaustive runs make millions of them).
using Raw = std::array<std::byte, 8>;

// Picks the field of the number by kind: real for the two floating-point kinds, integer for all
// others. No range check happens, so a caller must already know that the value fits; an integer
// that does not would lose its high bytes silently. Bytes past the width stay zero. For example,
// -2 in a two-byte kind is stored as FE FF.
Raw EncodeRaw(const KindInfo& k, const Number& n) {
    Raw raw{};
    if (k.kind == FixedNumericKind::kReal) {
        const auto f = static_cast<float>(n.real);
        std::memcpy(raw.data(), &f, sizeof f);
    } else if (k.kind == FixedNumericKind::kDouble) {
        const auto d = static_cast<double>(n.real);
        std::memcpy(raw.data(), &d, sizeof d);
    } else {
        std::memcpy(raw.data(), &n.integer, k.width);  // the low bytes of a little-endian two's complement
    }
    return raw;
}

// Gives the same bytes as EncodeRaw, cut to the width of the kind, for the tests that compare
// whole buffers instead of running millions of values.
Bytes Encode(const KindInfo& k, const Number& n) {
    const Raw raw = EncodeRaw(k, n);
    return Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(k.width));
}

// magnitude x 2^exponent rounded to nearest, ties to even, to precision significant bits with no
// bit below 2^min_lsb (subnormals); exact in long double for every float and double.
long double RoundBinary(UInt128 magnitude, int exponent, int precision, int min_lsb) {
    if (magnitude == 0) return 0;
    int bits = 0;
    for (UInt128 m = magnitude; m != 0; m >>= 1) ++bits;
    // The lowest bit that may be kept: either precision bits below the top bit or, for tiny
    // values, the fixed subnormal limit. For 16777217 with precision 24 and exponent 0, bits is 25
    // and lsb is 1, so one bit must be rounded away.
    const int lsb = std::max(exponent + bits - precision, min_lsb);
    const int shift = lsb - exponent;
    // No bit falls below lsb, so the magnitude has at most precision bits and the conversion to
    // long double is exact.
    if (shift <= 0) return std::ldexp(static_cast<long double>(magnitude), exponent);
    // Shifting a 128-bit value by 128 or more is undefined, so such shifts are spelled out: the
    // quotient is 0 and the whole magnitude is the remainder.
    UInt128 q = shift >= 128 ? 0 : magnitude >> shift;
    const UInt128 rest = shift >= 128 ? magnitude : magnitude - (q << shift);
    // Above a shift of 128 the true half is at least 2^128 and cannot be represented. All ones
    // stands in for it: no remainder exceeds it, and an equal one still rounds down because q is 0
    // and therefore even.
    const UInt128 half = shift > 128 ? ~UInt128(0) : UInt128(1) << (shift - 1);
    // With precision 24, 16777217 leaves q at 8388608 and a remainder equal to half; q is even, so
    // the result is 16777216. For 16777219, q is 8388609, which is odd, so it steps up and the
    // result is 16777220. A carry into one more bit is harmless to exactness, since q is then a
    // power of two.
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    return std::ldexp(static_cast<long double>(q), lsb);
}

long double RoundToKind(const KindInfo& k, bool negative, UInt128 magnitude, int exponent) {
    const bool is_float = k.kind == FixedNumericKind::kReal;
    // Float keeps 24 significant bits and has its smallest subnormal at 2^-149; double keeps 53
    // bits and reaches down to 2^-1074.
    const long double r = RoundBinary(magnitude, exponent, is_float ? 24 : 53, is_float ? -149 : -1074);
    // The sign is applied after rounding, which is symmetric for ties to even, and it also keeps
    // the sign of a negative value that rounds to zero.
    return negative ? -r : r;
}

// The exact significand and exponent of a finite floating-point value.
void Decompose(long double x, bool& negative, UInt128& magnitude, int& exponent) {
    // Reads the sign bit instead of comparing with zero, so that -0.0 counts as negative.
    negative = std::signbit(x);
    int e = 0;
    const long double m = std::frexp(std::fabs(x), &e);
    // frexp returns a fraction from 0.5 up to but not including 1, and scaling by 2^64 turns it
    // into a whole number without loss for a 64-bit significand. For 1.5 the fraction is 0.75 and
    // e is 1, giving magnitude 3 x 2^62 and exponent -63. Zero yields magnitude 0, which
    // RoundBinary handles first. NaN and infinities must be filtered out by the caller.
    magnitude = static_cast<UInt128>(std::ldexp(m, 64));
    exponent = e - 64;
}

struct Expected {
    ExpectedStatus status;
    std::optional<Raw> value;  // nullopt: the target keeps what it held
};

// Works out the outcome of one conversion by source and target class, in order: bit source,
// integer to integer, integer to real, real to integer, real to real. Each branch returns, so
// later ones may rely on the earlier cases being gone. The direction matters only for reporting a
// lost fraction.
Expected Oracle(const KindInfo& from, const KindInfo& to, const Number& n, ConverterDirection direction) {
    if (from.kind == FixedNumericKind::kBit) {
        // A bit source counts as its raw byte from 0 to 255 and is not reduced to 0 or 1. It also
        // skips the range check: byte 200 goes into a signed tiny integer as -56, while wider
        // integers and the real kinds receive 200.
        const auto byte = static_cast<std::uint8_t>(n.integer);
        Number out{byte, static_cast<long double>(byte)};
        if (to.kind == FixedNumericKind::kSTinyInt) out.integer = static_cast<std::int8_t>(byte);
        return {NoStatus(), EncodeRaw(to, out)};
    }
    if (!from.real && !to.real) {
        // Both sides are 128-bit signed values, so mixed signs compare correctly: -1 against an
        // unsigned target is below its minimum of 0 and does not wrap to a large number.
        if (n.integer > to.hi) return {OutOfRange(RangeDirection::kAboveMaximum), std::nullopt};
        if (n.integer < to.lo) return {OutOfRange(RangeDirection::kBelowMinimum), std::nullopt};
        return {NoStatus(), EncodeRaw(to, n)};
    }
    if (!from.real) {
        const bool negative = n.integer < 0;
        // The negation is done in unsigned arithmetic, which is modular, so the magnitude comes
        // out right for any negative source.
        const UInt128 magnitude = negative ? UInt128(0) - UInt128(n.integer) : UInt128(n.integer);
        // An integer always fits a real target, since the largest source is below 2^64. Rounding
        // is not reported either: 16777217 into REAL becomes 16777216 with no status.
        return {NoStatus(), EncodeRaw(to, Number{0, RoundToKind(to, negative, magnitude, 0)})};
    }
    const long double x = n.real;
    if (!to.real) {
        // NaN lies neither above nor below the range, so its direction is not applicable. It has
        // to leave here because the comparisons and the integer cast below have no meaning for it.
        if (std::isnan(x)) return {OutOfRange(RangeDirection::kNotApplicable), std::nullopt};
        if (std::isinf(x)) {
            return {OutOfRange(x > 0 ? RangeDirection::kAboveMaximum : RangeDirection::kBelowMinimum),
                    std::nullopt};
        }
        const long double whole = std::trunc(x);
        // Casting a value that does not fit 128 bits would be undefined. The limit of 2^100 is far
        // beyond all integer targets, so stopping here gives the same answer as the range check
        // below, and what passes converts exactly.
        if (std::fabs(whole) >= std::ldexp(1.0L, 100)) {
            return {OutOfRange(x > 0 ? RangeDirection::kAboveMaximum : RangeDirection::kBelowMinimum),
                    std::nullopt};
        }
        const auto t = static_cast<Int128>(whole);
        // The fraction counts towards the range, so a value past the bound fails even if
        // truncating would bring it back. For 255.5 into an unsigned tiny integer, t equals 255
        // but x is above whole, so it is too large, while 255.0 passes.
        if (t > to.hi || (t == to.hi && x > whole))
            return {OutOfRange(RangeDirection::kAboveMaximum), std::nullopt};
        // Likewise -0.5 into an unsigned kind truncates to 0, the minimum, yet lies below it and
        // fails. -0.0 is not less than its truncated value and converts to 0.
        if (t < to.lo || (t == to.lo && x < whole))
            return {OutOfRange(RangeDirection::kBelowMinimum), std::nullopt};
        // A lost fraction is reported for SQL sources only; from C to SQL the value is truncated
        // with no status. In both cases the truncated value is written, so -2.5 leaves -2.
        const bool fraction = x != whole && direction != ConverterDirection::kCToSql;
        return {fraction
                    ? Fraction(x < 0 ? TruncationDirection::kNegative : TruncationDirection::kNonNegative)
                    : NoStatus(),
                EncodeRaw(to, Number{t, 0})};
    }
    // The same kind has to be settled before the REAL limits, because an infinity copied from REAL
    // to REAL is accepted while one from DOUBLE to REAL is out of range. NaN must go first too, as
    // it would pass both comparisons and reach Decompose.
    if (from.kind == to.kind || std::isnan(x)) return {NoStatus(), EncodeRaw(to, n)};
    if (to.kind == FixedNumericKind::kDouble) return {NoStatus(), EncodeRaw(to, n)};  // widening is exact
    // The limit applies to the source before rounding. The first double above FLT_MAX is therefore
    // out of range, although rounding to nearest would bring it back to FLT_MAX. Values too small
    // for REAL have no such check: 1e-46 becomes 0 without a status.
    if (x > FLT_MAX) return {OutOfRange(RangeDirection::kAboveMaximum), std::nullopt};
    if (x < -FLT_MAX) return {OutOfRange(RangeDirection::kBelowMinimum), std::nullopt};
    bool negative = false;
    UInt128 magnitude = 0;
    int exponent = 0;
    Decompose(x, negative, magnitude, exponent);
    return {NoStatus(), EncodeRaw(to, Number{0, RoundToKind(to, negative, magnitude, exponent)})};
}

// Maps the expected key to the integer form of the status code, so that the hot loop compares
// numbers. Any other key gives -1.
int CodeOf(const ExpectedStatus& status) {
    return status.key == "NumericValOutOfRange" ? 5 : status.key == "FractionalTrunc" ? 9 : -1;
}

// Runs one direction over a list of source values, with the holders and the converter made once,
// and returns the description of the first few mismatches (empty when all agree).
class PairRunner {
public:
    // Keeps references to both kinds, so they must outlive the runner. All three creators are
    // called whatever the direction, so none may be null. The holders are initialised first
    // because the body builds the converters from their metadata.
    PairRunner(const KindInfo& from, const KindInfo& to, ConverterDirection direction,
               const DirectionCreators& creators)
        : from_(from),
          to_(to),
          direction_(direction),
          sql_source_(from.sql_code, from.sql_unsigned),
          c_source_(from.c_code, from.width),
          sql_target_(to.sql_code, to.sql_unsigned),
          c_target_(to.c_code, to.width) {
        to_c_ = creators.sql_to_c(*sql_source_.metadata, c_target_.data.GetMetadata());
        to_sql_ = creators.sql_to_sql(*sql_source_.metadata, *sql_target_.metadata);
        from_c_ = creators.c_to_sql(c_source_.data.GetMetadata(), *sql_target_.metadata);
    }

    // Converts each value with the converter of the chosen direction and compares it with the
    // oracle. Holders are reused from one value to the next, so everything a conversion may change
    // is reset beforehand.
    std::string Check(const std::vector<Number>& values) {
        std::string failures;
        int count = 0;
        for (const Number& n : values) {
            const Expected expected = Oracle(from_, to_, n, direction_);
            const Raw source = EncodeRaw(from_, n);
            OwnedPtr<ConversionStatus> status;
            const std::byte* got = nullptr;
            std::int64_t data_length = -1;
            bool null = true;
            if (direction_ == ConverterDirection::kSqlToC) {
                sql_source_.Set(source.data(), from_.width);
                std::fill_n(c_target_.memory.get(), to_.width, kUntouched);
                // Null flag and length start at values a correct conversion must change, so a
                // converter that forgets to set either is caught instead of inheriting the result
                // of the previous value.
                c_target_.data.SetNull(true);
                c_target_.data.SetDataLength(-1);
                status = to_c_->Convert(*sql_source_.value, c_target_.data);
                got = c_target_.memory.get();
                data_length = c_target_.data.GetDataLength();
                null = c_target_.data.IsNull();
            } else {
                std::fill_n(sql_target_.value->GetBuffer(), to_.width, kUntouched);
                // Same reset for an SQL target, shared by the two directions that write one; here
                // the starting length is 0, which no kind has as its width.
                sql_target_.value->SetNull(true);
                sql_target_.value->SetDataLength(0);
                if (direction_ == ConverterDirection::kSqlToSql) {
                    sql_source_.Set(source.data(), from_.width);
                    status = to_sql_->Convert(*sql_source_.value, *sql_target_.value);
                } else {
                    std::copy_n(source.begin(), from_.width, c_source_.memory.get());
                    status = from_c_->Convert(c_source_.data, *sql_target_.value);
                }
                got = sql_target_.value->GetBuffer();
                data_length = sql_target_.value->GetDataLength();
                null = sql_target_.value->IsNull();
            }
            Raw want{};
            want.fill(kUntouched);
            // Without an expected value the marker pattern stays as the wanted content, so a
            // failed conversion must leave the target bytes alone.
            if (expected.value.has_value()) want = *expected.value;
            // Comparing bytes and not numbers tells -0.0 from 0.0 and lets NaN match itself.
            const bool value_ok = std::memcmp(got, want.data(), to_.width) == 0;
            // Codes rather than keys: the loop runs millions of times.
            const bool status_ok = status == nullptr
                                       ? expected.status.key.empty()
                                       : static_cast<int>(status->GetCode()) == CodeOf(expected.status) &&
                                             status->GetRangeDirection() == expected.status.range &&
                                             status->GetTruncationDirection() == expected.status.truncation;
            // The length must equal the target width and the null flag must be cleared even when
            // the conversion reports out of range; only the value bytes stay as they were.
            if (status_ok && value_ok && data_length == static_cast<std::int64_t>(to_.width) && !null)
                continue;
            // Only the first five mismatches are described, which keeps the message readable when
            // a whole range fails.
            if (++count > 5) continue;
            failures += Describe(n, from_) + ": status " + KeyOf(status) + " (want " +
                        std::string(expected.status.key) + ")" + (value_ok ? "" : " value differs") +
                        " data length " + std::to_string(data_length) + "; ";
        }
        return failures;
    }

private:
    const KindInfo& from_;
    const KindInfo& to_;
    ConverterDirection direction_;
    SqlValue sql_source_;
    CValue c_source_;
    SqlValue sql_target_;
    CValue c_target_;
    // One converter per direction; Check uses just the one that matches direction_.
    OwnedPtr<ISqlToCConverter> to_c_;
    OwnedPtr<ISqlToSqlConverter> to_sql_;
    OwnedPtr<ICToSqlConverter> from_c_;
};

// Source values of a kind: every value of the 8- and 16-bit kinds; for the wider ones 0, -1, 1
// and the bounds of every kind with one step beyond each, where the source can hold them, with
// the points where float and double stop holding every integer.
std::vector<Number> IntegerSources(const KindInfo& k) {
    std::vector<Number> values;
    if (k.width <= 2) {
        // The 128-bit counter can step past the top bound of the kind and end the loop, where a
        // counter of the kind's own type would wrap.
        for (Int128 v = k.lo; v <= k.hi; ++v) values.push_back({v, 0});
        return values;
    }
    // 2^24 + 1 and 2^24 + 3 are ties for float, one rounding down and one up; 2^53 + 1 and 2^53 +
    // 3 do the same for double. kU64Max - 1024 is 2^64 - 1025, just under the midpoint between
    // 2^64 - 2048 and 2^64, so it rounds down in double. One more is the midpoint itself and goes
    // up to 2^64.
    std::vector<Int128> candidates{0,
                                   -1,
                                   1,
                                   (1 << 24) + 1,
                                   (1 << 24) + 3,
                                   -((1 << 24) + 1),
                                   (Int128{1} << 53) + 1,
                                   (Int128{1} << 53) + 3,
                                   kU64Max - 1024,
                                   kU64Max - 1023};
    for (const KindInfo& other : kKinds) {
        if (!IsInteger(other)) continue;
        for (Int128 bound : {other.lo, other.hi}) {
            // For 255 this adds 254, 255 and 256. Steps beyond the 64-bit limits still fit because
            // the sum is 128 bits wide.
            for (Int128 delta : {-1, 0, 1}) candidates.push_back(bound + delta);
        }
    }
    for (Int128 v : candidates) {
        // Drops what the source kind cannot hold. Duplicates, such as the shared lower bound 0 of
        // the unsigned kinds, stay in and are simply run again.
        if (v >= k.lo && v <= k.hi) values.push_back({v, 0});
    }
    return values;
}

// Hard floating-point values: each integer bound with its halves, steps and neighbours, the
// limits of REAL, subnormals, zeros of both signs, NaN and the infinities.
std::vector<Number> RealSources(const KindInfo& k) {
    std::vector<long double> candidates{0.0L,
                                        -0.0L,
                                        0.5L,
                                        -0.5L,
                                        1.5L,
                                        -1.5L,
                                        2.5L,
                                        -2.5L,
                                        0.1L,
                                        1e23L,
                                        std::numeric_limits<double>::quiet_NaN(),
                                        INFINITY,
                                        -INFINITY,
                                        1e40L,
                                        -1e40L,
                                        FLT_MAX,
                                        -FLT_MAX,
                                        FLT_TRUE_MIN,
                                        FLT_MIN,
                                        1e-40L,
                                        -1e-40L,
                                        1e-46L,
                                        DBL_MAX,
                                        -DBL_MAX,
                                        DBL_TRUE_MIN,
                                        4294967296.0L,
                                        16777217.0L};
    // The smallest double above FLT_MAX, which the oracle expects to be refused by REAL in spite
    // of rounding back to it.
    const double above_float_max = std::nextafter(static_cast<double>(FLT_MAX), INFINITY);
    candidates.push_back(above_float_max);
    candidates.push_back(-above_float_max);
    // Halfway between FLT_MAX and the next float that would exist: the first value that rounds up.
    candidates.push_back(static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103));
    for (const KindInfo& other : kKinds) {
        if (!IsInteger(other)) continue;
        for (Int128 bound : {other.lo, other.hi}) {
            const auto b = static_cast<long double>(bound);
            // For 255 this yields 255, 254, 256, 254.5 and 255.5, covering both sides of the
            // fraction rule at the bound.
            for (long double v : {b, b - 1, b + 1, b - 0.5L, b + 0.5L}) candidates.push_back(v);
            // The bound is first rounded to the type, so the neighbours surround what that type
            // can hold. 2^63 - 1 becomes 2^63 as a double, and its lower neighbour 2^63 - 1024 is
            // the largest double that fits a signed 64-bit integer.
            candidates.push_back(std::nextafter(static_cast<double>(b), INFINITY));
            candidates.push_back(std::nextafter(static_cast<double>(b), -INFINITY));
            candidates.push_back(std::nextafter(static_cast<float>(b), INFINITY));
            candidates.push_back(std::nextafter(static_cast<float>(b), -INFINITY));
        }
    }
    std::vector<Number> values;
    for (long double v : candidates) {
        // Each candidate as the source kind holds it: rounded to it, an infinity beyond it.
        long double held = 0;
        if (k.kind == FixedNumericKind::kReal) {
            // The explicit limit turns 1e40 into an infinity of the same sign without casting an
            // unrepresentable value to float. NaN and infinities are not finite, so they take the
            // plain cast.
            held = (std::isfinite(v) && std::fabs(v) > FLT_MAX) ? std::copysign(INFINITY, v)
                                                                : static_cast<float>(static_cast<double>(v));
        } else {
            held = static_cast<double>(v);
        }
        values.push_back({0, held});
    }
    return values;
}

class FixedNumericConversion : public ::testing::Test {
protected:
    // Built before each test body and destroyed after it, so the converters and statuses made in a
    // test live within its lifetime.
    Support::Platform platform_{false};
};

// Every pair of representations in every direction against the oracle: integer narrowing and
// widening, bits into numbers, integers into and out of REAL and DOUBLE, and REAL against DOUBLE.
// One test per source representation.
class FixedNumericPairs : public ::testing::TestWithParam<KindInfo> {
protected:
    Support::Platform platform_{false};
};

TEST_P(FixedNumericPairs, EveryTargetInEveryDirectionMatchesTheOracle) {
    const KindInfo& from = GetParam();
    std::vector<Number> sources;
    if (from.kind == FixedNumericKind::kBit) {
        // All 256 byte values are tried, not just 0 and 1, since the oracle expects the raw byte
        // to be carried over.
        for (int b = 0; b < 256; ++b) sources.push_back({b, 0});
    } else {
        sources = from.real ? RealSources(from) : IntegerSources(from);
    }
    for (const KindInfo& to : kKinds) {
        const DirectionCreators creators = FixedNumericCreators(from.kind, to.kind);
        // Bit is a target for bit sources alone; from any other kind the lookup must return an
        // empty set of creators, and there is nothing to run.
        if (to.kind == FixedNumericKind::kBit && from.kind != FixedNumericKind::kBit) {
            EXPECT_TRUE(creators.IsEmpty()) << to.name;
            continue;
        }
        // Has to be fatal, because the runner's constructor calls all three creators without
        // looking at them.
        ASSERT_FALSE(creators.sql_to_c == nullptr || creators.sql_to_sql == nullptr ||
                     creators.c_to_sql == nullptr)
            << to.name;
        for (const auto direction :
             {ConverterDirection::kSqlToC, ConverterDirection::kSqlToSql, ConverterDirection::kCToSql}) {
            SCOPED_TRACE(std::string("to ") + to.name + " direction " +
                         std::to_string(static_cast<int>(direction)));
            PairRunner runner(from, to, direction, creators);
            // The comparison with an empty string makes a failure print the collected mismatches.
            EXPECT_EQ(runner.Check(sources), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FromEachKind, FixedNumericPairs, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindInfo>& info) {
                             // The kind names become part of the test names, so each must be
                             // unique and consist of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// The cases worth reading on their own, with the bytes they leave.
TEST_F(FixedNumericConversion, NamedCases) {
    struct Case {
        FixedNumericKind from;
        FixedNumericKind to;
        long double value;
        ExpectedStatus status;
        long double written;  // meaningful without an out-of-range status
    };
    constexpr auto kDouble = FixedNumericKind::kDouble;
    constexpr auto kReal = FixedNumericKind::kReal;
    // The large literals sit at the edges of the 64-bit ranges: 9223372036854775808 is 2^63, one
    // past the signed maximum, while its negative is exactly the minimum. 18446744073709551616 is
    // 2^64, and 18446744073709549568 is 2^64 - 2048, the largest double below it.
    const Case cases[] = {
        {kDouble, FixedNumericKind::kUTinyInt, 255.0, NoStatus(), 255},
        {kDouble, FixedNumericKind::kUTinyInt, 255.5, OutOfRange(RangeDirection::kAboveMaximum), 0},
        {kDouble, FixedNumericKind::kUTinyInt, -0.5, OutOfRange(RangeDirection::kBelowMinimum), 0},
        {kDouble, FixedNumericKind::kUTinyInt, -0.0, NoStatus(), 0},
        {kDouble, FixedNumericKind::kSSmallInt, -2.5, Fraction(TruncationDirection::kNegative), -2},
        {kDouble, FixedNumericKind::kSSmallInt, 2.5, Fraction(TruncationDirection::kNonNegative), 2},
        {kDouble, FixedNumericKind::kSTinyInt, -128.0, NoStatus(), -128},
        {kDouble, FixedNumericKind::kSTinyInt, -128.5, OutOfRange(RangeDirection::kBelowMinimum), 0},
        {kDouble, FixedNumericKind::kSTinyInt, 127.5, OutOfRange(RangeDirection::kAboveMaximum), 0},
        {kReal, FixedNumericKind::kUInteger, 4294967296.0, OutOfRange(RangeDirection::kAboveMaximum), 0},
        {kReal, FixedNumericKind::kSInteger, 2147483648.0, OutOfRange(RangeDirection::kAboveMaximum), 0},
        {kDouble, FixedNumericKind::kSBigInt, 9223372036854775808.0,
         OutOfRange(RangeDirection::kAboveMaximum), 0},
        {kDouble, FixedNumericKind::kSBigInt, -9223372036854775808.0, NoStatus(), -9223372036854775808.0L},
        {kDouble, FixedNumericKind::kUBigInt, 18446744073709551616.0,
         OutOfRange(RangeDirection::kAboveMaximum), 0},
        {kDouble, FixedNumericKind::kUBigInt, 18446744073709549568.0, NoStatus(), 18446744073709549568.0L},
        {kDouble, FixedNumericKind::kSInteger, NAN, OutOfRange(RangeDirection::kNotApplicable), 0},
        {kDouble, FixedNumericKind::kSInteger, -INFINITY, OutOfRange(RangeDirection::kBelowMinimum), 0},
        {kDouble, kReal, 1e40, OutOfRange(RangeDirection::kAboveMaximum), 0},
        {kDouble, kReal, -1e40, OutOfRange(RangeDirection::kBelowMinimum), 0},
        {kDouble, kReal, 1e-40, NoStatus(), static_cast<float>(1e-40)},
        {kDouble, kReal, FLT_MAX, NoStatus(), FLT_MAX},
    };
    for (const auto& c : cases) {
        // The enumerator value is used as an index, so the rows of kKinds must stay in the order
        // of FixedNumericKind.
        const KindInfo& from = kKinds[static_cast<int>(c.from)];
        const KindInfo& to = kKinds[static_cast<int>(c.to)];
        SCOPED_TRACE(std::string(from.name) + " " + Describe(Number{0, c.value}, from) + " to " + to.name);
        const auto creators = FixedNumericCreators(c.from, c.to);
        // Every source here is REAL or DOUBLE, so only the real field is filled and the integer
        // one is left at 0.
        SqlValue source(from.sql_code, from.sql_unsigned, Encode(from, Number{0, c.value}));
        CValue target(to.c_code, to.width);
        ExpectStatus(creators.sql_to_c(*source.metadata, target.data.GetMetadata())
                         ->Convert(*source.value, target.data),
                     c.status);
        EXPECT_EQ(target.data.GetDataLength(), static_cast<std::int32_t>(to.width));
        // A lost fraction still writes the truncated value, so the bytes are checked for that
        // status too and skipped only when the value was out of range.
        if (c.status.key != "NumericValOutOfRange") {
            // A real target's value may lie beyond every integer's range: only an integer's is converted.
            const Int128 integer = to.real ? Int128{0} : static_cast<Int128>(c.written);
            EXPECT_EQ(target.Value(to.width), Encode(to, Number{integer, c.written}));
        }
    }
}

TEST_F(FixedNumericConversion, ANullSourceOnlyMakesTheTargetNull) {
    const auto creators = FixedNumericCreators(FixedNumericKind::kDouble, FixedNumericKind::kSInteger);
    SqlValue source(Platform::kSqlDouble);
    source.value->SetNull(true);
    CValue target(Platform::kSqlCSLong, 4);
    // 77 is not the length of any value involved, so finding it again shows that the converter did
    // not set the length for a null source.
    target.data.SetDataLength(77);
    EXPECT_EQ(
        creators.sql_to_c(*source.metadata, target.data.GetMetadata())->Convert(*source.value, target.data),
        nullptr);
    EXPECT_TRUE(target.data.IsNull());
    EXPECT_EQ(target.data.GetDataLength(), 77);
    EXPECT_EQ(target.Value(4), Bytes(4, kUntouched));
}

// A C buffer smaller than the value is never written past: the bit case of ODBC's rules, and the
// same guard for every other fixed-size target.
TEST_F(FixedNumericConversion, ACBufferTooSmallForTheValueIsNotWritten) {
    const struct {
        FixedNumericKind from;
        std::int16_t sql_code;
        FixedNumericKind to;
        std::int16_t c_code;
        std::size_t width;
    } cases[] = {
        {FixedNumericKind::kBit, Platform::kSqlBit, FixedNumericKind::kSInteger, Platform::kSqlCSLong, 4},
        {FixedNumericKind::kSSmallInt, Platform::kSqlSmallInt, FixedNumericKind::kSBigInt,
         Platform::kSqlCSBigInt, 8},
        {FixedNumericKind::kReal, Platform::kSqlReal, FixedNumericKind::kDouble, Platform::kSqlCDouble, 8},
    };
    for (const auto& c : cases) {
        // Runs each capacity from 0 to one byte short of the value, so a partial write at any of
        // them would show.
        for (std::size_t capacity = 0; capacity < c.width; ++capacity) {
            SCOPED_TRACE(capacity);
            // One, two or four bytes of 01 give a small valid number in each source kind, for
            // instance 257 as a two-byte integer. The target type can hold them all, so the short
            // buffer is the only possible cause of the failure.
            SqlValue source(c.sql_code, false,
                            Bytes(c.sql_code == Platform::kSqlBit    ? 1
                                  : c.sql_code == Platform::kSqlReal ? 4
                                                                     : 2,
                                  std::byte{1}));
            CValue target(c.c_code, capacity);
            ExpectStatus(FixedNumericCreators(c.from, c.to)
                             .sql_to_c(*source.metadata, target.data.GetMetadata())
                             ->Convert(*source.value, target.data),
                         OutOfRange(RangeDirection::kNotApplicable));
            // The length reports the size the value needs, not the capacity offered.
            EXPECT_EQ(target.data.GetDataLength(), static_cast<std::int32_t>(c.width));
            EXPECT_EQ(target.Value(capacity), Bytes(capacity, kUntouched));
        }
    }
}

TEST_F(FixedNumericConversion, KindsOfTypeIds) {
    // The C type ids that state no sign do not agree with one another: tiny integer counts as
    // unsigned, short and long as signed.
    EXPECT_EQ(FixedNumericKindOf(kTdwCTinyInt), FixedNumericKind::kUTinyInt);
    EXPECT_EQ(FixedNumericKindOf(kTdwCShort), FixedNumericKind::kSSmallInt);
    EXPECT_EQ(FixedNumericKindOf(kTdwCLong), FixedNumericKind::kSInteger);
    EXPECT_EQ(FixedNumericKindOf(kTdwSqlFloat), FixedNumericKind::kDouble);
    EXPECT_EQ(FixedNumericKindOf(kTdwSqlUBigInt), FixedNumericKind::kUBigInt);
    // Numeric and character types have no fixed-size numeric kind, which is reported as an empty
    // optional.
    EXPECT_EQ(FixedNumericKindOf(kTdwSqlNumeric), std::nullopt);
    EXPECT_EQ(FixedNumericKindOf(kTdwCChar), std::nullopt);
}

TEST_F(FixedNumericConversion, DatesAndGuidsCopyWhole) {
    TDWDate date{};
    date.year = -44;
    date.month = 3;
    date.day = 15;
    SqlValue sql_date(Platform::kSqlTypeDate, false, BytesOf(date));
    // The C holder has the size of the ODBC date structure, and the checks below expect the same
    // six bytes on both sides, so the copy relies on the two layouts agreeing. The negative year
    // shows that a sign survives the round trip.
    CValue c_date(Platform::kSqlCTypeDate, sizeof(Platform::OdbcDate));
    const auto dates = DateCopyCreators();
    EXPECT_EQ(
        dates.sql_to_c(*sql_date.metadata, c_date.data.GetMetadata())->Convert(*sql_date.value, c_date.data),
        nullptr);
    EXPECT_EQ(c_date.Value(6), BytesOf(date));
    EXPECT_EQ(c_date.data.GetDataLength(), 6);
    SqlValue back(Platform::kSqlTypeDate);
    EXPECT_EQ(dates.c_to_sql(c_date.data.GetMetadata(), *back.metadata)->Convert(c_date.data, *back.value),
              nullptr);
    EXPECT_EQ(back.Value(6), BytesOf(date));

    TDWGuid guid{};
    guid.data1 = 0x01234567;
    guid.data4 = {1, 2, 3, 4, 5, 6, 7, 8};
    guid.is_valid = true;
    SqlValue source(Platform::kSqlGuid, false, BytesOf(guid));
    SqlValue target(Platform::kSqlGuid);
    const auto guids = GuidSqlCopyCreators();
    // The GUID creators cover SQL to SQL alone, so callers must test the other two for null before
    // using them.
    EXPECT_EQ(guids.sql_to_c, nullptr);
    EXPECT_EQ(guids.c_to_sql, nullptr);
    EXPECT_EQ(guids.sql_to_sql(*source.metadata, *target.metadata)->Convert(*source.value, *target.value),
              nullptr);
    // Twenty bytes are more than the sixteen of a GUID proper, so is_valid travels with the copy.
    EXPECT_EQ(target.Value(20), BytesOf(guid));
    EXPECT_EQ(target.value->GetDataLength(), 20u);
}

TEST_F(FixedNumericConversion, NumbersIntoMultiFieldIntervalsAlwaysOverflow) {
    const auto creators = NumToMultiFieldIntervalCreators();
    SqlValue source(Platform::kSqlInteger);
    // A null source does not avoid the overflow: the status comes back all the same, and the
    // target's null flag, cleared below, must stay cleared.
    source.value->SetNull(true);
    SqlValue target(Platform::kSqlIntervalDayToHour);
    target.value->SetNull(false);
    ExpectStatus(
        creators.sql_to_sql(*source.metadata, *target.metadata)->Convert(*source.value, *target.value),
        {"IntervalFieldOverflow", RangeDirection::kNotApplicable});
    EXPECT_FALSE(target.value->IsNull());
    CValue c_target(Platform::kSqlIntervalDayToHour, sizeof(Platform::OdbcInterval));
    // The test never puts a number into the source, because the outcome must not depend on one.
    source.value->SetNull(false);
    ExpectStatus(creators.sql_to_c(*source.metadata, c_target.data.GetMetadata())
                     ->Convert(*source.value, c_target.data),
                 {"IntervalFieldOverflow", RangeDirection::kNotApplicable});
    // The overflow is reported without writing any part of the interval.
    EXPECT_EQ(c_target.Value(c_target.size), Bytes(c_target.size, kUntouched));
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
