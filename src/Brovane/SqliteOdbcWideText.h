#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace Tavrin::Brovane {

/// Whether the bytes are UTF-8 as a strict decoder takes them: no stray continuation byte, no overlong
/// form, no surrogate, nothing beyond U+10FFFF, no sequence cut short.
bool IsStrictUtf8(std::span<const std::byte> bytes);

/// SQLite keeps in a TEXT value whatever bytes it was given, and its driver hands narrow text out byte for
/// byte. For bytes that are not UTF-8, the UTF-8 of what the driver's wide reading gives (uc_from_utf_buf
/// in sqlite3odbc.c): a byte that starts no complete sequence stands for the character of its code
/// (Latin-1), bytes 0x80-0xC1 and 0xF5-0xFF standing alone are dropped, the text ends at a NUL, and a
/// unit that is half of a surrogate pair without its other half becomes U+FFFD. Empty for UTF-8 bytes,
/// which go as they are.
std::optional<std::vector<std::byte>> SqliteOdbcWideText(std::span<const std::byte> bytes);

}  // namespace Tavrin::Brovane
