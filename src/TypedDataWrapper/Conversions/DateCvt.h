#pragma once

#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

// Conversions of a date: to text (yyyy-mm-dd) and to a timestamp at midnight. A C date is
// checked first (DatetimeFieldOverflow when invalid); so is an SQL date on its way to text. A C
// buffer too small for its structure is NumericValOutOfRange without direction and is neither
// read nor written. A direction that no table selects throws InvalidOperationException.
namespace Tavrin::TypedDataWrapper {

/// A date to text; a target that cannot take the text and its terminator gets
/// NumericValOutOfRange without direction and nothing written.
template <bool kWide>
class DateToTextCvt final : public ThreeWayConverter<DateToTextCvt<kWide>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// Into CHAR and VARCHAR targets.
using DateToCharCvt = DateToTextCvt<false>;
/// Into WCHAR and WVARCHAR targets; either way the text is written in the target's encoding.
using DateToWCharCvt = DateToTextCvt<true>;

/// A date to an SQL timestamp (C to SQL, SQL to SQL); SQL to C is not selected.
class DateToTimestampCvt final : public ThreeWayConverter<DateToTimestampCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// An SQL date to the C timestamp structure (SQL to C only).
class DateToCTimestampCvt final : public ThreeWayConverter<DateToCTimestampCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// The date family: a date into narrow and wide text and into timestamps.
struct DateCvt {
    using ToChar = DateToCharCvt;
    using ToWChar = DateToWCharCvt;
    using ToTimestamp = DateToTimestampCvt;
    using ToCTimestamp = DateToCTimestampCvt;
};

}  // namespace Tavrin::TypedDataWrapper
