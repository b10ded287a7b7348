#pragma once

#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

// Conversions of a timestamp: to text, to a date, to a time and to a timestamp. What a target
// cannot hold is refused from C (DatetimeFieldOverflow, text cut with StrRightTruncErr) and cut
// otherwise (FractionalTrunc, text StrRightTrunc). A direction that no table selects throws
// InvalidOperationException.
namespace Tavrin::TypedDataWrapper {

/// A timestamp to text: at least the date and hh:mm:ss must fit with the terminator, else
/// NumericValOutOfRange without direction; fraction digits are cut to the room.
template <bool kWide>
class TimestampToTextCvt final : public ThreeWayConverter<TimestampToTextCvt<kWide>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// Into CHAR and VARCHAR targets.
using TimestampToCharCvt = TimestampToTextCvt<false>;
/// Into WCHAR and WVARCHAR targets; either way the text is written in the target's encoding.
using TimestampToWCharCvt = TimestampToTextCvt<true>;

/// To an SQL date (C to SQL, SQL to SQL).
class TimestampToDateCvt final : public ThreeWayConverter<TimestampToDateCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// To an SQL time (C to SQL, SQL to SQL).
class TimestampToTimeCvt final : public ThreeWayConverter<TimestampToTimeCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// To an SQL timestamp (C to SQL, SQL to SQL).
class TimestampToTimestampCvt final : public ThreeWayConverter<TimestampToTimestampCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// An SQL timestamp to the C date structure (SQL to C only).
class TimestampToCDateCvt final : public ThreeWayConverter<TimestampToCDateCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// An SQL timestamp to the C time structure (SQL to C only).
class TimestampToCTimeCvt final : public ThreeWayConverter<TimestampToCTimeCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// An SQL timestamp to the C timestamp structure (SQL to C only).
class TimestampToCTimestampCvt final : public ThreeWayConverter<TimestampToCTimestampCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target);
};

/// The timestamp family: a timestamp into narrow and wide text, dates, times and timestamps.
struct TimestampCvt {
    using ToChar = TimestampToCharCvt;
    using ToWChar = TimestampToWCharCvt;
    using ToDate = TimestampToDateCvt;
    using ToTime = TimestampToTimeCvt;
    using ToTimestamp = TimestampToTimestampCvt;
    using ToCDate = TimestampToCDateCvt;
    using ToCTime = TimestampToCTimeCvt;
    using ToCTimestamp = TimestampToCTimestampCvt;
};

}  // namespace Tavrin::TypedDataWrapper
