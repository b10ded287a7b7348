#pragma once

// The values of a data response as tavrin-sql shows them: numbers, dates and times, GUIDs, texts and
// binary data.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin::SqlClient {

/// A fixed-layout value as text; an integer read as its column is described, signed or unsigned.
std::string FixedText(std::int16_t type, bool is_unsigned, const std::uint8_t* bytes);

/// True for the SQL types of wide characters (SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR).
bool IsWide(std::int16_t type);

/// A length-prefixed value as text: wide characters decoded, binary data as hex. Narrow characters come
/// as the driver hands them to the server, which runs under a UTF-8 locale, and exact numerics as
/// decimal text: both are shown as they are.
std::string PrefixedText(std::int16_t type, const std::uint8_t* bytes, std::size_t length);

}  // namespace Tavrin::SqlClient
