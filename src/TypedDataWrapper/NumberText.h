#pragma once

#include <cstddef>
#include <cstdint>

#include "Support/tavrin_wstring.h"

// The value types' view of NumberConverter: strict text-to-integer reads that report failure as a
// result instead of an exception (the parsers decide which error to raise), and the few number
// texts they need.
namespace Tavrin::TypedDataWrapper {

/// Strict reads of length characters (an optional sign and digits only); false for anything that
/// NumberConverter refuses, empty text included.
[[nodiscard]] bool ReadStrictInt16(const char* text, std::size_t length, std::int16_t& value);
[[nodiscard]] bool ReadStrictUInt16(const char* text, std::size_t length, std::uint16_t& value);
[[nodiscard]] bool ReadStrictUInt32(const char* text, std::size_t length, std::uint32_t& value);

/// The nearest double to NUL-terminated decimal text (correctly rounded).
double DecimalTextToDouble(const char* text);

/// Message texts of floating-point values ("NaN", "INFINITY", "-INFINITY" included).
Support::tavrin_wstring FloatText(float value);
Support::tavrin_wstring DoubleText(double value);

/// Writes value right-aligned in buffer[0, size) with a terminator in the last byte and returns the
/// first digit; throws NumberConversionInvalidDataException "NumToStrConvFailed" when it does not fit.
char* WriteUInt32(std::uint32_t value, std::uint16_t size, char* buffer);

}  // namespace Tavrin::TypedDataWrapper
