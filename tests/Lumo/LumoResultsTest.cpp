/*
 * Tests the parts that hand results to a caller: the list of results, the row count result, the
 * simple result set, and the columns with their lists. LumoResults owns the results it is given
 * and keeps a current one that moves forward until Reset. The simple result set checks direction,
 * cursor type and column range and counts rows, while a subclass supplies the rows and the data,
 * here from memory. Columns read their answers from an info record they own together with the type
 * metadata.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CatalogTestObjects.h"
#include "Lumo/ICellmark.h"
#include "Lumo/LumoColumn.h"
#include "Lumo/LumoColumnInfo.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Lumo/LumoResultSetColumns.h"
#include "Lumo/LumoResults.h"
#include "Lumo/LumoRowCountResult.h"
#include "Lumo/LumoSimpleResultSet.h"
#include "ResultReading.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Lumo {
namespace {

using Support::tavrin_wstring;
using Testing::ExpectError;
using Testing::RecordingLogger;

constexpr std::int16_t kWVarChar = -9;

// Returns new metadata on each call because a column takes ownership of what it is given.
std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> WideText() {
    return TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(kWVarChar, false, false);
}

// Clears the unnamed flag, which a new info record has set. The label is copied from the name, and
// both are filled in before the record moves into the column.
std::unique_ptr<LumoResultSetColumn> NamedColumn(const char16_t* name, std::int32_t number = 0) {
    auto info = std::make_unique<LumoColumnInfo>();
    info->name = tavrin_wstring(name);
    info->label = info->name;
    info->unnamed = false;
    return std::make_unique<LumoResultSetColumn>(WideText(), std::move(info), number);
}

// The smallest row count result: it supplies only the count, a fixed 7, so the refusals tested
// below come from the base class.
class CountResult final : public LumoRowCountResult {
public:
    bool HasRowCount() override { return true; }
    std::uint32_t GetRowCount() override { return 7; }
};

// A result set over text rows held in memory, with one column per cell of a row; reads honour the
// offset and the byte limit as a data store does.
class RowsResultSet final : public LumoSimpleResultSet {
public:
    // The column count is given separately, so a result set can have columns but no rows. All
    // columns share the name C and are told apart by their numbers, which start at 1 while the
    // indexes start at 0.
    RowsResultSet(std::size_t column_count, std::vector<std::vector<std::u16string>> rows)
        : rows_(std::move(rows)) {
        for (std::size_t i = 0; i < column_count; ++i) {
            columns_.AddColumn(NamedColumn(u"C", static_cast<std::int32_t>(i + 1)));
        }
    }

    // Counts the calls to DoCloseCursor, so a test can see that CloseCursor reached the subclass.
    int closes = 0;

    bool GetData(std::uint16_t column, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                 std::uint32_t byte_limit) override {
        // The checked at() calls turn a read before the first row, after the last row or past a
        // row's cells into std::out_of_range, so a misplaced read cannot pass unnoticed.
        return Testing::WriteCell(Testing::Cell{rows_.at(position_).at(column)}, data, offset, byte_limit);
    }
    bool HasRowCount() override { return false; }
    std::uint32_t GetRowCount() override { return kRowCountUnknown; }
    IColumns* GetSelectColumns() override { return &columns_; }

protected:
    void DoCloseCursor() override {
        ++closes;
        // Back before the first row, so that the next Move after a close starts over.
        position_ = static_cast<std::size_t>(-1);
    }
    // Steps first and compares afterwards. From the start value the unsigned step wraps to 0; with
    // two rows the calls give positions 0 and 1 with true, then 2 with false.
    bool MoveToNextRow() override { return ++position_ < rows_.size(); }

private:
    LumoResultSetColumns columns_;
    std::vector<std::vector<std::u16string>> rows_;
    // The largest size_t stands for "before the first row": adding one wraps to 0, which is well
    // defined for unsigned types.
    std::size_t position_ = static_cast<std::size_t>(-1);
};

// The first result is current as soon as it is added, without a move; moving on an empty list
// beforehand does not skip it. Stepping past the last result leaves no current one, and further
// moves keep it that way until Reset returns to the first.
TEST(LumoResults, WalksItsResultsOnceAndAgainAfterReset) {
    LumoResults results;
    EXPECT_EQ(results.GetCurrentResult(), nullptr);
    EXPECT_FALSE(results.MoveToNextResult());
    EXPECT_EQ(results.GetResultCount(), 0);

    auto first = std::make_unique<CountResult>();
    auto second = std::make_unique<CountResult>();
    // Taken before the results are moved into the list, to compare identity later. The pointers
    // stay valid because the list owns the objects and the test drops none of them.
    IResult* first_seen = first.get();
    IResult* second_seen = second.get();
    results.AddResult(std::move(first));
    results.AddResult(std::move(second));
    EXPECT_EQ(results.GetResultCount(), 2);
    EXPECT_EQ(results.GetCurrentResult(), first_seen);
    EXPECT_TRUE(results.MoveToNextResult());
    EXPECT_EQ(results.GetCurrentResult(), second_seen);
    EXPECT_FALSE(results.MoveToNextResult());
    EXPECT_EQ(results.GetCurrentResult(), nullptr);
    EXPECT_FALSE(results.MoveToNextResult());
    EXPECT_EQ(results.GetCurrentResult(), nullptr);
    results.Reset();
    EXPECT_EQ(results.GetCurrentResult(), first_seen);
}

TEST(LumoResults, TruncatesToItsFirstResults) {
    LumoResults results;
    auto first = std::make_unique<CountResult>();
    IResult* first_seen = first.get();
    results.AddResult(std::move(first));
    results.AddResult(std::make_unique<CountResult>());
    results.AddResult(std::make_unique<CountResult>());
    EXPECT_TRUE(results.MoveToNextResult());
    // The second result is current at this point and is among those dropped, so the list has to go
    // back to one that still exists.
    results.Truncate(1);
    EXPECT_EQ(results.GetResultCount(), 1);
    EXPECT_EQ(results.GetCurrentResult(), first_seen) << "back on the first";
    EXPECT_FALSE(results.MoveToNextResult());
    results.Truncate(5);
    EXPECT_EQ(results.GetResultCount(), 1) << "nothing to drop";
}

// A row count has no cursor and no data, so these calls throw one common error, even those with
// arguments a result set accepts, such as cursor type 0. A null column list tells the caller that
// there is nothing to fetch.
TEST(LumoRowCountResult, RefusesEveryCursorAndDataOperation) {
    CountResult result;
    auto data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*WideText());
    const std::vector<std::function<void()>> kOperations = {
        [&] { result.CloseCursor(); },
        [&] { result.SetDataNeeded(0, true); },
        [&] { (void)result.IsDataNeeded(0); },
        [&] { (void)result.GetData(0, *data, 0, kNoByteLimit); },
        [&] { result.SetCursorType(0); },
        [&] { result.SetFetchSize(10); },
        [&] { (void)result.Move(kTraverseNext, 1); },
    };
    for (std::size_t i = 0; i < kOperations.size(); ++i) {
        SCOPED_TRACE(i);
        try {
            kOperations[i]();
            ADD_FAILURE() << "no exception";
        } catch (const LumoException& error) {
            ExpectError(error, kCannotPerformCursorOrDataRetrievalOperationOnRowCountResult, {});
        }
    }
    // Kept out of the list above because MarkCell reports a different error.
    try {
        (void)result.MarkCell(0);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        ExpectError(error, kCellmarkingNotSupported, {});
    }
    EXPECT_EQ(result.GetResultType(), kResultTypeRowCount);
    EXPECT_EQ(result.GetSelectColumns(), nullptr);
    EXPECT_EQ(result.GetRowCount(), 7u);
}

// The current row is an index from 0, and it also reads 0 when the cursor is closed; only
// IsStarted tells the first row from no row. Closing resets both and allows a second pass from the
// first row.
TEST(LumoSimpleResultSet, CountsRowsFromTheFirstMoveUntilClosed) {
    RowsResultSet result(1, {{u"a"}, {u"b"}});
    EXPECT_FALSE(result.IsStarted());
    EXPECT_TRUE(result.Move(kTraverseNext, 1));
    EXPECT_TRUE(result.IsStarted());
    EXPECT_EQ(result.GetCurrentRow(), 0u);
    EXPECT_TRUE(result.Move(kTraverseNext, 1));
    EXPECT_EQ(result.GetCurrentRow(), 1u);
    EXPECT_FALSE(result.Move(kTraverseNext, 1));
    result.CloseCursor();
    EXPECT_EQ(result.closes, 1);
    EXPECT_FALSE(result.IsStarted());
    EXPECT_EQ(result.GetCurrentRow(), 0u);
    EXPECT_TRUE(result.Move(kTraverseNext, 1));
    EXPECT_EQ(result.GetCurrentRow(), 0u);
    EXPECT_EQ(result.GetResultType(), kResultTypeResultSet);
}

TEST(LumoSimpleResultSet, RefusesOtherDirectionsAndCursorTypes) {
    RowsResultSet result(1, {{u"a"}});
    try {
        (void)result.Move(1, 1);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        ExpectError(error, kResultSetTraverseDirNotSupported, {"1"});
    }
    // The direction is checked before any state changes, so a refused Move does not start the
    // cursor.
    EXPECT_FALSE(result.IsStarted());
    result.SetCursorType(0);
    try {
        result.SetCursorType(1);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        ExpectError(error, kCursorTypeNotSupported, {"1"});
    }
    result.SetFetchSize(100);
}

TEST(LumoSimpleResultSet, MarksOnlyColumnsOfItsList) {
    RowsResultSet result(3, {});
    EXPECT_FALSE(result.IsDataNeeded(0));
    EXPECT_FALSE(result.IsDataNeeded(65535));
    result.SetDataNeeded(2, true);
    EXPECT_FALSE(result.IsDataNeeded(0));
    EXPECT_FALSE(result.IsDataNeeded(1));
    EXPECT_TRUE(result.IsDataNeeded(2));
    // The mark can be taken back; passing false does not merely leave it alone.
    result.SetDataNeeded(2, false);
    EXPECT_FALSE(result.IsDataNeeded(2));
    // Past the column list nothing is written, however far.
    for (std::uint16_t column : {std::uint16_t{3}, std::uint16_t{4}, std::uint16_t{65535}}) {
        SCOPED_TRACE(column);
        try {
            result.SetDataNeeded(column, true);
            ADD_FAILURE() << "no exception";
        } catch (const BadColumnException& error) {
            ExpectError(error, kInvalidColumnNum, {std::to_string(column)});
        }
        EXPECT_FALSE(result.IsDataNeeded(column));
    }
}

// The server reads a value with a limit; when more remains it asks the result for a cellmark, and
// without one keeps the value itself from further reads. No byte may go missing on that road.
TEST(LumoSimpleResultSet, LeavesLongValuesToTheCallerWithoutLosingBytes) {
    // With 5003 characters and 100 bytes a read, more than fifty reads are needed even at one byte
    // per character. The different ending shows that the last piece arrives, and a piece lost or
    // repeated at a seam would change the length.
    const std::u16string long_value(5000, u'x');
    RowsResultSet result(2, {{u"short", long_value + u"end"}});
    ASSERT_TRUE(result.Move(kTraverseNext, 1));
    // No cellmark, so the caller has to continue at later offsets by itself, which the last check
    // does.
    EXPECT_EQ(result.MarkCell(1), nullptr);
    EXPECT_EQ(Testing::ReadLikeTheServer(result, 0, 100), "short");
    EXPECT_EQ(Testing::ReadLikeTheServer(result, 1, 100), std::string(5000, 'x') + "end");
}

TEST(LumoColumn, ReadsItsRecord) {
    auto info = std::make_unique<LumoColumnInfo>();
    // A new record tells a missing label from an empty name: the label is null, the name is empty
    // but not null. NamedColumn therefore sets both.
    EXPECT_TRUE(info->label.IsNull());
    EXPECT_FALSE(info->name.IsNull());
    EXPECT_TRUE(info->name.IsEmpty());
    info->narrow_texts[0] = "kept until the column goes";
    LumoColumn plain(WideText(), std::move(info));
    EXPECT_TRUE(plain.IsUnnamed());
    EXPECT_EQ(plain.GetNullable(), 2u);
    EXPECT_EQ(plain.GetSearchable(), 3u);
    EXPECT_EQ(plain.GetUpdatable(), 0u);
    EXPECT_EQ(plain.GetInfoCode(), 2u);
    EXPECT_TRUE(plain.GetInfoFlag());
    EXPECT_FALSE(plain.IsAutoIncrement());
    EXPECT_FALSE(plain.IsCaseSensitive());
    // Both accessors return the very record that was moved in, not copies of it.
    EXPECT_EQ(&plain.GetColumnInfo(), &plain.GetInfoRecord());

    info = std::make_unique<LumoColumnInfo>();
    info->name = tavrin_wstring(u"NAME");
    info->label = tavrin_wstring(u"Label");
    info->table_name = tavrin_wstring(u"T");
    info->schema_name = tavrin_wstring(u"S");
    info->catalog_name = tavrin_wstring(u"C");
    info->length = 40;
    auto metadata = WideText();
    // Worked out before the metadata moves into the column. The column has to pass its record's
    // length of 40 through the metadata and not report it as it is.
    const std::uint32_t expected_size = metadata->GetColumnSize(40);
    LumoColumn column(std::move(metadata), std::move(info));
    // One text object takes all five answers, so a getter that wrote nothing would leave the
    // previous name behind and fail the comparison.
    tavrin_wstring text;
    column.GetName(text);
    EXPECT_EQ(text.GetAsUTF8(), "NAME");
    column.GetLabel(text);
    EXPECT_EQ(text.GetAsUTF8(), "Label");
    column.GetTableName(text);
    EXPECT_EQ(text.GetAsUTF8(), "T");
    column.GetSchemaName(text);
    EXPECT_EQ(text.GetAsUTF8(), "S");
    column.GetCatalogName(text);
    EXPECT_EQ(text.GetAsUTF8(), "C");
    EXPECT_EQ(column.GetColumnSize(), expected_size);
    EXPECT_EQ(column.GetMetadata().GetSqlType(), kWVarChar);
}

// A column with a name logs exactly three lines in this order; the list tests count the entry line
// to learn how many columns were logged.
TEST(LumoColumn, LogsNameAndTypeAtTrace) {
    RecordingLogger logger;
    NamedColumn(u"TABLE_NAME")->LogColumn(logger);
    ASSERT_EQ(logger.lines.size(), 3u);
    EXPECT_EQ(logger.lines[0], "Enter LumoColumn::LogColumn");
    EXPECT_EQ(logger.lines[1], "Trace LogColumn: \tName: TABLE_NAME");
    EXPECT_EQ(logger.lines[2], "Trace LogColumn: \tType: " + WideText()->GetTypeName().GetAsUTF8());
}

// Names are compared with case: searching name skips Name at index 1 and finds the third column,
// and NAME matches none. The narrow and the wide overload search the same way, and a failed search
// reports the name it was given.
TEST(LumoResultSetColumns, FindsAddsAndRemovesColumns) {
    LumoResultSetColumns columns;
    columns.AddColumn(NamedColumn(u"ID", 1));
    columns.AddColumn(NamedColumn(u"Name", 2));
    columns.AddColumn(NamedColumn(u"name", 3));
    EXPECT_EQ(columns.GetColumnCount(), 3);
    EXPECT_EQ(Testing::NameOf(columns.FindColumn(tavrin_wstring(u"name"))), "name");
    EXPECT_EQ(&columns.FindColumn("Name"), &columns.GetColumn(1));
    try {
        columns.FindColumn(tavrin_wstring(u"NAME"));
        ADD_FAILURE() << "no exception";
    } catch (const BadColumnException& error) {
        ExpectError(error, kInvalidColumnName, {"NAME"});
    }
    try {
        columns.GetColumn(3);
        ADD_FAILURE() << "no exception";
    } catch (const BadColumnException& error) {
        ExpectError(error, kInvalidColumnNum, {"3"});
    }

    // Removal hands the column to the caller and closes the gap: name moves from index 2 to 1, so
    // 2 is now past the end.
    std::unique_ptr<IColumn> removed = columns.RemoveColumn(1);
    EXPECT_EQ(Testing::NameOf(*removed), "Name");
    EXPECT_EQ(columns.GetColumnCount(), 2);
    EXPECT_EQ(Testing::NameOf(columns.GetColumn(1)), "name");
    EXPECT_THROW(columns.RemoveColumn(2), BadColumnException);

    RecordingLogger logger;
    columns.LogColumns(logger);
    EXPECT_EQ(logger.lines.front(), "Enter LumoResultSetColumns::LogColumns");
    EXPECT_EQ(std::count(logger.lines.begin(), logger.lines.end(), "Enter LumoColumn::LogColumn"), 2);
}

}  // namespace
}  // namespace Tavrin::Lumo
