/*
 * Checks and writes the keywords and values of ODBC connection strings, and hides the passwords of
 * a finished string. The two checks only judge: EscapeValue calls neither, so a caller has to ask
 * them itself before it builds a pair. MaskPasswords walks the string pair by pair, with ValueEnd
 * finding where a value stops and IsPasswordKeyword deciding whether it is replaced. No state is
 * kept between calls.
 */
#include "Brovane/ConnectionString.h"

#include <array>

namespace Tavrin::Brovane {
namespace {

constexpr std::array<std::u16string_view, 2> kPasswordKeywords{u"PWD", u"PASSWORD"};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The result is a view into the same characters, and text of blanks alone becomes empty. Emptiness
// is tested before each look at an end because an empty view has no front or back.
std::u16string_view TrimBlanks(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Folds only a to z, by taking 32 off the code unit, so the result does not depend on the locale.
char16_t AsciiUpper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

bool EqualsIgnoringAsciiCase(std::u16string_view left, std::u16string_view right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (AsciiUpper(left[i]) != AsciiUpper(right[i])) {
            return false;
        }
    }
    return true;
}

// The whole trimmed keyword has to match: " Pwd " does, a longer word that merely contains PWD
// does not.
bool IsPasswordKeyword(std::u16string_view keyword) {
    keyword = TrimBlanks(keyword);
    for (std::u16string_view password : kPasswordKeywords) {
        if (EqualsIgnoringAsciiCase(keyword, password)) {
            return true;
        }
    }
    return false;
}

// The end of the value that starts at start: past the closing brace of a braced value (a doubled brace
// stays inside it), else at the next semicolon; anything between a closing brace and the next semicolon
// belongs to the value too. An unclosed brace runs to the end.
std::size_t ValueEnd(std::u16string_view text, std::size_t start) {
    // Blanks before the brace are skipped first; otherwise the value in "PWD= {a;b}" would be
    // taken as unbraced and end at the semicolon inside it.
    std::size_t pos = start;
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
    if (pos < text.size() && text[pos] == u'{') {
        ++pos;
        while (pos < text.size()) {
            if (text[pos] == u'}') {
                // Both braces are stepped over together, so that the second is not taken for the
                // closing one: "{a}};b};X=1" ends at index 7, the semicolon after the last brace.
                if (pos + 1 < text.size() && text[pos + 1] == u'}') {
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            ++pos;
        }
    }
    // The result is the index of the semicolon itself, not the one after it, or the text's size
    // when none follows.
    const std::size_t semicolon = text.find(u';', pos);
    return semicolon == std::u16string_view::npos ? text.size() : semicolon;
}

}  // namespace

// Blanks are refused only at the ends, so a keyword of two words passes.
bool IsValidKeyword(std::u16string_view name) {
    if (name.empty() || IsBlank(name.front()) || IsBlank(name.back())) {
        return false;
    }
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7f || c == u'=' || c == u';' || c == u'{' || c == u'}') {
            return false;
        }
    }
    return true;
}

bool IsSafeValue(std::u16string_view value) {
    if (value.find(u'\0') != std::u16string_view::npos) {
        return false;
    }
    // Looking after the first semicolon is enough, since an "=" after any later one follows the
    // first too: "a=b;c" passes and "a;b=c" does not.
    const std::size_t semicolon = value.find(u';');
    return semicolon == std::u16string_view::npos || value.find(u'=', semicolon) == std::u16string_view::npos;
}

std::u16string EscapeValue(std::u16string_view value) {
    if (value.find_first_of(u";{}") == std::u16string_view::npos) {
        return std::u16string(value);
    }
    // "a;b}c" becomes "{a;b}}c}". The reserve covers the outer braces; doubled ones may make the
    // string grow further.
    std::u16string escaped;
    escaped.reserve(value.size() + 2);
    escaped.push_back(u'{');
    for (char16_t c : value) {
        escaped.push_back(c);
        if (c == u'}') {
            escaped.push_back(u'}');
        }
    }
    escaped.push_back(u'}');
    return escaped;
}

// "UID=a;pwd={x;y};DB=d" becomes "UID=a;pwd=*****;DB=d": the keyword stays as it was typed, blanks
// included, and the mask's fixed length does not show the password's.
std::u16string MaskPasswords(std::u16string_view connection_string) {
    std::u16string masked;
    masked.reserve(connection_string.size());
    std::size_t pos = 0;
    while (pos < connection_string.size()) {
        // Searching for both characters at once keeps a piece without "=" from swallowing the next
        // keyword: in "abc;PWD=x" the semicolon comes first, so the next round sees "PWD" and not
        // "abc;PWD".
        const std::size_t separator = connection_string.find_first_of(u"=;", pos);
        if (separator == std::u16string_view::npos || connection_string[separator] == u';') {
            // A piece without a keyword: copied up to and with its semicolon.
            const std::size_t end =
                separator == std::u16string_view::npos ? connection_string.size() : separator + 1;
            masked.append(connection_string.substr(pos, end - pos));
            pos = end;
            continue;
        }
        const std::u16string_view keyword = connection_string.substr(pos, separator - pos);
        const std::size_t end = ValueEnd(connection_string, separator + 1);
        if (IsPasswordKeyword(keyword)) {
            masked.append(keyword);
            masked.push_back(u'=');
            masked.append(kPasswordMask);
        } else {
            masked.append(connection_string.substr(pos, end - pos));
        }
        pos = end;
        // The value ended before its semicolon, so the semicolon is copied here for masked and
        // plain values alike; at the end of the string none is added.
        if (pos < connection_string.size()) {
            masked.push_back(u';');
            ++pos;
        }
    }
    return masked;
}

}  // namespace Tavrin::Brovane
