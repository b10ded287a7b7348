#pragma once

#include <cstdint>
#include <string_view>

namespace Tavrin::Brovane {

/// The most parameter markers a text may hold: ODBC counts parameters in 16-bit signed fields, so no
/// driver describes more (PostgreSQL's crashes past it, SQLite's wraps the count).
inline constexpr std::uint64_t kMaxParameterMarkers = 32767;
/// The deepest nesting of escape braces a text may hold. No real statement comes near it; PostgreSQL's
/// driver recurses once per level (about 1.8 KB of stack each, a crash past some 4,500 levels on an 8 MB
/// stack). SQLite's driver's own costs are bounded in SqliteOdbcTextReading.h.
inline constexpr std::uint32_t kMaxEscapeDepth = 32;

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
};

/// Walks the text once, through the same pieces as HoldsSeveralStatements.
StatementTextShape ReadStatementText(std::u16string_view sql);

/// Whether a statement text holds more than one statement: a ';' outside strings, quoted identifiers,
/// comments and dollar quotes that is followed by more than blanks, further ';' and comments. Skips
/// '...' strings ('' doubled; E'...' with backslash escapes), "..." identifiers, -- line comments, nested
/// /* */ comments and $tag$...$tag$ quotes. A text it cannot follow to its end (an unclosed quote or
/// comment) counts as several when a ';' came before, as a text that may run more than one statement.
bool HoldsSeveralStatements(std::u16string_view sql);

}  // namespace Tavrin::Brovane
