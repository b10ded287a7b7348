/*
 * Names the message keys that the factories in ConversionStatus.cpp attach to their statuses, one
 * key to each factory.
 */
#pragma once

// Message keys of the conversion statuses; they belong to the Support component (3).
namespace Tavrin::TypedDataWrapper {

// The keys point to string literals, which live as long as the process, so nobody frees them.
inline constexpr const char* kKeyInvalidDatetimeValue = "InvalidDatetimeValue";
inline constexpr const char* kKeyDatetimeFieldOverflow = "DatetimeFieldOverflow";
inline constexpr const char* kKeyNumericValOutOfRange = "NumericValOutOfRange";
inline constexpr const char* kKeyInvalidMultiFieldIntervalConversion = "InvalidMultiFieldIntervalConversion";
inline constexpr const char* kKeyStrRightTrunc = "StrRightTrunc";
inline constexpr const char* kKeyStrRightTruncErr = "StrRightTruncErr";
inline constexpr const char* kKeyFractionalTrunc = "FractionalTrunc";
// This key and kKeyInvalidLeadingPrecision go with the same status code, kIntervalField, so only
// the key tells the two conditions apart.
inline constexpr const char* kKeyIntervalFieldOverflow = "IntervalFieldOverflow";
inline constexpr const char* kKeyInvalidLeadingPrecision = "InvalidLeadingPrecision";
inline constexpr const char* kKeyInvalidCharValForCast = "InvalidCharValForCast";

}  // namespace Tavrin::TypedDataWrapper
