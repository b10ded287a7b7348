/*
 * Moves exact decimal values between SQL holders, the C numeric structure, text and binary
 * floating point. A value is first read into a TDWExactNumericType, a mantissa with a power-of-ten
 * exponent, and then fitted to the target's precision and scale. FitExactNumericToSqlType does
 * that fitting for the store functions and the structure writer, so truncation and range are
 * decided in one place. A null status means that the value arrived whole; a truncation status
 * comes with a usable result, an out-of-range status does not. ForDirection can afterwards restate
 * a truncation for the direction of the conversion.
 */
#include "TypedDataWrapper/Conversions/ExactNumericRules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/NumberText.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// A mantissa limb is 16 bits, so two bytes of the structure make one limb.
constexpr std::size_t kMagnitudeLimbs = sizeof(Platform::OdbcNumeric::val) / 2;

RangeDirection RangeOf(bool negative) {
    return negative ? RangeDirection::kBelowMinimum : RangeDirection::kAboveMaximum;
}

OwnedPtr<ConversionStatus> OutOfRangeBySign(bool negative) {
    return ConversionStatus::MakeNumericValOutOfRange(RangeOf(negative));
}

// Cuts n digits off the magnitude toward zero; true when one of them was not zero.
bool CutDigits(BigInteger& mantissa, std::int64_t n) {
    bool dropped = false;
    // A mantissa that has reached zero has nothing left to lose, so a very large n ends early.
    while (n > 0 && !mantissa.IsZero()) {
        // At most 19 digits per step: 10^19 is the largest power of ten in 64 bits.
        std::uint64_t divisor = 1;
        for (int k = 0; k < 19 && n > 0; ++k, --n) {
            divisor *= 10;
        }
        // The division must run in every round, so this is |= and not a short-circuit ||, which
        // would skip it once a digit was lost. Cutting 2 digits off 12345 leaves 123 with
        // remainder 45, hence true.
        dropped |= mantissa.DivideBySmall(divisor) != 0;
    }
    return dropped;
}

// The inline exact numeric value of an SQL NUMERIC or DECIMAL holder, or null for any other.
template <class Holder, class Value>
Value* ExactValueOf(Holder& holder) {
    // The length test has to come before the cast: a shorter buffer cannot hold the value that the
    // returned pointer promises.
    if (holder.GetBuffer() == nullptr || holder.GetLength() < sizeof(TDWExactNumericType)) {
        return nullptr;
    }
    // The fixed-length holder's buffer is the address of its TDWExactNumericType member.
    return reinterpret_cast<Value*>(holder.GetBuffer());
}

bool IsBlankOrZero(char c) { return c == ' ' || c == '\0'; }

// A case-blind prefix of word of at least minimum characters.
bool IsLiteralPrefix(std::string_view text, std::string_view word, std::size_t minimum) {
    // The upper bound also keeps word[i] within the word in the loop below.
    if (text.size() < minimum || text.size() > word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(word[i]);
        // Both sides are folded to upper case because the words themselves may be in mixed case,
        // as "NaN" is.
        if ((a >= 'a' && a <= 'z' ? a - 32 : a) != (b >= 'a' && b <= 'z' ? b - 32 : b)) {
            return false;
        }
    }
    return true;
}

}  // namespace

