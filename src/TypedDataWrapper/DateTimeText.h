#pragma once

#include <cstddef>
#include <cstdint>

#include "Support/SupportError.h"

// Field readers shared by the date, time and timestamp parsers. They report which kind of fault
// they met; each parser turns it into its own error.
namespace Tavrin::TypedDataWrapper {

enum class TextFault { kNone, kFormat, kValue };

struct TimeFields {
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint32_t fraction = 0;
};

struct DateFields {
    std::int16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
};

/// "hh:mm:ss" with an optional "." and up to nine fraction digits (scaled to nanoseconds).
TextFault ParseTimeText(const char* text, std::size_t length, TimeFields& fields);

/// Year, month and day of a date text whose separators have been checked: the year is the first
/// sign_length + 4 characters, the month two at sign_length + 5, the day two at sign_length + 8.
TextFault ReadDateFields(const char* text, std::size_t sign_length, DateFields& fields);

/// Throws SupportException for id with the length bytes of text (empty for null) as parameter.
[[noreturn]] void ThrowTextError(Support::SupportErrorId id, const char* text, std::size_t length);

}  // namespace Tavrin::TypedDataWrapper
