#pragma once

#include <concepts>

#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// An integer into REAL or DOUBLE, rounded to the nearest representable value (an unsigned 64-bit
/// value as unsigned); never a status.
template <std::integral From, std::floating_point To>
class IntegerToApproxCvt final : public ThreeWayConverter<IntegerToApproxCvt<From, To>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        return ConvertFixedValue<From, To>(source, target, [](From value) -> FixedResult<To> {
            return {static_cast<To>(value), nullptr};
        });
    }
};

}  // namespace Tavrin::TypedDataWrapper
