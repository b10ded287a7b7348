#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "TypedDataWrapper/Conversions/ExactNumericRules.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// The integer part of an exact value (cut toward zero) in To; out_of_range when it does not fit.
template <std::integral To>
To IntegerPartOf(const TDWExactNumericType& value, bool& out_of_range) {
    if constexpr (std::is_same_v<To, std::int8_t>)
        return value.GetInt8(out_of_range);
    else if constexpr (std::is_same_v<To, std::uint8_t>)
        return value.GetUInt8(out_of_range);
    else if constexpr (std::is_same_v<To, std::int16_t>)
        return value.GetInt16(out_of_range);
    else if constexpr (std::is_same_v<To, std::uint16_t>)
        return value.GetUInt16(out_of_range);
    else if constexpr (std::is_same_v<To, std::int32_t>)
        return value.GetInt32(out_of_range);
    else if constexpr (std::is_same_v<To, std::uint32_t>)
        return value.GetUInt32(out_of_range);
    else if constexpr (std::is_same_v<To, std::int64_t>)
        return value.GetInt64(out_of_range);
    else {
        static_assert(std::is_same_v<To, std::uint64_t>);
        return value.GetUInt64(out_of_range);
    }
}

/// Writes the integer part of value into target when it fits To; otherwise NumericValOutOfRange (0
/// positive, 1 negative) and nothing is written. A dropped fraction is reported as the direction
/// reports it (DroppedFraction).
template <std::integral To, class Target>
OwnedPtr<ConversionStatus> StoreIntegerPart(const TDWExactNumericType& value, Target& target,
                                            ConverterDirection direction) {
    bool out_of_range = false;
    const To integer = IntegerPartOf<To>(value, out_of_range);
    if (out_of_range) {
        return ConversionStatus::MakeNumericValOutOfRange(value.IsNegative() ? RangeDirection::kBelowMinimum
                                                                             : RangeDirection::kAboveMaximum);
    }
    if (!WriteFixed(target, integer)) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    return value.HasFractionalPart() ? DroppedFraction(direction, value.IsNegative()) : nullptr;
}

/// An exact numeric (SQL NUMERIC or DECIMAL, or an SQL_C_NUMERIC structure read at its
/// descriptor's scale) into an integer type, in all three directions. The integer part is written
/// when it fits; otherwise NumericValOutOfRange (0 positive, 1 negative) and nothing is written. A
/// dropped fraction is reported as the direction reports it (DroppedFraction). The data length is
/// the target's width.
template <std::integral To>
class NumericToIntegerCvt final : public ThreeWayConverter<NumericToIntegerCvt<To>> {
public:
    template <ConverterDirection kDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        TDWExactNumericType value;
        if (OwnedPtr<ConversionStatus> status; !OpenExactSource(source, target, sizeof(To), value, status)) {
            return status;
        }
        return StoreIntegerPart<To>(value, target, kDirection);
    }
};

}  // namespace Tavrin::TypedDataWrapper
