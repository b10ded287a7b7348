#pragma once

#include <string_view>

namespace Tavrin::Brovane {

/// Whether a statement text holds more than one statement: a ';' outside strings, quoted identifiers,
/// comments and dollar quotes that is followed by more than blanks, further ';' and comments. Skips
/// '...' strings ('' doubled; E'...' with backslash escapes), "..." identifiers, -- line comments, nested
/// /* */ comments and $tag$...$tag$ quotes. A text it cannot follow to its end (an unclosed quote or
/// comment) counts as several when a ';' came before, as a text that may run more than one statement.
bool HoldsSeveralStatements(std::u16string_view sql);

}  // namespace Tavrin::Brovane
