#include "Brovane/StatementCount.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace Tavrin::Brovane
