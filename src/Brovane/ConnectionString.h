#pragma once

#include <string>
#include <string_view>

// Pieces of the ODBC connection-string grammar ("keyword=value;" pairs, a value optionally in braces
// with every closing brace doubled) for strings whose keywords or values come from a client.
//
// The grammar alone does not keep a hostile value in its place: some drivers (the SQLite ODBC driver is
// one) split the string at every semicolon and never honour braces, so "{x;Database=/elsewhere}" still
// reads to them as a second keyword. IsSafeValue refuses exactly the values that such a reader would
// split into another keyword.

namespace Tavrin::Brovane {

/// Whether a client's setting name can stand as a keyword: not empty, no "=", ";", "{" or "}", no
/// control character, and no blank at either end.
bool IsValidKeyword(std::u16string_view name);

/// Whether a value can be passed whatever the reader: it holds no NUL and no semicolon that is followed
/// later by "=" (which a reader that ignores braces would take for another keyword).
bool IsSafeValue(std::u16string_view value);

/// The value as the grammar writes it: in braces, with every "}" doubled, when it holds a semicolon or
/// a brace; unchanged otherwise.
std::u16string EscapeValue(std::u16string_view value);

/// The connection string with the value of every password keyword (PWD or PASSWORD, in any case and
/// with blanks around the keyword) replaced by kPasswordMask; for log lines. Braced values are read
/// as the grammar reads them, so a semicolon inside a braced password does not end the masking.
std::u16string MaskPasswords(std::u16string_view connection_string);

inline constexpr std::u16string_view kPasswordMask = u"*****";

}  // namespace Tavrin::Brovane
