/*
 * Turns text into a timestamp and checks timestamps by handing their halves to the date and time
 * range checks. Parse looks for a dash after four year digits to tell a dated text from a time
 * alone, which takes its date from Today. Both parts are collected in locals and stored together
 * at the end; a failure overwrites all fields with the invalid markers instead.
 */
#include "TypedDataWrapper/TDWTimestamp.h"

#include "TypedDataWrapper/DateTimeText.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TodayClock.h"

namespace Tavrin::TypedDataWrapper {

namespace {

using Support::SupportErrorId;

// Texts of six characters or fewer cannot hold a time, let alone a date.
constexpr std::size_t kMinTimestampLength = 7;

}  // namespace

TDWTimestamp::TDWTimestamp(const char* text, std::size_t length, bool throw_on_error) {
    // Parse does not call Validate itself, so this second check catches fields that were read but
    // are out of range. Without throw_on_error the constructor reports nothing, and the caller has
    // to ask IsValid.
    if (Parse(text, length, throw_on_error) && throw_on_error && !IsValid()) {
        ThrowTextError(SupportErrorId::InvalidTimestampValue, text, length);
    }
}

bool TDWTimestamp::Validate(const TDWTimestamp& timestamp) noexcept {
    return TDWDate::AreFieldsValid(timestamp.year, timestamp.month, timestamp.day) &&
           TDWTime::AreFieldsValid(timestamp.hour, timestamp.minute, timestamp.second, timestamp.fraction);
}

void TDWTimestamp::MarkInvalid() noexcept {
    year = TDWDate::kInvalidYear;
    month = TDWDate::kInvalidField;
    day = TDWDate::kInvalidField;
    hour = TDWTime::kInvalidField;
    minute = TDWTime::kInvalidField;
    second = TDWTime::kInvalidField;
    fraction = TDWTime::kInvalidFraction;
}

bool TDWTimestamp::Parse(const char* text, std::size_t length, bool throw_on_error) {
    // Every failure names its error and the part of the text it concerns.
    const auto fail = [&](SupportErrorId id, const char* part, std::size_t part_length) {
        MarkInvalid();
        if (throw_on_error) {
            ThrowTextError(id, part, part_length);
        }
        return false;
    };
    if (text == nullptr || length < kMinTimestampLength) {
        return fail(SupportErrorId::InvalidTimestampFormat, text, length);
    }

    // n skips a leading minus, so later offsets count from the first year digit. The length check
    // above keeps index n + 4, at most 5, inside the text.
    const std::size_t n = text[0] == '-' ? 1 : 0;
    DateFields date;
    const char* time_text = text;
    std::size_t time_length = length;
    if (text[n + 4] == '-') {
        if (length < n + 10 || text[n + 7] != '-') {
            return fail(SupportErrorId::InvalidTimestampFormat, text, length);
        }
        // A plus sign is a value error, not a format error: "2024-+3-15" has its dashes in place.
        if (text[0] == '+' || text[n + 5] == '+' || text[n + 8] == '+' ||
            ReadDateFields(text, n, date) != TextFault::kNone) {
            return fail(SupportErrorId::InvalidTimestampValue, text, length);
        }
        if (length == n + 10) {
            // A date alone is midnight: a reused value must not keep an earlier time.
            time_length = 0;
        } else if (text[n + 10] != ' ') {
            // Only the rest from the wrong separator on is reported: "2024-03-15T10:00:00" yields
            // "T10:00:00".
            return fail(SupportErrorId::InvalidTimestampFormat, text + n + 10, length - n - 10);
        } else {
            time_text = text + n + 11;
            time_length = length - n - 11;
        }
    } else {
        const CalendarDate today = Today();
        date.year = today.year;
        date.month = today.month;
        date.day = today.day;
    }

    TimeFields time;
    // An empty time, as after "2024-03-15 ", skips the parser and keeps the initial fields of
    // time.
    if (time_length > 0) {
        switch (ParseTimeText(time_text, time_length, time)) {
            case TextFault::kNone:
                break;
            case TextFault::kFormat:
                return fail(SupportErrorId::InvalidTimestampFormat, time_text, time_length);
            case TextFault::kValue:
                return fail(SupportErrorId::InvalidTimestampValue, time_text, time_length);
        }
    }
    year = date.year;
    month = date.month;
    day = date.day;
    hour = time.hour;
    minute = time.minute;
    second = time.second;
    fraction = time.fraction;
    return true;
}

}  // namespace Tavrin::TypedDataWrapper
