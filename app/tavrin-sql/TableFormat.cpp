/*
 * Measures, escapes, cuts and prints UTF-8 text for a terminal. One walker decodes the code
 * points; the escaping uses it directly, while measuring and cutting go through a second walker
 * that adds each code point's columns. Table printing makes two passes: it first finds the widest
 * line of each column, then pads each cell line to that width. Controls count as no columns, so a
 * text with tabs or escape sequences should go through Visible before it is measured or printed.
 */
#include "TableFormat.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace Tavrin::SqlClient {

namespace {

// Counts as one column, which Cut sets aside for it.
constexpr const char* kCutMark = "…";

/// Columns a code point takes on a terminal: none for controls, marks and format characters, two for
/// East Asian wide and full-width characters and for emoji shown as pictures.
std::size_t CodePointWidth(UChar32 c) {
    if (c < 0) {
        return 1;  // a byte that is not UTF-8, shown as a replacement character
    }
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
        return 0;
    }
    const auto category = u_charType(c);
    // Hangul medial vowels and final consonants join the syllable before them.
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
        (c >= 0x1160 && c <= 0x11ff)) {
        return 0;
    }
    // Characters of ambiguous width, the cut mark among them, count as one column.
    const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    return east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ||
                   u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)
               ? 2
               : 1;
}

/// Calls visit(start, length, c) for each code point c of the UTF-8 text (negative for bytes that are not
/// UTF-8) until it returns false.
template <class Visit>
void ForEachCharacter(const std::string& text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // ICU's macros take 32-bit offsets, so a longer text is read only up to INT32_MAX bytes.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 c = 0;
        // Moves at past the code point, or past the bytes of a broken sequence, by at least one
        // byte, so the loop ends.
        U8_NEXT(bytes, at, length, c);
        if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start), c)) {
            return;
        }
    }
}

/// Calls visit(start, length, width) for each code point of the UTF-8 text until it returns false.
template <class Visit>
void ForEachCodePoint(const std::string& text, Visit visit) {
    ForEachCharacter(text, [&](std::size_t start, std::size_t length, UChar32 c) {
        return visit(start, length, CodePointWidth(c));
    });
}

/// Calls visit(line) for each line of the text.
template <class Visit>
void ForEachLine(const std::string& text, Visit visit) {
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        visit(text.substr(start, end - start));
        start = end + 1;
    }
    // The rest after the last line feed is a line too, even when empty: "a\n" gives "a" and "",
    // and an empty text gives one empty line.
    visit(text.substr(start));
}

}  // namespace

std::size_t Width(const std::string& text) {
    std::size_t width = 0;
    ForEachCodePoint(text, [&](std::size_t, std::size_t, std::size_t columns) {
        // A line feed adds nothing, so the lines of a longer text are summed up. PrintTable
        // therefore measures line by line.
        width += columns;
        return true;
    });
    return width;
}

std::string Visible(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    char escape[16] = {};
    ForEachCharacter(text, [&](std::size_t start, std::size_t length, UChar32 c) {
        if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c < 0) {
            // A broken sequence may span several bytes, and each gets its own escape: E4 B8
            // without its third byte becomes \xE4\xB8.
            for (std::size_t i = start; i < start + length; ++i) {
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[i]));
                shown += escape;
            }
        } else if ((c < 0x20 && c != '\n') || c == 0x7f) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            shown += escape;
        } else if (c >= 0x80 && c < 0xa0) {
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            shown += escape;
        } else {
            // The line feed comes through here unchanged, which VisibleMessage and PrintTable rely
            // on to split lines.
            shown.append(text, start, length);
        }
        return true;
    });
    return shown;
}

std::string VisibleMessage(const std::string& text, const std::string& indent) {
    std::string shown;
    bool first = true;
    // With the default indent, "a\nb" becomes "a", a line feed and "  b".
    ForEachLine(Visible(text), [&](const std::string& line) {
        if (!first) {
            shown += '\n';
            shown += indent;
        }
        shown += line;
        first = false;
    });
    return shown;
}

std::string Cut(const std::string& text, std::size_t max_width) {
    // Returning early for 0 also keeps max_width - 1 below from wrapping around.
    if (max_width == 0 || Width(text) <= max_width) {
        return text;
    }
    std::size_t width = 0;
    std::size_t end = 0;
    ForEachCodePoint(text, [&](std::size_t start, std::size_t length, std::size_t columns) {
        // With max_width 5, "abcdefg" becomes "abcd…". A wide character that does not fit whole
        // ends the text, so the result can be a column narrower than allowed. A combining mark
        // takes no columns and stays with the last character that fitted.
        if (width + columns > max_width - 1) {
            return false;
        }
        width += columns;
        end = start + length;
        return true;
    });
    return text.substr(0, end) + kCutMark;
}

void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    // Sized by the header, so a row must not have more cells than the header has.
    std::vector<std::size_t> widths(header.size());
    const auto widen = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            ForEachLine(cells[i],
                        [&](const std::string& line) { widths[i] = std::max(widths[i], Width(line)); });
        }
    };
    widen(header);
    for (const auto& row : rows) {
        widen(row);
    }
    const auto print_row = [&](const std::vector<std::string>& cells) {
        std::vector<std::vector<std::string>> lines(cells.size());
        // Starts at one, so even a row without cells prints a line.
        std::size_t height = 1;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            ForEachLine(cells[i], [&](std::string line) { lines[i].push_back(std::move(line)); });
            height = std::max(height, lines[i].size());
        }
        for (std::size_t k = 0; k < height; ++k) {
            std::string line;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const std::string piece = k < lines[i].size() ? lines[i][k] : std::string();
                const bool continues = k + 1 < lines[i].size();
                const bool last = i + 1 == cells.size();
                line += piece;
                // The last column is padded only when a "+" has to line up after it; other lines
                // get no padding at their end.
                if (!last || continues) {
                    // Cannot go below zero, since widen has measured this same line before any row
                    // is printed.
                    line.append(widths[i] - Width(piece), ' ');
                }
                if (!last) {
                    // Both separators take three columns. In a column one wide, the cell "a\nb"
                    // prints as "a+| " and then "b | ".
                    line += continues ? "+| " : " | ";
                } else if (continues) {
                    line += '+';
                }
            }
            std::printf("%s\n", line.c_str());
        }
    };
    print_row(header);
    std::string rule;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // As wide as " | ", with the plus under the bar: widths 2 and 3 give "---+----".
        rule += i == 0 ? "" : "-+-";
        rule += std::string(widths[i], '-');
    }
    std::printf("%s\n", rule.c_str());
    for (const auto& row : rows) {
        print_row(row);
    }
    std::printf("(%zu row%s)\n", rows.size(), rows.size() == 1 ? "" : "s");
}

}  // namespace Tavrin::SqlClient
