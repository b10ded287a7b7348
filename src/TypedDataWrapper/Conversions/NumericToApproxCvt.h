#pragma once

#include <concepts>
#include <type_traits>

#include "TypedDataWrapper/Conversions/ExactNumericRules.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// An exact numeric (SQL NUMERIC or DECIMAL, or an SQL_C_NUMERIC structure) into REAL or DOUBLE,
/// in all three directions: the nearest value, correctly rounded; a value whose nearest lies
/// beyond the largest finite one is NumericValOutOfRange (0 positive, 1 negative) and nothing is
/// written.
template <std::floating_point To>
class NumericToApproxCvt final : public ThreeWayConverter<NumericToApproxCvt<To>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        TDWExactNumericType value;
        if (OwnedPtr<ConversionStatus> status; !OpenExactSource(source, target, sizeof(To), value, status)) {
            return status;
        }
        To nearest{};
        bool finite = false;
        if constexpr (std::is_same_v<To, float>) {
            finite = ExactToFloat(value, nearest);
        } else {
            finite = ExactToDouble(value, nearest);
        }
        if (!finite) {
            return ConversionStatus::MakeNumericValOutOfRange(
                value.IsNegative() ? RangeDirection::kBelowMinimum : RangeDirection::kAboveMaximum);
        }
        return WriteFixed(target, nearest)
                   ? nullptr
                   : ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
};

}  // namespace Tavrin::TypedDataWrapper
