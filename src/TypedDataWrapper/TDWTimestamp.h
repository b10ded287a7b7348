#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Platform/OdbcTypes.h"

namespace Tavrin::TypedDataWrapper {

/// The value of an SQL_TYPE_TIMESTAMP buffer, laid out as the ODBC timestamp structure (16 bytes);
/// the fraction counts nanoseconds.
struct TDWTimestamp {
    std::int16_t year = 1900;
    std::uint16_t month = 1;
    std::uint16_t day = 1;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint32_t fraction = 0;

    TDWTimestamp() noexcept = default;
    /// Starts from 1900-01-01 00:00:00 and parses; with throw_on_error set, a text that parses to
    /// an invalid timestamp throws SupportException "InvalidTimestampValue" with the text.
    TDWTimestamp(const char* text, std::size_t length, bool throw_on_error);

    /// A valid date and a valid time (see TDWDate and TDWTime).
    static bool Validate(const TDWTimestamp& timestamp) noexcept;
    bool IsValid() const noexcept { return Validate(*this); }

    /// Parses "[-]YYYY-MM-DD", "[-]YYYY-MM-DD hh:mm:ss[.f...]", "[-]YYYY-MM-DD " (midnight) or a time
    /// alone (today's local date). A date alone sets the time to 00:00:00.0. On failure throws
    /// SupportException "InvalidTimestampFormat" or "InvalidTimestampValue" when throw_on_error is
    /// set, and marks every field invalid otherwise.
    bool Parse(const char* text, std::size_t length, bool throw_on_error);
    void MarkInvalid() noexcept;
};

// Timestamp buffers are copied to and from ODBC timestamp structures byte for byte.
static_assert(std::is_standard_layout_v<TDWTimestamp> && std::is_trivially_copyable_v<TDWTimestamp>);
static_assert(sizeof(TDWTimestamp) == 16 && sizeof(TDWTimestamp) == sizeof(Platform::OdbcTimestamp));
static_assert(offsetof(TDWTimestamp, year) == offsetof(Platform::OdbcTimestamp, year) &&
              offsetof(TDWTimestamp, month) == offsetof(Platform::OdbcTimestamp, month) &&
              offsetof(TDWTimestamp, day) == offsetof(Platform::OdbcTimestamp, day) &&
              offsetof(TDWTimestamp, hour) == offsetof(Platform::OdbcTimestamp, hour) &&
              offsetof(TDWTimestamp, minute) == offsetof(Platform::OdbcTimestamp, minute) &&
              offsetof(TDWTimestamp, second) == offsetof(Platform::OdbcTimestamp, second) &&
              offsetof(TDWTimestamp, fraction) == offsetof(Platform::OdbcTimestamp, fraction));

}  // namespace Tavrin::TypedDataWrapper
