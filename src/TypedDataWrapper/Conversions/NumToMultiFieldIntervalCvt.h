#pragma once

#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// A number (bit, integer, approximate or exact, SQL or C) into a multi-field interval: no number
/// names more than one field, so every call, a null source included, is IntervalFieldOverflow with
/// direction 2 and the target is left as it was.
class NumToMultiFieldIntervalCvt final : public ThreeWayConverter<NumToMultiFieldIntervalCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& /*source*/, Target& /*target*/) {
        return ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable);
    }
};

}  // namespace Tavrin::TypedDataWrapper
