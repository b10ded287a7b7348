/*
 * Builds the same interval value in the forms a conversion test compares: named fields, the bytes
 * of the SQL value type and the ODBC C structure. A kind selects which of the fields count, and
 * its number also yields the type code, the name and the structure's type tag. A test can fill one
 * Fields value, reduce it with Keep to what a kind can hold, and then lay it out with SqlBytes or
 * CStruct. Both layouts are deterministic, so that results can be compared as bytes.
 */
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/TDWInterval.h"

// Interval values for the tests, spelled out independently of the conversions: the ODBC codes,
// and the SQL value types laid out field by field.
namespace Tavrin::TypedDataWrapper::Testing {

// The numbers matter, not just the names. They run from 1 to 13 in the order of the ODBC interval
// codes, and serve as the offset from 100 in CodeOf, as the index in NameOf and as interval_type
// in CStruct. DayToSecond is 10 and so has the type code 110. Reordering the list would break all
// three.
enum class K {
    Year = 1,
    Month,
    Day,
    Hour,
    Minute,
    Second,
    YearToMonth,
    DayToHour,
    DayToMinute,
    DayToSecond,
    HourToMinute,
    HourToSecond,
    MinuteToSecond
};

// Lists each kind once for tests that loop over them. It is kept by hand, so a kind added to the
// enumeration has to be added here too.
inline constexpr K kAllKinds[] = {K::Year,          K::Month,       K::Day,          K::Hour,
                                  K::Minute,        K::Second,      K::YearToMonth,  K::DayToHour,
                                  K::DayToMinute,   K::DayToSecond, K::HourToMinute, K::HourToSecond,
                                  K::MinuteToSecond};

/// The SQL type code, which the C interval types share.
inline std::int16_t CodeOf(K kind) { return static_cast<std::int16_t>(100 + static_cast<int>(kind)); }

// The table is indexed by the kind's number. The empty first entry fills index 0, as the kinds
// start at 1: DayToHour is 8 and finds DAY_TO_HOUR. The index is not checked, so only enumerators
// may be passed.
inline const char* NameOf(K kind) {
    static const char* const kNames[] = {"",
                                         "YEAR",
                                         "MONTH",
                                         "DAY",
                                         "HOUR",
                                         "MINUTE",
                                         "SECOND",
                                         "YEAR_TO_MONTH",
                                         "DAY_TO_HOUR",
                                         "DAY_TO_MINUTE",
                                         "DAY_TO_SECOND",
                                         "HOUR_TO_MINUTE",
                                         "HOUR_TO_SECOND",
                                         "MINUTE_TO_SECOND"};
    return kNames[static_cast<int>(kind)];
}

/// Message keys the interval conversions report.
inline constexpr const char* kOverflow = "IntervalFieldOverflow";
inline constexpr const char* kTrunc = "FractionalTrunc";
inline constexpr const char* kRange = "NumericValOutOfRange";

inline bool HasSecondsField(K kind) {
    return kind == K::Second || kind == K::DayToSecond || kind == K::HourToSecond ||
           kind == K::MinuteToSecond;
}

/// Fields by name: year, month, day, hour, minute, second; then the fraction.
struct Fields {
    // The order of the members is relied on, since Keep fills them by position with the sign last.
    std::uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
    bool negative = false;
    // The sign takes part in the comparison, so a negative zero interval is not equal to a
    // positive one.
    bool operator==(const Fields&) const = default;
};

/// The one field of a single-field kind (SECOND's whole seconds).
inline std::uint32_t LeadingOf(K kind, const Fields& f) {
    // Meant for single-field kinds. The default branch serves Second, but a compound kind such as
    // DayToHour would also end there and give its seconds.
    switch (kind) {
        case K::Year:
            return f.year;
        case K::Month:
            return f.month;
        case K::Day:
            return f.day;
        case K::Hour:
            return f.hour;
        case K::Minute:
            return f.minute;
        default:
            return f.second;
    }
}

/// The bytes of the SQL value type of a kind holding the fields.
inline std::string SqlBytes(K kind, const Fields& f) {
    // Copies the object as it lies in memory, whatever its size. The empty braces at the end of
    // each value below zero the last member, so that the bytes after the sign do not vary between
    // runs.
    const auto bytes = [](const auto& value) {
        return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
    };
    // Fields that the kind lacks are dropped here: DayToHour with 1 day, 2 hours and 3 minutes
    // stores only the 1 and the 2.
    switch (kind) {
        case K::Year:
            return bytes(TDWSingleFieldInterval{f.year, f.negative, {}});
        case K::Month:
            return bytes(TDWSingleFieldInterval{f.month, f.negative, {}});
        case K::Day:
            return bytes(TDWSingleFieldInterval{f.day, f.negative, {}});
        case K::Hour:
            return bytes(TDWSingleFieldInterval{f.hour, f.negative, {}});
        case K::Minute:
            return bytes(TDWSingleFieldInterval{f.minute, f.negative, {}});
        case K::Second:
            return bytes(TDWSecondInterval{f.second, f.fraction, f.negative, {}});
        case K::YearToMonth:
            return bytes(TDWYearMonthInterval{f.year, f.month, f.negative, {}});
        case K::DayToHour:
            return bytes(TDWDayHourInterval{f.day, f.hour, f.negative, {}});
        case K::DayToMinute:
            return bytes(TDWDayMinuteInterval{f.day, f.hour, f.minute, f.negative, {}});
        case K::DayToSecond:
            return bytes(TDWDaySecondInterval{f.day, f.hour, f.minute, f.second, f.fraction, f.negative, {}});
        case K::HourToMinute:
            return bytes(TDWHourMinuteInterval{f.hour, f.minute, f.negative, {}});
        case K::HourToSecond:
            return bytes(TDWHourSecondInterval{f.hour, f.minute, f.second, f.fraction, f.negative, {}});
        case K::MinuteToSecond:
            return bytes(TDWMinuteSecondInterval{f.minute, f.second, f.fraction, f.negative, {}});
    }
    return {};
}

/// The ODBC structure of a kind holding the fields; every other byte zero.
inline Platform::OdbcInterval CStruct(K kind, const Fields& f) {
    Platform::OdbcInterval s;
    // The structure holds a union, and the branches below fill just one side of it. Clearing it
    // first gives the rest fixed bytes.
    std::memset(&s, 0, sizeof(s));
    // The tag is the bare number of the kind, not the type code: 10 for DayToSecond, where CodeOf
    // gives 110.
    s.interval_type = static_cast<std::int32_t>(kind);
    s.interval_sign = f.negative ? 1 : 0;
    // The kind only decides which side of the union is used, and all fields of that side are then
    // copied. A Year value with a month of 5 thus carries the 5 as well, unless the fields went
    // through Keep first.
    if (kind == K::Year || kind == K::Month || kind == K::YearToMonth) {
        s.intval.year_month.year = f.year;
        s.intval.year_month.month = f.month;
    } else {
        s.intval.day_second.day = f.day;
        s.intval.day_second.hour = f.hour;
        s.intval.day_second.minute = f.minute;
        s.intval.day_second.second = f.second;
        s.intval.day_second.fraction = f.fraction;
    }
    return s;
}

/// Only the fields a kind has, the others zero.
inline Fields Keep(K kind, Fields f) {
    // Rebuilds the fields by position in the order of Fields. For DayToMinute, 1 day 02:03:04.5
    // becomes 1 day 02:03 with zero seconds and fraction. Higher fields are dropped too, not
    // carried over: HourToMinute gives 2 hours and 3 minutes, without the 24 hours of the day. The
    // sign stays even when all kept fields are zero.
    switch (kind) {
        case K::Year:
            return {f.year, 0, 0, 0, 0, 0, 0, f.negative};
        case K::Month:
            return {0, f.month, 0, 0, 0, 0, 0, f.negative};
        case K::Day:
            return {0, 0, f.day, 0, 0, 0, 0, f.negative};
        case K::Hour:
            return {0, 0, 0, f.hour, 0, 0, 0, f.negative};
        case K::Minute:
            return {0, 0, 0, 0, f.minute, 0, 0, f.negative};
        case K::Second:
            return {0, 0, 0, 0, 0, f.second, f.fraction, f.negative};
        case K::YearToMonth:
            return {f.year, f.month, 0, 0, 0, 0, 0, f.negative};
        case K::DayToHour:
            return {0, 0, f.day, f.hour, 0, 0, 0, f.negative};
        case K::DayToMinute:
            return {0, 0, f.day, f.hour, f.minute, 0, 0, f.negative};
        case K::DayToSecond:
            return {0, 0, f.day, f.hour, f.minute, f.second, f.fraction, f.negative};
        case K::HourToMinute:
            return {0, 0, 0, f.hour, f.minute, 0, 0, f.negative};
        case K::HourToSecond:
            return {0, 0, 0, f.hour, f.minute, f.second, f.fraction, f.negative};
        case K::MinuteToSecond:
            return {0, 0, 0, 0, f.minute, f.second, f.fraction, f.negative};
    }
    return f;
}

}  // namespace Tavrin::TypedDataWrapper::Testing
