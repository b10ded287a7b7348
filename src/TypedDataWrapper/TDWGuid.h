#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Platform/OdbcTypes.h"

namespace Tavrin::TypedDataWrapper {

/// The value of an SQL_GUID buffer (20 bytes): the ODBC GUID structure (integers in the machine's
/// little-endian order), a valid flag, and three bytes kept zero.
struct TDWGuid {
    /// Characters of the text form, without braces or terminator.
    static constexpr std::size_t kTextLength = 36;

    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    bool is_valid = false;
    std::array<std::uint8_t, 3> reserved{};

    /// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", optionally in braces and surrounded by blanks,
    /// hex digits in either case. Success sets is_valid; failure throws SupportException
    /// "InvalidGuidValue" (the trimmed text as parameter) when throw_on_error is set, and clears
    /// is_valid otherwise.
    bool Parse(const char* text, std::size_t length, bool throw_on_error);
    /// Writes the 36 upper-case characters into buffer, then a NUL when terminate is set; buffer
    /// must hold kTextLength characters, or kTextLength + 1 with terminate.
    void ToCharArray(char* buffer, bool terminate) const noexcept;
};

static_assert(sizeof(bool) == 1);
// The first sixteen bytes are the ODBC GUID structure.
static_assert(std::is_standard_layout_v<TDWGuid> && std::is_trivially_copyable_v<TDWGuid>);
static_assert(sizeof(TDWGuid) == 20);
static_assert(offsetof(TDWGuid, data1) == offsetof(Platform::OdbcGuid, data1) &&
              offsetof(TDWGuid, data2) == offsetof(Platform::OdbcGuid, data2) &&
              offsetof(TDWGuid, data3) == offsetof(Platform::OdbcGuid, data3) &&
              offsetof(TDWGuid, data4) == offsetof(Platform::OdbcGuid, data4) &&
              sizeof(TDWGuid::data4) == sizeof(Platform::OdbcGuid::data4) &&
              offsetof(TDWGuid, is_valid) == sizeof(Platform::OdbcGuid));

}  // namespace Tavrin::TypedDataWrapper
