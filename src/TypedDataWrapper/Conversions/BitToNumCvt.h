#pragma once

#include <cstdint>
#include <type_traits>

#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// A bit into an integer type or REAL/DOUBLE, in all three directions: the bit's byte zero-extended
/// (an 8-bit target gets the byte unchanged, a floating-point target its value). A C buffer smaller
/// than the target type gives NumericValOutOfRange with direction 2 and is not written.
template <class To>
class BitToNumCvt final : public ThreeWayConverter<BitToNumCvt<To>> {
public:
    static_assert(std::is_arithmetic_v<To>);

    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        return ConvertFixedValue<std::uint8_t, To>(source, target, [](std::uint8_t bit) -> FixedResult<To> {
            return {static_cast<To>(bit), nullptr};
        });
    }
};

}  // namespace Tavrin::TypedDataWrapper
