#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Platform/OdbcTypes.h"

namespace Tavrin::TypedDataWrapper {

/// The value of an SQL_TYPE_TIME buffer (12 bytes): the ODBC time structure's hour, minute and
/// second, then a fraction in nanoseconds. The two bytes between them are kept zero so that the
/// value's bytes are fully defined.
struct TDWTime {
    static constexpr std::uint16_t kInvalidField = 65535;
    static constexpr std::uint32_t kInvalidFraction = 4294967295U;
    static constexpr std::uint32_t kMaxFraction = 999'999'999;

    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t reserved = 0;
    std::uint32_t fraction = 0;

    /// Hour at most 23, minute at most 59, second at most 61 (leap seconds), fraction at most
    /// 999999999.
    static bool AreFieldsValid(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                               std::uint32_t fraction) noexcept;
    bool IsValid() const noexcept { return AreFieldsValid(hour, minute, second, fraction); }

    /// Parses "hh:mm:ss" with an optional "." and up to nine fraction digits. On failure throws
    /// SupportException "InvalidTimeFormat" or "InvalidTimeValue" (the text as parameter) when
    /// throw_on_error is set, and marks the value invalid otherwise.
    bool Parse(const char* text, std::size_t length, bool throw_on_error);
    void MarkInvalid() noexcept;
};

// The first six bytes are the ODBC time structure, which has no fraction.
static_assert(std::is_standard_layout_v<TDWTime> && std::is_trivially_copyable_v<TDWTime>);
static_assert(sizeof(TDWTime) == 12);
static_assert(offsetof(TDWTime, hour) == offsetof(Platform::OdbcTime, hour) &&
              offsetof(TDWTime, minute) == offsetof(Platform::OdbcTime, minute) &&
              offsetof(TDWTime, second) == offsetof(Platform::OdbcTime, second) &&
              offsetof(TDWTime, reserved) == sizeof(Platform::OdbcTime) && offsetof(TDWTime, fraction) == 8);

}  // namespace Tavrin::TypedDataWrapper
