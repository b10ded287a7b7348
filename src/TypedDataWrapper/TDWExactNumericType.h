#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "TypedDataWrapper/BigInteger.h"

namespace Tavrin::TypedDataWrapper {

/// The value of an SQL_NUMERIC or SQL_DECIMAL buffer: mantissa x 10^exponent, held exactly in an
/// inline two's-complement mantissa of up to 16 limbs (38 bytes, no heap).
///
/// A value is valid (status 0) or in error (status 1). An operation that overflows leaves zero in
/// error; a parse that fails without throwing sets only the status. Getters report failure through
/// an out flag and do not throw.
class TDWExactNumericType {
public:
    static constexpr std::uint16_t kStatusValid = 0;
    static constexpr std::uint16_t kStatusError = 1;
    /// Parsed texts hold at most this many significant digits.
    static constexpr std::size_t kMaxParseDigits = 72;
    /// ExpandScale puts a value in error below this exponent.
    static constexpr std::int32_t kMinScaledExponent = -8191;

    /// Zero: exponent 0, two zero limbs.
    TDWExactNumericType() noexcept = default;
    /// Throws SupportException "TDWNumericValueError" when other is in error.
    TDWExactNumericType(const TDWExactNumericType& other);
    /// Copies everything, the status included: a value in error stays in error.
    TDWExactNumericType& operator=(const TDWExactNumericType& other) noexcept = default;

    explicit TDWExactNumericType(std::int64_t value) noexcept { SetInt64(value); }
    explicit TDWExactNumericType(std::uint64_t value) noexcept { SetUInt64(value); }
    /// Throws SupportException "TDWNumericValueError" for a NaN or an infinity.
    explicit TDWExactNumericType(float value) { SetFloat(value); }
    explicit TDWExactNumericType(double value) { SetDouble(value); }
    /// Parses text of the given length; see Parse.
    TDWExactNumericType(const char* text, std::size_t length, bool throw_on_error);
    /// Parses NUL-terminated text (built-in constants).
    TDWExactNumericType(const char* text, bool throw_on_error);
    /// A length without a throw flag would otherwise pass as the flag of the form above.
    TDWExactNumericType(const char* text, std::size_t length) = delete;

    // Named constructors for the conversions; the text forms never throw and leave a value in
    // error for bad text.
    static TDWExactNumericType FromInt64(std::int64_t value) noexcept { return TDWExactNumericType(value); }
    static TDWExactNumericType FromUInt64(std::uint64_t value) noexcept { return TDWExactNumericType(value); }
    static TDWExactNumericType FromFloat(float value) { return TDWExactNumericType(value); }
    static TDWExactNumericType FromDouble(double value) { return TDWExactNumericType(value); }
    static TDWExactNumericType FromText(const char* text, std::size_t length);
    static TDWExactNumericType FromCString(const char* text);

    void SetZero() noexcept;
    void SetInt8(std::int8_t value) noexcept { SetInt64(value); }
    void SetInt16(std::int16_t value) noexcept { SetInt64(value); }
    void SetInt32(std::int32_t value) noexcept { SetInt64(value); }
    void SetInt64(std::int64_t value) noexcept;
    void SetUInt8(std::uint8_t value) noexcept { SetUInt64(value); }
    void SetUInt16(std::uint16_t value) noexcept { SetUInt64(value); }
    void SetUInt32(std::uint32_t value) noexcept { SetUInt64(value); }
    void SetUInt64(std::uint64_t value) noexcept;
    /// The float's exact binary value, rounded half away from zero to 7 significant digits when it
    /// has more than 7 and lies below 2^23 (a negative binary exponent), or has more than 16. Throws
    /// "TDWNumericValueError" for a NaN or an infinity.
    void SetFloat(float value);
    /// The double's exact binary value; below 2^52 in magnitude (a negative binary exponent) rounded
    /// half away from zero to 17 significant digits, from 2^52 on to 16 when it has more, whatever
    /// the sign. Values of 2^240 and more
    /// overflow into error. Throws "TDWNumericValueError" for a NaN or an infinity.
    void SetDouble(double value);
    /// Parses decimal text: optional sign, digits with at most one point (1..72 significant
    /// digits), optional exponent part "e" or "E" with a signed 16-bit number. A text without a
    /// point moves its trailing zeros into the exponent; with a point the written scale is kept.
    /// Bad text throws "TDWNumericStringError" (the text as parameter) when throw_on_error is set,
    /// else sets the status to error and leaves the other fields unchanged. True when valid.
    bool Parse(const char* text, std::size_t length, bool throw_on_error);

