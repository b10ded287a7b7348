#include "Lumo/SearchPattern.h"

#include <cstddef>

namespace Tavrin::Lumo {

namespace {

enum class ElementKind { kLiteral, kAnyByte, kAnyRun };

struct Element {
    ElementKind kind;
    char byte;          // the byte a literal stands for
    std::size_t width;  // pattern bytes the element takes
};

// The pattern element that starts at position p (p below the pattern size).
Element ElementAt(std::string_view pattern, std::size_t p, bool has_escape, char escape) {
    const char c = pattern[p];
    if (has_escape && c == escape) {
        if (p + 1 < pattern.size()) {
            const char next = pattern[p + 1];
            if (next == '_' || next == '%' || next == escape) {
                return {ElementKind::kLiteral, next, 2};
            }
        }
        return {ElementKind::kLiteral, c, 1};
    }
    if (c == '_') {
        return {ElementKind::kAnyByte, c, 1};
    }
    if (c == '%') {
        return {ElementKind::kAnyRun, c, 1};
    }
    return {ElementKind::kLiteral, c, 1};
}

}  // namespace

// Greedy matching with one resume point: when an attempt fails, only the last "%" run is widened by one
// byte and the rest of the pattern tried again. A later "%" can absorb whatever an earlier one would
// have taken, so earlier runs never need widening; each attempt costs at most the pattern size and
// there are at most as many attempts per run as value bytes.
bool MatchSearchPattern(std::string_view value, std::string_view pattern, const char* escape) {
    const bool has_escape = escape != nullptr && *escape != '\0';
    const char escape_byte = has_escape ? *escape : '\0';

    // From these positions on, the value holds only blanks and the pattern only "%" bytes. The
    // pattern's run is taken byte by byte, as a value that ends before the pattern is judged.
    std::size_t value_blanks = value.size();
    while (value_blanks > 0 && value[value_blanks - 1] == ' ') {
        --value_blanks;
    }
    std::size_t pattern_percents = pattern.size();
    while (pattern_percents > 0 && pattern[pattern_percents - 1] == '%') {
        --pattern_percents;
    }

    std::size_t v = 0;
    std::size_t p = 0;
    bool resumable = false;
    std::size_t resume_p = 0;  // the pattern just after the last "%" run
    std::size_t resume_v = 0;  // where the value part after that run starts in this attempt
    for (;;) {
        if (p == pattern.size()) {
            if (v >= value_blanks) {
                return true;
            }
        } else if (v == value.size()) {
            if (p >= pattern_percents) {
                return true;
            }
        } else {
            const Element element = ElementAt(pattern, p, has_escape, escape_byte);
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
            if (element.kind == ElementKind::kAnyByte || value[v] == element.byte) {
                ++v;
                p += element.width;
                continue;
            }
        }
        // This attempt failed: let the last "%" run take one byte more, while a value byte is left for
        // the rest of the pattern to start at.
        if (!resumable || resume_v + 1 >= value.size()) {
            return false;
        }
        ++resume_v;
        v = resume_v;
        p = resume_p;
    }
}

}  // namespace Tavrin::Lumo
