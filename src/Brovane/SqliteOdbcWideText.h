#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Tavrin::Brovane {

/// Whether the bytes are UTF-8 as a strict decoder takes them: no stray continuation byte, no overlong
/// form, no surrogate, nothing beyond U+10FFFF, no sequence cut short.
bool IsStrictUtf8(std::span<const std::byte> bytes);

/// SQLite keeps in a TEXT value whatever bytes it was given, and its driver hands narrow text out byte for
/// byte. This reads the bytes as the driver's wide reading does (uc_from_utf_buf in sqlite3odbc.c) and
/// gives the UTF-8 of the UTF-16 it makes: a byte that starts no complete sequence stands for the
/// character of its code (Latin-1), bytes 0x80-0xC1 and 0xF5-0xFF standing alone are dropped, a sequence
/// led by 0xF0-0xF4 keeps two bits of its lead byte, the text ends at a NUL (an overlong one included), a
/// lead surrogate followed by a trail one (each written as three bytes, or both made of four) is the
/// character of the pair, and a surrogate without its other half becomes U+FFFD.
///
/// A value comes in pieces, one Read each: the bytes of a sequence that a piece cuts wait for the next.
class SqliteOdbcWideReader {
public:
    /// Appends the UTF-8 of what the piece completes to out; last: no piece follows.
    void Read(std::span<const std::byte> piece, bool last, std::vector<std::byte>& out);

private:
    void Put(std::uint32_t unit, std::vector<std::byte>& out);

    std::array<std::uint8_t, 3> held_{};
    std::size_t held_count_ = 0;
    std::uint32_t lead_surrogate_ = 0;  // waiting for its trail
    bool ended_ = false;                // a NUL was read: nothing after it is text
};

/// The driver's wide reading of a whole value (SqliteOdbcWideReader), or empty when it gives the bytes
/// as they are.
std::optional<std::vector<std::byte>> SqliteOdbcWideText(std::span<const std::byte> bytes);

}  // namespace Tavrin::Brovane
