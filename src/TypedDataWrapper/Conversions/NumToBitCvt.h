#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <utility>

#include "TypedDataWrapper/Conversions/ExactNumericRules.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

// Numbers into a bit (one byte, 0 or 1). 0 and 1 are exact; a value strictly between 0 and 2
// other than 1 is cut to 0 or 1 with FractionalTrunc, whose direction tells which way the value
// was cut (0 from below 1, 1 from above 1); anything else is NumericValOutOfRange, 0 at 2 and
// above, 1 below 0, and the bit is not written.

FixedResult<std::uint8_t> ExactNumericToBit(const TDWExactNumericType& value);

template <std::integral From>
FixedResult<std::uint8_t> IntegerToBit(From value) {
    if (std::cmp_greater(value, 1)) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum)};
    }
    if (std::cmp_less(value, 0)) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum)};
    }
    return {static_cast<std::uint8_t>(value), nullptr};
}

/// A NaN has no place on either side: NumericValOutOfRange 2.
template <std::floating_point From>
FixedResult<std::uint8_t> ApproxToBit(From value) {
    if (std::isnan(value)) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable)};
    }
    if (value >= 2) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum)};
    }
    if (value < 0) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum)};
    }
    if (value == 0 || value == 1) {
        return {static_cast<std::uint8_t>(value), nullptr};
    }
    const bool above_one = value > 1;
    return {static_cast<std::uint8_t>(above_one ? 1 : 0),
            ConversionStatus::MakeFractionalTrunc(above_one ? TruncationDirection::kNonNegative
                                                            : TruncationDirection::kNegative)};
}

inline FixedResult<std::uint8_t> DoubleToBit(double value) { return ApproxToBit(value); }
inline FixedResult<std::uint8_t> RealToBit(float value) { return ApproxToBit(value); }

/// An integer, REAL or DOUBLE into a bit, in all three directions; data length 1.
template <class From>
class NumToBitCvt final : public ThreeWayConverter<NumToBitCvt<From>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        return ConvertFixedValue<From, std::uint8_t>(source, target, [](From value) {
            if constexpr (std::is_floating_point_v<From>) {
                return ApproxToBit(value);
            } else {
                return IntegerToBit(value);
            }
        });
    }
};

/// The classes by source: one per integer kind, REAL and DOUBLE.
template <std::integral From>
using IntToBitCvt = NumToBitCvt<From>;
using RealToBitCvt = NumToBitCvt<float>;
using DoubleToBitCvt = NumToBitCvt<double>;

/// NUMERIC/DECIMAL, or an SQL_C_NUMERIC structure read at its descriptor's scale, into a bit, in
/// all three directions; data length 1.
class NumericToBitCvt final : public ThreeWayConverter<NumericToBitCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        TDWExactNumericType value;
        if (OwnedPtr<ConversionStatus> status; !OpenExactSource(source, target, 1, value, status)) {
            return status;
        }
        FixedResult<std::uint8_t> bit = ExactNumericToBit(value);
        if (bit.value.has_value() && !WriteFixed(target, *bit.value)) {
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        return std::move(bit.status);
    }
};

/// The class of the SQL_C_NUMERIC sources.
using CNumericToBitCvt = NumericToBitCvt;

}  // namespace Tavrin::TypedDataWrapper