OwnedPtr<ConversionStatus> FitExactNumericToSqlType(const TDWExactNumericType& value, std::int32_t digit_count,
                                                    ExactShape shape, TDWExactNumericType& result) {
    result = value;
    // The scale is stored negated as a 16-bit exponent, so it must lie within -32767 to 32767; the
    // negation of -32768 would not fit.
    if (!value.IsValid() || shape.scale > -std::numeric_limits<std::int16_t>::min() - 1 ||
        shape.scale < -std::numeric_limits<std::int16_t>::max()) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    // Taken from the source value, because a result cut to zero need not show the sign: -0.4 at
    // scale 0 is still reported as a negative truncation.
    const bool negative = value.IsNegative();
    const std::int32_t fraction_digits = -static_cast<std::int32_t>(value.GetExponent());
    OwnedPtr<ConversionStatus> status;
    if (fraction_digits > shape.scale) {
        if (CutDigits(result.GetMantissa(), fraction_digits - shape.scale)) {
            status = ConversionStatus::MakeFractionalTrunc(negative ? TruncationDirection::kNegative
                                                                    : TruncationDirection::kNonNegative);
        }
        // CutDigits changes the mantissa alone, so the exponent has to follow: 1.239 at scale 2
        // goes from 1239 with exponent -3 to 123 with exponent -2.
        result.SetExponent(static_cast<std::int16_t>(-shape.scale));
    } else if (fraction_digits < shape.scale) {
        // A positive exponent counts as a negative number of fraction digits and is written out
        // here too: 5E3 at scale 0 gets three zeros.
        result.ExpandScale(static_cast<std::uint32_t>(shape.scale - fraction_digits));
        if (!result.IsValid()) {
            return OutOfRangeBySign(negative);
        }
    }
    // The precision counts every digit of the rescaled mantissa, whatever the scale, but refuses a
    // value only when the source vouched for more digits too: 12345 of precision 5 is 12345.00 in
    // NUMERIC(5,2).
    if (shape.precision < digit_count &&
        static_cast<std::int64_t>(result.GetMantissa().GetDigitCount()) > shape.precision) {
        // Takes the place of a truncation status set above, so a refused value is not reported as
        // merely cut.
        return OutOfRangeBySign(negative);
    }
    return status;
}

// Fits in up to two passes. The value 12345.6 with 6 digits is refused by precision 5 and scale 2,
// so the second pass fits it to precision 38 and scale 1, where it stays 12345.6.
OwnedPtr<ConversionStatus> FitDeliveredExactNumeric(const TDWExactNumericType& value, std::int32_t digit_count,
                                                    ExactShape shape, TDWExactNumericType& result) {
    OwnedPtr<ConversionStatus> status = FitExactNumericToSqlType(value, digit_count, shape, result);
    // A truncation is no refusal: its result is kept if it is short enough.
    const bool refused = status != nullptr && status->GetCode() == ConversionStatusCode::kNumericValOutOfRange;
    if (!value.IsValid() ||
        (!refused && static_cast<std::int32_t>(result.GetMantissa().GetDigitCount()) <= kMaxExactDigits)) {
        // The digit count matters even without a refusal: 38 whole digits from a source of
        // precision 38 pass precision 38 and scale 2, but come out with 40 digits and need the
        // second pass.
        return status;
    }
    // The digits the source delivered, without the zeros that the described scale would add; the zeros
    // of a positive exponent are digits of the value.
    const std::int32_t own_scale = std::max<std::int32_t>(-value.GetExponent(), 0);
    // Starts again from value, not from the first result, and its status replaces the first one.
    // With kUncountedDigits the limit of 38 is really tested, and the outer max turns a negative
    // described scale into 0.
    return FitExactNumericToSqlType(value, kUncountedDigits,
                                    {kMaxExactDigits, std::max(std::min(own_scale, shape.scale), 0)}, result);
}

bool ExactNumericFromNumericStruct(const Platform::OdbcNumeric& numeric, std::int32_t scale,
                                   TDWExactNumericType& value) {
    // The same bound as in the fit, for the same negated exponent. On false, value is left
    // untouched.
    if (scale > -std::numeric_limits<std::int16_t>::min() - 1 ||
        scale < -std::numeric_limits<std::int16_t>::max()) {
        return false;
    }
    std::array<std::uint16_t, kMagnitudeLimbs> limbs{};
    for (std::size_t i = 0; i < limbs.size(); ++i) {
        // The low byte comes first: bytes 0x39 and 0x30 give 0x3039, which is 12345. With scale 2
        // the value is then 123.45.
        limbs[i] = static_cast<std::uint16_t>(numeric.val[2 * i] | (numeric.val[2 * i + 1] << 8));
    }
    value.SetZero();
    // 128 bits of magnitude always fit the sixteen limbs of a mantissa.
    (void)value.GetMantissa().SetMagnitude(limbs);
    value.SetExponent(static_cast<std::int16_t>(-scale));
    // A zero magnitude is not negated, so a sign byte of 0 cannot produce a negative zero.
    if (numeric.sign == 0 && !value.IsZero()) {
        value.Negate();
    }
    return true;
}

