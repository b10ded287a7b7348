/*
 * Implements a decimal number held as a status, a signed BigInteger mantissa and a power-of-ten
 * exponent: 12345 with exponent -2 is 123.45. Parse and the setters fill these parts; SetFloat and
 * SetDouble take the IEEE bits apart and share SetBinary, which turns a binary exponent into a
 * decimal one. The integer getters share GetIntegerPart, while GetFloat goes through GetDouble,
 * which goes through decimal text. Work that can fail half-way is done on a copy of the mantissa.
 * Several readers do not look at the status, so callers test IsValid first.
 */
#include "TypedDataWrapper/TDWExactNumericType.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "TypedDataWrapper/NumberText.h"

namespace Tavrin::TypedDataWrapper {

namespace {

using Support::MessageParameters;
using Support::SupportError;
using Support::SupportErrorId;
using Support::SupportException;
using Support::tavrin_wstring;

// Powers of ten that fit a 32-bit factor, for scaling four digits (10^4) at a time.
constexpr std::array<std::uint32_t, 10> kPowersOfTen32{1,      10,      100,      1000,      10000,
                                                       100000, 1000000, 10000000, 100000000, 1000000000};
// Runs up to 10^19, the largest power of ten that 64 bits hold. The multiplication after the last
// entry wraps, which is defined for unsigned numbers, and its result is not stored.
constexpr std::array<std::uint64_t, 20> kPowersOfTen64 = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t p = 1;
    for (auto& power : powers) {
        power = p;
        p *= 10;
    }
    return powers;
}();

// A mantissa below 2^240 has at most 73 digits, so multiplying a non-zero one by 10^73 always
// overflows and dividing it by 10^78 always leaves zero; loops over larger counts stop there.
constexpr std::uint32_t kMaxScaleDigits = 78;

// Doubles have 53-bit significands; the expansion keeps the working mantissa below 2^239 and
// never truncates it below 120 significant bits, which leaves far more digits than any rounding
// below needs.
constexpr std::uint32_t kExpansionBitLimit = 239;
constexpr std::uint32_t kExpansionKeepBits = 120;
// Lies well inside the 16-bit range of exponent_, so the narrowing at the end of SetBinary loses
// nothing. Even 2^-1074 needs only about 400 decimal places.
constexpr std::int32_t kExpansionMinExponent = -8192;

[[noreturn]] void ThrowSupport(SupportErrorId id, const tavrin_wstring& parameter) {
    throw SupportException(SupportError(id), MessageParameters{parameter});
}

// Multiplies a non-negative mantissa by 10^n; false on overflow.
bool MultiplyByPowerOfTen(BigInteger& mantissa, std::uint32_t n) {
    // Zero is answered first, since it can be scaled by any power without overflow.
    if (mantissa.IsZero()) {
        return true;
    }
    if (n >= kMaxScaleDigits) {
        return false;
    }
    // For n = 10 this multiplies by 10^4 twice and then by 10^2. When it fails the mantissa may
    // already be partly scaled, so the caller passes a copy.
    for (; n >= 4; n -= 4) {
        if (!mantissa.MultiplyAdd(10000, 0)) {
            return false;
        }
    }
    return n == 0 || mantissa.MultiplyAdd(kPowersOfTen32[n], 0);
}

// Divides the magnitude by 10^n, cutting towards zero; true when a non-zero digit was dropped.
bool DivideByPowerOfTen(BigInteger& mantissa, std::uint32_t n) {
    if (mantissa.IsZero() || n == 0) {
        return false;
    }
    if (n >= kMaxScaleDigits) {
        mantissa.SetZero();
        return true;
    }
    bool dropped = false;
    // Cutting in steps gives the same quotient as cutting once: n = 40 goes as 19, 19 and 2
    // digits. Any non-zero remainder on the way means that a non-zero digit was lost.
    for (; n >= 19; n -= 19) {
        dropped |= mantissa.DivideBySmall(kPowersOfTen64[19]) != 0;
    }
    if (n > 0) {
        dropped |= mantissa.DivideBySmall(kPowersOfTen64[n]) != 0;
    }
    return dropped;
}

// The magnitude of a mantissa; false only for -2^240, whose magnitude needs a seventeenth limb.
bool TakeMagnitude(BigInteger& mantissa) { return !mantissa.IsNegative() || mantissa.Negate(); }

// Rounds a non-negative mantissa of digit_count digits to keep digits, half away from zero;
// returns how far the exponent rises.
std::int32_t RoundToDigits(BigInteger& mantissa, std::uint32_t digit_count, std::uint32_t keep) {
    // digit_count must be greater than keep; with equal counts, drop - 1 would wrap.
    const std::uint32_t drop = digit_count - keep;
    // Cuts all but one of the surplus digits, so that the remainder of the next division is the
    // digit that decides the rounding. With 99999996 and keep 7, drop is 1 and the digit is 6;
    // 9999999 becomes 10000000, which is one digit too long and is cut to 1000000, and the
    // exponent rises by 2.
    DivideByPowerOfTen(mantissa, drop - 1);
    const std::uint64_t first_dropped = mantissa.DivideBySmall(10);
    std::int32_t raised = static_cast<std::int32_t>(drop);
    if (first_dropped >= 5) {
        // keep digits and one more cannot overflow: keep is at most 17.
        (void)mantissa.MultiplyAdd(1, 1);
        // 99..9 rounded up is a power of ten with one digit too many; the dropped digit is zero.
        if (mantissa.GetDigitCount() > keep) {
            mantissa.DivideBySmall(10);
            ++raised;
        }
    }
    return raised;
}

}  // namespace

