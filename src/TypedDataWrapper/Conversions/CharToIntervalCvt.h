#pragma once

#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// Character text (narrow or wide, SQL or C) into any of the thirteen interval kinds, the kind
/// taken from the target's type. The literal (see ParseIntervalText; blanks at its ends ignored)
/// is counted in months or seconds and laid out in the target's fields, carrying between them.
/// A leading field with more digits than the target's leading precision is IntervalFieldOverflow
/// (direction by sign). Units finer than the target keeps are refused for SQL targets
/// (IntervalFieldOverflow, no direction) and dropped with FractionalTrunc for C targets; fraction
/// digits beyond the seconds precision are cut with FractionalTrunc. A refused value is not
/// written; the data length is set in every case.
class CharToIntervalCvt final : public ThreeWayConverter<CharToIntervalCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

}  // namespace Tavrin::TypedDataWrapper
