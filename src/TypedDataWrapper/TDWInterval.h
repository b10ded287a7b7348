#pragma once

#include <array>
#include <cstdint>

// The nine interval value types, one per field layout of the thirteen SQL interval types. Every
// field is an unsigned 32-bit number and every type ends with a sign flag (true for a negative
// interval) and three bytes kept zero, so that the value's bytes are fully defined. A leading
// field holds up to nine digits.
//
// A fraction counts units of 10^-p seconds, p being the fractional-second precision (0 to 9) of
// the interval's type; the value types do not know p, so their checks only bound the fraction by
// nine digits. The member checks leave the fraction out; the static checks include it.
namespace Tavrin::TypedDataWrapper {

inline constexpr std::uint32_t kMaxIntervalLeadingField = 999'999'999;
inline constexpr std::uint32_t kMaxIntervalFraction = 999'999'999;

/// YEAR, MONTH, DAY, HOUR or MINUTE.
struct TDWSingleFieldInterval {
    std::uint32_t value = 0;
    bool is_negative = false;
    std::array<std::uint8_t, 3> reserved{};

    static bool IsValidValue(std::uint32_t value) noexcept { return value <= kMaxIntervalLeadingField; }
    static bool IsValid(std::uint32_t value) noexcept { return IsValidValue(value); }
    static bool AreFieldsValid(std::uint32_t value) noexcept { return IsValidValue(value); }
    bool IsValid() const noexcept { return IsValidValue(value); }
};

struct TDWYearMonthInterval {
    std::uint32_t year = 0;
    std::uint32_t month = 0;
    bool is_negative = false;
    std::array<std::uint8_t, 3> reserved{};

    static bool AreFieldsValid(std::uint32_t year, std::uint32_t month) noexcept {
        return year <= kMaxIntervalLeadingField && month <= 11;
    }
    static bool IsValid(std::uint32_t year, std::uint32_t month) noexcept {
        return AreFieldsValid(year, month);
    }
    bool IsValid() const noexcept { return AreFieldsValid(year, month); }
};

struct TDWDayHourInterval {
    std::uint32_t day = 0;
    std::uint32_t hour = 0;
    bool is_negative = false;
    std::array<std::uint8_t, 3> reserved{};

    static bool AreFieldsValid(std::uint32_t day, std::uint32_t hour) noexcept {
        return day <= kMaxIntervalLeadingField && hour <= 23;
    }
    static bool IsValid(std::uint32_t day, std::uint32_t hour) noexcept { return AreFieldsValid(day, hour); }
    bool IsValid() const noexcept { return AreFieldsValid(day, hour); }
};

struct TDWDayMinuteInterval {
    std::uint32_t day = 0;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    bool is_negative = false;
    std::array<std::uint8_t, 3> reserved{};

    static bool AreFieldsValid(std::uint32_t day, std::uint32_t hour, std::uint32_t minute) noexcept {
        return day <= kMaxIntervalLeadingField && hour <= 23 && minute <= 59;
    }
    static bool IsValid(std::uint32_t day, std::uint32_t hour, std::uint32_t minute) noexcept {
        return AreFieldsValid(day, hour, minute);
    }
    bool IsValid() const noexcept { return AreFieldsValid(day, hour, minute); }
};

struct TDWDaySecondInterval {
    std::uint32_t day = 0;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t fraction = 0;
    bool is_negative = false;
    std::array<std::uint8_t, 3> reserved{};

    static bool AreFieldsValid(std::uint32_t day, std::uint32_t hour, std::uint32_t minute,
                               std::uint32_t second, std::uint32_t fraction) noexcept {
        return IsValid(day, hour, minute, second) && fraction <= kMaxIntervalFraction;
    }
    static bool IsValid(std::uint32_t day, std::uint32_t hour, std::uint32_t minute,
                        std::uint32_t second) noexcept {
        return day <= kMaxIntervalLeadingField && hour <= 23 && minute <= 59 && second <= 59;
    }
    bool IsValid() const noexcept { return IsValid(day, hour, minute, second); }
};

struct TDWHourMinuteInterval {
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    bool is_negative = false;
    std::array<std::uint8_t, 3> reserved{};