// Refuses to copy a value in the error state, so such a value cannot spread unnoticed through
// copies.
TDWExactNumericType::TDWExactNumericType(const TDWExactNumericType& other)
    : status_(other.status_), exponent_(other.exponent_), mantissa_(other.mantissa_) {
    if (!other.IsValid()) {
        ThrowSupport(SupportErrorId::TDWNumericValueError, tavrin_wstring(other.ToString(true)));
    }
}

// With throw_on_error unset a bad text shows only in the status, which the caller has to test.
TDWExactNumericType::TDWExactNumericType(const char* text, std::size_t length, bool throw_on_error) {
    Parse(text, length, throw_on_error);
}

TDWExactNumericType::TDWExactNumericType(const char* text, bool throw_on_error) {
    // strlen must not see a null pointer; length 0 sends it to the failure path of Parse.
    Parse(text, text == nullptr ? 0 : std::strlen(text), throw_on_error);
}

TDWExactNumericType TDWExactNumericType::FromText(const char* text, std::size_t length) {
    // The result is built directly in the caller's object, so an error status gets out without
    // meeting the copy constructor, which would throw for it.
    return TDWExactNumericType(text, length, false);
}

TDWExactNumericType TDWExactNumericType::FromCString(const char* text) {
    return TDWExactNumericType(text, false);
}

void TDWExactNumericType::SetZero() noexcept {
    status_ = kStatusValid;
    exponent_ = 0;
    mantissa_.SetZero();
}

void TDWExactNumericType::SetError() noexcept {
    // SetZero comes first because it also sets the status to valid.
    SetZero();
    status_ = kStatusError;
}

void TDWExactNumericType::SetInt64(std::int64_t value) noexcept {
    status_ = kStatusValid;
    exponent_ = 0;
    mantissa_.SetInt64(value);
}

void TDWExactNumericType::SetUInt64(std::uint64_t value) noexcept {
    status_ = kStatusValid;
    exponent_ = 0;
    mantissa_.SetUInt64(value);
}

