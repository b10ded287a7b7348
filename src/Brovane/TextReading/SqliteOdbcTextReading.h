#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Brovane/TextReading/TextReading.h"

namespace Tavrin::Brovane {

/// The most characters that SQLite's driver may hold at once for the escapes nested in others. Its escape
/// fix-up (fixupsql in sqlite3odbc.c) translates an escape met inside another by calling itself on the
/// whole rest of the text, which allocates and clears 4 bytes a character of that rest, and each such call
/// meets the next nested escape before it returns: this bounds the sum of the rests of the calls under way
/// (64 MB of the driver's memory; 1,000 two-level escapes in a 22 KB text hold 11 million characters and
/// take it 0.2 s on an idle machine, up to 1 s of processor time on a loaded one), and with it the depth of
/// its recursion (the rests shrink with each call, so some 5,800 calls at most).
inline constexpr std::uint64_t kMaxNestedFixupHeld = 16 * 1024 * 1024;

/// The most characters that SQLite's driver may be handed by those calls over the whole text, each call
/// counted with its rest and kFixupCallOverhead. An escape it cannot close is read again from its brace on,
/// and each nested brace still open in that reading is translated again with the rest behind it, so the
/// calls grow some 2.6 times with each further brace it cannot close ('{' 14 times unclosed is handed 14
/// million characters and takes it 21 ms, 16 times 150 ms, 20 times 12 s); within the bound such calls
/// take it some 50 ms at most. Calls on long rests, as for nested escapes, meet kMaxNestedFixupHeld first.
inline constexpr std::uint64_t kMaxNestedFixupRead = 32 * 1024 * 1024;

/// What one such call costs beyond the characters it is handed (its allocation, clearing and freeing), in
/// characters.
inline constexpr std::uint64_t kFixupCallOverhead = 64;

/// The most entries SQLite may read in its lists of parameter names while it prepares the texts of one
/// statement text. Each named parameter (:name, @name, $name, #name) is looked up in the list of the names
/// before it, and so is each ?NNN below the highest number so far (sqlite3VListNameToNum and
/// sqlite3VListNumToName read the list up to the entry they find, or through): the time grows with the
/// square of the distinct names (40,000 take 12 s). Within the bound they take it some 30 ms.
inline constexpr std::uint64_t kMaxParameterNameReads = 2 * 1024 * 1024;

/// The largest buffer SQLite's driver sizes for a text in an int: it converts the text to UTF-8 in 6 bytes
/// a UTF-16 unit plus one (uc_to_utf) and translates its escapes in 4 bytes a UTF-8 byte, rounded up to 8
/// (fixupsql). Past INT_MAX the size wraps: a failed allocation, or from some 1 Gi units or bytes on a
/// buffer too small for what is written into it. So a text is refused past 357,913,941 UTF-16 units or
/// 536,870,910 UTF-8 bytes (up to its first NUL, where the translation stops).
inline constexpr std::uint64_t kMaxSqliteOdbcBufferSize = 2147483647;

/// The size in bytes of the larger of those two buffers for a text of that many UTF-16 units and UTF-8
/// bytes, as the driver would compute it without wrapping.
std::uint64_t SqliteOdbcBufferSize(std::uint64_t units, std::uint64_t utf8_bytes);
/// The refusal of a text of that many UTF-16 units and UTF-8 bytes whose larger buffer would pass
/// kMaxSqliteOdbcBufferSize; empty for one within it.
std::optional<TextRefusal> SqliteOdbcSizeRefusal(std::uint64_t units, std::uint64_t utf8_bytes);

/// What the server learns of a text as SQLite's driver and SQLite read it, besides DriverTextReading.
struct SqliteOdbcTextShape {
    /// '?' as the driver counts them: outside its '...' and "..." quotes, comments included, and again for
    /// an escape it reads but cannot translate.
    std::uint64_t markers = 0;
    /// The deepest nesting of '{' ... '}' outside the driver's quotes.
    std::uint32_t escape_depth = 0;
    /// The most characters its fix-ups nested in one another held at once (see kMaxNestedFixupHeld).
    std::uint64_t fixup_held = 0;
    /// What its nested fix-ups were handed in all (see kMaxNestedFixupRead).
    std::uint64_t fixup_read = 0;
    /// False when the fix-up stopped at a bound before the end (the counts are then partial).
    bool fixup_done = true;
    /// False when the driver refuses the text itself ("only one SQL statement allowed").
    bool fixup_accepted = true;
    /// Parameters SQLite numbers in the first statement of the text the driver hands it (as far as read).
    std::uint64_t sqlite_parameters = 0;
    /// Whether that statement holds a named or numbered parameter (:a, @a, $a, #a, ?NNN).
    bool named_parameters = false;
    /// Entries SQLite reads in its lists of parameter names (see kMaxParameterNameReads); the reading stops
    /// at the first entry past the bound.
    std::uint64_t parameter_name_reads = 0;
    /// False when SQLite stops with an error in the first statement (a token it does not know, an unclosed
    /// quote, a parameter number out of range): the driver then answers SQLite's error.
    bool sqlite_accepted = true;
    /// More than one statement in what SQLite is handed (a ';' followed by more than blanks, comments and
    /// further ';').
    bool several = false;
};

/// Reads the text as SQLite's driver (sqliteodbc 0.9998) and SQLite read it.
SqliteOdbcTextShape ReadSqliteOdbcShape(std::u16string_view sql);

/// SQLite's driver: the shape checked against the bounds above, kMaxParameterMarkers and kMaxEscapeDepth.
DriverTextReading ReadSqliteOdbcText(std::u16string_view sql);

}  // namespace Tavrin::Brovane
