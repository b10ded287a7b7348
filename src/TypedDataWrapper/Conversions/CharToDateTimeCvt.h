#pragma once

#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

// Character text (narrow or wide, SQL or C) into dates, times and timestamps. Blanks at either
// end are ignored and the ODBC escapes are accepted. Text that is no date or time literal gives
// InvalidCharValForCast; a literal with a field out of range gives InvalidDatetimeValue. What the
// target cannot hold depends on where the text comes from: C text (parameter data) is refused
// with DatetimeFieldOverflow, SQL text is cut with FractionalTrunc. Empty text from C is
// InvalidCharValForCast, from SQL NumericValOutOfRange without direction.
namespace Tavrin::TypedDataWrapper {

/// A date, or a timestamp whose time part is then dropped.
class CharToDateCvt final : public ThreeWayConverter<CharToDateCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// A time, or a timestamp whose date part is dropped without a status. The fraction is kept to
/// the target's precision (an SQL time's metadata precision; none for the C time structure).
class CharToTimeCvt final : public ThreeWayConverter<CharToTimeCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// A timestamp; a date alone is midnight and a time alone falls on Today(). The fraction is kept
/// to the target's precision.
class CharToTimestampCvt final : public ThreeWayConverter<CharToTimestampCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

}  // namespace Tavrin::TypedDataWrapper