void TDWExactNumericType::SetFloat(float value) {
    // Infinity and NaN are turned away before any member changes.
    if (!std::isfinite(value)) {
        ThrowSupport(SupportErrorId::TDWNumericValueError, FloatText(value));
    }
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t biased = (bits >> 23) & 0xFF;
    const std::uint32_t fraction = bits & 0x7FFFFF;
    // Subnormals have no hidden bit and the exponent of the smallest normal.
    const std::uint64_t significand = biased == 0 ? fraction : (fraction | 0x800000);
    // 150 is the exponent bias 127 plus the 23 fraction bits, because the significand is taken as
    // an integer. For 1.0f the stored exponent is 127 and the value is 2^23 * 2^-23.
    const std::int32_t binary_exponent = biased == 0 ? -149 : static_cast<std::int32_t>(biased) - 150;
    SetBinary(significand, binary_exponent, (bits >> 31) != 0, true);
}

void TDWExactNumericType::SetDouble(double value) {
    if (!std::isfinite(value)) {
        ThrowSupport(SupportErrorId::TDWNumericValueError, DoubleText(value));
    }
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const std::uint64_t biased = (bits >> 52) & 0x7FF;
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t significand = biased == 0 ? fraction : (fraction | (std::uint64_t{1} << 52));
    // The same with bias 1023 and 52 fraction bits: 1.0 becomes 2^52 * 2^-52.
    const std::int32_t binary_exponent = biased == 0 ? -1074 : static_cast<std::int32_t>(biased) - 1075;
    SetBinary(significand, binary_exponent, (bits >> 63) != 0, false);
}

// Computes significand * 2^binary_exponent as a decimal mantissa and exponent. Positive binary
// exponents shift left; negative ones trade factors of two for factors of ten. Rounding to the
// digits that the source type can carry comes last, then the sign.
void TDWExactNumericType::SetBinary(std::uint64_t significand, std::int32_t binary_exponent, bool negative,
                                    bool is_float) {
    BigInteger mantissa;
    mantissa.SetUInt64(significand);
    std::int32_t exponent = 0;
    // Zero leaves here without its sign, so -0.0 becomes plain zero. In the scaling loops below
    // its bit length would not grow.
    if (significand == 0) {
        SetZero();
        return;
    }
    if (binary_exponent > 0) {
        // The mantissa holds magnitudes below 2^240. Every finite float is below 2^128 and fits,
        // but a double such as 1e100 does not and ends in the error status without a throw.
        if (!mantissa.ShiftLeft(static_cast<std::uint32_t>(binary_exponent))) {
            SetError();
            return;
        }
    }
    // A negative binary exponent is applied in rounds: scale up by powers of ten while the
    // mantissa stays below kExpansionBitLimit bits, then shift out as many bits as still apply
    // without going below kExpansionKeepBits.
    std::uint32_t shift_left = binary_exponent < 0 ? static_cast<std::uint32_t>(-binary_exponent) : 0;
    // For 0.1 the binary exponent is -56 and one round is enough; the smallest double, 2^-1074,
    // takes about ten.
    while (shift_left > 0) {
        // 10^4 is below 2^14, so one step adds at most 14 bits and this test keeps the product
        // under the limit.
        while (exponent - 4 >= kExpansionMinExponent && mantissa.GetBitLength() + 14 < kExpansionBitLimit) {
            (void)mantissa.MultiplyAdd(10000, 0);
            exponent -= 4;
        }
        while (exponent - 1 >= kExpansionMinExponent) {
            // Tried on a copy, because a factor of ten adds three or four bits and only the
            // product shows whether it still fits.
            BigInteger scaled = mantissa;
            if (!scaled.MultiplyAdd(10, 0) || scaled.GetBitLength() >= kExpansionBitLimit) {
                break;
            }
            mantissa = scaled;
            --exponent;
        }
        const std::uint32_t bits = mantissa.GetBitLength();
        std::uint32_t shift = bits > kExpansionKeepBits ? std::min(shift_left, bits - kExpansionKeepBits) : 0;
        if (shift == 0) {
            // The decimal exponent reached its floor: the remaining bits are lost.
            shift = shift_left;
        }
        mantissa.ShiftRight(shift);
        shift_left -= shift;
    }
    if (mantissa.IsZero()) {
        SetZero();
        return;
    }

    const std::uint32_t digits = mantissa.GetDigitCount();
    // A float with an integer value of up to 16 digits stays exact: 16777216 keeps its 8 digits.
    // With a fraction it is cut to 7 digits, so 0.1f becomes 1000000 with exponent -7.
    if (is_float) {
        if (digits > 7 && (exponent < 0 || digits > 16)) {
            exponent += RoundToDigits(mantissa, digits, 7);
        }
    } else if (exponent < 0 && digits > 17) {
        // 0.1 becomes 10000000000000001 with exponent -17.
        exponent += RoundToDigits(mantissa, digits, 17);
    } else if (exponent >= 0 && digits > 16) {
        // 2^60 is 1152921504606846976, which becomes 1152921504606847 with exponent 3.
        exponent += RoundToDigits(mantissa, digits, 16);
    }
    if (negative) {
        // A rounded magnitude of at most 17 digits, or a shifted one below 2^240, negates safely.
        (void)mantissa.Negate();
    }
    status_ = kStatusValid;
    exponent_ = static_cast<std::int16_t>(exponent);
    mantissa_ = mantissa;
}

