/*
 * Scans SQL text by character, without a full parser. One function cuts a text into statements: it
 * copies quoted pieces whole, puts a blank in place of each comment and ends a statement at a bare
 * semicolon. The other looks for a row-changing verb at the start of a statement. It skips blanks
 * and opening parentheses but not comments, so it suits statements that the splitter has already
 * cleared of them. Neither keeps state between calls.
 */
#include "StatementText.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

namespace Tavrin::SqlClient {

bool ChangesRows(const std::string& sql) {
    std::string words;
    for (const char c : sql) {
        // The cast matters: std::toupper is undefined for a negative char, which a byte of UTF-8
        // text can be.
        words += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto first = words.find_first_not_of(" \t\r\n(");
    if (first == std::string::npos) {
        return false;
    }
    for (const char* verb : {"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE", "UPSERT"}) {
        if (words.compare(first, std::strlen(verb), verb) == 0) {
            return true;
        }
    }
    // After a WITH clause the verb comes later in the text, so it is searched for. The blanks
    // around it keep a name such as LAST_UPDATE from matching.
    if (words.compare(first, 4, "WITH") == 0) {
        for (const char* verb : {" INSERT ", " UPDATE ", " DELETE ", " MERGE "}) {
            if (words.find(verb, first) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> Statements(const std::string& text) {
    std::vector<std::string> statements;
    std::string statement;
    const auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const auto finish = [&] {
        // Drops the empty pieces between semicolons: "a;;b" gives "a" and "b". Kept statements are
        // not trimmed.
        if (statement.find_first_not_of(" \t\r\n") != std::string::npos) {
            statements.push_back(statement);
        }
        statement.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        std::size_t end = at + 1;
        if (c == ';') {
            finish();
            at = end;
            continue;
        }
        if (c == '-' && text.compare(at, 2, "--") == 0) {
            // The line feed itself is left for the next round, which copies it. Without one, npos
            // is brought down to the text's size.
            end = std::min(text.find('\n', at), text.size());
            // The blank keeps the words on both sides of a comment apart.
            statement += ' ';
            at = end;
            continue;
        }
        if (c == '/' && text.compare(at, 2, "/*") == 0) {
            // PostgreSQL's block comments nest.
            int depth = 0;
            for (end = at; end < text.size();) {
                if (text.compare(end, 2, "/*") == 0) {
                    ++depth;
                    end += 2;
                } else if (text.compare(end, 2, "*/") == 0) {
                    end += 2;
                    if (--depth == 0) {
                        break;
                    }
                } else {
                    ++end;
                }
            }
            statement += ' ';
            at = end;
            continue;
        }
        if (c == '\'' || c == '"') {
            // A doubled quote needs no case of its own: 'it''s' is read as two quoted pieces in a
            // row, and both are copied.
            end = text.find(c, at + 1);
            end = end == std::string::npos ? text.size() : end + 1;
        } else if (is_word(c)) {
            // A name or a number, with the '$' a name may hold ("a$1$"), which starts no dollar quote.
            while (end < text.size() && (is_word(text[end]) || text[end] == '$')) {
                ++end;
            }
        } else if (c == '$') {
            // "$tag$" or "$$"; "$1" is a parameter.
            const auto tag_end = text.find('$', at + 1);
            // "$$" passes with an empty tag. In "$1 + $2" the digit rules a tag out, so the '$' is
            // copied alone.
            const bool tag = tag_end != std::string::npos &&
                             !std::isdigit(static_cast<unsigned char>(text[at + 1])) &&
                             std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                         text.begin() + static_cast<std::ptrdiff_t>(tag_end), is_word);
            if (tag) {
                const std::string delimiter = text.substr(at, tag_end - at + 1);
                end = text.find(delimiter, tag_end + 1);
                end = end == std::string::npos ? text.size() : end + delimiter.size();
            }
        }
        statement.append(text, at, end - at);
        at = end;
    }
    // The last statement needs no semicolon after it.
    finish();
    return statements;
}

}  // namespace Tavrin::SqlClient
