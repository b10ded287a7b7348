/*
 * Supplies today's date for times that become timestamps, from the system's local calendar or from
 * a replaceable source held in one atomic pointer.
 */
#include "TypedDataWrapper/TodayClock.h"

#include <atomic>
#include <ctime>

namespace Tavrin::TypedDataWrapper {
namespace {

// The calendar date in the server's time zone. localtime_r is re-entrant; nothing else of a
// conversion reads the zone.
CalendarDate LocalCalendarDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    CalendarDate date;
    // std::tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and March.
    date.year = static_cast<std::int16_t>(local.tm_year + 1900);
    date.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    date.day = static_cast<std::uint16_t>(local.tm_mday);
    return date;
}

std::atomic<TodaySource> g_today_source{nullptr};

}  // namespace

CalendarDate Today() {
    // One load serves both the null test and the call, so a concurrent SetTodaySource cannot slip
    // a null in between.
    const TodaySource source = g_today_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : LocalCalendarDate();
}

void SetTodaySource(TodaySource source) { g_today_source.store(source, std::memory_order_release); }

TDWTimestamp TodayAt(std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint32_t fraction) {
    const CalendarDate today = Today();
    TDWTimestamp timestamp;
    timestamp.year = today.year;
    timestamp.month = today.month;
    timestamp.day = today.day;
    // The time fields are stored unchecked; IsValid on the result tests them.
    timestamp.hour = hour;
    timestamp.minute = minute;
    timestamp.second = second;
    timestamp.fraction = fraction;
    return timestamp;
}

}  // namespace Tavrin::TypedDataWrapper
