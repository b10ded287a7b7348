/*
 * Gives the time value its range check, its invalid marking and its parsing, which leaves the
 * scanning to ParseTimeText and turns the returned fault into a result or an exception.
 */
#include "TypedDataWrapper/TDWTime.h"

#include "TypedDataWrapper/DateTimeText.h"

namespace Tavrin::TypedDataWrapper {

bool TDWTime::AreFieldsValid(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                             std::uint32_t fraction) noexcept {
    return hour <= 23 && minute <= 59 && second <= 61 && fraction <= kMaxFraction;
}

void TDWTime::MarkInvalid() noexcept {
    hour = kInvalidField;
    minute = kInvalidField;
    second = kInvalidField;
    fraction = kInvalidFraction;
}

bool TDWTime::Parse(const char* text, std::size_t length, bool throw_on_error) {
    TimeFields fields;
    const TextFault fault = ParseTimeText(text, length, fields);
    if (fault == TextFault::kNone) {
        hour = fields.hour;
        minute = fields.minute;
        second = fields.second;
        fraction = fields.fraction;
        return true;
    }
    // Marking comes before the throw, so a caller that catches the exception also finds a value
    // that IsValid rejects: 65535 is above the limits of hour, minute and second.
    MarkInvalid();
    if (throw_on_error) {
        ThrowTextError(fault == TextFault::kFormat ? Support::SupportErrorId::InvalidTimeFormat
                                                   : Support::SupportErrorId::InvalidTimeValue,
                       text, length);
    }
    return false;
}

}  // namespace Tavrin::TypedDataWrapper
