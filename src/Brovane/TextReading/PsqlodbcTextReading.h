#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Brovane/TextReading/TextReading.h"

namespace Tavrin::Brovane {

/// The most arguments a function escape ({fn name(a, b, ...)}) may pass. psqlODBC's convert_escape keeps
/// their positions in `SQLLEN param_pos[16][2]` on its stack and processParameters writes the row after
/// the last argument too, unchecked: 15 arguments fill the 16 rows, a 16th writes past the array.
inline constexpr std::uint64_t kMaxFunctionEscapeArguments = 15;

/// The longest literal, in bytes of the driver's UTF-8, that a {d ...}, {t ...}, {ts ...} or {escape ...}
/// may hold up to its '}'. psqlODBC's convert_escape copies it into `char buf_small[128]` with
/// F_ExtractOldTo, which stops after 128 bytes and then ends the copy with a NUL one past the array (and
/// reads the rest of the literal as statement text).
inline constexpr std::uint64_t kMaxEscapeLiteralBytes = 127;

/// The most that psqlODBC's convert_escape may cost over all the escapes of one text, in bytes measured from
/// the processor's cache. It reads each escape's keyword with `sscanf(rest, "%32s", key)`, and glibc's
/// sscanf first measures the whole rest of the statement (rawmemchr): the cost of a text grows with its
/// escapes times its length (300,000 two-level function escapes in 8 MB: 2.4 * 10^12 bytes, minutes of
/// processor). The driver converts a text once for its execution (prepared or not), and measures some 30 GB
/// a second while the rest stays within the cache, some 3 times slower once it is longer than
/// kEscapeScanCachedBytes: such a measuring counts 3 times its bytes. At the bound the driver measures for
/// some 2 seconds: an INSERT of 6,000 rows of 1 KB with one escape each (1.9 * 10^10 bytes, 0.6 s) is taken,
/// one of 12,000 (7.5 * 10^10 bytes, 2.3 s and more) is refused.
inline constexpr std::uint64_t kMaxEscapeScanBytes = std::uint64_t{1} << 36;

/// The longest rest of a text whose measuring counts its bytes once (see kMaxEscapeScanBytes); a longer one
/// counts kEscapeScanUncachedWeight times its bytes.
inline constexpr std::uint64_t kEscapeScanCachedBytes = std::uint64_t{8} << 20;
inline constexpr std::uint64_t kEscapeScanUncachedWeight = 3;

// A function escape that psqlODBC translates (PsqlodbcFunctionMap.h) has each `$n` of its translation
// copied from row n-1 of param_pos, which processParameters writes for the arguments given and one end
// mark after them: the driver stops with an error at the end mark, and a `$n` it reaches past that row
// reads stack memory never set (INSERT of two arguments reads $4; TIMESTAMPADD of its keyword alone, $3).
// Such a text is refused with "BvnEscapeArgumentsUnwritten".

/// How the driver takes a backslash in a string literal: the server's standard_conforming_strings, which
/// a client can change with SET, decides it (psqlODBC's CC_get_escape).
enum class PsqlodbcLiterals {
    kStandard,             ///< on (the default): only in E'...' (a capital E right before the quote)
    kBackslashEverywhere,  ///< off: in every literal
};

/// What psqlODBC 13.02 finds in a text, read as its two readers read it: SC_scanQueryAndCountParams
/// (statement.c; the marker count of SQLNumParams and the split into statements) and the statement
/// conversion of convert.c (inner_process_tokens, convert_escape, processParameters), which the driver
/// runs to describe, prepare and execute.
struct PsqlodbcTextShape {
    /// As HoldsSeveralStatements, with the driver's quotes and comments: a ';' followed by more than
    /// blanks, further ';' and comments, or by a quote or comment left open.
    bool several = false;
    /// '?' as SC_scanQueryAndCountParams counts them (a SQLSMALLINT there).
    std::uint64_t markers = 0;
    /// '?' as the conversion resolves them (its `Int2 param_number`), '{?' of a call escape included.
    std::uint64_t converted_markers = 0;
    /// The most convert_escape calls open at once: a function escape stays open while its arguments are
    /// read (convert_escape -> processParameters -> inner_process_tokens -> convert_escape), any other
    /// escape only while its keyword and literal are.
    std::uint64_t escape_depth = 0;
    /// The most rows of one function escape's param_pos that processParameters writes past the first:
    /// its arguments, counted as it counts them.
    std::uint64_t escape_arguments = 0;
    /// The longest {d}, {t}, {ts} or {escape} literal that fits the driver's copy, in bytes.
    std::uint64_t escape_literal_bytes = 0;
    /// The bytes to its '}' (or the end) of the first such literal that does not fit; 0 when all fit.
    std::uint64_t overflowing_literal_bytes = 0;
    /// The bytes of the driver's UTF-8 text from each escape's keyword to the end, summed over the escapes
    /// the conversion met, a rest longer than kEscapeScanCachedBytes counted kEscapeScanUncachedWeight
    /// times (see kMaxEscapeScanBytes).
    std::uint64_t escape_scan_bytes = 0;
    /// The conversion stopped at an error of the driver's own (an unknown escape keyword, a function
    /// escape without its ')', an escape literal without its '}', a translation that reaches the end mark,
    /// a CONVERT of other than two arguments): the driver reads no further.
    bool conversion_fails = false;
    /// The first bound the text passes, where both readers stopped: the figures above are as far as that
    /// (past the marker bound, the count of SQLNumParams is read on to the end of the text).
    std::optional<TextRefusal> refusal;
};

/// One walk through the text with both of the driver's readers, up to the first bound it passes. Holds
/// no more than a fixed few kilobytes beside the text, however long or deep the text.
PsqlodbcTextShape ReadPsqlodbcTextShape(std::u16string_view sql, PsqlodbcLiterals literals);

/// PostgreSQL's driver (psqlODBC 13.02): the shape of the text as the server's default settings have the
/// driver read it, refused past a bound under either setting of standard_conforming_strings.
DriverTextReading ReadPsqlodbcText(std::u16string_view sql);

}  // namespace Tavrin::Brovane
