#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Lumo/SearchPattern.h"

namespace Tavrin::Lumo {
namespace {

// The match as its rules read, step by step, recursing at every "%": the meaning that the linear
// match must keep. Exponential, so only fed short texts.
bool ReferenceMatch(const char* v, const char* p, const char* e) {
    while (*p != '\0') {
        if (*v == '\0') {
            if (*p == '%') {
                while (*p == '%') {
                    ++p;
                }
            }
            return *p == '\0';
        }
        if (e != nullptr && *p == *e) {
            if (p[1] == '_' || p[1] == '%' || p[1] == *e) {
                ++p;
            }
            if (*v != *p) {
                return false;
            }
            ++v;
            ++p;
        } else if (*p == '_') {
            ++v;
            ++p;
        } else if (*p == '%') {
            while (*p == '%') {
                ++p;
            }
            if (*p == '\0') {
                return true;
            }
            for (; *v != '\0'; ++v) {
                if (ReferenceMatch(v, p, e)) {
                    return true;
                }
            }
            return false;
        } else {
            if (*v != *p) {
                return false;
            }
            ++v;
            ++p;
        }
    }
    while (*v == ' ') {
        ++v;
    }
    return *v == '\0';
}

TEST(SearchPattern, MatchesTheCasesOfTheCatalogRules) {
    struct Case {
        std::string_view pattern;
        std::string_view value;
        const char* escape;
        bool matches;
    };
    const Case kCases[] = {
        {"A\\_B", "A_B", "\\", true},
        {"A\\_B", "AxB", "\\", false},
        {"A\\B", "A\\B", "\\", true},  // an escape before an ordinary letter is itself literal
        {"A\\B", "AB", "\\", false},
        {"A\\\\B", "A\\B", "\\", true},
        {"A\\%", "A%", "\\", true},
        {"A\\%", "Ax", "\\", false},
        {"A\\", "A\\", "\\", true},  // an escape at the end is literal
        {"%", "", nullptr, true},
        {"%", "anything at all", nullptr, true},
        {"AB%", "AB", nullptr, true},
        {"AB%_", "AB", nullptr, false},
        {"AB", "AB   ", nullptr, true},  // trailing blanks of the value are ignored
        {"AB", "AB x", nullptr, false},
        {"AB", "ABC", nullptr, false},
        {"A_C", "ABC", nullptr, true},
        {"A_C",
         "A\xC3\xA9"
         "C",
         nullptr, false},  // "_" is one byte, not one character
        {"A__C",
         "A\xC3\xA9"
         "C",
         nullptr, true},
        {"ab", "AB", nullptr, false},  // case-sensitive
        {"", "", nullptr, true},
        {"", "  ", nullptr, true},
        {"", "x", nullptr, false},
        {"A%B%C", "AxxBxxC", nullptr, true},
        {"A%B%C", "AxxCxxB", nullptr, false},
        {"%B", "AB  ", nullptr, true},
        {"A%%%", "A", nullptr, true},
        {"A_", "A", nullptr, false},
        {"EMP%", "EMPLOYEES", "", true},  // an empty escape is no escape
        {"%\\%", "50%", "\\", true},
        {"%\\%", "50", "\\", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + std::string(c.value));
        EXPECT_EQ(MatchSearchPattern(c.value, c.pattern, c.escape), c.matches);
    }
}

// A pattern byte equal to the escape byte is taken as an escape first, so an escape of "%" or "_"
// makes that sign literal everywhere; a value that ends early still skips a trailing run of "%" bytes.
TEST(SearchPattern, AWildcardUsedAsEscapeIsLiteral) {
    EXPECT_TRUE(MatchSearchPattern("A%", "A%%", "%"));
    EXPECT_FALSE(MatchSearchPattern("AB", "A%", "%"));
    EXPECT_TRUE(MatchSearchPattern("A", "A%%", "%"));
    EXPECT_TRUE(MatchSearchPattern("A_", "A__", "_"));
    EXPECT_FALSE(MatchSearchPattern("AB", "A_", "_"));
}

// Every pattern of up to five bytes over a small alphabet with both wildcards, the escape and a blank,
// against every value of up to four bytes over letters, the escape, "%" and a blank: the linear match gives
// the same answer as the rules applied literally.
TEST(SearchPattern, AgreesWithTheRulesOnEveryShortPatternAndValue) {
    const std::string pattern_alphabet = "a_%\\ ";
    const std::string value_alphabet = "ab\\ %";
    std::vector<std::string> patterns{""};
    for (std::size_t length = 1, start = 0; length <= 5; ++length) {
        const std::size_t end = patterns.size();
        for (std::size_t i = start; i < end; ++i) {
            for (char c : pattern_alphabet) {
                patterns.push_back(patterns[i] + c);
            }
        }
        start = end;
    }
    std::vector<std::string> values{""};
    for (std::size_t length = 1, start = 0; length <= 4; ++length) {
        const std::size_t end = values.size();
        for (std::size_t i = start; i < end; ++i) {
            for (char c : value_alphabet) {
                values.push_back(values[i] + c);
            }
        }
        start = end;
    }
    for (const char* escape : {static_cast<const char*>(nullptr), "\\", "%"}) {
        std::size_t mismatches = 0;
        for (const std::string& pattern : patterns) {
            for (const std::string& value : values) {
                const bool expected = ReferenceMatch(value.c_str(), pattern.c_str(), escape);
                if (MatchSearchPattern(value, pattern, escape) != expected && ++mismatches <= 5) {
                    ADD_FAILURE() << "pattern [" << pattern << "] value [" << value << "] escape ["
                                  << (escape ? escape : "none") << "] expected " << expected;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// Patterns that send a backtracking match into exponential time or deep recursion finish here: a test
// that hung or crashed would show the fault.
TEST(SearchPattern, HostilePatternsNeitherRecurseNorExplode) {
    const std::string value(20000, 'a');
    std::string many_runs;
    for (int i = 0; i < 200; ++i) {
        many_runs += "%a";
    }
    EXPECT_FALSE(MatchSearchPattern(value, many_runs + "%b", nullptr));
    EXPECT_TRUE(MatchSearchPattern(value, many_runs + "%", nullptr));

    const std::string percents(1000000, '%');
    EXPECT_TRUE(MatchSearchPattern(value, percents, nullptr));
    EXPECT_FALSE(MatchSearchPattern(value, percents + "b" + percents, nullptr));

    // Each attempt ends on the question whether only blanks are left, which must not cost a scan.
    const std::string blanks(100000, ' ');
    EXPECT_FALSE(MatchSearchPattern("a" + blanks + "b", "%a", nullptr));
    EXPECT_TRUE(MatchSearchPattern("a" + blanks, "%a", nullptr));
}

// Bytes are bytes: a NUL inside the value or the pattern is compared like any other byte.
TEST(SearchPattern, ComparesEmbeddedNulBytes) {
    using namespace std::string_view_literals;
    EXPECT_TRUE(MatchSearchPattern("A\0B"sv, "A_B"sv, nullptr));
    EXPECT_FALSE(MatchSearchPattern("A"sv, "A\0"sv, nullptr));
    EXPECT_TRUE(MatchSearchPattern("A\0B"sv, "A\0B"sv, nullptr));
}

}  // namespace
}  // namespace Tavrin::Lumo
