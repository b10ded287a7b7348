#include "Brovane/StatementCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin::Brovane {
namespace {

struct Case {
    const char16_t* sql;
    bool several;
};

TEST(StatementCountTest, FindsASecondStatementOnlyOutsideQuotesAndComments) {
    const Case cases[] = {
        {u"SELECT 1", false},
        {u"", false},
        {u"SELECT 1;", false},
        {u"SELECT 1 ;  ;\n\t", false},
        {u"SELECT 1; -- done\n", false},
        {u"SELECT 1; /* done */ ;", false},
        {u"SELECT 1; SELECT 2", true},
        {u"SELECT 1 AS a; SELECT 2 AS b, 3 AS c", true},
        {u"UPDATE t SET a = 1;SELECT a FROM t", true},
        {u";SELECT 1", true},
        {u"SELECT 1; -- one\n SELECT 2", true},
        {u"SELECT 1; /* one */ SELECT 2", true},
        // Strings, with their doubled quotes.
        {u"SELECT 'a;b'", false},
        {u"SELECT 'it''s; here'", false},
        {u"SELECT 'a'';' ; ", false},
        {u"SELECT 'a'; SELECT 'b'", true},
        // A backslash escapes only in E'' strings.
        {u"SELECT E'a\\';b'", false},
        {u"SELECT e'a\\\\'; SELECT 2", true},
        {u"SELECT 'a\\'; SELECT 2", true},
        // Quoted identifiers.
        {u"SELECT 1 AS \"x;y\"", false},
        {u"SELECT 1 AS \"x\"\";y\"", false},
        {u"SELECT 1 AS \"x\"; SELECT 2", true},
        // Comments, nested block comments included.
        {u"SELECT 1 -- ; SELECT 2", false},
        {u"SELECT 1 /* ; SELECT 2 */", false},
        {u"SELECT 1 /* /* ; */ ; SELECT 2 */", false},
        {u"SELECT 1 /* /* */ */; SELECT 2", true},
        {u"SELECT 1 - -2; SELECT 2", true},
        // Dollar quotes, with and without a tag; $1 is a parameter and a$ part of a name.
        {u"SELECT $$a;b$$", false},
        {u"SELECT $fn$ x; $$ ; $fn$", false},
        {u"SELECT $fn$x$fn$; SELECT 2", true},
        {u"SELECT $1; SELECT 2", true},
        {u"SELECT a$b$ FROM t; SELECT 2", true},
        {u"DO $body$ BEGIN PERFORM 1; PERFORM 2; END $body$", false},
        {u"DO $body$ BEGIN PERFORM 1; END $body$; SELECT 1", true},
        // A quote or comment left open after a ';' may hide a statement; before any ';' it hides none.
        {u"SELECT 1; 'open", true},
        {u"SELECT 1; /* open", true},
        {u"SELECT 'open; SELECT 2", false},
        {u"SELECT $x$ open; SELECT 2", false},
    };
    for (const Case& c : cases) {
        const std::u16string sql = c.sql;
        EXPECT_EQ(HoldsSeveralStatements(sql), c.several) << std::string(sql.begin(), sql.end());
    }
}

struct ShapeCase {
    std::u16string sql;
    std::uint64_t markers;
    std::uint32_t depth;
};

// Markers count outside the pieces the several-statement walk skips, over every statement of the text.
// Braces count in the deeper of two readings: the same pieces skipped, and only '...' and "..." skipped
// (as a driver that knows no other quoting finds escapes in comments, dollar quotes and E'' strings).
TEST(StatementCountTest, CountsMarkersAndTheDepthOfEscapeBraces) {
    const std::u16string nested = std::u16string(5000, u'{') + u"1" + std::u16string(5000, u'}');
    const ShapeCase cases[] = {
        {u"SELECT 1", 0, 0},
        {u"", 0, 0},
        {u"SELECT ?, ?", 2, 0},
        {u"SELECT a FROM t WHERE a = ? AND b IN (?,?,?)", 4, 0},
        {u"??", 2, 0},
        {u"SELECT 1; SELECT ?; SELECT ?", 2, 0},
        {u"SELECT '?', 'it''s ?', \"?\", \"a\"\"?\" -- ?\n, /* ? /* ? */ */ ?", 1, 0},
        {u"SELECT E'\\'?', e'\\\\', ?", 1, 0},
        {u"SELECT $$?$$, $q$ ? $$ ? $q$, ?", 1, 0},
        {u"SELECT $1, a$b, ?", 1, 0},
        {u"SELECT 'open ?", 0, 0},
        {u"SELECT ? /* open ?", 1, 0},
        {u"{call p(?, ?)}", 2, 1},
        {u"{?= call p(?)}", 2, 1},
        {u"SELECT {fn UCASE({fn LCASE('a')})} AS x", 0, 2},
        {u"SELECT {fn A()}, {fn B({fn C({d '2020-01-01'})})}, {fn D()}", 0, 3},
        {u"SELECT '{{{', \"{{\", {d '2020-01-01'}", 0, 1},
        {u"SELECT } } {", 0, 1},
        {u"SELECT {{", 0, 2},
        // Braces that only the plain reading finds.
        {u"SELECT 1 /* {{{ */", 0, 3},
        {u"SELECT 1 -- {{\n", 0, 2},
        {u"SELECT $$ {{ $$", 0, 2},
        {u"SELECT E'\\' {{ '", 0, 2},
        // And one that the walk finds but the plain reading takes for a string.
        {u"SELECT $$ ' $$, {{ $$ ' $$", 0, 2},
        {u"SELECT 1 -- it's {{{\n", 0, 0},
        // Large texts, as clients send them.
        {u"SELECT " + std::u16string(40000, u'?'), 40000, 0},
        {u"SELECT '" + std::u16string(40000, u'?') + u"'", 0, 0},
        {u"SELECT " + nested, 0, 5000},
        {u"SELECT '" + std::u16string(5000, u'{') + u"'", 0, 0},
        // Quotes and braces on either side of a few thousand characters.
        {u"SELECT '" + std::u16string(3000, u'x') + u"', {{ , '" + std::u16string(3000, u'{') + u"'", 0, 2},
        {u"SELECT 1 /* " + std::u16string(3000, u'x') + u" {{{ */", 0, 3},
    };
    for (const ShapeCase& c : cases) {
        const StatementTextShape shape = ReadStatementText(c.sql);
        const std::string shown(c.sql.begin(), c.sql.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min<std::size_t>(c.sql.size(), 80)));
        EXPECT_EQ(shape.markers, c.markers) << shown;
        EXPECT_EQ(shape.escape_depth, c.depth) << shown;
    }
}

