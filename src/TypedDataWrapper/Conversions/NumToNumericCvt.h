#pragma once

#include <cmath>
#include <concepts>
#include <type_traits>

#include "TypedDataWrapper/Conversions/ExactNumericRules.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// An integer, REAL or DOUBLE into an exact numeric, in all three directions: SQL-to-C into an
/// SQL_C_NUMERIC structure, the others into SQL NUMERIC or DECIMAL. The value is exact (a
/// floating-point value with the fewest digits that read back to it) and is fitted to the target's
/// precision and scale like every exact value (FitExactNumericToSqlType): an integer too long for the
/// precision is out of range, a dropped fraction reported as the direction reports it. NaN is
/// NumericValOutOfRange 2 and an infinity 0 or 1, with the target's data length set.
template <class From>
class NumToNumericCvt final : public ThreeWayConverter<NumToNumericCvt<From>> {
public:
    static_assert(std::is_arithmetic_v<From>);

    template <ConverterDirection kDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        From number{};
        if (!ReadFixed(source, number)) {
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        TDWExactNumericType value;
        if constexpr (std::is_floating_point_v<From>) {
            if (!std::isfinite(number)) {
                SetExactValueLength(target);
                return ConversionStatus::MakeNumericValOutOfRange(
                    std::isnan(number)
                        ? RangeDirection::kNotApplicable
                        : (number < 0 ? RangeDirection::kBelowMinimum : RangeDirection::kAboveMaximum));
            }
            if constexpr (std::is_same_v<From, float>) {
                value = ExactFromFloat(number);
            } else {
                value = ExactFromDouble(number);
            }
        } else if constexpr (std::is_signed_v<From>) {
            value.SetInt64(number);
        } else {
            value.SetUInt64(number);
        }
        return ForDirection(kDirection, StoreExactNumeric(value, target));
    }
};

}  // namespace Tavrin::TypedDataWrapper
