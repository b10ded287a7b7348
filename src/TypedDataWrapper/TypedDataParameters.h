#pragma once

// Message parameters of the typed-data layer: argument names and source names that its
// exceptions carry, as the message texts expect them.
namespace Tavrin::TypedDataWrapper {

inline constexpr const char* kParamSrcTdwType = "in_srcTDWType";
inline constexpr const char* kParamSqlCType = "in_sqlCType";

inline constexpr const char* kSourceSqlData = "TypedDataWrapper\\SqlData";
inline constexpr const char* kSourceSqlVarLengthOwnedType = "TypedDataWrapper\\SqlVarLengthOwnedType";
inline constexpr const char* kSourceSqlVarLengthAttachedType = "TypedDataWrapper\\SqlVarLengthAttachedType";
inline constexpr const char* kSourceTypeConversionInfo = "TypedDataWrapper\\TypeConversionInfo";
inline constexpr const char* kSourceSqlCTypeMetadataInitializer =
    "TypedDataWrapper\\SqlCTypeMetadataInitializer";

// Operation names of the refused value-buffer operations.
inline constexpr const char* kOperationAttachBuffer = "AttachBuffer";
inline constexpr const char* kOperationSetLength = "SetLength";

// Message keys of conversion statuses (component 3).
inline constexpr const char* kKeyInvalidDatetimeValue = "InvalidDatetimeValue";
inline constexpr const char* kKeyDatetimeFieldOverflow = "DatetimeFieldOverflow";
inline constexpr const char* kKeyNumericValOutOfRange = "NumericValOutOfRange";
inline constexpr const char* kKeyInvalidMultiFieldIntervalConversion = "InvalidMultiFieldIntervalConversion";
inline constexpr const char* kKeyStrRightTrunc = "StrRightTrunc";
inline constexpr const char* kKeyStrRightTruncErr = "StrRightTruncErr";
inline constexpr const char* kKeyFractionalTrunc = "FractionalTrunc";
inline constexpr const char* kKeyIntervalFieldOverflow = "IntervalFieldOverflow";
inline constexpr const char* kKeyInvalidLeadingPrecision = "InvalidLeadingPrecision";
inline constexpr const char* kKeyInvalidCharValForCast = "InvalidCharValForCast";

/// The largest fractional-second or interval leading precision, and its text in messages.
inline constexpr int kMaxIntervalPrecision = 9;
inline constexpr const char* kMaxIntervalPrecisionText = "9";

}  // namespace Tavrin::TypedDataWrapper