OwnedPtr<ConversionStatus> WriteExactNumericToCNumeric(const TDWExactNumericType& value, std::int32_t digit_count,
                                                       ExactShape shape, Platform::OdbcNumeric& numeric) {
    // The header bytes and a cleared magnitude are written before the fit, so each early return
    // below leaves a defined structure. The sign is that of the source value, even if the fit cuts
    // it to zero.
    numeric.precision = static_cast<std::uint8_t>(shape.precision);
    numeric.scale = static_cast<std::int8_t>(shape.scale);
    numeric.sign = value.IsNegative() ? 0 : 1;
    std::memset(numeric.val, 0, sizeof(numeric.val));
    TDWExactNumericType fitted;
    OwnedPtr<ConversionStatus> status = FitExactNumericToSqlType(value, digit_count, shape, fitted);
    if (status != nullptr && status->GetCode() == ConversionStatusCode::kNumericValOutOfRange) {
        return status;
    }
    // The structure keeps the sign apart, so a negative mantissa is turned positive in a copy
    // first.
    BigInteger magnitude = fitted.GetMantissa();
    if (magnitude.IsNegative() && !magnitude.Negate()) {
        return OutOfRangeBySign(true);
    }
    // Not covered by the fit: a source count no larger than the precision lets longer values
    // through, and 38 digits extended by scale 2 become 40, more than 128 bits can hold.
    if (magnitude.GetBitLength() > 8 * sizeof(numeric.val)) {
        return OutOfRangeBySign(value.IsNegative());
    }
    for (std::size_t i = 0; i < kMagnitudeLimbs; ++i) {
        const std::uint16_t limb = magnitude.GetLimb(i);
        numeric.val[2 * i] = static_cast<std::uint8_t>(limb & 0xFF);
        numeric.val[2 * i + 1] = static_cast<std::uint8_t>(limb >> 8);
    }
    return status;
}

bool ReadExactNumeric(const SqlData& source, TDWExactNumericType& value) {
    const auto* held = ExactValueOf<const SqlData, const TDWExactNumericType>(source);
    if (held == nullptr || !held->IsValid()) {
        return false;
    }
    // Copied only once the held value has proved valid, so a false return leaves the caller's
    // value as it was.
    value = *held;
    return true;
}

bool ReadExactNumeric(const SqlCData& source, TDWExactNumericType& value) {
    Platform::OdbcNumeric numeric{};
    return ReadFixed(source, numeric) &&
           ExactNumericFromNumericStruct(numeric, source.GetMetadata().GetScale(), value);
}

std::int32_t ExactSourceDigitCount(const SqlData& source) {
    const std::int32_t precision = source.GetMetadata().GetPrecision();
    // A precision of zero or less declares nothing; the fit then judges by the digits of the value
    // alone.
    return precision > 0 ? precision : kUncountedDigits;
}

std::int32_t ExactSourceDigitCount(const SqlCData& source) {
    Platform::OdbcNumeric numeric{};
    return ReadFixed(source, numeric) && numeric.precision > 0 ? numeric.precision : kUncountedDigits;
}

void SetExactValueLength(SqlData& target) { target.SetDataLength(sizeof(TDWExactNumericType)); }
void SetExactValueLength(SqlCData& target) { SetValueLength(target, sizeof(Platform::OdbcNumeric)); }

OwnedPtr<ConversionStatus> StoreExactNumeric(const TDWExactNumericType& value, SqlData& target,
                                             std::int32_t digit_count) {
    // The length is set before anything can fail, so it is in place whatever status is returned.
    SetExactValueLength(target);
    auto* held = ExactValueOf<SqlData, TDWExactNumericType>(target);
    if (held == nullptr) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    const auto& metadata = target.GetMetadata();
    // Fits straight into the holder's storage, so its former value is gone even when the status is
    // out of range.
    return FitExactNumericToSqlType(value, digit_count, {metadata.GetPrecision(), metadata.GetScale()}, *held);
}

