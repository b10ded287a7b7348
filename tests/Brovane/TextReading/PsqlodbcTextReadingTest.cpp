#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Brovane/TextReading/PsqlodbcFunctionMap.h"
#include "Brovane/TextReading/PsqlodbcTextReading.h"
#include "Brovane/TextReading/StatementCount.h"
#include "Brovane/TextReading/TextReading.h"
#include "TestSupport/RepeatedText.h"

namespace Tavrin::Brovane {
namespace {
namespace psqlodbc_text_reading {

using ::Tavrin::Testing::Repeated;

/// A function escape with that many arguments "1".
std::u16string FunctionEscape(const std::u16string& name, std::size_t arguments) {
    return u"SELECT {fn " + name + u"(1" + Repeated(u",1", arguments - 1) + u")} AS x";
}

std::u16string NestedEscapes(std::size_t depth) {
    return u"SELECT " + Repeated(u"{fn ABS(", depth) + u"1" + Repeated(u")}", depth) + u" AS x";
}

/// Escapes ({fn PI()}, 65536 unless given) and `pad` copies of `padding` after them: the driver measures the
/// text from each escape's keyword to its end, 2^36 bytes in all with 65536 escapes and 720,886 bytes of
/// padding.
std::u16string MeasuredEscapes(const std::u16string& padding, std::size_t pad, std::size_t escapes = 65536) {
    return u"SELECT " + Repeated(u"{fn PI()},", escapes) + u"1 AS x" + Repeated(padding, pad);
}

std::string Utf8(const std::u16string& text) {
    std::string narrow;
    for (char16_t c : text.substr(0, 60)) {
        narrow += c < 0x80 ? static_cast<char>(c) : '~';
    }
    return narrow;
}

struct ShapeCase {
    std::u16string sql;
    bool several;
    std::uint64_t markers;
    std::uint64_t converted_markers;
};

// The driver's quotes: dollar tags of letters and digits only, a backslash only in a literal right after a
// capital E, a doubled quote that leaves and enters again (and so ends what the E began), comments as it
// nests them. Its count of SQLNumParams and the conversion's count, which part where escapes are.
TEST(PsqlodbcTextReadingTest, ReadsQuotesCommentsAndMarkersAsTheDriver) {
    const ShapeCase cases[] = {
        {u"SELECT ?", false, 1, 1},
        {u"SELECT '?', \"?\", ?", false, 1, 1},
        {u"", false, 0, 0},
        // Dollar quotes: the driver takes no tag with an underscore; one with digits, even first, it takes.
        {u"SELECT $_1$ ? $_1$", false, 1, 1},
        {u"SELECT $a_b$ ? $a_b$", false, 1, 1},
        {u"SELECT $a1$ ? $a1$, ?", false, 1, 1},
        {u"SELECT $1$ ? $1$", false, 0, 0},
        {u"SELECT $$ ? $$ ?", false, 1, 1},
        {u"SELECT $é$ ? $é$", false, 0, 0},
        {u"SELECT a$b$ ?", false, 1, 1},
        {u"SELECT _$b$ ? $b$", false, 0, 0},
        {u"SELECT $q$ $r$ ? $q$ ?", false, 1, 1},
        {u"SELECT $1, $2", false, 0, 0},
        // Literals: a backslash escapes only after a capital E, up to a doubled quote.
        {u"SELECT e'\\' ?", false, 1, 1},
        {u"SELECT E'\\' ?'", false, 0, 0},
        {u"SELECT E'a''\\' ?", false, 1, 1},
        {u"SELECT E'a\\'' ?", false, 1, 1},
        {u"SELECT 'a\\' ?", false, 1, 1},
        {u"SELECT NAME'\\' ?'", false, 0, 0},
        {u"SELECT E'\\é' ?'", false, 0, 0},
        // Comments, with quotes and braces in them.
        {u"-- it's ?\nSELECT ?", false, 1, 1},
        {u"SELECT 1 /* ? /* ? */ ? */ , ?", false, 1, 1},
        {u"SELECT 1 /* it's { */, ?", false, 1, 1},
        // "/*/" ends a comment for the conversion, not for the count.
        {u"SELECT 1 /*/ ? */ ?", false, 1, 2},
        // Escapes: the conversion copies a literal to its '}' whatever quotes are in it.
        {u"SELECT {d '?'}, ?", false, 1, 1},
        {u"SELECT {d '}' } ?'", false, 1, 0},
        {u"SELECT {fn UCASE('?')}, ?", false, 1, 1},
        {u"{?= call f(?)}", false, 2, 2},
        {u"{ ? = call f(?, ?)}", false, 3, 3},
        // The text ends at a NUL, as the driver's copy does.
        {std::u16string(u"SELECT ?\0?", 10), false, 1, 1},
        // Several statements: a ';' followed by more than blanks, further ';' and comments.
        {u"SELECT 1; SELECT 2", true, 0, 0},
        {u"SELECT 1; -- done\n ;", false, 0, 0},
        {u"SELECT $_1$; SELECT 2", true, 0, 0},
        {u"SELECT $a$; $a$", false, 0, 0},
        {u"SELECT e'\\'; SELECT 1", true, 0, 0},
        {u"SELECT E'\\'; SELECT 1'", false, 0, 0},
        {u"SELECT 1; 'open", true, 0, 0},
        {u"SELECT 1; /* open", true, 0, 0},
        {u"SELECT ?; SELECT ?", true, 2, 2},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(Utf8(c.sql));
        const PsqlodbcTextShape shape = ReadPsqlodbcTextShape(c.sql, PsqlodbcLiterals::kStandard);
        EXPECT_EQ(shape.several, c.several);
        EXPECT_EQ(shape.markers, c.markers);
        EXPECT_EQ(shape.converted_markers, c.converted_markers);
        const DriverTextReading reading = ReadPsqlodbcText(c.sql);
        EXPECT_EQ(reading.several, c.several);
        EXPECT_EQ(reading.markers, c.markers);
        EXPECT_FALSE(reading.refusal.has_value());
    }
}

struct EscapeCase {
    std::u16string sql;
    std::uint64_t depth;
    std::uint64_t arguments;
    bool fails;
};

// Escapes as the conversion nests them: a function escape stays open over its arguments, {oj} and {call}
// are read on by the loop around them; an unknown keyword ends the conversion with the driver's error.
TEST(PsqlodbcTextReadingTest, NestsAndCountsEscapesAsTheDriver) {
    const EscapeCase cases[] = {
        {u"SELECT {fn ABS(1)} AS x", 1, 1, false},
        {u"SELECT {fn NOW()} AS x", 1, 1, false},
        {u"SELECT {fn CURDATE } AS x", 1, 0, false},
        {NestedEscapes(3), 3, 1, false},
        {u"SELECT {fn ABS({d '2020-01-01'})} AS x", 2, 1, false},
        {u"SELECT {fn CONCAT('a,b', (1, 2))} AS x", 1, 2, false},
        {u"SELECT {fn F(1)(2)(3)} AS x", 1, 3, false},
        {u"SELECT {fn F({fn G(1,2,3)}, 4)} AS x", 2, 3, false},
        {u"SELECT * FROM {oj {oj {oj a LEFT OUTER JOIN b ON 1 = 1}}}", 1, 0, false},
        {u"{call f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17)}", 1, 0, false},
        {u"{call f({fn ABS(1)})}", 1, 1, false},
        {u"SELECT {x 1} AS x", 1, 0, true},
        {Repeated(u"{", 1000) + u"1", 1, 0, true},
        {u"SELECT {fn F(1, 2", 1, 1, true},
        {u"SELECT {d '2020-01-01'", 1, 0, true},
        {u"SELECT 1 /* {{{ */, '{{{', \"{\", $$ { $$ AS x", 0, 0, false},
        // The {x} ended the conversion: nothing after it is nested.
        {u"SELECT {x} {fn ABS({fn ABS(1)})}", 1, 0, true},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(Utf8(c.sql));
        const PsqlodbcTextShape shape = ReadPsqlodbcTextShape(c.sql, PsqlodbcLiterals::kStandard);
        EXPECT_EQ(shape.escape_depth, c.depth);
        EXPECT_EQ(shape.escape_arguments, c.arguments);
        EXPECT_EQ(shape.conversion_fails, c.fails);
        EXPECT_FALSE(ReadPsqlodbcText(c.sql).refusal.has_value());
    }
}

struct BoundCase {
    const char* name;
    std::u16string sql;
    const char* key;  // null: passes
    std::uint64_t count;
    std::uint64_t bound;
};

// Each bound at its edge: the bound passes, one past it is refused with what was counted.
TEST(PsqlodbcTextReadingTest, RefusesOnePastEachBoundOfTheDriver) {
    const std::u16string markers_after_underscored_tag = u"SELECT $_1$ " + Repeated(u"?,", 32768);
    const BoundCase cases[] = {
        // param_pos[16][2]: 15 arguments fill it.
        {"15 arguments", FunctionEscape(u"UCASE", 15), nullptr, 0, 0},
        {"16 arguments", FunctionEscape(u"UCASE", 16), kBvnEscapeArgumentsTooMany, 16, 15},
        {"93 arguments", FunctionEscape(u"UCASE", 93), kBvnEscapeArgumentsTooMany, 93, 15},
        {"16 arguments of CONCAT in a call", u"{call f({fn CONCAT(1" + Repeated(u",1", 15) + u")})}",
         kBvnEscapeArgumentsTooMany, 16, 15},
        {"16 parenthesized groups", u"SELECT {fn F" + Repeated(u"(1)", 16) + u"}", kBvnEscapeArgumentsTooMany,
         16, 15},
        {"16 arguments left open", u"SELECT {fn F(1" + Repeated(u",1", 15), nullptr, 0, 0},
        {"17 arguments left open", u"SELECT {fn F(1" + Repeated(u",1", 16), kBvnEscapeArgumentsTooMany, 16,
         15},
        {"15 arguments each, nested",
         u"SELECT {fn F(1" + Repeated(u",1", 13) + u", {fn G(1" + Repeated(u",1", 14) + u")})}", nullptr, 0,
         0},
        {"commas in a literal and in parentheses",
         u"SELECT {fn F('" + Repeated(u",", 40) + u"', (1" + Repeated(u",1", 40) + u"))}", nullptr, 0, 0},
        // Nesting of function escapes, which the driver recurses on.
        {"32 deep", NestedEscapes(kMaxEscapeDepth), nullptr, 0, 0},
        {"33 deep", NestedEscapes(kMaxEscapeDepth + 1), kBvnEscapesTooDeep, 33, 32},
        // The copy takes the first 128 bytes (12 of the 6000 escapes and a part of the 13th) and skips one.
        {"6000 deep", NestedEscapes(6000), kBvnEscapesTooDeep, 33, 32},
        {"6000 deep in a date literal", u"SELECT {d '" + Repeated(u"{fn UCASE(", 6000) + u"'} AS x",
         kBvnEscapeLiteralTooLong, 60002, 127},
        // Markers as the driver counts them.
        {"32767 markers", u"SELECT " + Repeated(u"?,", 32766) + u"?", nullptr, 0, 0},
        {"32768 markers", u"SELECT " + Repeated(u"?,", 32767) + u"?", kBvnTooManyParamMarkers, 32768, 32767},
        {"markers after $_1$", markers_after_underscored_tag + u" $_1$", kBvnTooManyParamMarkers, 32768,
         32767},
        {"markers after $a_b$", u"SELECT $a_b$ " + Repeated(u"?,", 32768), kBvnTooManyParamMarkers, 32768,
         32767},
        // The count of SQLNumParams alone goes past the bound: the conversion copies "'" as the date's
        // literal and reads the rest as a string.
        {"markers the count reads after a literal's quote",
         u"SELECT {d '}' }" + Repeated(u"?,", 32768) + u"'", kBvnTooManyParamMarkers, 32768, 32767},
        {"as many markers the conversion reads", u"SELECT {d '}' }" + Repeated(u"?,", 32768),
         kBvnTooManyParamMarkers, 32768, 32767},
        {"markers after e'\\'", u"SELECT e'\\' " + Repeated(u"?,", 32768) + u"'", kBvnTooManyParamMarkers,
         32768, 32767},
        {"markers after E'a''\\'", u"SELECT E'a''\\' " + Repeated(u"?,", 32768) + u"'",
         kBvnTooManyParamMarkers, 32768, 32767},
        // A literal past the copy is refused where the copy ends, whatever follows.
        {"markers past the literal's copy", u"SELECT {d '" + Repeated(u"?", 32896) + u"'} AS x",
         kBvnEscapeLiteralTooLong, 32898, 127},
        // buf_small[128]: 127 bytes and the NUL fill it.
        {"a literal of 127 bytes", u"SELECT {d '" + Repeated(u"1", 125) + u"'} AS x", nullptr, 0, 0},
        {"a literal of 128 bytes", u"SELECT {ts '" + Repeated(u"1", 126) + u"'} AS x",
         kBvnEscapeLiteralTooLong, 128, 127},
        {"a literal of 127 bytes in two-byte characters", u"SELECT {t '" + Repeated(u"é", 62) + u"1'} AS x",
         nullptr, 0, 0},
        {"a literal of 128 bytes in two-byte characters", u"SELECT {escape '" + Repeated(u"é", 63) + u"'}",
         kBvnEscapeLiteralTooLong, 128, 127},
        {"a literal of 128 bytes in a function escape",
         u"SELECT {fn ABS({d '" + Repeated(u"1", 126) + u"'})} AS x", kBvnEscapeLiteralTooLong, 128, 127},
        // The translation of TIMESTAMPADD and TIMESTAMPDIFF reads the third row of param_pos first.
        {"TIMESTAMPADD of one argument", u"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY)} AS x",
         kBvnEscapeArgumentsUnwritten, 1, 3},
        {"TIMESTAMPDIFF of one argument", u"SELECT {fn timestampdiff( sql_tsi_hour )} AS x",
         kBvnEscapeArgumentsUnwritten, 1, 3},
        // Rows of the driver's source that sit in a comment: it passes these on untranslated.
        {"TIMESTAMPDIFF of a quarter", u"SELECT {fn timestampdiff( sql_tsi_quarter )} AS x", nullptr, 0, 0},
        {"TIMESTAMPDIFF of years", u"SELECT {fn TIMESTAMPDIFF(SQL_TSI_YEAR, x)} AS x", nullptr, 0, 0},
        {"TIMESTAMPDIFF of years alone", u"SELECT {fn TIMESTAMPDIFF(SQL_TSI_YEAR)} AS x", nullptr, 0, 0},
        {"TIMESTAMPADD of two arguments", u"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1)} AS x", nullptr, 0, 0},
        {"TIMESTAMPADD of three arguments",
         u"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, CURRENT_TIMESTAMP)} AS x", nullptr, 0, 0},
        {"TIMESTAMPADD of a quarter, which it does not translate",
         u"SELECT {fn TIMESTAMPADD(SQL_TSI_QUARTER)}", nullptr, 0, 0},
        {"TIMESTAMPADD of another first word", u"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY+1)}", nullptr, 0, 0},
        {"TIMESTAMPADD of a blank argument", u"SELECT {fn TIMESTAMPADD( )}", nullptr, 0, 0},
        {"a long literal in a comment", u"SELECT 1 /* {d '" + Repeated(u"1", 200) + u"'} */", nullptr, 0, 0},
        // sscanf measures the rest of the text at each escape: one byte more of padding is 65536 more.
        {"escapes measured to the bound", MeasuredEscapes(u" ", 720886), nullptr, 0, 0},
        {"escapes measured one past the bound", MeasuredEscapes(u" ", 720887), kBvnEscapeScanTooCostly,
         kMaxEscapeScanBytes + 65536, kMaxEscapeScanBytes},
        {"two-byte characters measured to the bound", MeasuredEscapes(u"é", 360443), nullptr, 0, 0},
        {"two-byte characters measured past the bound", MeasuredEscapes(u"é", 360444),
         kBvnEscapeScanTooCostly, kMaxEscapeScanBytes + 131072, kMaxEscapeScanBytes},
        // 2731 escapes whose rests were each at most 8 MiB would measure 2.3 * 10^10 bytes; each rest being
        // longer counts three times, past the bound.
        {"rests longer than the cache, counted three times", MeasuredEscapes(u" ", 8388594, 2731),
         kBvnEscapeScanTooCostly, 68739044499, kMaxEscapeScanBytes},
        {"escapes in a comment, not measured", u"SELECT 1 /* " + Repeated(u"{fn PI()},", 100000) + u" */",
         nullptr, 0, 0},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DriverTextReading reading = ReadPsqlodbcText(c.sql);
        if (c.key == nullptr) {
            EXPECT_FALSE(reading.refusal.has_value())
                << reading.refusal->key << " " << reading.refusal->count << " " << reading.refusal->bound;
            continue;
        }
        ASSERT_TRUE(reading.refusal.has_value());
        EXPECT_STREQ(reading.refusal->key, c.key);
        EXPECT_EQ(reading.refusal->count, c.count);
        EXPECT_EQ(reading.refusal->bound, c.bound);
    }
}

// A client may turn standard_conforming_strings off, and the driver then reads a backslash in every
// literal as an escape: a text past a bound in that reading is refused too, while the figures reported
// are those of the default reading.
TEST(PsqlodbcTextReadingTest, RefusesWhatGoesPastABoundWithBackslashesInEveryLiteral) {
    const std::u16string sql = u"SELECT '\\'' " + Repeated(u"?,", 32768) + u"'";
    const PsqlodbcTextShape standard = ReadPsqlodbcTextShape(sql, PsqlodbcLiterals::kStandard);
    EXPECT_EQ(standard.markers, 0u);
    const PsqlodbcTextShape backslashes = ReadPsqlodbcTextShape(sql, PsqlodbcLiterals::kBackslashEverywhere);
    EXPECT_EQ(backslashes.markers, 32768u);
    const DriverTextReading reading = ReadPsqlodbcText(sql);
    EXPECT_EQ(reading.markers, 0u);
    ASSERT_TRUE(reading.refusal.has_value());
    EXPECT_STREQ(reading.refusal->key, kBvnTooManyParamMarkers);
    EXPECT_EQ(reading.refusal->count, 32768u);

    const std::u16string escape = u"SELECT '\\'' , {fn F(1" + Repeated(u",1", 20) + u")} '";
    EXPECT_EQ(ReadPsqlodbcTextShape(escape, PsqlodbcLiterals::kStandard).escape_arguments, 0u);
    ASSERT_TRUE(ReadPsqlodbcText(escape).refusal.has_value());
    EXPECT_STREQ(ReadPsqlodbcText(escape).refusal->key, kBvnEscapeArgumentsTooMany);
}

// Valid statements whose quotes the plain reading of other drivers takes otherwise are not refused: an
// apostrophe in a comment before braces in a literal, a JSON value nested deeper than the escape bound.
TEST(PsqlodbcTextReadingTest, TakesBracesInLiteralsAfterAQuoteInAComment) {
    const std::u16string json = Repeated(u"{\"a\":", 33) + u"1" + Repeated(u"}", 33);
    const std::u16string texts[] = {
        u"-- the customer's settings\nSELECT '" + json + u"'::jsonb -> 'a'",
        u"/* it's */ SELECT '" + json + u"' AS j",
        u"SELECT $j$" + json + u"$j$ AS j -- it's",
        u"SELECT E'\\'" + json + u"' AS j",
    };
    for (const std::u16string& sql : texts) {
        SCOPED_TRACE(Utf8(sql));
        const DriverTextReading reading = ReadPsqlodbcText(sql);
        EXPECT_FALSE(reading.refusal.has_value());
        EXPECT_EQ(reading.markers, 0u);
        EXPECT_FALSE(reading.several);
    }
}

/// A row of the driver's map split as mapFunction reads it.
struct MapRow {
    std::string name;
    std::string keyword;  // after '(' in the driver's name; empty when none
    int arguments = -1;   // the "%<digit>" prefix; -1 when none
};

MapRow Split(std::string_view odbc_name) {
    MapRow row;
    if (odbc_name.starts_with('%')) {
        row.arguments = odbc_name[1] - '0';
        odbc_name.remove_prefix(2);
    }
    const std::size_t open = odbc_name.find('(');
    row.name = std::string(odbc_name.substr(0, open));
    if (open != std::string_view::npos) {
        row.keyword = std::string(odbc_name.substr(open + 1));
    }
    return row;
}

std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

/// The escape of a row's function with that many arguments: its keyword first when it has one.
std::u16string MappedEscape(const MapRow& row, int arguments) {
    std::u16string text = u"SELECT {fn " + Wide(row.name) + u"(";
    for (int i = 0; i < arguments; ++i) {
        text += i == 0 ? u"" : u", ";
        text += i == 0 && !row.keyword.empty() ? Wide(row.keyword) : u"1";
    }
    return text + u")} AS x";
}

// The driver's map, row by row, at 0 to 6 arguments: the two shapes of escape whose translation reads a
// row of param_pos past its end mark are refused (INSERT of two arguments reads $4; a TIMESTAMPADD or
// TIMESTAMPDIFF of its keyword alone reads $3), and nothing else, where the driver copies what it was
// given or stops at the end mark with its own error.
TEST(PsqlodbcTextReadingTest, RefusesTheMappedEscapesThatReadPastTheEndMark) {
    std::size_t keyword_rows = 0;
    for (const PsqlodbcMappedFunction& mapped : PsqlodbcFunctionMap()) {
        const MapRow row = Split(mapped.odbc_name);
        keyword_rows += row.keyword.empty() ? 0 : 1;
        for (int arguments = 0; arguments <= 6; ++arguments) {
            const std::u16string sql = MappedEscape(row, arguments);
            SCOPED_TRACE(Utf8(sql));
            std::uint64_t reads = 0;  // the $n read past the end mark
            if (row.name == "INSERT" && arguments == 2) {
                reads = 4;
            } else if (!row.keyword.empty() && arguments == 1) {
                reads = 3;
            }
            const DriverTextReading reading = ReadPsqlodbcText(sql);
            if (reads == 0) {
                EXPECT_FALSE(reading.refusal.has_value()) << reading.refusal->key;
                continue;
            }
            ASSERT_TRUE(reading.refusal.has_value());
            EXPECT_STREQ(reading.refusal->key, kBvnEscapeArgumentsUnwritten);
            EXPECT_EQ(reading.refusal->count, static_cast<std::uint64_t>(arguments));
            EXPECT_EQ(reading.refusal->bound, reads);
        }
    }
    // 8 of TIMESTAMPADD, 5 of TIMESTAMPDIFF: its rows for years, months, quarters and weeks are comments.
    EXPECT_EQ(keyword_rows, 13u);
    EXPECT_EQ(MapPsqlodbcFunction("timestampdiff", 1, "sql_tsi_week"), nullptr);
    EXPECT_NE(MapPsqlodbcFunction("timestampadd", 1, "sql_tsi_week"), nullptr);
    EXPECT_EQ(MapPsqlodbcFunction("LOCATE", 4, ""), nullptr);
    ASSERT_NE(MapPsqlodbcFunction("locate", 3, ""), nullptr);
    EXPECT_EQ(MapPsqlodbcFunction("locate", 3, "")->pgsql_name, "strpos(substring($2 from $3), $1) + $3 - 1");
}

// What is copied in a converted text is read only after a '(' in each translation, so that nothing copied
// can join the text around into a keyword (the reading writes no more of a nested translation than that).
TEST(PsqlodbcTextReadingTest, EachTranslationOpensAParenthesisBeforeItCopiesAnArgument) {
    for (const PsqlodbcMappedFunction& mapped : PsqlodbcFunctionMap()) {
        SCOPED_TRACE(std::string(mapped.odbc_name));
        const std::size_t dollar = mapped.pgsql_name.find('$');
        if (dollar != std::string_view::npos) {
            EXPECT_NE(mapped.pgsql_name.substr(0, dollar).find('('), std::string_view::npos);
        }
    }
}

struct KeywordCase {
    const char* name;
    std::u16string sql;
    bool refused;
};

// The driver reads the keyword out of its conversion of the first argument, two bytes before the position
// after the ',' or ')' that ends it: nested escapes, function constants, braces that write nothing and a
// constant whose ')' the driver never copies make keywords that the text does not spell, and take apart
// some that it does.
TEST(PsqlodbcTextReadingTest, ReadsTheKeywordFromTheConvertedFirstArgument) {
    const KeywordCase cases[] = {
        {"a function constant", u"SELECT {fn TIMESTAMPADD({fn SQL_TSI_DAY })} AS x", true},
        {"a function constant ending it", u"SELECT {fn TIMESTAMPDIFF(SQL_TSI_{fn SECOND })} AS x", true},
        {"a constant in lower case", u"SELECT {fn timestampadd(sql_tsi_{fn frac_second })} AS x", true},
        {"a brace that writes nothing", u"SELECT {fn TIMESTAMPADD(SQL_TSI_}DAY)} AS x", true},
        {"a brace that writes ')' after an {oj}", u"SELECT {oj 1} {fn TIMESTAMPADD(SQL_TSI_}DAY)}", false},
        {"a return marker that writes nothing", u"SELECT {fn TIMESTAMPADD(SQL_TSI_{?DAY)} AS x", true},
        {"a constant whose ')' is not copied", u"SELECT {fn TIMESTAMPADD(SQL_TSI_DA{fn YX ))} AS x", true},
        {"a constant whose ')' is not copied, whole", u"SELECT {fn TIMESTAMPADD(SQL_TSI_{fn DAY ))} AS x",
         false},
        {"a date literal with a blank", u"SELECT {fn TIMESTAMPADD(SQL_TSI_{d DAY x})} AS x", true},
        {"a date literal without", u"SELECT {fn TIMESTAMPADD(SQL_TSI_{d DAY})} AS x", false},
        {"a translation starting with a blank", u"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY{fn MONTHNAME(1)})}",
         true},
        {"a translation", u"SELECT {fn TIMESTAMPADD(SQL_TSI_{fn CURDATE()})} AS x", false},
        {"a function the driver passes on", u"SELECT {fn TIMESTAMPADD(SQL_TSI_{fn DAY()})} AS x", false},
        {"a literal converted with its blank",
         u"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY{fn CONVERT( 'x', SQL_CHAR)})}", true},
        {"a literal converted without", u"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY{fn CONVERT('x', SQL_CHAR)})}",
         false},
        {"@@identity", u"SELECT {fn TIMESTAMPADD(SQL_TSI_@@identity)} AS x", false},
        {"a marker", u"SELECT {fn TIMESTAMPADD(SQL_TSI_?)} AS x", false},
        {"a second word", u"SELECT {fn TIMESTAMPADD( SQL_TSI_DAY 1)} AS x", true},
        {"a constant without its blank", u"SELECT {fn TIMESTAMPADD({fn SQL_TSI_DAY})} AS x", false},
        {"a keyword in a comment", u"SELECT {fn TIMESTAMPADD(/* */SQL_TSI_DAY)} AS x", false},
        {"INSERT of two, one a constant", u"SELECT {fn INSERT({fn CURRENT_USER }, 2)} AS x", true},
        {"INSERT of two nested", u"SELECT {fn UCASE({fn INSERT('ab', 2)})} AS x", true},
        {"INSERT of two after a comma the constant hid", u"SELECT {fn INSERT({fn A ,2)} AS x", true},
        {"INSERT of a blank and one", u"SELECT {fn INSERT( , 2)} AS x", true},
        {"INSERT of four", u"SELECT {fn INSERT('abc', 2, 1, 'x')} AS x", false},
        {"INSERT of three", u"SELECT {fn INSERT('abc', 2, 1)} AS x", false},
        {"CONVERT of one", u"SELECT {fn CONVERT(1)} {fn INSERT('ab', 2)}", false},
        {"after a driver's error", u"SELECT {fn INSERT('ab')} {fn INSERT('ab', 2)}", false},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DriverTextReading reading = ReadPsqlodbcText(c.sql);
        if (!c.refused) {
            EXPECT_FALSE(reading.refusal.has_value()) << reading.refusal->key;
            continue;
        }
        ASSERT_TRUE(reading.refusal.has_value());
        EXPECT_STREQ(reading.refusal->key, kBvnEscapeArgumentsUnwritten);
    }
}

// The reading stops at the first bound a text passes, and keeps a fixed few frames whatever the depth.
TEST(PsqlodbcTextReadingTest, StopsAtTheFirstBound) {
    const std::u16string open = u"SELECT " + Repeated(u"{fn (", 200000);
    const PsqlodbcTextShape shape = ReadPsqlodbcTextShape(open, PsqlodbcLiterals::kStandard);
    ASSERT_TRUE(shape.refusal.has_value());
    EXPECT_STREQ(shape.refusal->key, kBvnEscapesTooDeep);
    EXPECT_EQ(shape.refusal->count, kMaxEscapeDepth + 1);
    EXPECT_EQ(shape.escape_depth, kMaxEscapeDepth + 1);
    // The markers before the first bound are all that were counted.
    const std::u16string markers = u"SELECT {fn INSERT('ab', 2)} " + Repeated(u"?,", 40000);
    const PsqlodbcTextShape first = ReadPsqlodbcTextShape(markers, PsqlodbcLiterals::kStandard);
    ASSERT_TRUE(first.refusal.has_value());
    EXPECT_STREQ(first.refusal->key, kBvnEscapeArgumentsUnwritten);
    EXPECT_LT(first.markers, 10u);
}

}  // namespace psqlodbc_text_reading
}  // namespace
}  // namespace Tavrin::Brovane
