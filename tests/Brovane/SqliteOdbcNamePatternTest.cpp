/*
 * Tests how a name is matched against a pattern and how a wide pattern is turned into bytes before
 * matching. Matching is checked three ways: against a table of fixed answers, against a slow
 * recursive matcher on random short texts, and on long texts in a child process with a time limit.
 * The last test covers reading the pattern, including the cases that give no pattern and the cut
 * at 511 bytes. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "Brovane/SqliteOdbcNamePattern.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;

/// The rules read literally, trying every split of each "%": exponential, for short texts only.
bool ReferenceMatch(std::string_view name, std::string_view pattern) {
    // Only A to Z are folded, by range and not by locale, so a byte such as \303 comes back
    // unchanged.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // A used-up pattern matches only a used-up name, which anchors the match at the end: "a"
    // against "" fails.
    if (pattern.empty()) {
        return name.empty();
    }
    if (pattern[0] == '%') {
        // k goes up to name.size() itself, so "%" can also take the whole rest. For "abc" against
        // "a%", the "%" sees "bc" and succeeds only at k = 2, where both rests are empty.
        for (std::size_t k = 0; k <= name.size(); ++k) {
            if (ReferenceMatch(name.substr(k), pattern.substr(1))) {
                return true;
            }
        }
        return false;
    }
    // This has to follow the "%" branch, because "%" matches an empty name. It also guards the
    // reads of name[0] and name.substr(1) below.
    if (name.empty()) {
        return false;
    }
    if (pattern[0] == '_') {
        return ReferenceMatch(name.substr(1), pattern.substr(1));
    }
    std::size_t width = 1;
    char literal = pattern[0];
    // An escape takes two pattern bytes for one name byte, hence the separate width. The pattern
    // a\% compares "%" with width 2, while in a\b, or with a backslash at the very end, the
    // backslash is compared as itself with width 1.
    if (pattern[0] == '\\' && pattern.size() > 1 &&
        (pattern[1] == '\\' || pattern[1] == '%' || pattern[1] == '_')) {
        literal = pattern[1];
        width = 2;
    }
    return fold(name[0]) == fold(literal) && ReferenceMatch(name.substr(1), pattern.substr(width));
}

// Backslashes are doubled for C++, so "b\\_c" is the four bytes b, \, _, c. The name starting
// \303\234 has a two-byte first character, which is why "_ber" fails and "__ber" matches.
TEST(SqliteOdbcNamePattern, MatchesAsTheDriversMatcherDoes) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        // Anchored at both ends, letters A to Z without case, nothing trimmed.
        {"alpha", "alpha", true},
        {"Alpha", "aLPHA", true},
        {"alpha", "alph", false},
        {"alpha", "lpha", false},
        {"alpha ", "alpha", false},
        {"alpha", "alpha ", false},
        {"", "", true},
        {"a", "", false},
        // Bytes beyond ASCII keep their case; "_" is one byte.
        {"\303\234ber", "\303\274ber", false},
        {"\303\234ber", "_ber", false},
        {"\303\234ber", "__ber", true},
        {"\303\234ber", "\303\234BER", true},
        // "_" and "%".
        {"b_c", "b_c", true},
        {"bxc", "b_c", true},
        {"bc", "b_c", false},
        {"", "%", true},
        {"", "%%", true},
        {"", "_", false},
        {"abc", "%", true},
        {"abc", "a%", true},
        {"abc", "%c", true},
        {"abc", "%b%", true},
        {"abc", "%d%", false},
        {"abc", "a%b%c", true},
        {"abc", "a%%c", true},
        {"abc", "a%_", true},
        {"ab", "a%__", false},
        {"aXbXc", "%x%x%", true},
        {"aXbXc", "%x%x%x%", false},
        {"mississippi", "%iss%ppi", true},
        {"mississippi", "%iss%iss%ppi", true},
        {"mississippi", "%iss%iss%iss%", false},
        {"mississippi", "m%i%i%i%i", true},
        {"mississippi", "%s_i%", true},
        // The escape "\" before "\", "%" or "_" makes them literal; elsewhere it is itself.
        {"b_c", "b\\_c", true},
        {"bxc", "b\\_c", false},
        {"a%", "a\\%", true},
        {"ab", "a\\%", false},
        {"a\\b", "a\\\\b", true},
        {"a\\b", "a\\b", true},
        {"ab", "a\\b", false},
        {"a\\", "a\\", true},
        {"x%y", "%\\%%", true},
        {"xy", "%\\%%", false},
        {"x\\y", "%\\%", false},
        {"x_y", "%\\_%", true},
        {"x\\\\", "%\\\\", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchSqliteOdbcName(c.name, c.pattern), c.matches)
            << "name \"" << c.name << "\", pattern \"" << c.pattern << "\"";
    }
}

TEST(SqliteOdbcNamePattern, AgreesWithTheRulesReadLiterallyOnShortTexts) {
    // The fixed seed makes a disagreement repeat on the next run with the same standard library.
    std::mt19937 random(94);
    const std::string name_bytes = "aAb_%\\\xc3";
    // "%" is listed twice, so it is drawn for two pattern bytes in nine. The small alphabets keep
    // matches frequent enough for the count checked after the loop.
    const std::string pattern_bytes = "aAbB_%%\\\xc3";
    // The length is drawn first, from 0 to most inclusive, so empty texts occur too. The spaces
    // are only placeholders, each overwritten in the loop.
    const auto text = [&](const std::string& bytes, std::size_t most) {
        std::string made(std::uniform_int_distribution<std::size_t>(0, most)(random), ' ');
        for (char& c : made) {
            c = bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
        }
        return made;
    };
    int matched = 0;
    for (int i = 0; i < 50000; ++i) {
        const std::string name = text(name_bytes, 8);
        const std::string pattern = text(pattern_bytes, 8);
        const bool expected = ReferenceMatch(name, pattern);
        matched += expected ? 1 : 0;
        ASSERT_EQ(MatchSqliteOdbcName(name, pattern), expected)
            << "name \"" << name << "\", pattern \"" << pattern << "\"";
    }
    EXPECT_GT(matched, 1000) << "the texts exercise matches as well as failures";
}

TEST(SqliteOdbcNamePattern, LongNamesAndManyRunsCostNoMoreThanTheirProduct) {
    // The driver's own matcher needs minutes here; a regression to trying every split ends the child at
    // its alarm, a failure, not a hang of the suite.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The block runs in a forked child, so the alarm and the exit do not touch the test runner.
    // The answer travels back as the exit code, 0 only if every call was right; death by the
    // alarm's signal is no exit code and fails as well.
    EXPECT_EXIT(
        {
            alarm(20);
            const std::string name(500, 'a');
            bool wrong = false;
            for (const char* pattern : {"%a%a%b", "%a%a%a%b", "%a%a%a%a%a%a%a%a%a%b", "%_%_%_%_%_%_%_%b"}) {
                // The name holds no "b", so each of these patterns must fail, and a failure is
                // what makes a backtracking matcher try every split.
                wrong = wrong || MatchSqliteOdbcName(name, pattern);
            }
            std::string many;
            for (int i = 0; i < 250; ++i) {
                // 250 runs of "%a" need at least 250 letters and the name has 500, so this pattern
                // must match; with "%b" added it must not.
                many += "%a";
            }
            wrong = wrong || !MatchSqliteOdbcName(name, many) || MatchSqliteOdbcName(name, many + "%b");
            std::_Exit(wrong ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SqliteOdbcNamePattern, ThePatternIsReadAsTheDriverKeepsIt) {
    struct Case {
        const char* label;
        tavrin_wstring pattern;
        std::optional<std::string> read;
    };
    // The NUL is added as a character because a literal passed as a pointer would end there. The
    // case below hands over all five units with their length, and only "ab" may be read.
    const std::u16string with_nul = std::u16string(u"ab") + u'\0' + u"cd";
    // A string literal cannot spell a lone surrogate as an escape, so it is added by value. It is
    // expected back as the three bytes \355\240\200, not as a replacement character.
    const std::u16string lone_surrogate = std::u16string(u"a") + char16_t(0xd800) + u"b";
    const Case cases[] = {
        {"none", tavrin_wstring(), std::nullopt},
        {"empty", tavrin_wstring(u""), std::nullopt},
        {"percent", tavrin_wstring(u"%"), std::nullopt},
        {"two percents", tavrin_wstring(u"%%"), std::string("%%")},
        {"plain", tavrin_wstring(u"Name_%"), std::string("Name_%")},
        {"up to a NUL", tavrin_wstring(with_nul.data(), static_cast<Support::TextLength>(with_nul.size())),
         std::string("ab")},
        {"beyond ASCII", tavrin_wstring(u"\u00fcber\U0001F600"), std::string("\303\274ber\xf0\x9f\x98\x80")},
        {"lone surrogate",
         tavrin_wstring(lone_surrogate.data(), static_cast<Support::TextLength>(lone_surrogate.size())),
         std::string("a\355\240\200b")},
        {"at the bound", tavrin_wstring(std::u16string(511, u'x')), std::string(511, 'x')},
        {"past the bound", tavrin_wstring(std::u16string(600, u'x') + u"%"), std::string(511, 'x')},
        {"a character cut at the bound", tavrin_wstring(std::u16string(510, u'x') + u"\u00fc"),
         std::string(510, 'x') + "\xc3"},
    };
    // The bound counts bytes, not characters: 510 x and U+00FC make 512 bytes, so only the first
    // byte of the last character, \xc3, is kept.
    for (const Case& c : cases) {
        EXPECT_EQ(ReadSqliteOdbcColumnPattern(c.pattern), c.read) << c.label;
    }
}

}  // namespace
}  // namespace Tavrin::Brovane