OwnedPtr<ConversionStatus> StoreExactNumeric(const TDWExactNumericType& value, SqlCData& target,
                                             std::int32_t digit_count) {
    SetExactValueLength(target);
    const auto& metadata = target.GetMetadata();
    Platform::OdbcNumeric numeric{};
    OwnedPtr<ConversionStatus> status = WriteExactNumericToCNumeric(
        value, digit_count, {metadata.GetPrecision(), metadata.GetScale()}, numeric);
    // The structure is written after a refusal too, then with a zero magnitude. A failed write
    // overrides the status of the fit, because nothing was delivered.
    if (!WriteFixed(target, numeric)) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    return status;
}

OwnedPtr<ConversionStatus> StoreDeliveredExactNumeric(const TDWExactNumericType& value, std::int32_t digit_count,
                                                      SqlData& target) {
    SetExactValueLength(target);
    auto* held = ExactValueOf<SqlData, TDWExactNumericType>(target);
    if (held == nullptr) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    const auto& metadata = target.GetMetadata();
    // Unlike StoreExactNumeric, this may leave the holder with a value of more digits than its
    // metadata declares.
    return FitDeliveredExactNumeric(value, digit_count, {metadata.GetPrecision(), metadata.GetScale()}, *held);
}

ExactText WriteExactNumericText(const TDWExactNumericType& value, char* out, std::size_t room) {
    std::array<char, BigInteger::kMaxDigits> digits{};
    std::size_t count = value.GetMantissa().ToDecimalDigits(digits);
    const std::int32_t exponent = value.GetExponent();
    // The whole digit string: zeros in front where the fraction is longer than the mantissa, the
    // mantissa, the zeros of a positive exponent. Zero is the single digit "0" at any scale.
    std::size_t fraction = exponent < 0 ? static_cast<std::size_t>(-exponent) : 0;
    // Mantissa 5 with exponent -3 gets two leading zeros, "005", and prints as ".005"; 12345 with
    // exponent -2 needs none and prints as "123.45".
    std::size_t lead = fraction > count ? fraction - count : 0;
    std::size_t trail = exponent > 0 ? static_cast<std::size_t>(exponent) : 0;
    if (count == 0) {
        digits[0] = '0';
        count = 1;
        fraction = lead = trail = 0;
    }
    const std::size_t sign = value.IsNegative() ? 1 : 0;
    // Cannot wrap below zero, since lead pads the digit string to at least the length of the
    // fraction.
    const std::size_t integer = lead + count + trail - fraction;
    ExactText text;
    // Set before the room is checked, so the caller learns the full length even when nothing is
    // written.
    text.full_length = sign + integer + (fraction > 0 ? 1 + fraction : 0);
    if (out == nullptr || sign + integer + 1 > room) {
        text.status = ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        return text;
    }
    std::size_t kept = fraction;
    if (text.full_length + 1 > room) {
        text.status = ConversionStatus::MakeStrRightTrunc();
        const std::size_t left = room - (sign + integer + 1);  // after the integer part and terminator
        // For "123.45" a room of 6 leaves 2 bytes, enough for the point and one digit: "123.4". A
        // room of 5 leaves 1, which the point alone would use up, so the text is "123".
        kept = left > 1 ? left - 1 : 0;                        // one of them for the point
    }
    // Reads the padded digit string without building it. The test against lead comes first because
    // the unsigned subtraction would wrap otherwise.
    const auto digit_at = [&](std::size_t position) {
        return position < lead || position - lead >= count ? '0' : digits[position - lead];
    };
    char* p = out;
    if (sign != 0) {
        *p++ = '-';
    }
    for (std::size_t i = 0; i < integer; ++i) {
        *p++ = digit_at(i);
    }
    if (kept > 0) {
        *p++ = '.';
        for (std::size_t i = 0; i < kept; ++i) {
            *p++ = digit_at(integer + i);
        }
    }
    *p = '\0';
    text.written = static_cast<std::size_t>(p - out);
    return text;
}

