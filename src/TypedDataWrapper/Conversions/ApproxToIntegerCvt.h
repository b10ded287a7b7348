#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>

#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// FractionalTrunc when the value has a fractional part (0 for a negative value, 1 otherwise),
/// else null.
inline OwnedPtr<ConversionStatus> CheckDoubleFractionalPart(double value) {
    if (value - std::floor(value) == 0) {
        return nullptr;
    }
    return ConversionStatus::MakeFractionalTrunc(value < 0 ? TruncationDirection::kNegative
                                                           : TruncationDirection::kNonNegative);
}
/// Every float is a double, and its fractional part is zero in one exactly when in the other.
inline OwnedPtr<ConversionStatus> CheckFloatFractionalPart(float value) {
    return CheckDoubleFractionalPart(static_cast<double>(value));
}

/// A floating-point value as the integer To, cut toward zero. A value above To's maximum or below
/// its minimum, compared before any cut (255.5 is above an unsigned byte, -0.5 below it), is
/// NumericValOutOfRange with direction 0 or 1 and nothing to write; an infinity likewise, and a
/// NaN, which has no place on either side, with direction 2. With report_fraction a dropped
/// fraction is FractionalTrunc (0 for a negative value, 1 otherwise) with the cut value.
template <std::floating_point From, std::integral To>
FixedResult<To> ApproxToInteger(From value, bool report_fraction) {
    if (std::isnan(value)) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable)};
    }
    // Every integer bound up to 64 bits is exact in the 64-bit significand of long double, so
    // these comparisons are exact where the bound has no float or double form (2^63 - 1).
    static_assert(std::numeric_limits<long double>::digits >= 64);
    const long double exact = value;
    if (exact > static_cast<long double>(std::numeric_limits<To>::max())) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum)};
    }
    if (exact < static_cast<long double>(std::numeric_limits<To>::min())) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum)};
    }
    FixedResult<To> result{static_cast<To>(value), nullptr};
    if (report_fraction) {
        if constexpr (std::is_same_v<From, float>) {
            result.status = CheckFloatFractionalPart(value);
        } else {
            result.status = CheckDoubleFractionalPart(value);
        }
    }
    return result;
}

/// REAL or DOUBLE into an integer type, in all three directions; the C-to-SQL direction drops a
/// fraction without a report. The data length is set to the target's width in every direction.
template <std::floating_point From, std::integral To>
class ApproxToIntegerCvt final : public ThreeWayConverter<ApproxToIntegerCvt<From, To>> {
public:
    template <ConverterDirection kDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        return ConvertFixedValue<From, To>(source, target, [](From value) {
            return ApproxToInteger<From, To>(value, kDirection != ConverterDirection::kCToSql);
        });
    }
};

}  // namespace Tavrin::TypedDataWrapper
