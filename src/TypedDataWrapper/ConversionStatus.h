#pragma once

#include <cstdint>

#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/tavrin_wstring.h"
#include "TypedDataWrapper/OwnedPtr.h"

namespace Tavrin::TypedDataWrapper {

/// What went wrong in a conversion; the message key says it in words.
enum class ConversionStatusCode : std::int32_t {
    kInvalidDatetimeValue = 2,
    kDatetimeFieldOverflow = 3,
    kNumericValOutOfRange = 5,
    kInvalidMultiFieldIntervalConversion = 6,
    kStrRightTrunc = 7,
    kStrRightTruncErr = 8,
    kFractionalTrunc = 9,
    /// "IntervalFieldOverflow" or "InvalidLeadingPrecision".
    kIntervalField = 10,
    kInvalidCharValForCast = 11,
};

/// Where an out-of-range value lies against its target.
enum class RangeDirection : std::int32_t {
    kAboveMaximum = 0,
    kBelowMinimum = 1,
    /// The target cannot take the value at all, or the status is not about a range.
    kNotApplicable = 2,
};

/// The sign of a value whose fraction was dropped.
enum class TruncationDirection : std::int32_t {
    kNegative = 0,
    kNonNegative = 1,
    kNotApplicable = 2,
};

/// The warning or error that a conversion returns instead of throwing; a clean conversion returns
/// none. The caller owns the status and decides whether it is a warning (the bridge takes
/// "FractionalTrunc" as one) or an error. Keys belong to the Support component's message file.
class ConversionStatus {
public:
    ~ConversionStatus() = default;
    ConversionStatus(const ConversionStatus&) = default;
    ConversionStatus& operator=(const ConversionStatus&) = default;

    // One maker per kind of problem. Directions a maker does not take stay kNotApplicable, and
    // every status starts without parameters.
    static OwnedPtr<ConversionStatus> MakeInvalidDatetimeValue();
    static OwnedPtr<ConversionStatus> MakeDatetimeFieldOverflow();
    static OwnedPtr<ConversionStatus> MakeNumericValOutOfRange(RangeDirection direction);
    static OwnedPtr<ConversionStatus> MakeInvalidMultiFieldIntervalConversion();
    /// Text or binary data cut on the right; the cut value has been written.
    static OwnedPtr<ConversionStatus> MakeStrRightTrunc();
    static OwnedPtr<ConversionStatus> MakeStrRightTruncErr();
    /// A fractional part dropped; the shortened value has been written.
    static OwnedPtr<ConversionStatus> MakeFractionalTrunc(TruncationDirection direction);
    static OwnedPtr<ConversionStatus> MakeIntervalFieldOverflow(RangeDirection direction);
    static OwnedPtr<ConversionStatus> MakeInvalidLeadingPrecision();
    static OwnedPtr<ConversionStatus> MakeInvalidCharValForCast();

    const Support::tavrin_wstring& GetMessageKey() const { return key_; }
    /// Always the Support component (3).
    Support::ComponentId GetComponentId() const { return Support::kComponentSupport; }
    ConversionStatusCode GetCode() const { return code_; }
    RangeDirection GetRangeDirection() const { return range_direction_; }
    TruncationDirection GetTruncationDirection() const { return truncation_direction_; }
    const Support::MessageParameters& GetParameters() const { return parameters_; }
    void AddParameter(const Support::tavrin_wstring& parameter) { parameters_.push_back(parameter); }

private:
    ConversionStatus(const char* key, ConversionStatusCode code, RangeDirection range_direction,
                     TruncationDirection truncation_direction);
    static OwnedPtr<ConversionStatus> Make(
        const char* key, ConversionStatusCode code,
        RangeDirection range_direction = RangeDirection::kNotApplicable,
        TruncationDirection truncation_direction = TruncationDirection::kNotApplicable);

    Support::tavrin_wstring key_;
    ConversionStatusCode code_;
    RangeDirection range_direction_;
    TruncationDirection truncation_direction_;
    Support::MessageParameters parameters_;
};

}  // namespace Tavrin::TypedDataWrapper