bool TDWExactNumericType::Parse(const char* text, std::size_t length, bool throw_on_error) {
    // A failure that throws leaves the object as it was. A failure that does not throw sets the
    // status only, so mantissa and exponent may still be those of an earlier value.
    const auto fail = [&]() {
        if (throw_on_error) {
            ThrowSupport(SupportErrorId::TDWNumericStringError,
                         text == nullptr ? tavrin_wstring("")
                                         : tavrin_wstring(text, static_cast<Support::TextLength>(length)));
        }
        status_ = kStatusError;
        return false;
    };
    if (text == nullptr || length == 0) {
        return fail();
    }
    std::size_t pos = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        ++pos;
    }

    bool saw_digit = false;
    // Leading zeros prove that a digit was seen but are not stored, so they use up none of the
    // digit buffer.
    while (pos < length && text[pos] == '0') {
        saw_digit = true;
        ++pos;
    }
    bool point_seen = false;
    std::int64_t fraction_digits = 0;
    if (pos < length && text[pos] == '.') {
        point_seen = true;
        ++pos;
        // These zeros count as decimal places only. In "0.0012" they give 2 here, the loop below
        // adds 2 more, and the result is 12 with exponent -4.
        while (pos < length && text[pos] == '0') {
            saw_digit = true;
            ++fraction_digits;
            ++pos;
        }
    }

    // Significant digits; zeros after the last non-zero digit of an integer wait in pending_zeros
    // because without a point they move into the exponent.
    std::array<char, kMaxParseDigits> digits{};
    std::size_t digit_count = 0;
    std::int64_t pending_zeros = 0;
    const auto store = [&](char digit) {
        if (digit_count == digits.size()) {
            return false;
        }
        digits[digit_count++] = digit;
        return true;
    };
    const auto flush_zeros = [&]() {
        // Called when a later digit or a point shows that the waiting zeros are inside the number.
        // "1200" ends as 12 with exponent 2, but "1200.5" stores 12005 with exponent -1.
        for (; pending_zeros > 0; --pending_zeros) {
            if (!store('0')) {
                return false;
            }
        }
        return true;
    };
    for (; pos < length; ++pos) {
        const char c = text[pos];
        if (c >= '0' && c <= '9') {
            saw_digit = true;
            // Zeros after the point are stored even at the end, so "1.50" keeps its scale as 150
            // with exponent -2.
            if (point_seen) {
                if (!store(c)) {
                    return fail();
                }
                ++fraction_digits;
            } else if (c == '0') {
                ++pending_zeros;
            } else if (!flush_zeros() || !store(c)) {
                return fail();
            }
        } else if (c == '.') {
            if (point_seen || !flush_zeros()) {
                return fail();
            }
            point_seen = true;
        } else {
            break;
        }
    }
    // Rejects texts without a digit, such as "." or "-", while "0" and "5." pass.
    if (!saw_digit || fraction_digits > 32767) {
        return fail();
    }

    // At most one of the two counts is non-zero, because a point flushes the waiting zeros.
    std::int64_t exponent = pending_zeros - fraction_digits;
    if (pos < length) {
        if (text[pos] != 'e' && text[pos] != 'E') {
            return fail();
        }
        std::int16_t written_exponent = 0;
        if (!ReadStrictInt16(text + pos + 1, length - pos - 1, written_exponent)) {
            return fail();
        }
        exponent += written_exponent;
    }
    // The sum is tested, not just the written part: "0.001e-32767" fails because its exponent is
    // -32770.
    if (exponent < std::numeric_limits<std::int16_t>::min() ||
        exponent > std::numeric_limits<std::int16_t>::max()) {
        return fail();
    }

    // Four digits per step after a first chunk of one to four.
    BigInteger mantissa;
    std::size_t next = 0;
    while (next < digit_count) {
        // The odd digits go first so that every later chunk is full: six digits split into 2 and
        // 4, and "123456" is built as 12, then 12 * 10000 + 3456.
        const std::size_t chunk = next == 0 ? (digit_count - 1) % 4 + 1 : 4;
        std::uint32_t chunk_value = 0;
        for (std::size_t k = 0; k < chunk; ++k) {
            chunk_value = chunk_value * 10 + static_cast<std::uint32_t>(digits[next + k] - '0');
        }
        if (!mantissa.MultiplyAdd(kPowersOfTen32[chunk], chunk_value)) {
            return fail();
        }
        next += chunk;
    }
    if (negative && !mantissa.Negate()) {
        return fail();
    }
    status_ = kStatusValid;
    exponent_ = static_cast<std::int16_t>(exponent);
    mantissa_ = mantissa;
    return true;
}

