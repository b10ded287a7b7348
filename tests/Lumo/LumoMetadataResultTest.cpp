/*
 * Tests the basic and derived metadata results, mostly over a fake source whose rows pair column
 * tags with cells. A result takes over a source, a column list and a filter list. Move advances
 * the source past rows that the kept filters reject, and GetData turns a column index into the tag
 * the source is asked for, or lets a derived result compute the value. The fake sources write
 * their reads, moves and closes to a log the fixture holds, so tests can check what was asked of a
 * source as well as what came back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CatalogTestObjects.h"
#include "Lumo/IColumns.h"
#include "Lumo/IDMetadataFilter.h"
#include "Lumo/LumoBasicMetadataResult.h"
#include "Lumo/LumoDerivedMetadataResult.h"
#include "Lumo/LumoEmptyMetadataSource.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoSimpleResultSet.h"
#include "Lumo/MetadataColumnFactory.h"
#include "Lumo/PVMetadataFilter.h"
#include "Lumo/SmallIntMetadataFilter.h"
#include "Lumo/VLMetadataFilter.h"
#include "ResultReading.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"

namespace Tavrin::Lumo {
namespace {

using Support::tavrin_wstring;
using Testing::Cell;
using Testing::ExpectError;
using Testing::FakeMetadataSource;
using Testing::Row;
using Testing::SourceLog;
using Testing::Text;

// Builds results from three parts that a test can vary on its own: the column list of a metadata
// table, the rows of the source, and the filters. The statement from the base fixture supplies
// both the column factory's input and the logger.
class LumoMetadataResultTest : public Testing::CatalogTest {
protected:
    MetadataColumnVector Columns(LumoMetadataTableId id) {
        MetadataColumnVector columns;
        MetadataColumnFactory::MakeColumns(*statement_, id, columns);
        return columns;
    }

    // Sources made here share log_, so a test that builds several results has to clear the
    // recorded reads before it counts those of one result.
    std::unique_ptr<FakeMetadataSource> Source(std::vector<Row> rows) {
        return std::make_unique<FakeMetadataSource>(MetadataRestrictionMap{}, std::move(rows), log_);
    }

    // The result's constructor takes both vectors by reference and empties them when it succeeds.
    // That is why the columns go through a local and the filters come in by value: their contents
    // belong to the result afterwards.
    std::unique_ptr<LumoBasicMetadataResult> Basic(LumoMetadataTableId id,
                                                   std::unique_ptr<FakeMetadataSource> source,
                                                   MetadataFilterVector filters = {}, bool filtering = true) {
        MetadataColumnVector columns = Columns(id);
        return std::make_unique<LumoBasicMetadataResult>(std::move(source), columns, filters,
                                                         statement_->GetLog(), filtering);
    }

    // Every row that Move reaches, as the listed columns' values joined by "|".
    static std::vector<std::string> Rows(IResult& result, const std::vector<std::uint16_t>& columns) {
        std::vector<std::string> rows;
        // Move goes first because a result starts before its first row. The loop ends at the first
        // false, so the cursor is left past the last row and the same result cannot be listed
        // twice without closing it.
        while (result.Move(kTraverseNext, 1)) {
            std::string row;
            for (std::uint16_t column : columns) {
                row += row.empty() ? "" : "|";
                // The limit of 8188 bytes applies to one read, not to the value: longer values are
                // put together from several reads. A NULL comes back as the text <null>.
                row += Testing::ReadLikeTheServer(result, column, 8188);
            }
            rows.push_back(row);
        }
        return rows;
    }

    // Held by the fixture as well as handed to the sources, so it can still be read after a result
    // has destroyed its source.
    std::shared_ptr<SourceLog> log_ = std::make_shared<SourceLog>();
};

using Strings = std::vector<std::string>;

// The first row has no cell for the schema or the remarks, and the second has only a name and
// remarks; a tag missing from a row reads as NULL. The cells are found by tag, so their order
// within a row does not matter.
TEST_F(LumoMetadataResultTest, ReadsTheSourceByColumnTag) {
    auto result = Basic(
        kMetadataTables,
        Source(
            {{{kTagTableCat, Text(u"db")}, {kTagTableName, Text(u"orders")}, {kTagTableType, Text(u"TABLE")}},
             {{kTagTableName, Text(u"v")}, {kTagRemarks, Text(u"a view")}}}));
    EXPECT_EQ(result->GetResultType(), kResultTypeResultSet);
    EXPECT_FALSE(result->HasRowCount());
    EXPECT_EQ(result->GetRowCount(), 4294967295u);
    EXPECT_EQ(result->GetSelectColumns()->GetColumnCount(), 5);
    EXPECT_EQ(Rows(*result, {0, 1, 2, 3, 4}),
              (Strings{"db|<null>|orders|TABLE|<null>", "<null>|<null>|v|<null>|a view"}));
    // Reading to the end does not teach the result its row count: it stays unknown, reported as
    // the largest 32-bit value.
    EXPECT_FALSE(result->HasRowCount());
    EXPECT_EQ(result->GetRowCount(), 4294967295u);
    result->CloseCursor();
    EXPECT_EQ(log_->closes, 1);
    // The result owns its source, so destroying the result destroys the source too; closing the
    // cursor before that only closed it.
    result.reset();
    EXPECT_TRUE(log_->destroyed);
}

// Ownership passes only when construction succeeds. The null source is refused before either
// vector is touched, so the same five columns and one filter can be handed to the second result,
// which then leaves both vectors empty.
TEST_F(LumoMetadataResultTest, TakesOverTheVectorsOrLeavesThemOnFailure) {
    MetadataColumnVector columns = Columns(kMetadataTables);
    MetadataFilterVector filters;
    filters.push_back(std::make_unique<SmallIntMetadataFilter>(kTagScope, 1));
    try {
        LumoBasicMetadataResult result(nullptr, columns, filters, nullptr, true);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        ExpectError(error, kMetadataSourceNotFound, {});
    }
    EXPECT_EQ(columns.size(), 5u);
    EXPECT_EQ(filters.size(), 1u);

    LumoDerivedMetadataResult result(Source({}), columns, filters, nullptr);
    EXPECT_TRUE(columns.empty());
    EXPECT_TRUE(filters.empty());
    EXPECT_EQ(result.GetFilters().size(), 1u);
    EXPECT_TRUE(result.IsFiltering());
}

// Cursor type 0 is the accepted one; type 2 is refused and its number becomes the message
// parameter. A null cellmark is a normal answer here, not an error, and callers have to be ready
// for it.
TEST_F(LumoMetadataResultTest, RefusesOtherCursorTypesAndKeepsNoCellmarks) {
    auto result = Basic(kMetadataTables, Source({}));
    result->SetCursorType(0);
    result->SetFetchSize(50);
    try {
        result->SetCursorType(2);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        ExpectError(error, kCursorTypeNotSupported, {"2"});
    }
    EXPECT_EQ(result->MarkCell(0), nullptr);
}

// A value longer than one read goes back to the caller, which reads the rest at later offsets: the
// whole value arrives although the result gives no cellmark.
TEST_F(LumoMetadataResultTest, LongValuesReachTheCallerWhole) {
    // Even at one byte per character, 9001 characters do not fit in a single read of 8188 bytes.
    // The closing exclamation mark shows that the tail arrives, and the exact comparison would
    // also catch a piece read twice.
    std::u16string remarks(9000, u'r');
    remarks += u'!';
    auto result = Basic(kMetadataTables, Source({{{kTagRemarks, Cell{remarks}}}}));
    ASSERT_TRUE(result->Move(kTraverseNext, 1));
    EXPECT_EQ(Testing::ReadLikeTheServer(*result, 4, 8188), std::string(9000, 'r') + "!");
}

// Sources only ever set the null flag; the result clears it before each read, so a NULL does not carry
// over into the next row.
TEST_F(LumoMetadataResultTest, ReadsEveryRowAfresh) {
    auto result =
        Basic(kMetadataTables, Source({{{kTagRemarks, Text(u"one")}}, {}, {{kTagRemarks, Text(u"three")}}}));
    // One data object serves all three rows on purpose: only a reused object can carry the null
    // flag of the second row into the third, where it would turn "three" into <null>.
    auto data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(
        result->GetSelectColumns()->GetColumn(4).GetMetadata());
    Strings seen;
    while (result->Move(kTraverseNext, 1)) {
        result->GetData(4, *data, 0, kNoByteLimit);
        seen.push_back(Testing::ReadCell(*data));
    }
    EXPECT_EQ(seen, (Strings{"one", "<null>", "three"}));
}

TEST_F(LumoMetadataResultTest, FiltersEveryRowOnItsOwnValue) {
    struct Case {
        const char* name;
        // A function that makes the filter, not the filter itself: the cases are copied out of an
        // initializer list, which a unique_ptr member would not allow.
        std::function<std::unique_ptr<IMetadataFilter>()> make;
        std::vector<Row> rows;
        Strings passed;  // TABLE_NAME of the rows that pass
    };
    // The filtered tag need not be a column of the result: the scope is not among the five columns
    // of the tables list, yet the filter can read it from the source. Each case also puts a row
    // without the tag after one that has it, so a value left over from the row before would change
    // the outcome.
    const std::vector<Case> kCases = {
        {"a NULL scope passes; a later scope below the value does not",
         [] { return std::make_unique<SmallIntMetadataFilter>(kTagScope, 1); },
         {{{kTagTableName, Text(u"a")}, {kTagScope, Cell{2}}},
          {{kTagTableName, Text(u"b")}},
          {{kTagTableName, Text(u"c")}, {kTagScope, Cell{0}}},
          {{kTagTableName, Text(u"d")}, {kTagScope, Cell{1}}}},
         {"a", "b", "d"}},
        {"a NULL name is no name, whatever the row before held",
         [] {
             // The comparison ignores case, so both ORDERS and Orders match orders. The row
             // without a catalog is dropped, unlike the row without a scope in the case above.
             return std::make_unique<IDMetadataFilter>(tavrin_wstring(u"orders"), tavrin_wstring(u"\""),
                                                       kTagTableCat, true);
         },
         {{{kTagTableName, Text(u"a")}, {kTagTableCat, Text(u"ORDERS")}},
          {{kTagTableName, Text(u"b")}},
          {{kTagTableName, Text(u"c")}, {kTagTableCat, Text(u"Orders")}}},
         {"a", "c"}},
        {"a pattern sees a NULL as the empty text",
         [] {
             // The empty text fails O% because the pattern needs at least the letter O; the single
             // pattern % would let it through.
             return std::make_unique<PVMetadataFilter>(tavrin_wstring(u"O%"), tavrin_wstring(u"\\"),
                                                       kTagTableCat, true);
         },
         {{{kTagTableName, Text(u"a")}, {kTagTableCat, Text(u"Orders")}},
          {{kTagTableName, Text(u"b")}},
          {{kTagTableName, Text(u"c")}, {kTagTableCat, Text(u"Other")}},
          {{kTagTableName, Text(u"d")}, {kTagTableCat, Text(u"x")}}},
         {"a", "c"}},
        {"a type list",
         [] {
             // A listed type has to match the whole value, ignoring case: view passes, while
             // SYSTEM TABLE is dropped although it contains TABLE.
             return std::make_unique<VLMetadataFilter>(tavrin_wstring(u"'TABLE', 'VIEW'"),
                                                       tavrin_wstring(u"\""), kTagTableType, true);
         },
         {{{kTagTableName, Text(u"a")}, {kTagTableType, Text(u"view")}},
          {{kTagTableName, Text(u"b")}, {kTagTableType, Text(u"SYSTEM TABLE")}},
          {{kTagTableName, Text(u"c")}},
          {{kTagTableName, Text(u"d")}, {kTagTableType, Text(u"TABLE")}}},
         {"a", "d"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MetadataFilterVector filters;
        filters.push_back(c.make());
        auto result = Basic(kMetadataTables, Source(c.rows), std::move(filters));
        EXPECT_EQ(Rows(*result, {2}), c.passed);
    }
}

// Filters run in the order they were added. Row B fails on its name, so its type is not read; row
// A passes the name and then has its type read. One Move of the result therefore costs two moves
// of the source and three reads. The missing type of row A counts as empty text, which % accepts.
TEST_F(LumoMetadataResultTest, StopsAtTheFirstFilterThatRejectsARow) {
    MetadataFilterVector filters;
    filters.push_back(std::make_unique<PVMetadataFilter>(tavrin_wstring(u"A%"), tavrin_wstring(u"\\"),
                                                         kTagTableName, true));
    filters.push_back(
        std::make_unique<PVMetadataFilter>(tavrin_wstring(u"%"), tavrin_wstring(u"\\"), kTagTableType, true));
    auto result =
        Basic(kMetadataTables, Source({{{kTagTableName, Text(u"B")}}, {{kTagTableName, Text(u"A")}}}),
              std::move(filters));
    ASSERT_TRUE(result->Move(kTraverseNext, 1));
    EXPECT_EQ(log_->reads, (std::vector<LumoMetadataColumnTag>{kTagTableName, kTagTableName, kTagTableType}));
    EXPECT_EQ(log_->moves, 2);
}

// A filter is applied either by the source or by the result, not by both. The fake source takes a
// filter by its tag but does not act on it, so row b coming through proves that the result no
// longer applies that filter.
TEST_F(LumoMetadataResultTest, LeavesFiltersToASourceThatTakesThem) {
    const std::vector<Row> rows = {{{kTagTableName, Text(u"a")}}, {{kTagTableName, Text(u"b")}}};
    const auto make_filters = [] {
        MetadataFilterVector filters;
        filters.push_back(std::make_unique<PVMetadataFilter>(tavrin_wstring(u"a"), tavrin_wstring(u"\\"),
                                                             kTagTableName, true));
        return filters;
    };
    // Taken by the source: every row of the source comes through.
    auto source = Source(rows);
    // Has to be set before the source is moved into the result, since the filters are offered
    // during construction.
    source->taken_tags = {kTagTableName};
    auto result = Basic(kMetadataTables, std::move(source), make_filters());
    EXPECT_TRUE(result->GetFilters().empty());
    EXPECT_EQ(Rows(*result, {2}), (Strings{"a", "b"}));
    // Kept by the result: applied.
    result = Basic(kMetadataTables, Source(rows), make_filters());
    EXPECT_EQ(Rows(*result, {2}), Strings{"a"});
    // Filtering off: kept, offered to nobody and not applied.
    source = Source(rows);
    source->taken_tags = {kTagTableName};
    result = Basic(kMetadataTables, std::move(source), make_filters(), false);
    EXPECT_EQ(result->GetFilters().size(), 1u);
    EXPECT_EQ(Rows(*result, {2}), (Strings{"a", "b"}));
    // Filtering on without filters moves exactly as the source does, reading nothing of its own.
    result = Basic(kMetadataTables, Source(rows));
    // The earlier results in this test wrote to the same log. After clearing, the two name reads
    // left are those made by Rows, one for each row, with none added by the result.
    log_->reads.clear();
    EXPECT_EQ(Rows(*result, {2}), (Strings{"a", "b"}));
    EXPECT_EQ(log_->reads, (std::vector<LumoMetadataColumnTag>{kTagTableName, kTagTableName}));
}

// The tables list has five columns, so the two extra ones get the indexes 5 and 6, after the fixed
// ones. Index 5 yields the cell tagged kExtraTagBase + 1 and index 6 the one tagged kExtraTagBase
// + 2: the tags count from 1.
TEST_F(LumoMetadataResultTest, AppendsTheExtraColumnsOfTheSource) {
    auto source = Source({{{kTagTableName, Text(u"t")},
                           {Testing::kExtraTagBase + 1, Text(u"first")},
                           {Testing::kExtraTagBase + 2, Text(u"second")}}});
    source->extra_columns = {"EXTRA_ONE", "EXTRA_TWO"};
    auto result = Basic(kMetadataTables, std::move(source));
    IColumns& columns = *result->GetSelectColumns();
    EXPECT_EQ(columns.GetColumnCount(), 7);
    EXPECT_EQ(Testing::NameOf(columns.GetColumn(5)), "EXTRA_ONE");
    EXPECT_EQ(Testing::NameOf(columns.GetColumn(6)), "EXTRA_TWO");
    try {
        // The column list and GetData agree on the upper bound: with seven columns, 7 is the first
        // index both refuse, and both report it with the same error.
        columns.GetColumn(7);
        ADD_FAILURE() << "no exception";
    } catch (const BadColumnException& error) {
        ExpectError(error, kInvalidColumnNum, {"7"});
    }
    ASSERT_TRUE(result->Move(kTraverseNext, 1));
    EXPECT_EQ(Testing::ReadLikeTheServer(*result, 5, 8188), "first");
    EXPECT_EQ(Testing::ReadLikeTheServer(*result, 6, 8188), "second");
    auto data =
        TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(columns.GetColumn(0).GetMetadata());
    try {
        result->GetData(7, *data, 0, kNoByteLimit);
        ADD_FAILURE() << "no exception";
    } catch (const BadColumnException& error) {
        ExpectError(error, kInvalidColumnNum, {"7"});
    }

    Testing::RecordingLogger logger;
    columns.LogColumns(logger);
    EXPECT_EQ(logger.lines.front(), "Enter LumoMetadataColumns::LogColumns");
    // One entry line for each column, the extra ones included; the last line logged is the type of
    // the last extra column.
    EXPECT_EQ(std::count(logger.lines.begin(), logger.lines.end(), "Enter LumoColumn::LogColumn"), 7);
    EXPECT_EQ(logger.lines.back(),
              "Trace LogColumn: \tType: " + columns.GetColumn(6).GetMetadata().GetTypeName().GetAsUTF8());
}

// With no extra columns, index 5 is the first one past the list. It has to fail as a bad column
// and must not be taken for the first extra column.
TEST_F(LumoMetadataResultTest, AnIndexAtTheEndFailsWithoutExtraColumns) {
    auto result = Basic(kMetadataTables, Source({{}}));
    ASSERT_TRUE(result->Move(kTraverseNext, 1));
    auto data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(
        result->GetSelectColumns()->GetColumn(0).GetMetadata());
    try {
        result->GetData(5, *data, 0, kNoByteLimit);
        ADD_FAILURE() << "no exception";
    } catch (const BadColumnException& error) {
        ExpectError(error, kInvalidColumnNum, {"5"});
    }
}

// The columns list has the indexes 0 to 18. Asking about an index outside it gives false, but
// marking one throws and leaves it unmarked.
TEST_F(LumoMetadataResultTest, MarksOnlyColumnsOfItsList) {
    auto result = Basic(kMetadataColumns, Source({}));
    result->SetDataNeeded(7, true);
    // Looks at the neighbours as well, so that a mark stored at a shifted position or spilling
    // into others would show.
    for (std::uint16_t column = 0; column <= 8; ++column) {
        EXPECT_EQ(result->IsDataNeeded(column), column == 7) << column;
    }
    EXPECT_FALSE(result->IsDataNeeded(65535));
    result->SetDataNeeded(18, true);
    EXPECT_TRUE(result->IsDataNeeded(18));
    for (std::uint16_t column : {std::uint16_t{19}, std::uint16_t{65535}}) {
        try {
            result->SetDataNeeded(column, true);
            ADD_FAILURE() << "no exception";
        } catch (const BadColumnException& error) {
            ExpectError(error, kInvalidColumnNum, {std::to_string(column)});
        }
        EXPECT_FALSE(result->IsDataNeeded(column));
    }
}

// The source row holds a value for each of the five columns, so a <null> in the expected text
// comes from the result and not from a gap in the source. The catalogs list, for example, passes
// on only c, though s, n, TABLE and r are there to read.
TEST_F(LumoMetadataResultTest, DerivedResultsComputeTheirOtherColumns) {
    const std::vector<Row> rows = {{{kTagTableCat, Text(u"c")},
                                    {kTagTableSchem, Text(u"s")},
                                    {kTagTableName, Text(u"n")},
                                    {kTagTableType, Text(u"TABLE")},
                                    {kTagRemarks, Text(u"r")}}};
    struct Case {
        LumoMetadataTableId id;
        const char* row;
    };
    const Case kCases[] = {
        {kMetadataCatalogs, "c|<null>|<null>|<null>|<null>"},
        {kMetadataSchemas, "<null>|s|<null>|<null>|<null>"},
        {kMetadataTableTypes, "<null>|<null>|<null>|TABLE|<null>"},
        {kMetadataCatalogsAndSchemas, "c|s|<null>|<null>|<null>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        // Made anew for each case because the result's constructor empties the vectors it is
        // given.
        MetadataColumnVector columns = Columns(c.id);
        MetadataFilterVector filters;
        LumoDerivedMetadataResult result(Source(rows), columns, filters, nullptr);
        EXPECT_EQ(Rows(result, {0, 1, 2, 3, 4}), Strings{c.row});
    }
    MetadataColumnVector columns = Columns(kMetadataCatalogs);
    MetadataFilterVector filters;
    LumoDerivedMetadataResult derived(Source(rows), columns, filters, nullptr);
    auto data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(
        derived.GetSelectColumns()->GetColumn(0).GetMetadata());
    try {
        // Calls the computing step directly, past the column list, with an id the derived result
        // does not compute. It must throw instead of leaving the data as it was.
        derived.GetDerivedData(202, *data, 0, kNoByteLimit);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        ExpectError(error, kInvalidDerivedColumnID, {});
    }

    // A basic result over the same derived list has no derived columns to compute.
    columns = Columns(kMetadataSchemas);
    LumoBasicMetadataResult basic(Source(rows), columns, filters, nullptr, true);
    ASSERT_TRUE(basic.Move(kTraverseNext, 1));
    try {
        // Column 0 of the schemas list is a computed one: in the cases above it reads as <null>
        // although the source has c. The basic result must refuse it and must not fall back to the
        // source.
        basic.GetData(0, *data, 0, kNoByteLimit);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        ExpectError(error, kCannotGetDerivedDataOnBasicResult, {});
    }
}

TEST_F(LumoMetadataResultTest, StatisticsCanReadAscOrDescAsNull) {
    const std::vector<Row> rows = {{{kTagTableName, Text(u"t")}, {kTagAscOrDesc, Text(u"A")}}};
    auto result = Basic(kMetadataStatistics, Source(rows));
    ASSERT_TRUE(result->Move(kTraverseNext, 1));
    EXPECT_EQ(Testing::ReadLikeTheServer(*result, 9, 8188), "A");
    // Drops the read made before the switch. Only the name read may follow, which shows that
    // column 9 is answered as NULL without asking the source, while other columns still go to it.
    log_->reads.clear();
    result->SetAscOrDescNull();
    EXPECT_EQ(Testing::ReadLikeTheServer(*result, 9, 8188), "<null>");
    EXPECT_EQ(Testing::ReadLikeTheServer(*result, 2, 8188), "t");
    EXPECT_EQ(log_->reads, std::vector<LumoMetadataColumnTag>{kTagTableName});
}

// A result without rows still has to describe its columns. Reading without a current row gives
// NULL and false, not an exception, and a filter in the list does not get in the way.
TEST_F(LumoMetadataResultTest, AnEmptySourceGivesColumnsAndNoRows) {
    MetadataColumnVector columns = Columns(kMetadataForeignKeys);
    MetadataFilterVector filters;
    filters.push_back(std::make_unique<SmallIntMetadataFilter>(kTagKeySeq, 1));
    LumoBasicMetadataResult result(std::make_unique<LumoEmptyMetadataSource>(MetadataRestrictionMap{}),
                                   columns, filters, nullptr, true);
    EXPECT_EQ(result.GetSelectColumns()->GetColumnCount(), 14);
    EXPECT_FALSE(result.Move(kTraverseNext, 1));
    auto data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(
        result.GetSelectColumns()->GetColumn(0).GetMetadata());
    EXPECT_FALSE(result.GetData(0, *data, 0, kNoByteLimit));
    EXPECT_TRUE(data->IsNull());
    result.CloseCursor();
}

}  // namespace
}  // namespace Tavrin::Lumo
