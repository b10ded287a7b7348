#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// Integers of the platform's native width (SQLLEN and SQLULEN are 64-bit on Linux x86-64).
using IntNative = std::int64_t;
using UIntNative = std::uint64_t;
static_assert(sizeof(IntNative) == sizeof(void*), "native integers are as wide as a pointer");

/// Conversions between integers, floating-point values and decimal text. Static and reentrant.
///
/// Failures are NumberConversionInvalidDataException ("NumToStrConvFailed", "StrToNumConvFailed") and
/// NumberConversionOutOfRangeException ("StrToNumConvFailedOverflow", "StrToNumConvFailedUnderflow",
/// "StrToNumConvFailedUnsigned"); nothing is returned then, though a caller's buffer may hold digits.
class NumberConverter {
public:
    NumberConverter() = delete;

    /// Enough for any text of ConvertDoubleToCharBuffer, terminator included.
    static constexpr std::size_t kDoubleBufferSize = 23;

    // Integer to text, right-aligned in the caller's buffer: the terminator goes into the last byte and
    // the digits (and '-') end just before it; the bytes in front keep what they held. Returns the first
    // character. A buffer too small for the digits, the sign and the terminator: "NumToStrConvFailed".
    static char* ConvertInt16ToCharBuffer(std::int16_t value, std::uint16_t buffer_size, char* buffer);
    static char* ConvertUInt16ToCharBuffer(std::uint16_t value, std::uint16_t buffer_size, char* buffer);
    static char* ConvertInt32ToCharBuffer(std::int32_t value, std::uint16_t buffer_size, char* buffer);
    static char* ConvertUInt32ToCharBuffer(std::uint32_t value, std::uint16_t buffer_size, char* buffer);

    static std::string ConvertInt16ToString(std::int16_t value);
    static std::string ConvertInt32ToString(std::int32_t value);
    static std::string ConvertUInt16ToString(std::uint16_t value);
    static std::string ConvertUInt32ToString(std::uint32_t value);

    // The digits are UTF-16 code units of their own, whatever the process encodings are.
    static tavrin_wstring ConvertInt16ToWString(std::int16_t value);
    static tavrin_wstring ConvertInt32ToWString(std::int32_t value);
    static tavrin_wstring ConvertUInt16ToWString(std::uint16_t value);
    static tavrin_wstring ConvertUInt32ToWString(std::uint32_t value);
    static tavrin_wstring ConvertIntNativeToWString(IntNative value);
    static tavrin_wstring ConvertUInt64ToWString(std::uint64_t value);

    /// Decimal digits of the magnitude, 1 for zero; the sign is not counted. Never divides.
    static std::int32_t GetNumberOfDigits(std::int8_t value);
    static std::int32_t GetNumberOfDigits(std::uint8_t value);
    static std::int32_t GetNumberOfDigits(std::int16_t value);
    static std::int32_t GetNumberOfDigits(std::uint16_t value);
    static std::int32_t GetNumberOfDigits(std::int32_t value);
    static std::int32_t GetNumberOfDigits(std::uint32_t value);
    static std::int32_t GetNumberOfDigits(std::int64_t value);
    static std::int32_t GetNumberOfDigits(std::uint64_t value);

    /// Writes at most precision (capped to 0..15) significant digits and a terminator into a buffer of
    /// at least kDoubleBufferSize bytes; returns the characters written. Fixed notation for magnitudes
    /// from 10^-precision to 2147483647, otherwise "%.*g" with a three-digit exponent (e-016).
    /// A NaN or infinity gives the texts of FormatDouble.
    static std::size_t ConvertDoubleToCharBuffer(double value, char* buffer, std::int32_t precision);
    /// "NaN", "INFINITY" or "-INFINITY" without a terminator, else ConvertDoubleToCharBuffer.
    static std::size_t FormatFloat(float value, std::int32_t precision, char* buffer);
    static std::size_t FormatDouble(double value, std::int32_t precision, char* buffer);
    /// Seven significant digits.
    static tavrin_wstring ConvertFloatToWString(float value);
    /// Fifteen significant digits.
    static tavrin_wstring ConvertDoubleToWString(double value);
    static bool IsNaN(const float& value);
    static bool IsNaN(const double& value);

    // Text to integer, length-counted (kNullTerminated: up to the first NUL). A leading '-' or '+' is a
    // sign. With strict, a sign alone or a non-digit fails ("StrToNumConvFailed"); without it reading
    // stops at the first non-digit. Empty text, and any other negative length, always fails. The
    // parameter of a failure is the whole text.
    static std::int16_t ConvertCharBufferToInt16(const char* text, TextLength length, bool strict);
    static std::uint16_t ConvertCharBufferToUInt16(const char* text, TextLength length, bool strict);
    static std::uint32_t ConvertCharBufferToUInt32(const char* text, TextLength length, bool strict);

    // Text to integer, NUL-terminated (a std::string is read up to its first NUL). Unsigned forms
    // refuse a leading '-' at once ("StrToNumConvFailedUnsigned", the whole text as parameter). Nothing
    // after the sign gives 0, or fails with strict. The parameter of any other failure is the text from
    // where reading stopped (empty when the digits ran to the end).
    //
    // ConvertStringToInt32 with strict is the strict signed 32-bit decimal parse: an optional sign and
    // at least one digit, nothing else.
    static std::int32_t ConvertStringToInt32(const std::string& text, bool strict);
    static std::int32_t ConvertStringToInt32(const char* text, bool strict);
    static std::uint16_t ConvertStringToUInt16(const std::string& text, bool strict);
    static std::uint16_t ConvertStringToUInt16(const char* text, bool strict);
    static std::uint32_t ConvertStringToUInt32(const std::string& text, bool strict);

    // As the NUL-terminated forms, read from the UTF-16 text itself (a null string reads as empty),
    // so that the digits are recognised whatever the application encoding is.
    static std::int16_t ConvertWStringToInt16(const tavrin_wstring& text, bool strict);
    static std::int32_t ConvertWStringToInt32(const tavrin_wstring& text, bool strict);
    static std::uint16_t ConvertWStringToUInt16(const tavrin_wstring& text, bool strict);
    static std::uint32_t ConvertWStringToUInt32(const tavrin_wstring& text, bool strict);

    /// Decimal text to the nearest double, correctly rounded for any length, ties to even, whatever the
    /// locale and rounding mode. Accepts leading white space, a sign, digits with an optional '.', and an
    /// optional exponent (clamped to +-19999); no hexadecimal, inf or nan. Never fails: without a number
    /// the result is 0 and *end is text; out of range gives an infinity or a zero of the right sign.
    static double ConvertStringToDouble(const char* text, const char** end);
};

}  // namespace Tavrin::Support
