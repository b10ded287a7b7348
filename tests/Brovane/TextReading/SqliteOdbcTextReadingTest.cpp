#include "Brovane/TextReading/SqliteOdbcTextReading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "Brovane/TextReading/TextReading.h"
#include "Brovane/TextReading/StatementCount.h"
#include "TestSupport/RepeatedText.h"
#include "TestSupport/CpuTime.h"

namespace Tavrin::Brovane {
namespace {

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

using ::Tavrin::Testing::Repeated;

/// A json array of that many objects inside a literal, after a comment holding a brace.
std::string JsonAfterComment(const std::string& comment, std::size_t objects) {
    std::string array;
    for (std::size_t i = 0; i < objects; ++i) {
        array.append(i == 0 ? "" : ",").append("{\"id\":").append(std::to_string(i)).append("}");
    }
    return comment + "\nSELECT json_array_length('[" + array + "]')";
}

/// That many named parameters, and as many '?' in a comment, which the driver counts and SQLite does not.
std::string NamesCountedInAComment(std::size_t count) {
    std::string sql = "SELECT :p0";
    for (std::size_t i = 1; i < count; ++i) {
        sql += ", :p" + std::to_string(i);
    }
    return sql + " /* " + Repeated("?", count) + " */";
}

/// NamesCountedInAComment(count) with the name at `place` (from 1) once more: SQLite's look-up reads the
/// list up to it.
std::string NamesWithARepeat(std::size_t count, std::size_t place) {
    std::string sql = NamesCountedInAComment(count);
    return sql.insert(sql.find(" /* "), std::string(", :p").append(std::to_string(place - 1)));
}

/// ?count down to ?1: each below the highest so far is looked up by SQLite.
std::string NumbersDownwards(std::size_t count) {
    std::string sql = "SELECT ?" + std::to_string(count);
    for (std::size_t i = count - 1; i >= 1; --i) {
        sql += ", ?" + std::to_string(i);
    }
    return sql;
}

const char* RefusalKey(const DriverTextReading& reading) {
    return reading.refusal ? reading.refusal->key : "";
}

struct MarkerCase {
    std::string sql;
    std::uint64_t markers;
};

// The driver counts '?' outside its '...' and "..." quotes only: in comments too, and twice inside an
// escape it reads but cannot translate (it reads the escape, then the same characters as plain text).
TEST(SqliteOdbcTextReadingTest, CountsMarkersAsTheDriverDoes) {
    const MarkerCase cases[] = {
        {"SELECT ?, ?", 2},
        {"SELECT '?', \"?\", ?", 1},
        {"SELECT 'it''s ?', ?", 1},
        {"SELECT 1 -- ?\n", 1},
        {"SELECT 1 /* ? ' ? */", 1},
        {"SELECT 1 /* it's */, ?, '?", 1},
        {"SELECT `?`, [?]", 2},
        {"SELECT {fn ABS(?)}", 1},
        {"SELECT {fn ABS('?')}", 0},
        {"SELECT {fn UCASE({fn LCASE(?)})}, ?", 2},
        {"SELECT {d '2020-01-01'}, ?", 1},
        {"SELECT {fn ABS(?)", 2},
        {"SELECT {d ?}", 2},
        {"{?=call f(?)}", 2},
        {"SELECT ?1, ?2, :a, @b, $c", 2},
        {"", 0},
    };
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(ReadSqliteOdbcShape(Wide(c.sql)).markers, c.markers);
    }
    // The driver's text ends at the first NUL.
    const std::u16string with_nul(u"SELECT ? \0 ?", 12);
    EXPECT_EQ(ReadSqliteOdbcShape(with_nul).markers, 1u);
}

struct RefusalCase {
    const char* name;
    std::string sql;
    const char* key;  // "" for none
    std::uint64_t count;
};

// Each bound at its edge: the last text within passes, one more is refused with what was counted.
TEST(SqliteOdbcTextReadingTest, RefusesOnePastEachBound) {
    const RefusalCase cases[] = {
        {"markers at the bound", "SELECT " + Repeated("?,", 32766) + "?", "", 0},
        {"markers past it", "SELECT " + Repeated("?,", 32767) + "?", kBvnTooManyParamMarkers, 32768},
        {"markers in a comment", "SELECT 1 -- " + Repeated("?", 32768), kBvnTooManyParamMarkers, 32768},
        {"markers in a literal", "SELECT '" + Repeated("?", 40000) + "'", "", 0},
        {"escapes 32 deep", "SELECT " + Repeated("{fn ABS(", 32) + "1" + Repeated(")}", 32), "", 0},
        {"escapes 33 deep", "SELECT " + Repeated("{fn ABS(", 33) + "1" + Repeated(")}", 33), kBvnEscapesTooDeep,
         33},
        {"braces in a comment", "SELECT 1 -- " + Repeated("{", 33), kBvnEscapesTooDeep, 33},
        {"braces in a literal", "SELECT '" + Repeated("{", 5000) + "'", "", 0},
        {"braces in a quoted name", "SELECT 1 AS \"" + Repeated("{", 40) + "\"", "", 0},
        // SQLite numbers named parameters; the driver counts '?' only and refuses the text when the two
        // differ.
        {"a named parameter", "SELECT :a", kBvnNamedParameters, 1},
        {"@, $ and # names", "SELECT @a, $b, #c", kBvnNamedParameters, 3},
        {"a name the driver reads in an escape", "SELECT {fn ABS(:a)}", kBvnNamedParameters, 1},
        {"a name and a marker", "SELECT :a, ?", kBvnNamedParameters, 2},
        {"a number past the markers", "SELECT ?2", kBvnNamedParameters, 2},
        // The reading stops at the first bound: 70000 names are read up to the 2049th.
        {"70000 names", "SELECT 1 WHERE 1 IN (:p0" + [] {
             std::string names;
             for (int i = 1; i < 70000; ++i) {
                 names += ",:p" + std::to_string(i);
             }
             return names;
         }() + ")",
         kBvnParameterNamesTooCostly, 2098176},
        // Texts the driver runs: SQLite's count equals the driver's.
        {"numbers in order", "SELECT ?1, ?2", "", 0},
        {"a name before its number", "SELECT :a, :a, ?1", "", 0},
        {"a name the driver counts as a '?' in a comment", "SELECT :a -- ?", "", 0},
        {"names in literals, comments and identifiers",
         "SELECT ':a', \":b\", `@c`, [$d], a$b, ? -- :e\n /* @f */", "", 0},
        {"a cast", "SELECT CAST(? AS TEXT)", "", 0},
        // What SQLite reads in its list of names: 2048 names read 2,096,128 entries, 2049 read 2,098,176.
        {"names at the bound", NamesCountedInAComment(2048), "", 0},
        {"one name more", NamesCountedInAComment(2049), kBvnParameterNamesTooCostly, 2098176},
        // A name found again reads the list up to it: 2,096,128 and 1,024 are the bound exactly.
        {"names read exactly to the bound", NamesWithARepeat(2048, 1024), "", 0},
        {"one read past it", NamesWithARepeat(2048, 1025), kBvnParameterNamesTooCostly, 2097153},
        {"numbers downwards at the bound", NumbersDownwards(2048), "", 0},
        {"one number more", NumbersDownwards(2049), kBvnParameterNamesTooCostly, 2098176},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DriverTextReading reading = ReadSqliteOdbcText(Wide(c.sql));
        EXPECT_STREQ(RefusalKey(reading), c.key);
        if (reading.refusal && *c.key != '\0') {
            EXPECT_EQ(reading.refusal->count, c.count);
        }
    }
}

/// A list of two-level escapes, the first padded: the driver translates the rest of the text from each
/// nested brace on, and holds all those copies at once (each meets the next escape before it returns).
std::string TwoLevelEscapes(std::size_t count, std::size_t pad) {
    std::string sql = "SELECT 1 AS x WHERE 1 IN ({fn ABS({fn ABS(1)}" + std::string(pad, ' ') + ")}";
    for (std::size_t i = 1; i < count; ++i) {
        sql += ",{fn ABS({fn ABS(1)})}";
    }
    return sql + ")";
}

/// The characters from each nested brace of TwoLevelEscapes to the end, summed.
std::uint64_t HeldFor(const std::string& sql) {
    std::uint64_t held = 0;
    for (std::size_t at = sql.find("({fn ABS(1)}"); at != std::string::npos; at = sql.find("({fn ABS(1)}", at + 1)) {
        held += sql.size() - (at + 1);
    }
    return held;
}

/// '{' `braces` times, never closed, with `pad` characters after the second and a tail: each tail
/// character is in the rest of every call, each pad character in that of the one call on the second
/// brace.
std::string OpenBraces(std::size_t braces, std::size_t pad, std::size_t tail) {
    return "{{" + std::string(pad, 'x') + std::string(braces - 2, '{') + std::string(tail, 'x');
}

std::uint64_t ReadFor(const std::string& sql) { return ReadSqliteOdbcShape(Wide(sql)).fixup_read; }

// The copies the driver holds at once for nested escapes, and what its fix-ups are handed in all, at the
// bound and one past it.
TEST(SqliteOdbcTextReadingTest, RefusesOnePastTheDriversFixupBounds) {
    // The most escapes within the bound.
    std::size_t count = 1;
    for (std::size_t step = 1024; step > 0; step /= 2) {
        if (HeldFor(TwoLevelEscapes(count + step, 0)) <= kMaxNestedFixupHeld) {
            count += step;
        }
    }
    const std::size_t pad = kMaxNestedFixupHeld - HeldFor(TwoLevelEscapes(count, 0));
    const std::string at_bound = TwoLevelEscapes(count, pad);
    ASSERT_EQ(HeldFor(at_bound), kMaxNestedFixupHeld);
    SqliteOdbcTextShape shape = ReadSqliteOdbcShape(Wide(at_bound));
    EXPECT_EQ(shape.fixup_held, kMaxNestedFixupHeld);
    EXPECT_FALSE(ReadSqliteOdbcText(Wide(at_bound)).refusal.has_value());
    DriverTextReading reading = ReadSqliteOdbcText(Wide(TwoLevelEscapes(count, pad + 1)));
    ASSERT_TRUE(reading.refusal.has_value());
    EXPECT_STREQ(reading.refusal->key, kBvnNestedEscapesTooLong);
    EXPECT_EQ(reading.refusal->count, kMaxNestedFixupHeld + 1);
    EXPECT_EQ(reading.refusal->bound, kMaxNestedFixupHeld);

    const std::uint64_t base = ReadFor(OpenBraces(8, 0, 0));
    const std::uint64_t calls = ReadFor(OpenBraces(8, 0, 1)) - base;
    const std::size_t tail = (kMaxNestedFixupRead - base) / calls;
    const std::uint64_t short_of_bound = kMaxNestedFixupRead - ReadFor(OpenBraces(8, 0, tail));
    const std::string read_at_bound = OpenBraces(8, short_of_bound, tail);
    shape = ReadSqliteOdbcShape(Wide(read_at_bound));
    EXPECT_EQ(shape.fixup_read, kMaxNestedFixupRead);
    EXPECT_LE(shape.fixup_held, kMaxNestedFixupHeld);
    EXPECT_FALSE(ReadSqliteOdbcText(Wide(read_at_bound)).refusal.has_value());
    reading = ReadSqliteOdbcText(Wide(OpenBraces(8, short_of_bound + 1, tail)));
    ASSERT_TRUE(reading.refusal.has_value());
    EXPECT_STREQ(reading.refusal->key, kBvnUnpairedBracesTooCostly);
    EXPECT_EQ(reading.refusal->count, kMaxNestedFixupRead + 1);
}

// What the driver holds and reads for escapes, counted as its fix-up spends it.
TEST(SqliteOdbcTextReadingTest, CountsTheDriversNestedFixups) {
    struct Case {
        std::string sql;
        std::uint64_t held;
        std::uint64_t read;
    };
    const Case cases[] = {
        {"SELECT {fn ABS(1)}", 0, 0},
        // One call on the rest from the nested brace: 10 characters.
        {"SELECT {fn A({fn B()})}", 10, 10 + kFixupCallOverhead},
        // '{{' and s characters: one call on s + 1.
        {"{{xxxx", 5, 5 + kFixupCallOverhead},
        // '{{{' and s characters: s + 2, s + 1 (within the first), s + 1 twice more.
        {"{{{xxxx", 6 + 5, 6 + 5 + 5 + 5 + 4 * kFixupCallOverhead},
        // The pad after the second brace is in the rest of one call.
        {OpenBraces(3, 2, 4), 8 + 5, 8 + 5 + 5 + 5 + 4 * kFixupCallOverhead},
        {TwoLevelEscapes(3, 0), HeldFor(TwoLevelEscapes(3, 0)), HeldFor(TwoLevelEscapes(3, 0)) + 3 * kFixupCallOverhead},
        // Closed braces the driver translates away cost one call; braces in literals none.
        {"SELECT {fn ABS(" + Repeated("{\"a\":0}", 20) + ")}", 142, 142 + kFixupCallOverhead},
        {"SELECT '" + Repeated("{", 100) + "'", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const SqliteOdbcTextShape shape = ReadSqliteOdbcShape(Wide(c.sql));
        EXPECT_EQ(shape.fixup_held, c.held);
        EXPECT_EQ(shape.fixup_read, c.read);
    }
}

// Braces the driver never reads as escapes, or closes, are no cost to it: a comment holding a brace before
// a literal holding many is prepared, however many objects the literal holds.
TEST(SqliteOdbcTextReadingTest, BracesInCommentsBeforeLiteralsAreNotRefused) {
    for (const std::size_t objects : {12u, 40u, 1000u}) {
        for (const std::string comment : {"-- each item looks like {\"id\": 1}", "/* TODO: handle { later */"}) {
            const std::string sql = JsonAfterComment(comment, objects);
            SCOPED_TRACE(sql.substr(0, 80));
            const DriverTextReading reading = ReadSqliteOdbcText(Wide(sql));
            EXPECT_FALSE(reading.refusal.has_value()) << RefusalKey(reading);
            EXPECT_EQ(reading.markers, 0u);
            EXPECT_FALSE(reading.several);
        }
    }
}

// Texts that would hold the driver for seconds or take it gigabytes are refused, the reading stopping at
// the bound: none takes the server more than a fraction of a second.
TEST(SqliteOdbcTextReadingTest, CostlyTextsAreRefusedQuickly) {
    std::string list = "SELECT 1 AS x WHERE 1 IN ({fn ABS({fn ABS(1)})}";
    for (int i = 1; i < 20000; ++i) {
        list += ",{fn ABS({fn ABS(1)})}";
    }
    list += ")";
    const struct {
        const char* name;
        std::string sql;
        const char* key;
    } cases[] = {
        {"braces without keywords", "SELECT " + Repeated("{{{1}}}", 20) + " AS x", kBvnUnpairedBracesTooCostly},
        {"escapes left open", "SELECT " + Repeated("{fn ABS({fn ABS({fn ABS(1)})", 10),
         kBvnUnpairedBracesTooCostly},
        {"16 braces never closed", "SELECT " + Repeated("{", 16) + "1 AS x", kBvnUnpairedBracesTooCostly},
        {"30 braces never closed", "SELECT " + Repeated("{", 30) + "1 AS x", kBvnUnpairedBracesTooCostly},
        {"18 unclosed in a comment", "SELECT 1 /* " + Repeated("{", 18) + " */", kBvnUnpairedBracesTooCostly},
        {"20000 two-level escapes", list, kBvnNestedEscapesTooLong},
        {"translations nested 3000 deep", Repeated("{{}}", 3000), kBvnNestedEscapesTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = ::Tavrin::Testing::ThreadCpuTime();
        const DriverTextReading reading = ReadSqliteOdbcText(Wide(c.sql));
        const auto took = ::Tavrin::Testing::ThreadCpuTime() - started;
        EXPECT_STREQ(RefusalKey(reading), c.key);
        EXPECT_LT(took, std::chrono::seconds(2));
    }
    // 2,800 calls nested in one another, each on the rest of the text, within the bounds: followed to the
    // end.
    const SqliteOdbcTextShape deep = ReadSqliteOdbcShape(Wide(Repeated("{{}}", 2800)));
    EXPECT_TRUE(deep.fixup_done);
    EXPECT_FALSE(ReadSqliteOdbcText(Wide(Repeated("{{}}", 2800))).refusal.has_value());
}

// Several statements as SQLite is handed them: the driver lets only texts starting with a DDL word hold
// more than one, and refuses the others itself.
TEST(SqliteOdbcTextReadingTest, FindsSeveralStatementsAsSqliteSplitsThem) {
    const struct {
        const char* sql;
        bool several;
        bool accepted;
    } cases[] = {
        {"SELECT 1", false, true},
        {"SELECT 1;", false, true},
        {"SELECT 1; -- done", false, false},
        {"SELECT 1;  ;", false, true},
        {"SELECT 1; SELECT 2", false, false},
        {"SELECT ';'; ", false, true},
        {"CREATE TABLE a(x); CREATE TABLE b(y)", true, true},
        {"create table a(x); -- done", false, true},
        {"DROP TABLE a; /* ; */ DROP TABLE b", true, true},
        {"CREATE TABLE \"a;\"(x)", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const SqliteOdbcTextShape shape = ReadSqliteOdbcShape(Wide(c.sql));
        EXPECT_EQ(shape.several, c.several);
        EXPECT_EQ(shape.fixup_accepted, c.accepted);
    }
}

// Characters past U+007F are as many bytes to the driver as their UTF-8 has; they change no reading.
TEST(SqliteOdbcTextReadingTest, ReadsOtherCharactersAsTheirUtf8Bytes) {
    const std::u16string sql = u"SELECT {fn A({fn B('\u00e9\u4e2d\U0001F600')})}";
    const SqliteOdbcTextShape shape = ReadSqliteOdbcShape(sql);
    // The rest from the nested brace: "{fn B('" 7, 2 + 3 + 4 bytes, "')})}" 5.
    EXPECT_EQ(shape.fixup_held, 7u + 9u + 5u);
    EXPECT_EQ(shape.markers, 0u);
    EXPECT_FALSE(ReadSqliteOdbcText(u"SELECT :\u00e9 -- ?").refusal.has_value());
    EXPECT_STREQ(RefusalKey(ReadSqliteOdbcText(u"SELECT :\u00e9")), kBvnNamedParameters);
}

// A nested translation shorter than its rest leaves the old characters behind its NUL, and the driver walks
// on through them (stepping over the NUL of an empty one): the reading follows it there, and these texts,
// which the driver prepares at once, are neither refused nor read past their end.
TEST(SqliteOdbcTextReadingTest, FollowsTheDriverPastAShortenedTranslation) {
    for (const std::string sql : {"SELECT 1 AS x -- {{,{{{d ''}'x')}", "SELECT 1 AS x -- {{{{d ''}'x'}",
                                  "SELECT 1 AS x -- {ts {{{d '2020-01-01'}}", "SELECT {fn ABS({fn}1)} AS x"}) {
        SCOPED_TRACE(sql);
        const SqliteOdbcTextShape shape = ReadSqliteOdbcShape(Wide(sql));
        EXPECT_TRUE(shape.fixup_done);
        EXPECT_TRUE(shape.fixup_accepted);
        EXPECT_TRUE(shape.sqlite_accepted);
        const DriverTextReading reading = ReadSqliteOdbcText(Wide(sql));
        EXPECT_FALSE(reading.refusal.has_value()) << RefusalKey(reading) << " " << reading.refusal->count;
        EXPECT_EQ(reading.markers, 0u);
    }
}

// SQLite's tokens as sqlite3GetToken reads them: where a parameter begins and ends, and the first token
// it does not know, or a parameter it refuses, ending its reading.
TEST(SqliteOdbcTextReadingTest, ReadsTokensAsSqliteDoes) {
    const struct {
        std::u16string sql;
        std::uint64_t parameters;
        bool accepted;
    } cases[] = {
        {u"SELECT :a, ?1, :a::b, $c(x y)", 2, false},
        {u"SELECT :a, ?1, :a::b, $c(x), :a", 3, true},
        {u"SELECT ?250000", 250000, true},
        {u"SELECT ?250001", 0, false},
        {u"SELECT ?0", 0, false},
        {u"SELECT #1, :a", 0, false},
        {u"SELECT #a, :a", 2, true},
        {u"SELECT :a, 'b", 1, false},
        {u"SELECT :a, [b", 1, false},
        {u"SELECT :a, \"b\", `c`, [d], 'e''f'", 1, true},
        {u"SELECT x'0a', :a", 1, true},
        {u"SELECT x'0', :a", 0, false},
        {u"SELECT 1e5, .5, 0x1F, :a", 1, true},
        {u"SELECT 1e, :a", 0, false},
        {u"SELECT :a /* :b", 1, true},
        {u"SELECT :a -- :b", 1, true},
        {u"SELECT :a -> :b ->> :c != :d", 4, true},
        {u"SELECT :a ! :b", 1, false},
        {u"SELECT :a \\ :b", 1, false},
        {u"SELECT :a, : b", 1, false},
        {u"SELECT :a \v:b", 2, true},
        {u"SELECT :a,\v:b", 1, false},
        // Characters past U+007F are identifier characters to SQLite, and names that differ in them are
        // different names.
        {u"SELECT :\u4e2d, :\u6587, :\u4e2d", 2, true},
        {u"SELECT :a\u00e9b", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sql.begin(), c.sql.end()));
        const SqliteOdbcTextShape shape = ReadSqliteOdbcShape(c.sql);
        EXPECT_EQ(shape.sqlite_parameters, c.parameters);
        EXPECT_EQ(shape.sqlite_accepted, c.accepted);
    }
    // A byte-order mark is a blank to SQLite.
    EXPECT_FALSE(ReadSqliteOdbcShape(u"CREATE TABLE a(x);\uFEFF").several);
    EXPECT_TRUE(ReadSqliteOdbcShape(u"CREATE TABLE a(x);\u00e9").several);
    // SQLite answers a text it stops in with its own error: not refused for its count.
    EXPECT_FALSE(ReadSqliteOdbcText(u"SELECT :a, 'b").refusal.has_value());
    EXPECT_FALSE(ReadSqliteOdbcText(u"SELECT :\u4e2d, :\u6587 -- ??").refusal.has_value());
}

// The driver sizes its copies of the text in an int: 6 bytes a UTF-16 unit and one (uc_to_utf), 4 a UTF-8
// byte rounded up to 8 (fixupsql). A text is refused once the larger passes INT_MAX, not at it.
TEST(SqliteOdbcTextReadingTest, BoundsTheDriversBufferSizes) {
    struct Case {
        std::uint64_t units;
        std::uint64_t bytes;
        std::uint64_t size;
        bool refused;
    };
    const Case cases[] = {
        {357913941, 0, kMaxSqliteOdbcBufferSize, false},
        {357913942, 0, 2147483653u, true},
        {0, 536870910, 2147483640u, false},
        {0, 536870911, 2147483648u, true},
        {357913941, 536870911, 2147483648u, true},
        {10, 30, 120u, false},
        {0, 0, 1u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " units, " + std::to_string(c.bytes) + " bytes");
        EXPECT_EQ(SqliteOdbcBufferSize(c.units, c.bytes), c.size);
        const std::optional<TextRefusal> refusal = SqliteOdbcSizeRefusal(c.units, c.bytes);
        ASSERT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_STREQ(refusal->key, kBvnTextTooLongForDriver);
            EXPECT_EQ(refusal->count, c.size);
            EXPECT_EQ(refusal->bound, kMaxSqliteOdbcBufferSize);
        }
    }
}

}  // namespace
}  // namespace Tavrin::Brovane