    bool IsValid() const noexcept { return status_ == kStatusValid; }
    std::uint16_t GetStatus() const noexcept { return status_; }
    std::int16_t GetExponent() const noexcept { return exponent_; }
    void SetExponent(std::int16_t exponent) noexcept { exponent_ = exponent; }
    const BigInteger& GetMantissa() const noexcept { return mantissa_; }
    /// The conversions scale and divide the mantissa in place.
    BigInteger& GetMantissa() noexcept { return mantissa_; }
    bool IsNegative() const noexcept { return mantissa_.IsNegative(); }
    bool IsZero() const noexcept { return mantissa_.IsZero(); }

    // The integer part (fraction cut towards zero); out_of_range is set when it lies outside the
    // type's range or the value is in error, and cleared otherwise.
    std::int8_t GetInt8(bool& out_of_range) const;
    std::int16_t GetInt16(bool& out_of_range) const;
    std::int32_t GetInt32(bool& out_of_range) const;
    std::int64_t GetInt64(bool& out_of_range) const;
    std::uint8_t GetUInt8(bool& out_of_range) const;
    std::uint16_t GetUInt16(bool& out_of_range) const;
    std::uint32_t GetUInt32(bool& out_of_range) const;
    std::uint64_t GetUInt64(bool& out_of_range) const;
    /// The nearest double (correctly rounded); infinite is set when the result is infinite.
    double GetDouble(bool& infinite) const;
    /// The nearest double narrowed to a float.
    float GetFloat(bool& infinite) const;

    /// Decimal digits the value needs at its scale: mantissa digits plus a positive exponent, or
    /// the larger of the mantissa digits and the fraction digits; zero needs only its fraction
    /// digits. Throws "TDWNumericValueError" for a value in error.
    std::int32_t GetPrecision() const;
    /// True when a digit right of the decimal point is not zero.
    bool HasFractionalPart() const;

    // Exact comparison of the numeric values whatever the exponents (1.5 equals 1.500).
    bool IsEqual(const TDWExactNumericType& other) const { return Compare(*this, other) == 0; }
    bool IsLessOrEqual(const TDWExactNumericType& other) const { return Compare(*this, other) <= 0; }
    bool IsGreater(const TDWExactNumericType& other) const { return Compare(*this, other) > 0; }
    /// -1, 0 or 1.
    static int Compare(const TDWExactNumericType& left, const TDWExactNumericType& right);

    /// Negates in place; throws "TDWNumericArithmeticError" ("Negate") on overflow.
    void Negate();
    /// Multiplies the mantissa by 10^n and lowers the exponent by n (same value). Overflow or an
    /// exponent below -8191 puts the value in error.
    void ExpandScale(std::uint32_t n);

    /// The text form ("0" for zero at any scale, '-', digits, '.' and exactly -exponent fraction
    /// digits; a positive exponent as trailing zeros) as a new NUL-terminated array, its length
    /// without the terminator in length. leading_zero puts '0' before a point with no integer digits.
    std::unique_ptr<char[]> ToCharBuffer(bool leading_zero, std::size_t& length) const;
    std::string ToString(bool leading_zero) const;

    /// Writes the magnitude's digits, followed by exponent zeros when the exponent is positive,
    /// right-aligned into buffer[0, width) and fills the positions before them with '0'; leading is
    /// set to their number. Zero is the single digit 0 (leading width - 1). Returns false, writing
    /// nothing, when the value is in error or its digits do not all fit.
    bool WriteDigits(std::size_t width, char* buffer, std::size_t& leading) const;

private:
    /// Overflow: zero in error.
    void SetError() noexcept;
    /// The magnitude of the integer part; false when the value is in error or it exceeds 64 bits.
    bool GetIntegerPart(bool& negative, std::uint64_t& magnitude) const;
    template <typename Int>
    Int GetSigned(bool& out_of_range) const;
    template <typename UInt>
    UInt GetUnsigned(bool& out_of_range) const;
    /// Expands the binary value significand x 2^binary_exponent and rounds it as SetFloat and
    /// SetDouble describe.
    void SetBinary(std::uint64_t significand, std::int32_t binary_exponent, bool negative, bool is_float);

    std::uint16_t status_ = kStatusValid;
    std::int16_t exponent_ = 0;
    BigInteger mantissa_;
};

// Buffers of exact numeric types report this size and hold the value inline.
static_assert(sizeof(TDWExactNumericType) == 38);

}  // namespace Tavrin::TypedDataWrapper
