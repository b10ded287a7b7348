/*
 * Parses date, time and timestamp literals, either plain or inside a {d '...'}, {t '...'} or {ts
 * '...'} escape. ParseDateTimeLiteral strips the escape and passes the inside to ReadPlain, which
 * splits it at the first blank and gives the pieces to ReadDate and ReadTime. Each level parses
 * into a local literal and copies it out on success alone, so the caller's literal is unchanged
 * after a fault. A fault says whether the form was wrong (kShape) or a field was out of range
 * (kRange).
 */
#include "TypedDataWrapper/Conversions/DateTimeLiteral.h"

#include "TypedDataWrapper/Conversions/AsciiText.h"
#include "TypedDataWrapper/TDWDate.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr std::size_t kDateLength = 10;  // yyyy-mm-dd
constexpr std::size_t kTimeLength = 8;   // hh:mm:ss
constexpr std::size_t kMaxFractionDigits = 9;

// The value of count digits at text[at]; false unless all of them are digits.
bool ReadDigits(std::string_view text, std::size_t at, std::size_t count, std::uint32_t& value) {
    // The first test keeps the subtraction in the second from wrapping around.
    if (at > text.size() || count > text.size() - at) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!IsAsciiDigit(text[i])) {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return true;
}

LiteralFault ReadDate(std::string_view text, DateTimeLiteral& literal) {
    // With the sign removed, the fixed positions below hold for negative years as well.
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    std::uint32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    // The size is tested first, so the indexing after it stays inside the text.
    if (text.size() != kDateLength || text[4] != '-' || text[7] != '-' || !ReadDigits(text, 0, 4, year) ||
        !ReadDigits(text, 5, 2, month) || !ReadDigits(text, 8, 2, day)) {
        return LiteralFault::kShape;
    }
    // Four digits give at most 9999, so the signed year fits 16 bits.
    const auto signed_year = static_cast<std::int16_t>(negative ? -static_cast<std::int32_t>(year)
                                                                : static_cast<std::int32_t>(year));
    if (!TDWDate::AreFieldsValid(signed_year, static_cast<std::uint16_t>(month),
                                 static_cast<std::uint16_t>(day))) {
        return LiteralFault::kRange;
    }
    literal.has_date = true;
    literal.year = signed_year;
    literal.month = static_cast<std::uint16_t>(month);
    literal.day = static_cast<std::uint16_t>(day);
    return LiteralFault::kNone;
}

LiteralFault ReadTime(std::string_view text, DateTimeLiteral& literal) {
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    if (text.size() < kTimeLength || text[2] != ':' || text[5] != ':' || !ReadDigits(text, 0, 2, hour) ||
        !ReadDigits(text, 3, 2, minute) || !ReadDigits(text, 6, 2, second)) {
        return LiteralFault::kShape;
    }
    std::uint32_t fraction = 0;
    std::size_t digits = 0;
    if (text.size() > kTimeLength) {
        // One character is taken off for the point. "12:34:56.25" has 11 characters and so 2
        // digits; "12:34:56." has none and is accepted with a fraction of 0.
        digits = text.size() - kTimeLength - 1;
        if (text[kTimeLength] != '.' || digits > kMaxFractionDigits ||
            !ReadDigits(text, kTimeLength + 1, digits, fraction)) {
            return LiteralFault::kShape;
        }
        // Scales the fraction to billionths: 25 read from two digits becomes 250000000. Nine
        // digits at most keep it within 32 bits.
        for (std::size_t i = digits; i < kMaxFractionDigits; ++i) {
            fraction *= 10;
        }
    }
    // Tested after the fraction, so a malformed fraction is reported as kShape even when the hour
    // is out of range too. A second of 60 is refused.
    if (hour > 23 || minute > 59 || second > 59) {
        return LiteralFault::kRange;
    }
    literal.has_time = true;
    literal.hour = static_cast<std::uint16_t>(hour);
    literal.minute = static_cast<std::uint16_t>(minute);
    literal.second = static_cast<std::uint16_t>(second);
    literal.fraction = fraction;
    literal.fraction_digits = static_cast<int>(digits);
    return LiteralFault::kNone;
}

// The plain forms: a date, a time, or a date, one blank and a time. Shape faults win over range
// faults, so that a text that is no literal at all is never reported as a bad value.
LiteralFault ReadPlain(std::string_view text, DateTimeLiteral& literal) {
    // A second blank ends up in the time part and a leading one leaves the date part empty; both
    // are shape faults.
    const auto blank = text.find(' ');
    if (blank != std::string_view::npos) {
        DateTimeLiteral parsed;
        const LiteralFault date = ReadDate(text.substr(0, blank), parsed);
        // The time is read even if the date has failed, because both faults are needed to rank
        // them: "2024-01-01x 25:00:00" has a misshapen date and a bad hour, and gives kShape.
        const LiteralFault time = ReadTime(text.substr(blank + 1), parsed);
        if (date == LiteralFault::kShape || time == LiteralFault::kShape) {
            return LiteralFault::kShape;
        }
        if (date != LiteralFault::kNone || time != LiteralFault::kNone) {
            return LiteralFault::kRange;
        }
        literal = parsed;
        return LiteralFault::kNone;
    }
    DateTimeLiteral parsed;
    // A time has ':' at its third character; a date never does.
    const LiteralFault fault =
        text.size() > 2 && text[2] == ':' ? ReadTime(text, parsed) : ReadDate(text, parsed);
    if (fault == LiteralFault::kNone) {
        literal = parsed;
    }
    return fault;
}

// The opening of an escape, and which parts its inside must have.
struct Escape {
    std::string_view prefix;
    bool date;
    bool time;
};
constexpr Escape kEscapes[] = {{"{d '", true, false}, {"{t '", false, true}, {"{ts '", true, true}};
constexpr std::string_view kEscapeSuffix = "'}";

}  // namespace

LiteralFault ParseDateTimeLiteral(std::string_view text, DateTimeLiteral& literal) {
    if (text.empty() || text.front() != '{') {
        return ReadPlain(text, literal);
    }
    for (const Escape& escape : kEscapes) {
        // The size test stops prefix and suffix from sharing the quote: "{d '}" matches both but
        // has 5 characters where 6 are needed, and the length computed below would wrap around.
        if (!text.starts_with(escape.prefix) || !text.ends_with(kEscapeSuffix) ||
            text.size() < escape.prefix.size() + kEscapeSuffix.size()) {
            continue;
        }
        DateTimeLiteral parsed;
        const LiteralFault fault = ReadPlain(
            text.substr(escape.prefix.size(), text.size() - escape.prefix.size() - kEscapeSuffix.size()),
            parsed);
        if (fault != LiteralFault::kNone) {
            return fault;
        }
        // The inside must have exactly the parts the escape names, so a timestamp within {d '...'}
        // is a shape fault although it parsed.
        if (parsed.has_date != escape.date || parsed.has_time != escape.time) {
            return LiteralFault::kShape;
        }
        literal = parsed;
        return LiteralFault::kNone;
    }
    // Reached when the text begins with a brace but matches no escape; it is not tried as a plain
    // literal.
    return LiteralFault::kShape;
}

}  // namespace Tavrin::TypedDataWrapper
