/*
 * Converts time values to text, times and timestamps for the three directions of
 * ThreeWayConverter. Each working Run opens its source through OpenTime, which yields either a
 * time with its fraction precision or a finished status to return at once. TimeInto then carries
 * the shared path for SQL times and both kinds of timestamp: check or cut, build the target value,
 * store it. Text and the C time structure have their own endings, since they treat the fraction
 * differently. Directions that a class does not serve still compile, but throw.
 */
#include "TypedDataWrapper/Conversions/TimeCvt.h"

#include <optional>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/DateTimeLayout.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/StubDirection.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"
#include "TypedDataWrapper/TodayClock.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr const char* kFamily = "TypedDataWrapper\\Conversions\\TimeCvt";

using Direction = ConverterDirection;

// The time of a source with the precision its fraction was kept to. A C time has no fraction.
struct SourceTime {
    TDWTime time;
    int precision = 0;
};

// The opening of every time conversion: a null source passes and a C buffer too small for its
// structure is NumericValOutOfRange 2 (both end the conversion with status); otherwise the time.
template <class Target>
std::optional<SourceTime> OpenTime(const SqlData& source, Target& target,
                                   OwnedPtr<ConversionStatus>& status) {
    const std::optional<TDWTime> time = OpenFixedSource<TDWTime>(source, target, status);
    if (!time) {
        return std::nullopt;
    }
    // The precision travels with the time because the text conversion needs it to decide how many
    // fraction digits to write.
    return SourceTime{*time, FractionPrecisionOf(source)};
}

template <class Target>
std::optional<SourceTime> OpenTime(const SqlCData& source, Target& target,
                                   OwnedPtr<ConversionStatus>& status) {
    const std::optional<Platform::OdbcTime> c_time =
        OpenFixedSource<Platform::OdbcTime>(source, target, status);
    if (!c_time) {
        return std::nullopt;
    }
    // Only the three fields of the C structure are copied, and their ranges are not checked here;
    // the callers test IsValid before they use the time.
    SourceTime result;
    result.time.hour = c_time->hour;
    result.time.minute = c_time->minute;
    result.time.second = c_time->second;
    result.precision = FractionPrecisionOf(source);
    return result;
}

// The date is taken when the conversion runs, so the same time converted on another day gives
// another timestamp.
TDWTimestamp OnToday(const TDWTime& time) {
    return TodayAt(time.hour, time.minute, time.second, time.fraction);
}

// A time into a value target, the value made of the time by make: a C time must be valid
// (DatetimeFieldOverflow); an SQL time's fraction is cut to the target's precision.
template <ConverterDirection kDirection, class Source, class Target, class Make>
OwnedPtr<ConversionStatus> TimeInto(const Source& source, Target& target, Make make) {
    OwnedPtr<ConversionStatus> status;
    const std::optional<SourceTime> value = OpenTime(source, target, status);
    // An empty value with a null status is a null source already passed on, so returning status
    // reports success in that case.
    if (!value) {
        return status;
    }
    TDWTime time = value->time;
    // Cleared so that whatever the source held in this field does not reach the stored value.
    time.reserved = 0;
    if constexpr (kDirection == ConverterDirection::kCToSql) {
        if (!time.IsValid()) {
            return ConversionStatus::MakeDatetimeFieldOverflow();
        }
    } else {
        // Cuts time.fraction in place, so it has to run before make(time); otherwise the target
        // would receive the digits that the status reports as lost.
        status = CutFraction(time.fraction, FractionPrecisionOf(target));
    }
    return StoreFixed(target, make(time), std::move(status));
}

TDWTime AsIs(const TDWTime& time) { return time; }

}  // namespace

template <bool kWide>
template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimeToTextCvt<kWide>::Run(const Source& source, Target& target) {
    OwnedPtr<ConversionStatus> status;
    const std::optional<SourceTime> value = OpenTime(source, target, status);
    if (!value) {
        return status;
    }
    const TDWTime& t = value->time;
    // Checked for SQL sources too, unlike in TimeInto, which tests only C times.
    if (!t.IsValid()) {
        return ConversionStatus::MakeDatetimeFieldOverflow();
    }
    return WriteTimeText(t.hour, t.minute, t.second, t.fraction, value->precision, target);
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimeToTimeCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kSqlToC) {
        // The number differs at each throwing branch in this file, so it tells which direction was
        // called. The function does not return, so the branch needs no return statement.
        ThrowUnselectedDirection(kFamily, 543);
    } else {
        return TimeInto<kDirection>(source, target, AsIs);
    }
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimeToCTimeCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kCToSql) {
        ThrowUnselectedDirection(kFamily, 323);
    } else if constexpr (kDirection == Direction::kSqlToSql) {
        ThrowUnselectedDirection(kFamily, 612);
    } else {
        OwnedPtr<ConversionStatus> status;
        const std::optional<SourceTime> value = OpenTime(source, target, status);
        if (!value) {
            return status;
        }
        const TDWTime& time = value->time;
        // The store comes first, so a refusal by the target wins over the warning about a lost
        // fraction. A time of 10:20:30 with a nonzero fraction is stored as 10:20:30 and then
        // reported as FractionalTrunc.
        if (OwnedPtr<ConversionStatus> refused =
                StoreFixed(target, Platform::OdbcTime{time.hour, time.minute, time.second})) {
            return refused;
        }
        return time.fraction != 0 ? ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative)
                                  : nullptr;
    }
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimeToTimestampCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kSqlToC) {
        ThrowUnselectedDirection(kFamily, 552);
    } else {
        // Differs from the time-to-time path only in the make step: OnToday adds the date after
        // the check or the cut has been done on the time alone.
        return TimeInto<kDirection>(source, target, OnToday);
    }
}

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> TimeToCTimestampCvt::Run(const Source& source, Target& target) {
    if constexpr (kDirection == Direction::kCToSql) {
        ThrowUnselectedDirection(kFamily, 332);
    } else if constexpr (kDirection == Direction::kSqlToSql) {
        ThrowUnselectedDirection(kFamily, 621);
    } else {
        return TimeInto<kDirection>(source, target, OnToday);
    }
}

// The Run bodies are visible only in this source file, while the inline Convert operations call
// them from wherever the header is used. A new converter class needs its line here, or those calls
// fail to link; the throwing directions are included because Convert refers to them as well.
TAVRIN_INSTANTIATE_THREE_WAY(TimeToTextCvt<false>)
TAVRIN_INSTANTIATE_THREE_WAY(TimeToTextCvt<true>)
TAVRIN_INSTANTIATE_THREE_WAY(TimeToTimeCvt)
TAVRIN_INSTANTIATE_THREE_WAY(TimeToCTimeCvt)
TAVRIN_INSTANTIATE_THREE_WAY(TimeToTimestampCvt)
TAVRIN_INSTANTIATE_THREE_WAY(TimeToCTimestampCvt)

}  // namespace Tavrin::TypedDataWrapper
