#include "Brovane/SqliteOdbcNamePattern.h"

namespace Tavrin::Brovane {
namespace {

// The driver folds only the letters A to Z (its TOLOWER, without locale).
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

enum class ElementKind { kLiteral, kAnyByte, kAnyRun };

struct Element {
    ElementKind kind;
    char byte;          // the byte a literal stands for, folded
    std::size_t width;  // pattern bytes the element takes
};

// The pattern element that starts at position p (p below the pattern size).
Element ElementAt(std::string_view pattern, std::size_t p) {
    const char c = pattern[p];
    if (c == '\\' && p + 1 < pattern.size()) {
        const char next = pattern[p + 1];
        if (next == '\\' || next == '%' || next == '_') {
            return {ElementKind::kLiteral, next, 2};
        }
    }
    if (c == '_') {
        return {ElementKind::kAnyByte, c, 1};
    }
    if (c == '%') {
        return {ElementKind::kAnyRun, c, 1};
    }
    return {ElementKind::kLiteral, Fold(c), 1};
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | ((c >> 6) & 0x1f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | ((c >> 12) & 0x0f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | ((c >> 18) & 0x07)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

}  // namespace

std::string SqliteOdbcUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            AppendUtf8(out, (((c & 0x3ff) << 10) | (text[i + 1] & 0x3ff)) + 0x10000);
            ++i;
            continue;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::optional<std::string> ReadSqliteOdbcColumnPattern(const Support::tavrin_wstring& pattern) {
    if (pattern.IsNull()) {
        return std::nullopt;
    }
    std::string bytes = SqliteOdbcUtf8(pattern.GetAsStdWString());
    const std::size_t end = bytes.find('\0');
    if (end != std::string::npos) {
        bytes.resize(end);
    }
    if (bytes.size() > kSqliteOdbcColumnPatternBytes) {
        bytes.resize(kSqliteOdbcColumnPatternBytes);
    }
    if (bytes.empty() || bytes == "%") {
        return std::nullopt;
    }
    return bytes;
}

// Greedy matching with one resume point: when an attempt fails, only the last "%" run is widened by one
// byte and the rest of the pattern tried again. A later "%" can absorb whatever an earlier one would have
// taken, so earlier runs never need widening; each attempt costs at most the pattern size and there are
// at most as many attempts per run as name bytes.
bool MatchSqliteOdbcName(std::string_view name, std::string_view pattern) {
    std::size_t v = 0;
    std::size_t p = 0;
    bool resumable = false;
    std::size_t resume_p = 0;  // the pattern just after the last "%" run
    std::size_t resume_v = 0;  // where the name part after that run starts in this attempt
    for (;;) {
        if (p == pattern.size()) {
            if (v == name.size()) {
                return true;
            }
        } else {
            const Element element = ElementAt(pattern, p);
            if (element.kind == ElementKind::kAnyRun) {
                while (p < pattern.size() && pattern[p] == '%') {
                    ++p;
                }
                if (p == pattern.size()) {
                    return true;
                }
                resumable = true;
                resume_p = p;
                resume_v = v;
                continue;
            }
            if (v < name.size() && (element.kind == ElementKind::kAnyByte || Fold(name[v]) == element.byte)) {
                ++v;
                p += element.width;
                continue;
            }
        }
        // This attempt failed: let the last "%" run take one byte more, while a name byte is left for it.
        if (!resumable || resume_v >= name.size()) {
            return false;
        }
        ++resume_v;
        v = resume_v;
        p = resume_p;
    }
}

}  // namespace Tavrin::Brovane
