#pragma once

// Message parameters of the typed-data layer: argument names and source names that its
// exceptions carry, as the message texts expect them.
namespace Tavrin::TypedDataWrapper {

inline constexpr const char* kParamSrcTdwType = "in_srcTDWType";
inline constexpr const char* kParamSqlCType = "in_sqlCType";

inline constexpr const char* kSourceTypeConversionInfo = "TypedDataWrapper\\TypeConversionInfo";
inline constexpr const char* kSourceSqlCTypeMetadataInitializer =
    "TypedDataWrapper\\SqlCTypeMetadataInitializer";

/// The largest fractional-second or interval leading precision, and its text in messages.
inline constexpr int kMaxIntervalPrecision = 9;
inline constexpr const char* kMaxIntervalPrecisionText = "9";

}  // namespace Tavrin::TypedDataWrapper
