#pragma once

#include <cstdint>

#include "Support/DiagState.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// Ids of the Support error table, in table order.
enum class SupportErrorId : std::int32_t {
    StrRightTrunc = 0,
    FractionalTrunc,
    RestrictedDataTypeAttrViolation,
    InvalidMultiFieldIntervalConversion,
    StrRightTruncErr,
    NumericValOutOfRange,
    InvalidDatetimeFormat,
    InvalidDateFormat,
    InvalidTimeFormat,
    InvalidTimestampFormat,
    InvalidDatetimeValue,
    InvalidDateValue,
    InvalidTimeValue,
    InvalidTimestampValue,
    InvalidYearMonthIntervalValue,
    InvalidDayHourIntervalValue,
    InvalidDayMinuteIntervalValue,
    InvalidDaySecondIntervalValue,
    InvalidHourMinuteIntervalValue,
    InvalidHourSecondIntervalValue,
    InvalidMinuteSecondIntervalValue,
    InvalidSecondIntervalValue,
    InvalidSingleFieldIntervalValue,
    IntervalArithOverflow,
    DatetimeFieldOverflow,
    IntervalFieldOverflow,
    LeadingPrecisionExceeded,
    FractionalPrecisionExceeded,
    InvalidCharValForCast,
    InvalidGuidValue,
    ConvInvalidData,
    ConvLogicError,
    InvalidArgument,
    InvalidArgumentParam,
    InvalidOperation,
    DataConvAlgorithmError,
    DataConvNotSupported,
    DataConvAlgorithmNotSupported,
    ErrSemaphoreMaxValue,
    ErrSemaphoreInit,
    TDWTypeNotFoundForCType,
    TDWNumericArithmeticError,
    TDWNumericStringError,
    TDWNumericValueError,
    TDWNumericOutOfRangeError,
    TDWTypeNotFoundForSqlType,
    UnexpectedBufferEnd,
    DetectedBufferDescriptorLoop,
    CannotGenerateHandle,
    WarningListenerNotValid,
    PrecLessThanZero,
    MaxPrecisionExceeded,
    ScaleLessThanZero,
    HandleInsertionFailed,
    SQLTDWTypeNotSupported,
    SQLTypeNotSupported,
    InvalidParamSqlDataType,
    OutOfMemoryError,
    OutOfMemToSerialize,
    IntegratedSecurityAuthFailed,
    FailedToAcquireCredentials,
    GSSAPILoadFailed,
    ThreadImpersonationFailed,
    FailedToGetUsername,
    SecurityContextInProgress,
};

inline constexpr std::int32_t kSupportErrorCount = 65;

/// One row of the Support error table: diagnostic state, row and column (-1) and message key.
class SupportError {
public:
    /// An id outside the table gives the general error "ConvLogicError".
    explicit SupportError(SupportErrorId id);

    DiagState GetDiagState() const { return state_; }
    std::int32_t GetRow() const { return row_; }
    std::int32_t GetColumn() const { return column_; }
    const tavrin_wstring& GetMessageKey() const { return key_; }

    /// The key of a table row as narrow text, or null out of range.
    static const char* GetKeyText(SupportErrorId id);

private:
    DiagState state_;
    std::int32_t row_ = -1;
    std::int32_t column_ = -1;
    tavrin_wstring key_;
};

}  // namespace Tavrin::Support
