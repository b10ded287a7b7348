#pragma once

#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// Any of the thirteen interval kinds (taken from the source's type) to its literal as text, with
/// the source's leading and seconds precisions. Never throws for a value: fields out of their
/// ranges are IntervalFieldOverflow without direction, a leading field with more digits than the
/// leading precision InvalidLeadingPrecision. A C text target that cannot take the text keeps as
/// many fraction digits as fit (FractionalTrunc when a non-zero one is lost) and refuses anything
/// shorter with NumericValOutOfRange without direction; SQL targets grow to the text. A C interval
/// whose fraction has more digits than its precision keeps the first ones, with FractionalTrunc
/// when a non-zero one is dropped.
template <bool kWide>
class IntervalToTextCvt final : public ThreeWayConverter<IntervalToTextCvt<kWide>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// Into CHAR and VARCHAR targets.
using IntervalToCharCvt = IntervalToTextCvt<false>;
/// Into WCHAR and WVARCHAR targets; either way the text is written in the target's encoding.
using IntervalToWCharCvt = IntervalToTextCvt<true>;

}  // namespace Tavrin::TypedDataWrapper