// Yields the value cut towards zero as sign and 64-bit magnitude: 1999 with exponent -2 gives 19,
// and 25 with exponent 2 gives 2500. False means an error status or a magnitude beyond 64 bits;
// magnitude is then left unwritten, although negative may have been set.
bool TDWExactNumericType::GetIntegerPart(bool& negative, std::uint64_t& magnitude) const {
    if (!IsValid()) {
        return false;
    }
    negative = mantissa_.IsNegative();
    BigInteger work = mantissa_;
    if (!TakeMagnitude(work)) {
        return false;
    }
    if (exponent_ < 0) {
        DivideByPowerOfTen(work, static_cast<std::uint32_t>(-exponent_));
    }
    // Four data limbs under the sign limb: the magnitude fits 64 bits.
    if (work.GetLimbCount() > 5) {
        return false;
    }
    std::uint64_t value = 0;
    // Limbs hold 16 bits each and are joined from the highest of the four down.
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 16) | work.GetLimb(i);
    }
    if (exponent_ > 0 && value != 0) {
        // From 10^20 on, any non-zero value is beyond 64 bits, and the table of powers ends before
        // that.
        if (exponent_ >= static_cast<std::int16_t>(kPowersOfTen64.size())) {
            return false;
        }
        // The 128-bit product cannot overflow, since both factors fit 64 bits.
        const unsigned __int128 scaled = static_cast<unsigned __int128>(value) * kPowersOfTen64[exponent_];
        if (scaled > std::numeric_limits<std::uint64_t>::max()) {
            return false;
        }
        value = static_cast<std::uint64_t>(scaled);
    }
    magnitude = value;
    return true;
}

template <typename Int>
Int TDWExactNumericType::GetSigned(bool& out_of_range) const {
    bool negative = false;
    std::uint64_t magnitude = 0;
    // Set in advance, so each early return reports the failure, the error status included.
    out_of_range = true;
    if (!GetIntegerPart(negative, magnitude)) {
        return 0;
    }
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    if (negative) {
        // The negative side reaches one further than the positive one: for int8, 128 is accepted
        // here and becomes -128, while +128 is refused below.
        if (magnitude > max + 1) {
            return 0;
        }
        out_of_range = false;
        // -(max + 1) is reached through max first so that no intermediate overflows.
        return magnitude == max + 1 ? std::numeric_limits<Int>::min()
                                    : static_cast<Int>(-static_cast<Int>(magnitude));
    }
    if (magnitude > max) {
        return 0;
    }
    out_of_range = false;
    return static_cast<Int>(magnitude);
}

