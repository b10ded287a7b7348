/*
 * Builds the statuses that describe the outcome of a conversion. Each named factory fixes a
 * message key and a status code, so callers cannot pair them wrongly, and passes them to Make,
 * which allocates the object and hands ownership to the caller. Factories for range or truncation
 * conditions also take a direction; the others rely on Make's default arguments.
 */
#include "TypedDataWrapper/ConversionStatus.h"

#include "TypedDataWrapper/TypedDataParameters.h"

namespace Tavrin::TypedDataWrapper {

ConversionStatus::ConversionStatus(const char* key, ConversionStatusCode code, RangeDirection range_direction,
                                   TruncationDirection truncation_direction)
    : key_(key),
      code_(code),
      range_direction_(range_direction),
      truncation_direction_(truncation_direction) {}

OwnedPtr<ConversionStatus> ConversionStatus::Make(const char* key, ConversionStatusCode code,
                                                  RangeDirection range_direction,
                                                  TruncationDirection truncation_direction) {
    // The constructor is private, so make_unique cannot reach it.
    return OwnedPtr<ConversionStatus>(new ConversionStatus(key, code, range_direction, truncation_direction));
}

OwnedPtr<ConversionStatus> ConversionStatus::MakeInvalidDatetimeValue() {
    return Make(kKeyInvalidDatetimeValue, ConversionStatusCode::kInvalidDatetimeValue);
}

OwnedPtr<ConversionStatus> ConversionStatus::MakeDatetimeFieldOverflow() {
    return Make(kKeyDatetimeFieldOverflow, ConversionStatusCode::kDatetimeFieldOverflow);
}

// The caller supplies the direction, since the key and code are the same whichever end of the
// range was passed.
OwnedPtr<ConversionStatus> ConversionStatus::MakeNumericValOutOfRange(RangeDirection direction) {
    return Make(kKeyNumericValOutOfRange, ConversionStatusCode::kNumericValOutOfRange, direction);
}

OwnedPtr<ConversionStatus> ConversionStatus::MakeInvalidMultiFieldIntervalConversion() {
    return Make(kKeyInvalidMultiFieldIntervalConversion,
                ConversionStatusCode::kInvalidMultiFieldIntervalConversion);
}

OwnedPtr<ConversionStatus> ConversionStatus::MakeStrRightTrunc() {
    return Make(kKeyStrRightTrunc, ConversionStatusCode::kStrRightTrunc);
}

// Differs from MakeStrRightTrunc in both key and code, so the two stay distinct for code that
// looks at either one.
OwnedPtr<ConversionStatus> ConversionStatus::MakeStrRightTruncErr() {
    return Make(kKeyStrRightTruncErr, ConversionStatusCode::kStrRightTruncErr);
}

OwnedPtr<ConversionStatus> ConversionStatus::MakeFractionalTrunc(TruncationDirection direction) {
    // The truncation direction is Make's last parameter, so the range direction before it has to
    // be spelled out, here as not applicable.
    return Make(kKeyFractionalTrunc, ConversionStatusCode::kFractionalTrunc, RangeDirection::kNotApplicable,
                direction);
}

// The code is kIntervalField, shared with MakeInvalidLeadingPrecision; code that must separate the
// two needs the key.
OwnedPtr<ConversionStatus> ConversionStatus::MakeIntervalFieldOverflow(RangeDirection direction) {
    return Make(kKeyIntervalFieldOverflow, ConversionStatusCode::kIntervalField, direction);
}

OwnedPtr<ConversionStatus> ConversionStatus::MakeInvalidLeadingPrecision() {
    // No direction is passed here, unlike the overflow case with the same code.
    return Make(kKeyInvalidLeadingPrecision, ConversionStatusCode::kIntervalField);
}

OwnedPtr<ConversionStatus> ConversionStatus::MakeInvalidCharValForCast() {
    return Make(kKeyInvalidCharValForCast, ConversionStatusCode::kInvalidCharValForCast);
}

}  // namespace Tavrin::TypedDataWrapper
