#pragma once

#include <concepts>
#include <limits>
#include <utility>

#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// The integer From as the integer To, or the direction in which it lies outside To's range.
/// Comparisons are made on the values, not on a cast that may already have wrapped.
template <std::integral From, std::integral To>
FixedResult<To> NarrowInteger(From value) {
    if (std::cmp_greater(value, std::numeric_limits<To>::max())) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum)};
    }
    if (std::cmp_less(value, std::numeric_limits<To>::min())) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum)};
    }
    return {static_cast<To>(value), nullptr};
}

/// An integer of one width and signedness into another, in all three directions: widening by sign
/// or zero extension, and narrowing or a change of signedness with a range test that writes
/// nothing for a value outside the target (NumericValOutOfRange, 0 above the maximum, 1 below the
/// minimum). With From equal to To it is the plain copy, which also serves BIT to BIT, REAL to
/// REAL and DOUBLE to DOUBLE. The data length is set to the target's width in every direction.
template <class From, class To>
class IntegerToIntegerCvt final : public ThreeWayConverter<IntegerToIntegerCvt<From, To>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        return ConvertFixedValue<From, To>(source, target, [](From value) -> FixedResult<To> {
            if constexpr (std::is_same_v<From, To>) {
                return {value, nullptr};
            } else {
                return NarrowInteger<From, To>(value);
            }
        });
    }
};

/// The instances that narrow a signed integer into a narrower target of either signedness.
template <std::signed_integral From, std::integral To>
requires(sizeof(To) < sizeof(From)) using SignedIntegerNarrowingConverter = IntegerToIntegerCvt<From, To>;

}  // namespace Tavrin::TypedDataWrapper