template <typename UInt>
UInt TDWExactNumericType::GetUnsigned(bool& out_of_range) const {
    bool negative = false;
    std::uint64_t magnitude = 0;
    out_of_range = true;
    if (!GetIntegerPart(negative, magnitude)) {
        return 0;
    }
    // The integer part is what must fit: -0.5 cuts to 0, which an unsigned type holds.
    if ((negative && magnitude != 0) || magnitude > std::numeric_limits<UInt>::max()) {
        return 0;
    }
    out_of_range = false;
    return static_cast<UInt>(magnitude);
}

// In all these getters a dropped fraction is not reported: 12.7 gives 12 with out_of_range false.
// HasFractionalPart answers that question.
std::int8_t TDWExactNumericType::GetInt8(bool& out_of_range) const {
    return GetSigned<std::int8_t>(out_of_range);
}
std::int16_t TDWExactNumericType::GetInt16(bool& out_of_range) const {
    return GetSigned<std::int16_t>(out_of_range);
}
std::int32_t TDWExactNumericType::GetInt32(bool& out_of_range) const {
    return GetSigned<std::int32_t>(out_of_range);
}
std::int64_t TDWExactNumericType::GetInt64(bool& out_of_range) const {
    return GetSigned<std::int64_t>(out_of_range);
}
std::uint8_t TDWExactNumericType::GetUInt8(bool& out_of_range) const {
    return GetUnsigned<std::uint8_t>(out_of_range);
}
std::uint16_t TDWExactNumericType::GetUInt16(bool& out_of_range) const {
    return GetUnsigned<std::uint16_t>(out_of_range);
}
std::uint32_t TDWExactNumericType::GetUInt32(bool& out_of_range) const {
    return GetUnsigned<std::uint32_t>(out_of_range);
}
std::uint64_t TDWExactNumericType::GetUInt64(bool& out_of_range) const {
    return GetUnsigned<std::uint64_t>(out_of_range);
}

// Writes the value as digits, 'e' and exponent and converts that text, so all digits take part in
// the rounding and no power of ten has to be computed in floating point.
double TDWExactNumericType::GetDouble(bool& infinite) const {
    infinite = false;
    if (mantissa_.IsZero()) {
        return 0.0;
    }
    // Sign, at most 77 digits, 'e', a signed 16-bit exponent and the terminator.
    std::array<char, 1 + BigInteger::kMaxDigits + 1 + 6 + 1> text{};
    std::size_t n = 0;
    if (mantissa_.IsNegative()) {
        text[n++] = '-';
    }
    n += mantissa_.ToDecimalDigits(std::span<char>(text).subspan(n, BigInteger::kMaxDigits));
    text[n++] = 'e';
    const std::string exponent = std::to_string(exponent_);
    std::copy(exponent.begin(), exponent.end(), text.begin() + static_cast<std::ptrdiff_t>(n));
    n += exponent.size();
    text[n] = '\0';
    const double result = DecimalTextToDouble(text.data());
    infinite = std::isinf(result);
    return result;
}

