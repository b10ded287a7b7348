#pragma once

#include <type_traits>

#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// A value copied unchanged between two holders of the same stored form (DATE to DATE, the C date
/// structure included; GUID to GUID with its valid flag); the data length is the form's size.
template <class T>
class SameTypeCopyCvt final : public ThreeWayConverter<SameTypeCopyCvt<T>> {
public:
    static_assert(std::is_trivially_copyable_v<T>);

    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        return ConvertFixedValue<T, T>(source, target, [](const T& value) -> FixedResult<T> {
            return {value, nullptr};
        });
    }
};

}  // namespace Tavrin::TypedDataWrapper
