#pragma once

// Tables on a terminal: the columns a UTF-8 text takes, control characters shown escaped, values cut to a
// width, and rows printed under their header in aligned columns.

#include <cstddef>
#include <string>
#include <vector>

namespace Tavrin::SqlClient {

/// Columns the UTF-8 text takes on a terminal.
std::size_t Width(const std::string& text);

/// The text with every control character but the line feed in a visible form, as terminal database
/// shells show them: tab and carriage return as \t and \r, the other C0 controls and DEL as \x1B, C1
/// controls as \u009B, and a byte that is no part of UTF-8 as \xFF. None then reaches the terminal to
/// move its cursor, change its colours or its title, or throw a table's columns out of line.
std::string Visible(const std::string& text);

/// A message of the server or the data source as it is printed: its text Visible, each of its lines after
/// the first indented by the indent, so that a stored line feed starts no line that reads as a message of
/// its own.
std::string VisibleMessage(const std::string& text, const std::string& indent = "  ");

/// The text, or when it is wider than max_width (0: no limit) its first columns and the cut mark in
/// max_width columns.
std::string Cut(const std::string& text, std::size_t max_width);

/// Prints the rows under the header, each column as wide as its widest line. A value of several lines
/// takes as many lines of the table, each but its last with a "+" after the column, as psql shows it.
void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

}  // namespace Tavrin::SqlClient