    /// Also the check of a minute-to-second value's minute and second.
    static bool AreFieldsValid(std::uint32_t hour, std::uint32_t minute) noexcept {
        return hour <= kMaxIntervalLeadingField && minute <= 59;
    }
    static bool IsValid(std::uint32_t hour, std::uint32_t minute) noexcept {
        return AreFieldsValid(hour, minute);
    }
    bool IsValid() const noexcept { return AreFieldsValid(hour, minute); }
};

struct TDWHourSecondInterval {
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t fraction = 0;
    bool is_negative = false;
    std::array<std::uint8_t, 3> reserved{};

    static bool AreFieldsValid(std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                               std::uint32_t fraction) noexcept {
        return IsValid(hour, minute, second) && fraction <= kMaxIntervalFraction;
    }
    static bool IsValid(std::uint32_t hour, std::uint32_t minute, std::uint32_t second) noexcept {
        return hour <= kMaxIntervalLeadingField && minute <= 59 && second <= 59;
    }
    bool IsValid() const noexcept { return IsValid(hour, minute, second); }
};

struct TDWMinuteSecondInterval {
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t fraction = 0;
    bool is_negative = false;
    std::array<std::uint8_t, 3> reserved{};

    static bool AreFieldsValid(std::uint32_t minute, std::uint32_t second, std::uint32_t fraction) noexcept {
        return IsValid(minute, second) && fraction <= kMaxIntervalFraction;
    }
    static bool IsValid(std::uint32_t minute, std::uint32_t second) noexcept {
        return minute <= kMaxIntervalLeadingField && second <= 59;
    }
    bool IsValid() const noexcept { return IsValid(minute, second); }
};

/// SECOND: only the static check exists.
struct TDWSecondInterval {
    std::uint32_t second = 0;
    std::uint32_t fraction = 0;
    bool is_negative = false;
    std::array<std::uint8_t, 3> reserved{};

    static bool AreFieldsValid(std::uint32_t second, std::uint32_t fraction) noexcept {
        return second <= kMaxIntervalLeadingField && fraction <= kMaxIntervalFraction;
    }
};

// The sizes that the interval buffers report.
static_assert(sizeof(TDWSingleFieldInterval) == 8);
static_assert(sizeof(TDWYearMonthInterval) == 12);
static_assert(sizeof(TDWDayHourInterval) == 12);
static_assert(sizeof(TDWDayMinuteInterval) == 16);
static_assert(sizeof(TDWDaySecondInterval) == 24);
static_assert(sizeof(TDWHourMinuteInterval) == 12);
static_assert(sizeof(TDWHourSecondInterval) == 20);
static_assert(sizeof(TDWMinuteSecondInterval) == 16);
static_assert(sizeof(TDWSecondInterval) == 12);

/// Writes value as decimal digits ending just before the terminator in the last byte of
/// buffer[0, buffer_length), with '-' directly before them when negative, and returns the first
/// character written. The field is never padded: width has no effect. Throws
/// NumberConversionInvalidDataException "NumToStrConvFailed" when the digits, the sign and the
/// terminator do not all fit.
char* WriteDecimalField(std::uint32_t value, bool negative, std::uint32_t width, char* buffer,
                        std::uint16_t buffer_length);
/// The same writer under the name the interval conversions use.
inline char* WriteZeroPaddedDecimal(std::uint32_t value, bool negative, std::uint32_t min_width, char* buffer,
                                    std::uint16_t buffer_length) {
    return WriteDecimalField(value, negative, min_width, buffer, buffer_length);
}

}  // namespace Tavrin::TypedDataWrapper
