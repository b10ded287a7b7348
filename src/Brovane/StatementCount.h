#pragma once

#include <cstdint>
#include <string_view>

namespace Tavrin::Brovane {

/// The most parameter markers a text may hold: ODBC counts parameters in 16-bit signed fields, so no
/// driver describes more (PostgreSQL's crashes past it, SQLite's wraps the count).
inline constexpr std::uint64_t kMaxParameterMarkers = 32767;
/// The deepest nesting of escape braces a text may hold. No real statement comes near it; PostgreSQL's
/// driver recurses once per level (about 1.8 KB of stack each, a crash past some 4,500 levels on an 8 MB
/// stack), SQLite's takes time and memory that grow steeply with the depth.
inline constexpr std::uint32_t kMaxEscapeDepth = 32;

/// The most characters that SQLite's driver copies for the escapes nested in other escapes: it translates
/// each by translating the whole rest of the text afresh, one recursion and some 4 bytes a character each
/// (20,000 such escapes in a 440 KB text take it 20 s and 17 GB); a 64 MB bound on that memory.
inline constexpr std::uint64_t kMaxNestedEscapeReach = 16 * 1024 * 1024;

/// The most characters that SQLite's driver may read again for the escape braces it cannot pair (see
/// StatementTextShape::unpaired_brace_rescan). From such a brace on, the driver translates the rest of the
/// text as an escape and, when that fails, once more as plain text, so its time grows some 2 to 3 times
/// with each further brace and with the length of the rest ('{' 16 times unclosed takes it 0.14 s, 24
/// times longer than anyone waits); texts within the bound take it a few milliseconds.
inline constexpr std::uint64_t kMaxUnpairedBraceRescan = 1024 * 1024;

/// What the walk through a statement text found.
struct StatementTextShape {
    /// As HoldsSeveralStatements.
    bool several = false;
    /// '?' outside strings, quoted identifiers, comments and dollar quotes.
    std::uint64_t markers = 0;
    /// The deepest nesting of '{' ... '}' (an unclosed '{' counts; a stray '}' is ignored), taken as the
    /// deeper of two readings: outside strings, quoted identifiers, comments and dollar quotes, and outside
    /// '...' and "..." alone, as a driver reads a text that knows no other quoting (SQLite's finds escapes
    /// in comments, dollar quotes and after a backslash in E'' strings).
    std::uint32_t escape_depth = 0;
    /// In the plain reading, the characters from each '{' opened inside another to the end of the text,
    /// summed.
    std::uint64_t nested_escape_reach = 0;
    /// In the plain reading, from the first brace that cannot be paired on (one whose '{' is followed,
    /// after blanks, by neither '?' nor a word ended by something other than '{'; d, t or ts followed by a
    /// '{' before a '}', past one literal; or the earliest never closed): the j-th brace from it adds
    /// (2^(j-1) - 1) times the characters from it to the end of the text plus kUnpairedBraceOverhead.
    /// Braces inside '...' and "..." count here too (not for the depth), as the driver's rereading may
    /// find the quotes elsewhere. Saturates at the largest value.
    std::uint64_t unpaired_brace_rescan = 0;
};

/// What one brace in unpaired_brace_rescan costs beyond the characters it reaches, in characters.
inline constexpr std::uint64_t kUnpairedBraceOverhead = 128;

/// Walks the text once, through the same pieces as HoldsSeveralStatements.
StatementTextShape ReadStatementText(std::u16string_view sql);

/// Whether a statement text holds more than one statement: a ';' outside strings, quoted identifiers,
/// comments and dollar quotes that is followed by more than blanks, further ';' and comments. Skips
/// '...' strings ('' doubled; E'...' with backslash escapes), "..." identifiers, -- line comments, nested
/// /* */ comments and $tag$...$tag$ quotes. A text it cannot follow to its end (an unclosed quote or
/// comment) counts as several when a ';' came before, as a text that may run more than one statement.
bool HoldsSeveralStatements(std::u16string_view sql);

}  // namespace Tavrin::Brovane
