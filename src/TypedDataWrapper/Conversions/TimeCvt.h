#pragma once

#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

// Conversions of a time: to text (hh:mm:ss and the fraction to the source's precision), to a
// time, to a timestamp on Today(). A C time is checked first (DatetimeFieldOverflow when
// invalid). Fraction digits that a value target cannot keep are cut with FractionalTrunc; text
// that loses them gets StrRightTrunc. A direction that no table selects throws
// InvalidOperationException.
namespace Tavrin::TypedDataWrapper {

/// A time to text: at least hh:mm:ss must fit with its terminator, else NumericValOutOfRange
/// without direction; fraction digits are cut to the room.
template <bool kWide>
class TimeToTextCvt final : public ThreeWayConverter<TimeToTextCvt<kWide>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// Into CHAR and VARCHAR targets.
using TimeToCharCvt = TimeToTextCvt<false>;
/// Into WCHAR and WVARCHAR targets; either way the text is written in the target's encoding.
using TimeToWCharCvt = TimeToTextCvt<true>;

/// A time to an SQL time (C to SQL, SQL to SQL).
class TimeToTimeCvt final : public ThreeWayConverter<TimeToTimeCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// An SQL time to the C time structure, which has no fraction (SQL to C only).
class TimeToCTimeCvt final : public ThreeWayConverter<TimeToCTimeCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// A time to an SQL timestamp on Today() (C to SQL, SQL to SQL).
class TimeToTimestampCvt final : public ThreeWayConverter<TimeToTimestampCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// An SQL time to the C timestamp structure on Today() (SQL to C only).
class TimeToCTimestampCvt final : public ThreeWayConverter<TimeToCTimestampCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// The time family: a time into narrow and wide text, times and timestamps.
struct TimeCvt {
    using ToChar = TimeToCharCvt;
    using ToWChar = TimeToWCharCvt;
    using ToTime = TimeToTimeCvt;
    using ToCTime = TimeToCTimeCvt;
    using ToTimestamp = TimeToTimestampCvt;
    using ToCTimestamp = TimeToCTimestampCvt;
};

}  // namespace Tavrin::TypedDataWrapper