float TDWExactNumericType::GetFloat(bool& infinite) const {
    const double wide = GetDouble(infinite);
    // Halfway between FLT_MAX and 2^128 (the next step) rounds to infinity; converting a double
    // outside the float range directly is undefined.
    constexpr double kFloatOverflow = static_cast<double>(FLT_MAX) + 0x1p103;
    // Floats just below 2^128 are 2^104 apart, so half a step is 2^103. The tie itself rounds up
    // to infinity, hence >= and not >.
    if (std::fabs(wide) >= kFloatOverflow) {
        infinite = true;
        return wide < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(wide);
}

std::int32_t TDWExactNumericType::GetPrecision() const {
    if (!IsValid()) {
        ThrowSupport(SupportErrorId::TDWNumericValueError, tavrin_wstring(ToString(true)));
    }
    const auto digits = static_cast<std::int32_t>(mantissa_.GetDigitCount());
    // Trailing zeros held in the exponent count as digits: 12 with exponent 3 has precision 5.
    if (exponent_ >= 0) {
        return digits == 0 ? 0 : digits + exponent_;
    }
    // Leading zeros after the point count too: 0.005 is 5 with exponent -3 and has precision 3,
    // while 123.45 has 5.
    return std::max<std::int32_t>(digits, -static_cast<std::int32_t>(exponent_));
}

bool TDWExactNumericType::HasFractionalPart() const {
    if (exponent_ >= 0 || mantissa_.IsZero()) {
        return false;
    }
    BigInteger work = mantissa_;
    if (!TakeMagnitude(work)) {
        return true;  // -2^240: a power of two never ends in a zero digit
    }
    // Looks at the digits, not at the exponent alone: 200 with exponent -2 has no fraction, 150
    // with exponent -2 has one.
    return DivideByPowerOfTen(work, static_cast<std::uint32_t>(-exponent_));
}

int TDWExactNumericType::Compare(const TDWExactNumericType& left, const TDWExactNumericType& right) {
    const auto sign_of = [](const TDWExactNumericType& value) {
        return value.IsNegative() ? -1 : (value.IsZero() ? 0 : 1);
    };
    const int left_sign = sign_of(left);
    const int right_sign = sign_of(right);
    // Different signs settle the order, so from here on both values are non-zero and have the same
    // sign.
    if (left_sign != right_sign) {
        return left_sign < right_sign ? -1 : 1;
    }
    if (left_sign == 0) {
        return 0;
    }
    if (left.exponent_ == right.exponent_) {
        return BigInteger::Compare(left.mantissa_, right.mantissa_);
    }
    // Different exponents: compare the magnitudes' decimal digits by the position of their first
    // digit, then digit by digit with the shorter one padded by zeros. Exact for any exponents.
    std::array<char, BigInteger::kMaxDigits> left_digits{};
    std::array<char, BigInteger::kMaxDigits> right_digits{};
    const std::size_t left_count = left.mantissa_.ToDecimalDigits(left_digits);
    const std::size_t right_count = right.mantissa_.ToDecimalDigits(right_digits);
    // The place of the first digit relative to the point. 12 with exponent 2 and 1199 with
    // exponent 0 both give 4, and the second digit then decides for 1200.
    const std::int32_t left_top = static_cast<std::int32_t>(left_count) + left.exponent_;
    const std::int32_t right_top = static_cast<std::int32_t>(right_count) + right.exponent_;
    int magnitude_order = 0;
    if (left_top != right_top) {
        magnitude_order = left_top < right_top ? -1 : 1;
    } else {
        for (std::size_t i = 0; i < std::max(left_count, right_count) && magnitude_order == 0; ++i) {
            const char a = i < left_count ? left_digits[i] : '0';
            const char b = i < right_count ? right_digits[i] : '0';
            if (a != b) {
                magnitude_order = a < b ? -1 : 1;
            }
        }
    }
    // Between two negative values the larger magnitude is the smaller number.
    return left_sign > 0 ? magnitude_order : -magnitude_order;
}

void TDWExactNumericType::Negate() {
    // Fails only for -2^240, whose positive counterpart does not fit.
    if (!mantissa_.Negate()) {
        ThrowSupport(SupportErrorId::TDWNumericArithmeticError, tavrin_wstring("Negate"));
    }
}

// Lowers the exponent by n and scales the mantissa up to match, so the value stays equal: 15 with
// exponent -1 and n = 2 becomes 1500 with exponent -3. If either part leaves its range, the value
// turns into an error.
void TDWExactNumericType::ExpandScale(std::uint32_t n) {
    if (n == 0) {
        return;
    }
    // Computed in 64 bits because n may be as large as 32 bits allow.
    const std::int64_t exponent = static_cast<std::int64_t>(exponent_) - n;
    if (exponent < kMinScaledExponent) {
        SetError();
        return;
    }
    // Saved because the scaling needs a magnitude; the sign is put back last.
    const bool negative = mantissa_.IsNegative();
    BigInteger work = mantissa_;
    if (!TakeMagnitude(work) || !MultiplyByPowerOfTen(work, n) || (negative && !work.Negate())) {
        SetError();
        return;
    }
    mantissa_ = work;
    exponent_ = static_cast<std::int16_t>(exponent);
}

std::string TDWExactNumericType::ToString(bool leading_zero) const {
    std::array<char, BigInteger::kMaxDigits> digits{};
    const std::size_t digit_count = mantissa_.ToDecimalDigits(digits);
    if (digit_count == 0) {
        // Zero prints without its scale: "0.00" parses to exponent -2 but comes out as "0".
        return "0";
    }
    // Sized exactly up front: the text of a large exponent is long, but nothing else grows with it.
    const bool negative = mantissa_.IsNegative();
    std::string text;
    if (exponent_ >= 0) {
        text.reserve((negative ? 1 : 0) + digit_count + static_cast<std::size_t>(exponent_));
        if (negative) {
            text += '-';
        }
        text.append(digits.data(), digit_count);
        text.append(static_cast<std::size_t>(exponent_), '0');
        return text;
    }
    const auto fraction = static_cast<std::size_t>(-static_cast<std::int32_t>(exponent_));
    // 12345 with exponent -2 has 3 integer digits and prints as "123.45".
    const std::size_t integer_digits = digit_count > fraction ? digit_count - fraction : 0;
    // The 3 allows for a minus sign, a leading zero and the point.
    text.reserve(3 + integer_digits + fraction);
    if (negative) {
        text += '-';
    }
    if (integer_digits > 0) {
        text.append(digits.data(), integer_digits);
    } else if (leading_zero) {
        text += '0';
    }
    text += '.';
    // Fills the gap between point and first digit: 5 with exponent -3 gives "0.005", or ".005"
    // without the leading zero.
    if (integer_digits == 0) {
        text.append(fraction - digit_count, '0');
    }
    text.append(digits.data() + integer_digits, digit_count - integer_digits);
    return text;
}

std::unique_ptr<char[]> TDWExactNumericType::ToCharBuffer(bool leading_zero, std::size_t& length) const {
    const std::string text = ToString(leading_zero);
    // One byte more than length reports, for the terminator.
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    length = text.size();
    return buffer;
}

// Writes the digits right-aligned and zero-filled into exactly width characters, with no sign,
// point or terminator. 12 with exponent 3 and width 8 gives "00012000" with leading 3.
bool TDWExactNumericType::WriteDigits(std::size_t width, char* buffer, std::size_t& leading) const {
    if (!IsValid() || buffer == nullptr) {
        return false;
    }
    std::array<char, BigInteger::kMaxDigits> digits{};
    std::size_t digit_count = mantissa_.ToDecimalDigits(digits);
    // A negative exponent adds nothing: 1.25 is written as the digits 125, and placing the point
    // is left to the caller.
    std::size_t zeros = exponent_ > 0 ? static_cast<std::size_t>(exponent_) : 0;
    // Zero still needs one digit, and its exponent must not add more.
    if (digit_count == 0) {
        digits[0] = '0';
        digit_count = 1;
        zeros = 0;
    }
    // A field too narrow for every digit is refused: writing only the low digits would hand the
    // caller a different number.
    if (digit_count > width || zeros > width - digit_count) {
        return false;
    }
    leading = width - digit_count - zeros;
    std::memset(buffer, '0', leading);
    std::memcpy(buffer + leading, digits.data(), digit_count);
    std::memset(buffer + leading + digit_count, '0', zeros);
    return true;
}

}  // namespace Tavrin::TypedDataWrapper
