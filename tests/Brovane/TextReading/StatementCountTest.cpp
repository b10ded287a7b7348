#include "Brovane/TextReading/StatementCount.h"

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
    const std::u16string nested = std::u16string(5000, u'{').append(u"1").append(5000, u'}');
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

}  // namespace
}  // namespace Tavrin::Brovane
