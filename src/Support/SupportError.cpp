/*
 * Maps each Support error id to its diagnostic state and message key through one constant table. A
 * compile-time check ties a row's position to its id, so lookup is plain indexing with a range
 * test. The constructor and GetKeyText read the same table but treat an unknown id differently:
 * the constructor substitutes a general error, while GetKeyText returns null. The table is
 * constant, so lookups need no lock.
 */
#include "Support/SupportError.h"

#include <array>

namespace Tavrin::Support {

namespace {

// One table row. A new error needs its enumerator, its row at the matching position and a matching
// kSupportErrorCount.
struct SupportErrorRow {
    // Not read by the lookups; it is there so that the order check can compare it with the row's
    // position.
    SupportErrorId id;
    // Several ids may share a state: InvalidCharValForCast and InvalidGuidValue both carry 37, so
    // the state alone does not identify the error. The rows are not sorted by state either, as the
    // last ones return to 63 after 73.
    DiagState state;
    // Points to a string literal, so the text lives as long as the process and nobody frees it.
    const char* key;
};

// The Support error table in id order; every key belongs to component 3.
constexpr std::array<SupportErrorRow, kSupportErrorCount> kSupportErrors{{
    {SupportErrorId::StrRightTrunc, 4, "StrRightTrunc"},
    {SupportErrorId::FractionalTrunc, 12, "FractionalTrunc"},
    {SupportErrorId::RestrictedDataTypeAttrViolation, 18, "RestrictedDataTypeAttrViolation"},
    {SupportErrorId::InvalidMultiFieldIntervalConversion, 18, "InvalidMultiFieldIntervalConversion"},
    {SupportErrorId::StrRightTruncErr, 30, "StrRightTruncErr"},
    {SupportErrorId::NumericValOutOfRange, 32, "NumericValOutOfRange"},
    {SupportErrorId::InvalidDatetimeFormat, 33, "InvalidDatetimeFormat"},
    {SupportErrorId::InvalidDateFormat, 33, "InvalidDateFormat"},
    {SupportErrorId::InvalidTimeFormat, 33, "InvalidTimeFormat"},
    {SupportErrorId::InvalidTimestampFormat, 33, "InvalidTimestampFormat"},
    {SupportErrorId::InvalidDatetimeValue, 33, "InvalidDatetimeValue"},
    {SupportErrorId::InvalidDateValue, 33, "InvalidDateValue"},
    {SupportErrorId::InvalidTimeValue, 33, "InvalidTimeValue"},
    {SupportErrorId::InvalidTimestampValue, 33, "InvalidTimestampValue"},
    {SupportErrorId::InvalidYearMonthIntervalValue, 33, "InvalidYearMonthIntervalValue"},
    {SupportErrorId::InvalidDayHourIntervalValue, 33, "InvalidDayHourIntervalValue"},
    {SupportErrorId::InvalidDayMinuteIntervalValue, 33, "InvalidDayMinuteIntervalValue"},
    {SupportErrorId::InvalidDaySecondIntervalValue, 33, "InvalidDaySecondIntervalValue"},
    {SupportErrorId::InvalidHourMinuteIntervalValue, 33, "InvalidHourMinuteIntervalValue"},
    {SupportErrorId::InvalidHourSecondIntervalValue, 33, "InvalidHourSecondIntervalValue"},
    {SupportErrorId::InvalidMinuteSecondIntervalValue, 33, "InvalidMinuteSecondIntervalValue"},
    {SupportErrorId::InvalidSecondIntervalValue, 33, "InvalidSecondIntervalValue"},
    {SupportErrorId::InvalidSingleFieldIntervalValue, 33, "InvalidSingleFieldIntervalValue"},
    {SupportErrorId::IntervalArithOverflow, 34, "IntervalArithOverflow"},
    {SupportErrorId::DatetimeFieldOverflow, 34, "DatetimeFieldOverflow"},
    {SupportErrorId::IntervalFieldOverflow, 36, "IntervalFieldOverflow"},
    {SupportErrorId::LeadingPrecisionExceeded, 36, "LeadingPrecisionExceeded"},
    {SupportErrorId::FractionalPrecisionExceeded, 36, "FractionalPrecisionExceeded"},
    {SupportErrorId::InvalidCharValForCast, 37, "InvalidCharValForCast"},
    {SupportErrorId::InvalidGuidValue, 37, "InvalidGuidValue"},
    {SupportErrorId::ConvInvalidData, 63, "ConvInvalidData"},
    {SupportErrorId::ConvLogicError, 63, "ConvLogicError"},
    {SupportErrorId::InvalidArgument, 63, "InvalidArgument"},
    {SupportErrorId::InvalidArgumentParam, 63, "InvalidArgumentParam"},
    {SupportErrorId::InvalidOperation, 63, "InvalidOperation"},
    {SupportErrorId::DataConvAlgorithmError, 63, "DataConvAlgorithmError"},
    {SupportErrorId::DataConvNotSupported, 63, "DataConvNotSupported"},
    {SupportErrorId::DataConvAlgorithmNotSupported, 63, "DataConvAlgorithmNotSupported"},
    {SupportErrorId::ErrSemaphoreMaxValue, 63, "ErrSemaphoreMaxValue"},
    {SupportErrorId::ErrSemaphoreInit, 63, "ErrSemaphoreInit"},
    {SupportErrorId::TDWTypeNotFoundForCType, 63, "TDWTypeNotFoundForCType"},
    {SupportErrorId::TDWNumericArithmeticError, 63, "TDWNumericArithmeticError"},
    {SupportErrorId::TDWNumericStringError, 63, "TDWNumericStringError"},
    {SupportErrorId::TDWNumericValueError, 63, "TDWNumericValueError"},
    {SupportErrorId::TDWNumericOutOfRangeError, 63, "TDWNumericOutOfRangeError"},
    {SupportErrorId::TDWTypeNotFoundForSqlType, 63, "TDWTypeNotFoundForSqlType"},
    {SupportErrorId::UnexpectedBufferEnd, 63, "UnexpectedBufferEnd"},
    {SupportErrorId::DetectedBufferDescriptorLoop, 63, "DetectedBufferDescriptorLoop"},
    {SupportErrorId::CannotGenerateHandle, 63, "CannotGenerateHandle"},
    {SupportErrorId::WarningListenerNotValid, 63, "WarningListenerNotValid"},
    {SupportErrorId::PrecLessThanZero, 63, "PrecLessThanZero"},
    {SupportErrorId::MaxPrecisionExceeded, 63, "MaxPrecisionExceeded"},
    {SupportErrorId::ScaleLessThanZero, 63, "ScaleLessThanZero"},
    {SupportErrorId::HandleInsertionFailed, 63, "HandleInsertionFailed"},
    {SupportErrorId::SQLTDWTypeNotSupported, 63, "SQLTDWTypeNotSupported"},
    {SupportErrorId::SQLTypeNotSupported, 63, "SQLTypeNotSupported"},
    {SupportErrorId::InvalidParamSqlDataType, 66, "InvalidParamSqlDataType"},
    {SupportErrorId::OutOfMemoryError, 73, "OutOfMemoryError"},
    {SupportErrorId::OutOfMemToSerialize, 73, "OutOfMemToSerialize"},
    {SupportErrorId::IntegratedSecurityAuthFailed, 63, "IntegratedSecurityAuthFailed"},
    {SupportErrorId::FailedToAcquireCredentials, 63, "FailedToAcquireCredentials"},
    {SupportErrorId::GSSAPILoadFailed, 63, "GSSAPILoadFailed"},
    {SupportErrorId::ThreadImpersonationFailed, 63, "ThreadImpersonationFailed"},
    {SupportErrorId::FailedToGetUsername, 63, "FailedToGetUsername"},
    {SupportErrorId::SecurityContextInProgress, 63, "SecurityContextInProgress"},
}};

// The id is the row's position: the lookup below indexes by it.
constexpr bool RowsInIdOrder() {
    // Runs during compilation. Swapping the first two rows would put id 1 at position 0 and fail
    // at once. A table with too few rows fails as well: the missing rows are zero-filled, and
    // their id 0 does not match their position. Duplicated ids cannot pass, since one id cannot
    // equal two positions.
    for (std::size_t i = 0; i < kSupportErrors.size(); ++i) {
        if (static_cast<std::size_t>(kSupportErrors[i].id) != i) {
            return false;
        }
    }
    return true;
}
// Stops the build on a misplaced row, which would otherwise silently give an error the state and
// key of its neighbour. It also requires the ids to run from 0 without gaps.
static_assert(RowsInIdOrder());

// Gives a row for every possible id and never throws, so it can be used while an exception is
// being built. For example, FractionalTrunc has id 1 and selects the second row, with state 12.
const SupportErrorRow& RowOf(SupportErrorId id) {
    const auto index = static_cast<std::int32_t>(id);
    // An enum variable can hold a number without an enumerator, for instance after a cast from an
    // integer. Both ends are tested because the index is signed: -1 and kSupportErrorCount itself
    // are out of range.
    if (index < 0 || index >= kSupportErrorCount) {
        // The substitute is a real row, so an unknown id still yields state 63 and the key
        // "ConvLogicError" instead of a read outside the table.
        return kSupportErrors[static_cast<std::size_t>(SupportErrorId::ConvLogicError)];
    }
    return kSupportErrors[static_cast<std::size_t>(index)];
}

}  // namespace

// Both lookups use the same id and a constant table, so state and key always come from the same
// row, the substitute row included.
SupportError::SupportError(SupportErrorId id) : state_(RowOf(id).state), key_(RowOf(id).key) {}

const char* SupportError::GetKeyText(SupportErrorId id) {
    const auto index = static_cast<std::int32_t>(id);
    // Does not go through RowOf, whose substitute would hide an unknown id. Here null tells the
    // caller that the id has no row, so the result must be tested before it is used as text.
    return index >= 0 && index < kSupportErrorCount ? kSupportErrors[static_cast<std::size_t>(index)].key : nullptr;
}

}  // namespace Tavrin::Support
