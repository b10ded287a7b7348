/*
 * Tests the filters that decide which rows of a catalog source reach the result: identifiers,
 * ordinary arguments, patterns, value lists and small integers. A filter owns the buffer it
 * judges, so a row is tested by writing its cell there first and calling Filter second. One table
 * of cases pairs a way to build a filter with rows and expected verdicts, and two tests run it,
 * the second with UTF-16 as the data encoding. The other tests look at buffer types, prepared
 * values, wildcard detection, list splitting and log lines.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CatalogTestObjects.h"
#include "Lumo/IDMetadataFilter.h"
#include "Lumo/IResult.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/OAMetadataFilter.h"
#include "Lumo/PVMetadataFilter.h"
#include "Lumo/SmallIntMetadataFilter.h"
#include "Lumo/VLMetadataFilter.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Lumo {
namespace {

using Support::tavrin_wstring;
using Testing::Cell;
using Testing::RecordingLogger;
using Testing::Text;
using Testing::WriteCell;

// An empty Cell is written as NULL, unlike Cell{0}, which holds the number zero.
const Cell kNull{};

struct FilterRow {
    Cell cell;
    bool passes;
};

// Feeds the rows one after the other through the filter's own buffer, as the catalog result does: the
// null flag is cleared, the source writes (setting only the flag for NULL), the filter judges.
void ExpectRows(IMetadataFilter& filter, const std::vector<FilterRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        TypedDataWrapper::SqlData& buffer = filter.GetSqlData();
        buffer.SetNull(false);
        WriteCell(rows[i].cell, buffer, 0, kNoByteLimit);
        EXPECT_EQ(filter.Filter(), rows[i].passes);
    }
}

struct FilterCase {
    const char* name;
    // Called when the case runs, so each run gets a filter with a buffer of its own, built under
    // the data encoding in force at that moment.
    std::function<std::unique_ptr<IMetadataFilter>()> make;
    std::vector<FilterRow> rows;
};

std::unique_ptr<IMetadataFilter> Id(const char16_t* value, const char16_t* quote = u"\"") {
    return std::make_unique<IDMetadataFilter>(tavrin_wstring(value), tavrin_wstring(quote), kTagTableName,
                                              true);
}
std::unique_ptr<IMetadataFilter> Oa(const char16_t* value) {
    return std::make_unique<OAMetadataFilter>(tavrin_wstring(value), kTagTableCat, true);
}
std::unique_ptr<IMetadataFilter> Pv(const char16_t* value, const char16_t* escape = u"\\") {
    return std::make_unique<PVMetadataFilter>(tavrin_wstring(value), tavrin_wstring(escape), kTagTableName,
                                              true);
}
std::unique_ptr<IMetadataFilter> Vl(const char16_t* value, const char16_t* quote = u"\"") {
    return std::make_unique<VLMetadataFilter>(tavrin_wstring(value), tavrin_wstring(quote), kTagTableType,
                                              true);
}

// Each filter kind on rows that a table-driven source delivers; NULL cells stand between other rows, so
// that a NULL that stuck, or a value that survived a NULL, would change the outcome of its neighbours.
std::vector<FilterCase> FilterCases() {
    // Identifiers and value list items ignore ASCII case, even inside quotation marks, whereas
    // ordinary arguments and patterns compare as written: a quoted my Table passes the cell MY
    // TABLE, but EMP% refuses emp. The closing quotation mark ends an identifier, so the x after
    // Sales in the two-character quote case is dropped, while an opening mark without a partner
    // stays part of the name. Trailing blanks are cut from an unquoted identifier but not from the
    // cell, so MY TABLE with a blank after it is refused.
    return {
        {"identifier quoted keeps blanks, upper-cased",
         [] { return Id(u"\"my Table\""); },
         {{Text(u"my table"), true},
          {kNull, false},
          {Text(u"MY TABLE"), true},
          {Text(u"MY TABLE "), false},
          {Text(u"MYTABLE"), false}}},
        {"identifier unquoted loses trailing blanks",
         [] { return Id(u"abc  "); },
         {{Text(u"abc"), true},
          {Text(u"ABC"), true},
          {kNull, false},
          {Text(u"abd"), false},
          {Text(u"ABC"), true}}},
        {"identifier keeps a lone quotation mark",
         [] { return Id(u"\"abc"); },
         {{Text(u"\"ABC"), true}, {Text(u"abc"), false}}},
        {"identifier upper-cases ASCII letters only",
         [] { return Id(u"gr\u00f6\u00dfe"); },
         {{Text(u"GR\u00f6\u00dfE"), true}, {Text(u"GR\u00d6SSE"), false}}},
        {"identifier with a two-character quote",
         [] { return Id(u"\"\"Sales\"\" x", u"\"\""); },
         {{Text(u"sales"), true}, {Text(u"\"SALES\""), false}}},
        {"NULL identifier passes every row",
         [] {
             // A default-constructed string is NULL and means no restriction, so the filter is
             // built directly here because Id takes a character pointer. An empty text is
             // different: as an ordinary argument it refuses x.
             return std::make_unique<IDMetadataFilter>(tavrin_wstring(), tavrin_wstring(u"\""), kTagTableName,
                                                       true);
         },
         {{kNull, true}, {Text(u"x"), true}}},
        {"ordinary argument compares exactly",
         [] { return Oa(u"Sales"); },
         {{Text(u"Sales"), true},
          {Text(u"SALES"), false},
          {kNull, false},
          {Text(u"Sales"), true},
          {Text(u"Sales "), false}}},
        {"empty ordinary argument passes empty and NULL cells",
         [] { return Oa(u""); },
         {{kNull, true}, {Text(u"x"), false}, {Text(u""), true}}},
        {"NULL ordinary argument passes every row",
         [] { return std::make_unique<OAMetadataFilter>(tavrin_wstring(), kTagTableCat, true); },
         {{kNull, true}, {Text(u"x"), true}}},
        {"pattern with a trailing run",
         [] { return Pv(u"EMP%"); },
         {{Text(u"EMPLOYEES"), true},
          {kNull, false},
          {Text(u"EMP"), true},
          {Text(u"emp"), false},
          {Text(u"DEPT"), false}}},
        {"pattern with an escaped underscore",
         [] { return Pv(u"A\\_B"); },
         {{Text(u"A_B"), true}, {Text(u"AxB"), false}}},
        {"pattern % passes NULL cells as the empty text",
         [] { return Pv(u"%"); },
         {{kNull, true}, {Text(u"x"), true}, {kNull, true}}},
        {"empty pattern matches only cells without a name",
         [] { return Pv(u""); },
         {{kNull, true}, {Text(u"x"), false}, {Text(u""), true}}},
        {"NULL pattern passes every row",
         [] {
             // A NULL pattern compares nothing, while the pattern % passes a NULL cell because it
             // reads the cell as empty text. The empty pattern shows the difference: it passes
             // NULL and empty cells but refuses x.
             return std::make_unique<PVMetadataFilter>(tavrin_wstring(), tavrin_wstring(u"\\"), kTagTableName,
                                                       true);
         },
         {{kNull, true}, {Text(u"x"), true}}},
        {"value list in single quotes",
         [] { return Vl(u"'TABLE', 'VIEW'"); },
         {{Text(u"view"), true},
          {Text(u"TABLE"), true},
          {kNull, false},
          {Text(u"SYSTEM TABLE"), false},
          {Text(u"VIEW"), true}}},
        {"value list in identifier quotes and bare",
         [] { return Vl(u" \"table\" ,View "); },
         {{Text(u"TABLE"), true}, {Text(u"view"), true}, {Text(u"ALIAS"), false}}},
        {"value list % passes every row", [] { return Vl(u"%"); }, {{Text(u"TABLE"), true}, {kNull, true}}},
        {"value list % with blanks is the item %",
         [] { return Vl(u" % "); },
         {{Text(u"%"), true}, {Text(u"TABLE"), false}}},
        {"NULL value list passes every row",
         [] {
             // NULL and a bare % both give a list without items, and both pass all rows here. An
             // empty text gives one empty item instead, as the splitting test below shows.
             return std::make_unique<VLMetadataFilter>(tavrin_wstring(), tavrin_wstring(u"\""), kTagTableType,
                                                       true);
         },
         {{Text(u"TABLE"), true}, {kNull, true}}},
        {"scope passes NULL and at least the value",
         [] { return std::make_unique<SmallIntMetadataFilter>(kTagScope, 1); },
         {{Cell{0}, false},
          {kNull, true},
          {Cell{0}, false},
          {Cell{1}, true},
          {Cell{2}, true},
          {Cell{-1}, false}}},
        {"data type passes only the value",
         [] { return std::make_unique<SmallIntMetadataFilter>(kTagDataType, 4); },
         {{Cell{4}, true}, {kNull, false}, {Cell{5}, false}, {Cell{4}, true}}},
    };
}

TEST(MetadataFilter, JudgesTableDrivenRows) {
    for (const FilterCase& c : FilterCases()) {
        SCOPED_TRACE(c.name);
        auto filter = c.make();
        ExpectRows(*filter, c.rows);
    }
}

// The same judgements hold when the data store's wide text is UTF-16: cells are decoded from the buffer's
// encoding, and the ordinary argument is compared in it byte for byte.
TEST(MetadataFilter, JudgesRowsInUtf16Buffers) {
    // The data encoding is static and outlives the test, so it is saved here and put back at the
    // end. The checks in between use EXPECT, which carries on after a failure; an ASSERT would
    // return early and leave UTF-16 set for later tests. The encoding is switched before the
    // filters are made, since their buffers take it over.
    const Support::EncodingId saved = tavrin_wstring::GetDataCharEncoding();
    tavrin_wstring::SetDataCharEncoding(Support::kEncodingUtf16Le);
    for (const FilterCase& c : FilterCases()) {
        SCOPED_TRACE(c.name);
        auto filter = c.make();
        // The cast gives null for the other filter kinds, which skip the encoding check.
        if (auto* text = dynamic_cast<OAMetadataFilter*>(filter.get())) {
            EXPECT_EQ(text->GetSqlData().GetMetadata().GetEncoding(), Support::kEncodingUtf16Le);
        }
        ExpectRows(*filter, c.rows);
    }
    tavrin_wstring::SetDataCharEncoding(saved);
}

// A source that counts a terminator into the cell's length still compares as the text alone.
TEST(MetadataFilter, IgnoresATerminatorThatTheSourceCounted) {
    OAMetadataFilter filter(tavrin_wstring(u"Sales"), kTagTableCat, true);
    TypedDataWrapper::SqlData& buffer = filter.GetSqlData();
    // Five letters and the terminator make 6 bytes, and the copy takes the literal's closing zero
    // along. The length is set before the pointer is fetched, so the pointer belongs to the buffer
    // at its final size. One byte per letter is right only while the data encoding is not UTF-16.
    buffer.SetLength(6);
    std::memcpy(buffer.GetBuffer(), "Sales", 6);
    EXPECT_TRUE(filter.Filter());
}

TEST(MetadataFilter, BuffersAreWideTextOrSmallIntegers) {
    EXPECT_EQ(Oa(u"x")->GetSqlData().GetMetadata().GetSqlType(), -9);
    // The last constructor argument chooses the buffer type: true gives wide text, -9, and false
    // gives plain text, 12.
    EXPECT_EQ(
        OAMetadataFilter(tavrin_wstring(u"x"), kTagTableCat, false).GetSqlData().GetMetadata().GetSqlType(),
        12);
    // The tag also decides how a number is compared: in the cases above, kTagScope with 1 passes
    // 1, 2 and NULL, while kTagDataType with 4 passes 4 alone.
    EXPECT_EQ(SmallIntMetadataFilter(kTagScope, 0).GetSqlData().GetMetadata().GetSqlType(), 5);
    EXPECT_EQ(Pv(u"x")->GetColumnTag(), kTagTableName);
}

TEST(MetadataFilter, GivesTheGeneratorItsPreparedValues) {
    // The prepared identifier has lost its quotation marks and is in upper case, but keeps the
    // blank inside.
    EXPECT_EQ(IDMetadataFilter(tavrin_wstring(u"\"my Table\""), tavrin_wstring(u"\""), 2, true)
                  .GetFilterValue()
                  .GetAsUTF8(),
              "MY TABLE");
    // NULL stays NULL instead of turning into an empty text, so the generator can still tell a
    // missing restriction from an empty one.
    EXPECT_TRUE(IDMetadataFilter(tavrin_wstring(), tavrin_wstring(u"\""), 2, true).GetFilterValue().IsNull());
    // Nothing is trimmed from an ordinary argument, so the trailing blank survives.
    EXPECT_EQ(OAMetadataFilter(tavrin_wstring(u"Sales "), 0, true).GetFilterValue().GetAsUTF8(), "Sales ");
    EXPECT_EQ(PVMetadataFilter(tavrin_wstring(u"EMP%"), tavrin_wstring(u"\\"), 2, true)
                  .GetFilterValue()
                  .GetAsUTF8(),
              "EMP%");
    EXPECT_TRUE(PVMetadataFilter(tavrin_wstring(), tavrin_wstring(u"\\"), 2, true).GetFilterValue().IsNull());
    EXPECT_EQ(SmallIntMetadataFilter(kTagScope, -2).GetValue(), -2);
    // The list text comes back as it was given, with its quotation marks and the lower-case b;
    // unquoting and upper-casing affect the items alone.
    EXPECT_EQ(VLMetadataFilter(tavrin_wstring(u"'A', 'b'"), tavrin_wstring(u"\""), 3, true)
                  .GetListText()
                  .GetAsUTF8(),
              "'A', 'b'");
}

TEST(MetadataFilter, FindsWildcardsInPatterns) {
    struct Case {
        const char16_t* pattern;  // null for NULL
        const char16_t* escape;
        bool wildcard;
    };
    // A pattern counts as having a wildcard when it holds %, _ or the escape text, even if the
    // escape precedes an ordinary letter. A NULL pattern has none, although its escape is empty
    // too, so NULL takes precedence over the rule for empty escapes.
    const Case kCases[] = {
        {u"EMP%", u"\\", true}, {u"EMP_X", u"\\", true},
        {u"EMP", u"\\", false}, {u"A\\B", u"\\", true},  // holds the escape
        {u"EMP", u"", true},                             // an empty escape is found in every pattern
        {nullptr, u"", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pattern ? tavrin_wstring(c.pattern).GetAsUTF8() : "NULL");
        const PVMetadataFilter filter(c.pattern ? tavrin_wstring(c.pattern) : tavrin_wstring(),
                                      tavrin_wstring(c.escape), kTagTableName, true);
        EXPECT_EQ(filter.HasWildcard(), c.wildcard);
    }
}

TEST(MetadataFilter, SplitsValueLists) {
    struct Case {
        const char16_t* list;  // null for NULL
        std::vector<std::string> pieces;
        std::vector<std::string> items;
    };
    // Splitting goes in two stages. Blanks around the whole list go first and commas then separate
    // the pieces, which keep their inner blanks and quotation marks; the items are the pieces
    // trimmed, unquoted and upper-cased. The list with table and view thus gives the pieces "table
    // ", "" and " view", then the items TABLE, "" and VIEW. Two commas in a row keep an empty item
    // between them.
    const std::vector<Case> kCases = {
        {nullptr, {}, {}},
        {u"%", {}, {}},
        {u" % ", {"%"}, {"%"}},
        {u"'TABLE', 'VIEW'", {"'TABLE'", " 'VIEW'"}, {"TABLE", "VIEW"}},
        {u"  table ,, view  ", {"table ", "", " view"}, {"TABLE", "", "VIEW"}},
        {u"'system table'", {"'system table'"}, {"SYSTEM TABLE"}},
        {u"", {""}, {""}},
    };
    for (const Case& c : kCases) {
        const tavrin_wstring list = c.list ? tavrin_wstring(c.list) : tavrin_wstring();
        SCOPED_TRACE(c.list ? list.GetAsUTF8() : "NULL");
        std::vector<std::string> pieces;
        for (const tavrin_wstring& piece : VLMetadataFilter::SplitValueList(list)) {
            pieces.push_back(piece.GetAsUTF8());
        }
        EXPECT_EQ(pieces, c.pieces);
        // SplitValueList takes no quotation mark, so unquoting shows only in the items, which the
        // filter builds from the same list with its own quote argument.
        EXPECT_EQ(VLMetadataFilter(list, tavrin_wstring(u"\""), kTagTableType, true).GetItems(), c.items);
    }
}

// The line goes to the logger as text, so that a "%" in a value reaches the log unchanged.
TEST(MetadataFilter, LogsItsValueAsText) {
    struct Case {
        std::function<std::unique_ptr<IMetadataFilter>()> make;
        std::vector<std::string> lines;
    };
    // The expected text is the prepared value, not the argument: x%s in quotation marks is logged
    // as X%S, and NULL as the word NULL. The value list writes a comma and a blank after each
    // item, including the last, so its line ends in a blank.
    const std::vector<Case> kCases = {
        {[] { return Id(u"\"x%s\""); },
         {"Enter IDMetadataFilter::LogFilter", "Trace LogFilter: Filter string (in UTF-8) is X%S"}},
        {[] { return std::make_unique<IDMetadataFilter>(tavrin_wstring(), tavrin_wstring(), 2, true); },
         {"Enter IDMetadataFilter::LogFilter", "Trace LogFilter: Filter string (in UTF-8) is NULL"}},
        {[] { return Oa(u"50%"); },
         {"Enter OAMetadataFilter::LogFilter",
          "Trace LogFilter: Filter string (in platform encoding) is 50%"}},
        {[] { return Pv(u"EMP%"); },
         {"Enter PVMetadataFilter::LogFilter", "Trace LogFilter: Filter string (in UTF-8) is EMP%"}},
        {[] { return std::make_unique<SmallIntMetadataFilter>(kTagScope, -3); },
         {"Enter SmallIntMetadataFilter::LogFilter", "Trace LogFilter: Filter value is -3"}},
        {[] { return Vl(u"'TABLE', 'VIEW'"); },
         {"Enter VLMetadataFilter::LogFilter",
          "Trace LogFilter: Filter strings are (in UTF-8): TABLE, VIEW, "}},
    };
    for (const Case& c : kCases) {
        // A new logger per case keeps out the lines of earlier filters; the comparison is exact,
        // so one extra line fails the case.
        RecordingLogger logger;
        c.make()->LogFilter(logger);
        EXPECT_EQ(logger.lines, c.lines);
    }
}

}  // namespace
}  // namespace Tavrin::Lumo
