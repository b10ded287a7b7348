#include "Brovane/TextReading/PsqlodbcInsertedTable.h"

#include <algorithm>
#include <cstddef>

namespace Tavrin::Brovane {
namespace {

/// isspace in the C locale.
bool IsSpace(char16_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAsciiAlpha(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char16_t c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9'); }

/// The bytes a character takes in the driver's UTF-8 (a surrogate unit counts 2 of a pair's 4).
std::uint64_t Utf8Bytes(char16_t c) {
    if (c < 0x80) {
        return 1;
    }
    if (c < 0x800 || (c >= 0xd800 && c <= 0xdfff)) {
        return 2;
    }
    return 3;
}

/// What identifierEscape writes for one character of a name.
std::uint64_t EscapedBytes(char16_t c) { return c == '\'' || c == '"' || c == '\\' ? 2 : Utf8Bytes(c); }

bool StartsWithWord(std::u16string_view text, std::size_t at, std::string_view word) {
    if (text.size() - std::min(at, text.size()) < word.size()) {
        return false;
    }
    for (std::size_t k = 0; k < word.size(); ++k) {
        const char16_t c = text[at + k];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c - 'A' + 'a') : c) != static_cast<char16_t>(word[k])) {
            return false;
        }
    }
    return true;
}

/// One identifier as findIdentifier reads it at `at`: its length with its quotes (0 when there is none),
/// where the next token starts, and the bytes identifierEscape writes for the name it stands for.
struct Identifier {
    std::size_t length = 0;
    std::size_t next = 0;
    std::uint64_t escaped = 0;
};

Identifier ReadIdentifier(std::u16string_view text, std::size_t at) {
    Identifier id;
    std::size_t i = at;
    if (i < text.size() && text[i] == '"') {
        // Up to the closing quote, a doubled one standing for one; none closing, no name.
        for (++i; i < text.size(); ++i) {
            if (text[i] == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    id.escaped += 2;
                    ++i;
                    continue;
                }
                id.length = i + 1 - at;
                break;
            }
            id.escaped += EscapedBytes(text[i]);
        }
        if (id.length == 0) {
            id.escaped = 0;
            return id;
        }
        i = at + id.length;
    } else {
        if (i >= text.size() || (text[i] < 0x80 && !IsAsciiAlpha(text[i]))) {
            return id;
        }
        for (; i < text.size() && (text[i] >= 0x80 || IsAsciiAlnum(text[i]) || text[i] == '_' || text[i] == '$');
             ++i) {
            id.escaped += EscapedBytes(text[i]);
        }
        id.length = i - at;
    }
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    id.next = i;
    return id;
}

}  // namespace

std::uint64_t PsqlodbcInsertedNameBytes(std::u16string_view sql) {
    sql = sql.substr(0, sql.find(u'\0'));
    std::size_t i = 0;
    while (i < sql.size() && IsSpace(sql[i])) {
        ++i;
    }
    if (!StartsWithWord(sql, i, "insert")) {
        return 0;
    }
    // The driver steps over the character after "insert" before it skips blanks.
    i += 7;
    while (i < sql.size() && IsSpace(sql[i])) {
        ++i;
    }
    if (!StartsWithWord(sql, i, "into")) {
        return 0;
    }
    i += 4;
    while (i < sql.size() && IsSpace(sql[i])) {
        ++i;
    }
    // table, schema.table or catalog.schema.table: each part directly after a '.' that directly follows
    // the part before. The driver keeps the last two.
    std::uint64_t parts[3] = {0, 0, 0};
    std::size_t count = 0;
    while (count < 3) {
        const Identifier id = ReadIdentifier(sql, i);
        if (id.length == 0) {
            break;
        }
        parts[count++] = id.escaped;
        if (id.next != i + id.length || id.next >= sql.size() || sql[id.next] != '.') {
            break;
        }
        i = id.next + 1;
    }
    if (count == 0) {
        return 0;
    }
    return count == 1 ? parts[0] : std::max(parts[count - 2], parts[count - 1]);
}

}  // namespace Tavrin::Brovane
