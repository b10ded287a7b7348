#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Platform/OdbcTypes.h"

namespace Tavrin::TypedDataWrapper {

/// The value of an SQL_TYPE_DATE buffer, laid out as the ODBC date structure (6 bytes).
struct TDWDate {
    // The marks a parse leaves on failure without throwing; the validity test rejects them.
    static constexpr std::int16_t kInvalidYear = 32767;
    static constexpr std::uint16_t kInvalidField = 65535;

    std::int16_t year = 1900;
    std::uint16_t month = 1;
    std::uint16_t day = 1;

    /// Year not 0 and within -4713..9999, month 1..12, day within the month (Gregorian leap rule,
    /// applied to negative years with the remainder's sign: -4 and -400 are leap years, -100 is not).
    static bool AreFieldsValid(std::int16_t year, std::uint16_t month, std::uint16_t day) noexcept;
    bool IsValid() const noexcept { return AreFieldsValid(year, month, day); }

    /// Parses "YYYY-MM-DD" or "-YYYY-MM-DD"; ranges are not tested. On failure throws
    /// SupportException "InvalidDateFormat" or "InvalidDateValue" (the text as parameter) when
    /// throw_on_error is set, and marks the value invalid otherwise. A null text is a format error.
    bool Parse(const char* text, std::size_t length, bool throw_on_error);
    void MarkInvalid() noexcept;
};

// Date buffers are copied to and from ODBC date structures byte for byte.
static_assert(std::is_standard_layout_v<TDWDate> && std::is_trivially_copyable_v<TDWDate>);
static_assert(sizeof(TDWDate) == 6 && sizeof(TDWDate) == sizeof(Platform::OdbcDate));
static_assert(offsetof(TDWDate, year) == offsetof(Platform::OdbcDate, year) &&
              offsetof(TDWDate, month) == offsetof(Platform::OdbcDate, month) &&
              offsetof(TDWDate, day) == offsetof(Platform::OdbcDate, day));

}  // namespace Tavrin::TypedDataWrapper
