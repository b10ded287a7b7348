#pragma once

#include <cstdint>

#include "TypedDataWrapper/TDWTimestamp.h"

namespace Tavrin::TypedDataWrapper {

/// A calendar date as the date and timestamp values hold it.
struct CalendarDate {
    std::int16_t year = 1970;
    std::uint16_t month = 1;
    std::uint16_t day = 1;
};

/// The date that a time takes on when it becomes a timestamp: today's calendar date where the
/// server runs, read at each call. It is the one place where the time zone enters a conversion.
CalendarDate Today();

/// Where Today reads its date. Null restores the system's local calendar date. Tests fix the
/// date with it; the server never changes it, so conversions may read it on any thread.
using TodaySource = CalendarDate (*)();
void SetTodaySource(TodaySource source);

/// A timestamp of the time of day on Today().
TDWTimestamp TodayAt(std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint32_t fraction);

}  // namespace Tavrin::TypedDataWrapper