OwnedPtr<ConversionStatus> ReadExactNumericText(const char* text, std::size_t length, TDWExactNumericType& value,
                                                std::int32_t* digit_count) {
    // A null pointer is read as empty text, whatever length says, and so ends as an invalid
    // character value.
    std::string_view s(text == nullptr ? "" : text, text == nullptr ? 0 : length);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && IsBlankOrZero(s.back())) s.remove_suffix(1);
    if (s.empty()) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    // The special words are tested before parsing so that they get a range status instead of an
    // invalid-character one.
    if (IsLiteralPrefix(s, "INFINITY", 3)) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum);
    }
    if (IsLiteralPrefix(s, "-INFINITY", 4)) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum);
    }
    if (IsLiteralPrefix(s, "NaN", 3)) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    // Parsed into a local, so neither value nor digit_count changes when the text is refused.
    TDWExactNumericType parsed;
    if (!parsed.Parse(s.data(), s.size(), false)) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    value = parsed;
    if (digit_count != nullptr) {
        *digit_count = ExactTextDigitCount(s);
    }
    return nullptr;
}

std::int32_t ExactTextDigitCount(std::string_view text) {
    std::int32_t count = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            ++count;
        } else if (c != '.' && c != '+' && c != '-') {
            // Any other character ends the count, a leading blank included, so the text must be
            // trimmed first, as ReadExactNumericText does.
            break;
        }
    }
    return count;
}

OwnedPtr<ConversionStatus> DroppedFraction(ConverterDirection direction, bool negative) {
    if (direction == ConverterDirection::kCToSql) {
        return ConversionStatus::MakeStrRightTruncErr();
    }
    return ConversionStatus::MakeFractionalTrunc(negative ? TruncationDirection::kNegative
                                                          : TruncationDirection::kNonNegative);
}

// The fitting functions do not know the direction and report a cut as FractionalTrunc; this
// restates it afterwards, taking the sign from the status. A null status stays null.
OwnedPtr<ConversionStatus> ForDirection(ConverterDirection direction, OwnedPtr<ConversionStatus> status) {
    if (status != nullptr && status->GetCode() == ConversionStatusCode::kFractionalTrunc) {
        return DroppedFraction(direction, status->GetTruncationDirection() == TruncationDirection::kNegative);
    }
    return status;
}

bool ExactToDouble(const TDWExactNumericType& value, double& result) {
    bool infinite = false;
    const double nearest = value.GetDouble(infinite);
    // On false, result is not written.
    if (infinite || !std::isfinite(nearest)) {
        return false;
    }
    result = nearest;
    return true;
}

bool ExactToFloat(const TDWExactNumericType& value, float& result) {
    // Rounded once, from the decimal text: through a double it would be rounded twice.
    const std::string text = value.ToString(true);
    float nearest = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), nearest);
    if (error == std::errc::result_out_of_range) {
        // Beyond the largest float, or below half the smallest subnormal: tell them apart by size.
        double magnitude = 0;
        // std::from_chars gives the same error at both ends of the range and leaves nearest unset.
        // The double decides: 1E39 exceeds 1 and is refused, while 1E-60 becomes a zero of its
        // sign.
        if (!ExactToDouble(value, magnitude) || std::fabs(magnitude) > 1) {
            return false;
        }
        nearest = value.IsNegative() ? -0.0F : 0.0F;
    }
    result = nearest;
    return true;
}

// Without a precision argument std::to_chars yields the shortest digits that read back to the same
// value. Scientific form keeps even 1e308 well within the 32 characters; no terminator is written,
// so the length comes from the end pointer.
TDWExactNumericType ExactFromDouble(double value) {
    std::array<char, 32> text{};
    const auto end =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::scientific).ptr;
    return TDWExactNumericType::FromText(text.data(), static_cast<std::size_t>(end - text.data()));
}

// Uses the float overload on purpose: 0.1F gives 1e-01, whereas widened to double it would give
// 0.10000000149011612.
TDWExactNumericType ExactFromFloat(float value) {
    std::array<char, 32> text{};
    const auto end =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::scientific).ptr;
    return TDWExactNumericType::FromText(text.data(), static_cast<std::size_t>(end - text.data()));
}

}  // namespace Tavrin::TypedDataWrapper
