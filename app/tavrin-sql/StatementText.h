#pragma once

// What tavrin-sql reads of the statement text itself: its statements, and which of them change rows.

#include <string>
#include <vector>

namespace Tavrin::SqlClient {

/// True when the statement's first word is one of those that change rows (after a WITH clause as well).
bool ChangesRows(const std::string& sql);

/// The statements of a text split at its semicolons, comments left out; a semicolon in a quoted text,
/// a quoted name, a dollar-quoted text or a comment splits nothing. Statements of blanks only are dropped.
std::vector<std::string> Statements(const std::string& text);

}  // namespace Tavrin::SqlClient