// For each '{' opened inside another in the plain reading, the characters from it to the end of the text;
// and from the first brace that cannot be paired (no escape keyword after it, or never closed), the j-th
// brace's characters to the end plus 128, times 2^(j-1) - 1.
TEST(StatementCountTest, SumsWhatFollowsEachNestedAndEachUnpairedBrace) {
    std::u16string many = u"SELECT 1 WHERE 1 IN ({fn ABS({fn ABS(1)})}";
    for (int i = 1; i < 20000; ++i) {
        many += u",{fn ABS({fn ABS(1)})}";
    }
    many += u")";
    const std::u16string long_tail = u"SELECT {{1" + std::u16string(1000000, u' ');
    constexpr std::uint64_t kSaturated = ~std::uint64_t{0};
    const struct {
        std::u16string sql;
        std::uint64_t reach;
        std::uint64_t rescan;
    } cases[] = {
        {u"SELECT {fn A(1)}, {d '2020-01-01'}", 0, 0},
        {u"{fn A({fn B()})}", 10, 0},
        {u"{{{", 3, 130 + 3 * 129},
        {u"SELECT '{{', \"{{\", {x}", 0, 0},
        {u"/* {{ */", 4, 132},
        {u"SELECT } } {{", 1, 129},
        {many, 4400060000u, 0},
        // Escapes the driver pairs: a keyword, '?' or a quote after the braces and blanks, closed.
        {u"{?= call p(?)}, { fn A({ts '2020-01-01 00:00:00'})}, {d'2020-01-01'}, {oj a}", 53, 0},
        {u"SELECT '" + std::u16string(40, u'{') + u"'", 0, 0},
        // One brace the driver cannot pair costs one more reading of the rest only.
        {u"SELECT {fn ABS(1) AS x", 0, 0},
        {u"SELECT {1} AS x", 0, 0},
        // No keyword: the first unpaired brace counts from where it is.
        {u"SELECT {{{1}}} AS x", 21, 139 + 3 * 138},
        {u"SELECT {fn ABS(1)}, {x{x1}}", 5, 133},
        {u"SELECT {fn {{1}}}", 11, 133},
        // A date or time escape whose literal is not followed by its '}', and the braces in quotes after it.
        {u"SELECT {d '2020-01-01' }, {T'10:00:00'}, {ts \"x\"}, {d ?}, {D '{'}", 0, 0},
        {u"SELECT {d '{d '1}}", 0, 0},
        {u"SELECT {d '{d '{d '1}}}", 8, 140 + 3 * 136},
        {u"SELECT {ts 1 {ts 1 2}}", 9, 137},
        {u"SELECT {fn LENGTH('{')}, {x{'{'}}", 6, 134 + 3 * 132},
        // Never closed: counted from the outermost brace of the last one opened at depth 0.
        {u"{fn A({fn B(1", 7, 135},
        {u"{fn A(1)} {fn A({fn B(1", 7, 135},
        {u"SELECT " + std::u16string(12, u'{') + u"1 AS x", 132, 555222},
        {u"SELECT " + std::u16string(13, u'{') + u"1 AS x", 150, 1112130},
        {long_tail, 1000002, 1000002 + 128},
        {u"SELECT " + std::u16string(70, u'{'), 2415, kSaturated},
        {u"SELECT " + std::u16string(40, u'{') + u"1" + std::u16string(40, u'}') + u" AS x", 2574,
         193514046480580u},
    };
    for (const auto& c : cases) {
        const StatementTextShape shape = ReadStatementText(c.sql);
        const std::string shown(c.sql.begin(),
                                c.sql.begin() + std::min<std::ptrdiff_t>(40, std::ssize(c.sql)));
        EXPECT_EQ(shape.nested_escape_reach, c.reach) << shown;
        EXPECT_EQ(shape.unpaired_brace_rescan, c.rescan) << shown;
    }
}

}  // namespace
}  // namespace Tavrin::Brovane
