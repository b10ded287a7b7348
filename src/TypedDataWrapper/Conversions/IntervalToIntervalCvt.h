#pragma once

#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// An interval of one kind into another of the same class (year-month or day-time), the kinds
/// taken from the two type ids. The source is counted exactly (64-bit months or seconds and
/// nanoseconds, so a field beyond its usual range carries) and laid out in the target's fields:
/// the result is the exact value or a status. In order of precedence:
/// - a leading field with more digits than the target's leading precision: IntervalFieldOverflow,
///   direction by sign (the fields are written);
/// - units finer than the target's last field: FractionalTrunc into a C structure (a warning, as
///   ODBC reads it), IntervalFieldOverflow without direction into an SQL value;
/// - fraction digits beyond the target's seconds precision: FractionalTrunc, digits cut.
/// A C target smaller than the structure gets NumericValOutOfRange without direction. A pair of
/// different classes has no conversion and throws InvalidOperationException.
class IntervalToIntervalCvt final : public ThreeWayConverter<IntervalToIntervalCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// The SQL-to-SQL instances out of an INTERVAL_YEAR value.
using YearIntervalConverter = IntervalToIntervalCvt;

}  // namespace Tavrin::TypedDataWrapper
