#include "Brovane/BvnStoredResultSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Brovane/BvnResultSet.h"
#include "Brovane/ODBCStmtContext.h"
#include "Lumo/IColumn.h"
#include "Lumo/IColumns.h"
#include "SqliteConnection.h"
#include "Support/ErrorException.h"
#include "Support/ResourceBounds.h"
#include "Support/SwapFile.h"
#include "TestSupport/TempDirectory.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;

class BvnStoredResultSetTest : public Testing::SqliteConnectionTest {
protected:
    void Run(const std::string& sql) {
        auto statement = Statement();
        statement->Prepare(tavrin_wstring(sql));
        statement->Execute(&listener_);
    }

    /// The query executed on a connection of its own with the further settings, its result stored; its
    /// bytes count on the connection's tally of the fixture's bounds.
    std::unique_ptr<BvnStoredResultSet> Store(const std::string& sql, const std::string& settings,
                                              bool& whole) {
        stepping_ = std::make_unique<ODBCConnContext>(&listener_, nullptr, 0);
        stepping_->SetResourceTally(bounds_.NewClient()->NewConnection());
        tavrin_wstring completed;
        stepping_->DriverConnect(nullptr, tavrin_wstring(source_.ConnectionString() + settings), completed,
                                 SQL_DRIVER_NOPROMPT);
        statement_ = std::make_unique<ODBCStmtContext>(*stepping_, &listener_, nullptr);
        const tavrin_wstring text(sql);
        statement_->Prepare(text);
        statement_->Execute(&listener_);
        auto stored = std::make_unique<BvnStoredResultSet>(
            std::make_unique<BvnResultSet>(
                nullptr, *statement_, nullptr, text,
                [dir = spill_dir_.Path()] { return std::make_unique<Support::SwapFile>(dir); }),
            stepping_->GetResourceTally());
        whole = stored->StoreRows(false);
        return stored;
    }

    ::Tavrin::Testing::TempDirectory spill_dir_;
    Support::ResourceBounds bounds_;
    std::unique_ptr<ODBCConnContext> stepping_;
    std::unique_ptr<ODBCStmtContext> statement_;
};

// A read that fails in the middle of the result (SQLite stepping row by row meets an integer overflow on
// row 1000) keeps the 999 rows before it, each value as read, and the move after them raises the failure
// once; the bytes held count on the connection and go back when the result is closed.
TEST_F(BvnStoredResultSetTest, KeepsTheRowsBeforeAFailureAndRaisesItAfterThem) {
    Run("CREATE TABLE steps (id INTEGER PRIMARY KEY, label VARCHAR(40))");
    Run("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1200) "
        "INSERT INTO steps SELECT x, printf('row %010d', x) FROM n");
    bool whole = true;
    auto stored = Store("SELECT id, label, CASE WHEN id = 1000 THEN abs(-9223372036854775807 - 1) ELSE id END "
                        "FROM steps ORDER BY id",
                        "StepAPI=1;", whole);
    EXPECT_FALSE(whole);
    const std::uint64_t held = stored->GetHeldBytes();
    EXPECT_GT(held, 999u * 14);
    EXPECT_EQ(stepping_->GetResourceTally()->Get(Support::Resource::kStoredResultBytes), held);
    EXPECT_EQ(bounds_.GetServerCount(Support::Resource::kStoredResultBytes), held);

    Lumo::IColumns& columns = *stored->GetSelectColumns();
    ASSERT_EQ(columns.GetColumnCount(), 3u);
    std::vector<std::unique_ptr<TypedDataWrapper::SqlData>> values;
    for (std::uint16_t i = 0; i < 3; ++i) {
        values.push_back(
            TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(columns.GetColumn(i).GetMetadata()));
    }
    for (std::int32_t row = 1; row <= 999; ++row) {
        ASSERT_TRUE(stored->Move(Lumo::kTraverseNext, 1)) << row;
        EXPECT_FALSE(stored->GetData(0, *values[0], 0, Lumo::kNoByteLimit));
        std::int64_t id = 0;
        std::memcpy(&id, values[0]->GetBuffer(), std::min<std::size_t>(sizeof id, values[0]->GetLength()));
        EXPECT_EQ(static_cast<std::int32_t>(id), row);
        // A text read whole, and in pieces from any offset as the server reads a long value.
        EXPECT_FALSE(stored->GetData(1, *values[1], 0, Lumo::kNoByteLimit));
        const std::string text(reinterpret_cast<const char*>(values[1]->GetBuffer()), values[1]->GetLength());
        EXPECT_TRUE(stored->GetData(1, *values[1], 0, 4));
        std::string pieces(reinterpret_cast<const char*>(values[1]->GetBuffer()), values[1]->GetLength());
        EXPECT_FALSE(stored->GetData(1, *values[1], 4, Lumo::kNoByteLimit));
        pieces.append(reinterpret_cast<const char*>(values[1]->GetBuffer()), values[1]->GetLength());
        EXPECT_EQ(pieces, text);
        char label[32] = {};
        std::snprintf(label, sizeof label, "row %010d", row);
        std::string expected;
        for (const char c : std::string(label)) {
            expected += c;
            if (columns.GetColumn(1).GetMetadata().IsWideStorage()) {
                expected += '\0';
            }
        }
        EXPECT_EQ(text, expected);
    }
    try {
        stored->Move(Lumo::kTraverseNext, 1);
        ADD_FAILURE() << "the move after the last stored row raises the failure";
    } catch (const Support::ErrorException& error) {
        EXPECT_NE(error.GetMessageKey().GetAsUTF8().find("integer overflow"), std::string::npos)
            << error.GetMessageKey().GetAsUTF8();
    }
    EXPECT_FALSE(stored->Move(Lumo::kTraverseNext, 1));

    stored->CloseCursor();
    EXPECT_EQ(stored->GetHeldBytes(), 0u);
    EXPECT_EQ(stepping_->GetResourceTally()->Get(Support::Resource::kStoredResultBytes), 0u);
    EXPECT_FALSE(stored->Move(Lumo::kTraverseNext, 1));
}

// Rows that would take a connection's stored bytes over its bound end the result there: the rows that
// fit stay whole, and the move after them raises "BvnStoredResultsTooLarge".
TEST_F(BvnStoredResultSetTest, EndsAtTheBoundWithTheRowsThatFit) {
    bounds_.SetLimits(Support::Resource::kStoredResultBytes,
                      {.connection = 200 * 1024, .server = std::uint64_t{1} << 30});
    Run("CREATE TABLE wide (id INTEGER PRIMARY KEY, filler TEXT)");
    Run("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000) "
        "INSERT INTO wide SELECT x, printf('%.1000c', 'w') FROM n");
    bool whole = true;
    auto stored = Store("SELECT id, filler FROM wide ORDER BY id", "", whole);
    EXPECT_FALSE(whole);
    EXPECT_LE(stored->GetHeldBytes(), 200u * 1024);
    std::uint32_t rows = 0;
    try {
        while (stored->Move(Lumo::kTraverseNext, 1)) {
            ++rows;
        }
        ADD_FAILURE() << "the rows end with the bound's error";
    } catch (const Support::ErrorException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "BvnStoredResultsTooLarge");
    }
    EXPECT_GT(rows, 100u);
    EXPECT_LT(rows, 200u);
}

}  // namespace
}  // namespace Tavrin::Brovane
