#pragma once

#include <concepts>
#include <limits>

#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// REAL into DOUBLE (exact) or DOUBLE into REAL, in all three directions. Narrowing rounds to the
/// nearest float, subnormal results included; a value beyond the largest float (an infinity too)
/// is NumericValOutOfRange, 0 above and 1 below, and the target keeps what it held rather than an
/// infinity that the source never was. A NaN passes as a NaN.
template <std::floating_point From, std::floating_point To>
class ApproxToApproxCvt final : public ThreeWayConverter<ApproxToApproxCvt<From, To>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        return ConvertFixedValue<From, To>(source, target, [](From value) -> FixedResult<To> {
            if constexpr (sizeof(To) < sizeof(From)) {
                constexpr From kLargest = std::numeric_limits<To>::max();
                if (value > kLargest) {
                    return {std::nullopt,
                            ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum)};
                }
                if (value < -kLargest) {
                    return {std::nullopt,
                            ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum)};
                }
            }
            return {static_cast<To>(value), nullptr};
        });
    }
};

}  // namespace Tavrin::TypedDataWrapper
