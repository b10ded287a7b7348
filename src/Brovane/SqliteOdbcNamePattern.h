#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Brovane {

/// The most bytes of a column-name pattern that SQLite's driver keeps: SQLColumns copies the pattern, as
/// UTF-8, into `char cname[512]` (drvcolumns in sqlite3odbc.c) and drops the rest.
inline constexpr std::size_t kSqliteOdbcColumnPatternBytes = 511;

/// The column-name pattern of an SQLColumns request as SQLite's driver reads it: the UTF-8 of the text as
/// the driver converts it (a lone surrogate takes three bytes), up to its first NUL and at most
/// kSqliteOdbcColumnPatternBytes bytes. None where the driver lists every column: no pattern, an empty
/// one, or "%" alone. The driver has no identifier mode (it keeps SQL_ATTR_METADATA_ID false), so the
/// text is always a pattern.
std::optional<std::string> ReadSqliteOdbcColumnPattern(const Support::tavrin_wstring& pattern);

/// The UTF-8 of a name as SQLite's driver converts wide text (uc_to_utf in sqlite3odbc.c).
std::string SqliteOdbcUtf8(std::u16string_view text);

/// Whether SQLite's driver lists a column of this name for the pattern (namematch in sqlite3odbc.c), over
/// bytes: "_" matches any one byte, "%" any run of bytes, the empty one included, and every other byte
/// itself, the letters A to Z without case; "\" before "\", "%" or "_" makes that byte literal, before any
/// other byte or at the end it is itself literal. Anchored at both ends.
///
/// The driver's own matcher tries every split again for each "%" and takes time growing by a power of the
/// name's length with each further "%" (`%a%a%a%b` on a 500-character name: 9 s); this one gives the same
/// answers by greedy matching with one resume point, in time proportional to name size times pattern size.
bool MatchSqliteOdbcName(std::string_view name, std::string_view pattern);

}  // namespace Tavrin::Brovane
