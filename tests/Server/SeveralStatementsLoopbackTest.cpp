// Texts of several statements end to end: every result of a text read as a direct program's SQLMoreResults
// walks them, the bounds their stored results count against, and the turns of their executions.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "ClientCodec/ResultColumns.h"
#include "Brovane/BvnStoredResultSet.h"
#include "DirectOdbcRead.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "RuntimeTestSupport.h"
#include "Server/TurnQueue.h"
#include "StatementServiceFixture.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Server {
namespace {

using Testing::Backend;
using Testing::BoundsOfTheTest;
using Testing::Cell;
using Testing::ColumnTypes;
using Testing::ExecutionTurns;
using Testing::Read;
using Testing::ReadDirect;
using Testing::Row;
using Testing::ServerWalk;
using Testing::SeveralStatementsTest;
using Testing::Table;
using Testing::Take;
using Testing::TestClient;
using Testing::Texts;

// A text of several statements gives every result, in order, as a direct program's SQLMoreResults walks
// them: the execution announces each (type, row count, columns) and the client reads each result set's
// rows, reaching the next result by closing the current one. SQLite's driver takes one statement only,
// and refuses the text as it refuses a direct program.
TEST_P(SeveralStatementsTest, EveryResultArrivesAsADirectProgramWalksThem) {
    const std::vector<std::string> texts = {
        "SELECT 1 AS a; SELECT 2 AS b, 3 AS c",
        "UPDATE several SET label = label WHERE id > 1; SELECT id, label FROM several ORDER BY id",
        "SELECT id, label FROM several ORDER BY id; UPDATE several SET label = label WHERE id < 3",
        // An execution whose first statement matches no row, and one with a comment and a quoted ';'.
        "UPDATE several SET label = label WHERE id > 7; SELECT 5 AS five",
        // A first statement returning rows that matches none: a direct program gets its count.
        "DELETE FROM several WHERE id < 0 RETURNING *; SELECT 7 AS seven",
        "SELECT 7 AS seven; DELETE FROM several WHERE id < 0 RETURNING *; SELECT 8 AS eight",
        "SELECT 'a;b' AS t -- first\n; /* second */ SELECT id FROM several WHERE id = 2; UPDATE several SET "
        "id = id; SELECT label FROM several ORDER BY id",
        // Enough rows to be read ahead, long values kept whole, and NULLs.
        "SELECT x, 'row ' || x AS label FROM generate_series(1, 700) AS x; "
        "SELECT id, repeat(label, 20000) AS long_text, NULL::text AS nothing FROM several ORDER BY id",
        // The second statement fails on its 1000th row: PostgreSQL fails the execution, whose results the
        // driver reads at once, and a direct program gets the error from SQLExecute.
        "SELECT 1 AS a; SELECT x, 1 / (1000 - x) FROM generate_series(1, 1200) AS x",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const Testing::DirectResults direct = Testing::WalkDirectResults(ConnectionString(), text);
        if (IsSqlite()) {
            ASSERT_NE(direct.error.find("only one SQL statement"), std::string::npos) << direct.error;
            const ServerWalk server = Walk(text);
            EXPECT_NE(server.error.find("only one SQL statement"), std::string::npos) << server.error;
            continue;
        }
        ExpectSameWalk(Walk(text), direct);
    }
}

/// The names of the columns of every result of the text as SQLDescribeColW gives them, walked straight
/// through ODBC; the base column name of each column of the first result is read on the way, as a program
/// that describes it fully does.
std::vector<std::vector<std::string>> DirectColumnNames(const std::string& connection_string,
                                                        const std::string& text) {
    std::vector<std::vector<std::string>> results;
    Testing::WithDirectStatement(connection_string, [&](SQLHSTMT stmt) {
        std::u16string wide(text.begin(), text.end());
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS)));
        do {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt, &columns);
            std::vector<std::string> names;
            for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
                if (results.empty()) {
                    SQLWCHAR base[64] = {};
                    SQLSMALLINT length = 0;
                    SQLColAttributeW(stmt, column, SQL_DESC_BASE_COLUMN_NAME, base, sizeof base, &length,
                                     nullptr);
                }
                SQLWCHAR name[64] = {};
                SQLSMALLINT length = 0;
                SQLSMALLINT type = 0;
                SQLULEN size = 0;
                SQLSMALLINT digits = 0;
                SQLSMALLINT nullable = 0;
                SQLDescribeColW(stmt, column, name, 64, &length, &type, &size, &digits, &nullable);
                names.push_back(std::string(name, name + length));
            }
            results.push_back(names);
        } while (SQL_SUCCEEDED(SQLMoreResults(stmt)));
    });
    return results;
}

// Each result of a text of several statements names its columns as a direct walk names them, a computed
// column of a later result included, though the PostgreSQL driver's descriptor fields of a later result
// keep the names of the first once its table names were asked.
TEST_P(SeveralStatementsTest, EachResultNamesItsColumnsAsADirectWalkDoes) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement only";
    }
    RunSql("CREATE TABLE q3 (c0 INTEGER, c1 TEXT, c2 TEXT)");
    RunSql("INSERT INTO q3 VALUES (1, 'one', 'three')");
    const std::string text = "SELECT c1, c0, c2 FROM q3; SELECT c0, c1, LENGTH(c2) AS len FROM q3";
    const std::vector<std::vector<std::string>> direct = DirectColumnNames(ConnectionString(), text);
    ASSERT_EQ(direct, (std::vector<std::vector<std::string>>{{"c1", "c0", "c2"}, {"c0", "c1", "len"}}));
    const ServerWalk walk = Walk(text);
    ASSERT_NE(walk.executed, nullptr) << walk.error;
    const Protocol::UInt32List& counts = walk.executed->GetColumnCounts();
    ASSERT_EQ(counts, (Protocol::UInt32List{3, 3}));
    const auto columns = Protocol::Client::ReadColumnDescriptions(walk.executed->GetResultMetadataBlock(), 6,
                                                                  Protocol::PrimitiveCodec());
    ASSERT_TRUE(columns.has_value());
    std::vector<std::vector<std::string>> names(2);
    std::vector<std::vector<std::string>> labels(2);
    for (std::size_t i = 0; i < columns->size(); ++i) {
        names[i / 3].push_back((*columns)[i].name.GetAsUTF8());
        labels[i / 3].push_back((*columns)[i].label.GetAsUTF8());
    }
    EXPECT_EQ(names, direct);
    EXPECT_EQ(labels, direct);
    EXPECT_EQ(names[1][2], "len");
}

// The rows of later results are held in the server until read: they count against the bound of their
// data-source connection, their client's and the server's. A result that would go over ends there, the rows
// before it arrive and then the error naming the setting; what was held is given back when the results go.
TEST_P(SeveralStatementsTest, StoredRowsCountAgainstTheirBounds) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    constexpr std::uint64_t kBound = 256 * 1024;
    constexpr std::uint64_t kPlenty = std::uint64_t{1} << 30;
    BoundsOfTheTest stored(Support::Resource::kStoredResultBytes);
    const std::string text = "SELECT 1 AS a; SELECT x, repeat('v', 1000) AS filler FROM generate_series(1, 2000) AS x";
    const Testing::DirectResults direct = Testing::WalkDirectResults(ConnectionString(), text);
    ASSERT_EQ(direct.results.size(), 2u) << direct.error;
    ASSERT_EQ(direct.results[1].table.rows.size(), 2000u);
    const std::pair<const char*, Support::ResourceLimits> bounds[] = {
        {"MaxStoredResultBytesPerConnection", {.connection = kBound, .server = kPlenty}},
        {"MaxStoredResultBytesPerClient", {.connection = kPlenty, .client = kBound, .server = kPlenty}},
        {"MaxStoredResultBytes", {.connection = kPlenty, .client = kPlenty, .server = kBound}},
    };
    for (const auto& [setting, limits] : bounds) {
        SCOPED_TRACE(setting);
        stored.Set(limits);
        const ServerWalk server = Walk(text);
        ASSERT_NE(server.executed, nullptr) << server.error;
        EXPECT_EQ(server.executed->GetResultCount(), 2u);
        ASSERT_EQ(server.tables.size(), 2u);
        EXPECT_NE(server.read_error.find(std::string("(setting ") + setting + ")"), std::string::npos)
            << server.read_error;
        // The rows that fit, each whole: some of the 2000 rows of 1 KiB or more under 256 KiB.
        const std::size_t kept = server.tables[1].rows.size();
        EXPECT_GT(kept, 50u);
        EXPECT_LT(kept, 256u);
        Table expected = direct.results[1].table;
        expected.rows.resize(kept);
        ExpectSameRows(server.tables[1], expected);
        // Held while the results stay, counted as the bytes they take.
        EXPECT_GE(stored.GetServerCount(), kept * 1000);
        EXPECT_LE(stored.GetServerCount(), kBound);
        // Closed, the result gives its bytes back.
        CloseCursor(server.statement);
        EXPECT_EQ(stored.GetServerCount(), 0u);
    }
    // Each result a close leaves behind gives its bytes back, and so do the results of the last execution
    // when the statement prepares another text.
    const std::uint32_t statement = NewStatement();
    const auto run = [&](const std::string& sql) {
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, sql).get()), nullptr);
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaExecuted*>(Execute(statement).get()), nullptr);
    };
    run(text);
    const std::uint64_t held = stored.GetServerCount();
    EXPECT_GT(held, 0u);
    CloseCursor(statement);
    EXPECT_LT(stored.GetServerCount(), held);
    CloseCursor(statement);
    EXPECT_EQ(stored.GetServerCount(), 0u);
    run(text);
    EXPECT_GT(stored.GetServerCount(), 0u);
    run("SELECT 1");
    EXPECT_EQ(stored.GetServerCount(), 0u);
}

// The row counts kept of a text of several statements count against the bounds of stored results as its rows
// do: a text of many statements without rows keeps the row counts that fit under the bound, each as the data
// source counted it, and the answer's warning names the setting and says that the statements after ran (the
// last one's change is in the data source); the bytes are given back when the results go.
TEST_P(SeveralStatementsTest, RowCountsCountAgainstTheBoundsOfStoredResults) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    constexpr std::uint64_t kBound = 2048;
    constexpr std::uint64_t kPlenty = std::uint64_t{1} << 30;
    constexpr std::uint32_t kStatements = 60;
    BoundsOfTheTest stored(Support::Resource::kStoredResultBytes);
    std::string text;
    for (std::uint32_t i = 0; i + 1 < kStatements; ++i) {
        text += "UPDATE several SET label = label WHERE id = 1; ";
    }
    text += "UPDATE several SET label = 'ran' WHERE id = 3";
    const std::pair<const char*, Support::ResourceLimits> bounds[] = {
        {"MaxStoredResultBytesPerConnection", {.connection = kBound, .server = kPlenty}},
        {"MaxStoredResultBytesPerClient", {.connection = kPlenty, .client = kBound, .server = kPlenty}},
        {"MaxStoredResultBytes", {.connection = kPlenty, .client = kPlenty, .server = kBound}},
    };
    for (const auto& [setting, limits] : bounds) {
        SCOPED_TRACE(setting);
        RunSql("UPDATE several SET label = 'three' WHERE id = 3");
        stored.Set(limits);
        const std::uint32_t statement = NewStatement();
        ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, text).get()), nullptr);
        auto response = Execute(statement);
        auto executed = Take<Protocol::RKPMetaExecuted>(response);
        ASSERT_NE(executed, nullptr) << Describe(*response);
        // Some, not all: each row count holds at least 64 bytes, and the bound is 2 KiB.
        const std::uint32_t count = executed->GetResultCount();
        EXPECT_GE(count, 2u);
        EXPECT_LE(count, kBound / 64);
        ASSERT_EQ(executed->GetRowCounts().size(), count);
        for (std::uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(executed->GetResultTypes()[i], 0u) << "result " << i;
            EXPECT_TRUE(executed->GetRowCountFlags()[i]) << "result " << i;
            EXPECT_EQ(executed->GetRowCounts()[i], 1u) << "result " << i;
        }
        const std::string warnings = Texts(executed->GetDiagnostics());
        EXPECT_NE(warnings.find(std::string("(setting ") + setting + ")"), std::string::npos) << warnings;
        EXPECT_NE(warnings.find("were run by the data source, but their results were not kept"),
                  std::string::npos)
            << warnings;
        EXPECT_EQ(
            ReadDirect(ConnectionString(), "SELECT label FROM several WHERE id = 3", {SQL_VARCHAR}).rows,
            (std::vector<Row>{{Cell("ran")}}));
        EXPECT_GT(stored.GetServerCount(), 0u);
        EXPECT_LE(stored.GetServerCount(), kBound);
        // Another text's execution leaves nothing of these results.
        ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, "SELECT 1 AS a").get()),
                  nullptr);
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaExecuted*>(Execute(statement).get()), nullptr);
        EXPECT_EQ(stored.GetServerCount(), 0u);
    }
}

// A re-execution that fails leaves nothing of the results before it: neither a read of rows nor a read of
// a cellmark handed out before reaches rows or column descriptions that went, and the statement serves on.
TEST_P(SeveralStatementsTest, AFailedReexecutionLeavesNothingOfTheResultsBefore) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    RunSql("CREATE TABLE gone (id INTEGER, label VARCHAR(20)); INSERT INTO gone VALUES (1, 'one');");
    const std::uint32_t statement = NewStatement();
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(
                  Prepare(statement, "SELECT 1 AS a, 2 AS b; SELECT id, repeat(label, 5000) AS long_text FROM gone")
                      .get()),
              nullptr);
    auto response = Execute(statement);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr);
    ASSERT_EQ(executed->GetColumnCounts(), (Protocol::UInt32List{2, 2}));
    const std::vector<std::int16_t> all = ColumnTypes(executed->GetResultMetadataBlock(), 4);
    auto closed = CloseCursor(statement);
    ASSERT_NE(dynamic_cast<Protocol::RKPOk*>(closed.get()), nullptr);
    // The long value stays behind a cellmark of the server's own.
    const Read rows = ReadRequest(statement, 3, {{1, 100}});
    ASSERT_TRUE(rows.error.empty()) << rows.error;
    Table table;
    table.types.assign(all.begin() + 2, all.end());
    std::vector<Testing::CellmarkCell> cellmarks;
    Testing::AppendRows(rows.statuses, rows.data, table, cellmarks, rows.warnings);
    ASSERT_EQ(cellmarks.size(), 1u);

    RunSql("DROP TABLE gone");
    auto failed = Execute(statement);
    EXPECT_NE(dynamic_cast<Protocol::RKPError*>(failed.get()), nullptr);
    EXPECT_EQ(Support::ResourceBounds::Process().GetServerCount(Support::Resource::kStoredResultBytes), 0u);
    const Read value = ReadRequest(statement, 4, {{3, cellmarks[0].handle}, {4, 0}, {5, 100}});
    EXPECT_TRUE(value.data.empty()) << value.error;
    const Read after = ReadRequest(statement, 3, {{1, 100}});
    EXPECT_TRUE(after.data.empty());
    const std::vector<std::int16_t> types = Run(statement, "SELECT 7 AS seven");
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(ReadAll(statement, types, 100).rows.size(), 1u);
}

// A read after a result's end answers the end again and moves nothing, for a text of one statement and
// one of several: only a close moves on to the next result, whose rows then arrive under its own columns.
TEST_P(SeveralStatementsTest, AReadAfterTheEndAnswersTheEndAndMovesNothing) {
    const auto expect_end = [&](std::uint32_t statement) {
        for (int again = 0; again < 3; ++again) {
            const Read after = ReadRequest(statement, 3, {{1, 100}});
            EXPECT_EQ(after.statuses, (std::vector<std::uint8_t>{11})) << after.error;
            EXPECT_TRUE(after.data.empty());
        }
    };
    const std::uint32_t alone = NewStatement();
    const std::vector<std::int16_t> types = Run(alone, "SELECT 7 AS a");
    ASSERT_EQ(ReadAll(alone, types, 100).rows.size(), 1u);
    expect_end(alone);
    if (IsSqlite()) {
        return;
    }
    const std::string text = "SELECT 7 AS a; SELECT 'abcdef' AS b, 2 AS c";
    const Testing::DirectResults direct = Testing::WalkDirectResults(ConnectionString(), text);
    ASSERT_EQ(direct.results.size(), 2u) << direct.error;
    const std::uint32_t statement = NewStatement();
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, text).get()), nullptr);
    auto response = Execute(statement);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr);
    ASSERT_EQ(executed->GetColumnCounts(), (Protocol::UInt32List{1, 2}));
    const std::vector<std::int16_t> all = ColumnTypes(executed->GetResultMetadataBlock(), 3);
    ExpectSameRows(ReadAll(statement, {all[0]}, 100), direct.results[0].table);
    expect_end(statement);
    auto closed = CloseCursor(statement);
    ASSERT_NE(dynamic_cast<Protocol::RKPOk*>(closed.get()), nullptr);
    ExpectSameRows(ReadAll(statement, {all[1], all[2]}, 100), direct.results[1].table);
    expect_end(statement);
}

// A value the server will not send (a number no exact numeric carries) is kept as the error of its cell:
// the kept result sends it as a text of one statement sends it, the rows after it arrive, and so does the
// result after it.
TEST_P(SeveralStatementsTest, ACellThatCannotBeSentStaysTheErrorOfItsCell) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    RunSql(
        "CREATE TABLE nums (id INTEGER, n NUMERIC);"
        "INSERT INTO nums VALUES (1, 1.5), (2, 2), (3, 'NaN'), "
        "(4, 123456789012345678901234567890123456789012), (5, 5);");
    const std::string query = "SELECT id, n FROM nums WHERE id IN (1, 3, 4, 5) ORDER BY id";
    const std::uint32_t alone = NewStatement();
    const std::vector<std::int16_t> types = Run(alone, query);
    ASSERT_EQ(types.size(), 2u);
    const Read sent = ReadRequest(alone, 3, {{1, 100}});
    ASSERT_TRUE(sent.error.empty()) << sent.error;
    ASSERT_EQ(sent.statuses, (std::vector<std::uint8_t>{1, 1, 1, 2, 1, 2, 1, 1, 11})) << sent.warnings;

    const std::string text = "SELECT 5 AS b; " + query + "; SELECT 6 AS c";
    const Testing::DirectResults direct = Testing::WalkDirectResults(ConnectionString(), text);
    ASSERT_EQ(direct.results.size(), 3u) << direct.error;
    const std::uint32_t statement = NewStatement();
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, text).get()), nullptr);
    auto response = Execute(statement);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr);
    ASSERT_EQ(executed->GetResultCount(), 3u);
    ASSERT_EQ(executed->GetColumnCounts(), (Protocol::UInt32List{1, 2, 1}));
    const std::vector<std::int16_t> all = ColumnTypes(executed->GetResultMetadataBlock(), 4);
    ExpectSameRows(ReadAll(statement, {all[0]}, 100), direct.results[0].table);
    CloseCursor(statement);
    const Read kept = ReadRequest(statement, 3, {{1, 100}});
    EXPECT_TRUE(kept.error.empty()) << kept.error;
    EXPECT_EQ(kept.statuses, sent.statuses) << kept.warnings;
    EXPECT_EQ(kept.data, sent.data);
    EXPECT_EQ(kept.warnings, sent.warnings);
    CloseCursor(statement);
    ExpectSameRows(ReadAll(statement, {all[3]}, 100), direct.results[2].table);
}

// Each stored result counts what it holds besides its rows (its reader and columns) against the bounds, so
// that results without rows cannot pile up; and the results kept of one execution are at most as many as
// the setting allows, which the answer's count and lists agree on. Where either stops the results, the
// statements after ran in the data source: the error after the last rows kept, or the answer's warning,
// says so.
TEST_P(SeveralStatementsTest, ResultsWithoutRowsCountAgainstTheBoundsAndTheirNumberIsCapped) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    constexpr std::uint64_t kBound = 64 * 1024;
    constexpr std::uint64_t kPlenty = std::uint64_t{1} << 30;
    BoundsOfTheTest stored(Support::Resource::kStoredResultBytes, {.connection = kBound, .server = kPlenty});
    const std::string later_ran = "were run by the data source, but their results were not kept";
    std::string empty_results;
    for (int i = 0; i < 100; ++i) {
        empty_results += "SELECT 1 AS a WHERE false; ";
    }
    const std::uint32_t statement = NewStatement();
    ASSERT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, empty_results).get()), nullptr);
    auto response = Execute(statement);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr) << Describe(*response);
    // 4 KiB or more each under 64 KiB, and the one that met the bound.
    const std::uint32_t count = executed->GetResultCount();
    EXPECT_GE(count, 2u);
    EXPECT_LE(count, 17u);
    EXPECT_EQ(executed->GetResultTypes().size(), count);
    EXPECT_EQ(executed->GetColumnCounts().size(), count);
    EXPECT_GE(stored.GetServerCount(), std::uint64_t{count - 1} * 4096);
    EXPECT_LE(stored.GetServerCount(), kBound);
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        EXPECT_EQ(ReadRequest(statement, 3, {{1, 100}}).statuses, (std::vector<std::uint8_t>{11}));
        CloseCursor(statement);
    }
    const Read last = ReadRequest(statement, 3, {{1, 100}});
    EXPECT_NE(last.error.find("(setting MaxStoredResultBytesPerConnection)"), std::string::npos)
        << last.error;
    EXPECT_NE(last.error.find(later_ran), std::string::npos) << last.error;
    CloseCursor(statement);
    EXPECT_EQ(stored.GetServerCount(), 0u);

    stored.Set(Support::Describe(Support::Resource::kStoredResultBytes).defaults);
    Support::ResourceBounds::Process().SetResultsPerExecution(5);
    RunSql("UPDATE several SET label = 'three' WHERE id = 3");
    const std::string text =
        "SELECT 1 AS a; UPDATE several SET label = label WHERE id = 1; SELECT 2 AS b; SELECT 3 AS c; "
        "UPDATE several SET label = label; SELECT 4 AS d; SELECT 5 AS e; "
        "UPDATE several SET label = 'ran' WHERE id = 3";
    const Testing::DirectResults direct = Testing::WalkDirectResults(ConnectionString(), text);
    ASSERT_EQ(direct.results.size(), 8u) << direct.error;
    RunSql("UPDATE several SET label = 'three' WHERE id = 3");
    const ServerWalk server = Walk(text);
    ASSERT_NE(server.executed, nullptr) << server.error;
    EXPECT_EQ(server.executed->GetResultCount(), 5u);
    EXPECT_EQ(server.executed->GetResultTypes().size(), 5u);
    EXPECT_EQ(server.executed->GetRowCounts().size(), 5u);
    const std::string warnings = Texts(server.executed->GetDiagnostics());
    EXPECT_NE(warnings.find("more than 5 results"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("although the data source ran their statements"), std::string::npos) << warnings;
    Testing::DirectResults first_five = direct;
    first_five.results.resize(5);
    ExpectSameWalk(server, first_five);
    EXPECT_EQ(ReadDirect(ConnectionString(), "SELECT label FROM several WHERE id = 3", {SQL_VARCHAR}).rows,
              (std::vector<Row>{{Cell("ran")}}));
}

// Where the rows kept reach a bound before the text's later statements, the data source ran those too: the
// error after the rows that fit says so, and the results after are neither announced nor kept.
TEST_P(SeveralStatementsTest, TheErrorOverTheBoundSaysThatTheLaterStatementsRan) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    BoundsOfTheTest stored(Support::Resource::kStoredResultBytes,
                           {.connection = 256 * 1024, .server = std::uint64_t{1} << 30});
    const std::string rows = "SELECT x, repeat('v', 1000) AS filler FROM generate_series(1, 2000) AS x";
    const std::string later_ran = "were run by the data source, but their results were not kept";
    // Last in the text: nothing ran after it.
    const ServerWalk last = Walk("SELECT 1 AS a; " + rows);
    ASSERT_NE(last.executed, nullptr) << last.error;
    EXPECT_NE(last.read_error.find("(setting MaxStoredResultBytesPerConnection)"), std::string::npos)
        << last.read_error;
    EXPECT_EQ(last.read_error.find(later_ran), std::string::npos) << last.read_error;

    RunSql("UPDATE several SET label = 'one' WHERE id = 1");
    const ServerWalk server = Walk("SELECT 1 AS a; " + rows +
                                   "; UPDATE several SET label = 'ran' WHERE id = 1; "
                                   "SELECT 2 AS b");
    ASSERT_NE(server.executed, nullptr) << server.error;
    EXPECT_EQ(server.executed->GetResultCount(), 2u);
    ASSERT_EQ(server.tables.size(), 2u);
    EXPECT_GT(server.tables[1].rows.size(), 50u);
    EXPECT_NE(server.read_error.find("(setting MaxStoredResultBytesPerConnection)"), std::string::npos)
        << server.read_error;
    EXPECT_NE(server.read_error.find(later_ran), std::string::npos) << server.read_error;
    EXPECT_EQ(ReadDirect(ConnectionString(), "SELECT label FROM several WHERE id = 1", {SQL_VARCHAR}).rows,
              (std::vector<Row>{{Cell("ran")}}));
}

// Texts of several statements execute at most "MaxSeveralStatementExecutions" at once, as the driver may
// read each whole into memory: the others wait for their turn and then run, and a client that leaves while
// its execution waits ends its wait.
TEST_P(SeveralStatementsTest, OnlySoManyTextsOfSeveralStatementsExecuteAtOnce) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    const ExecutionTurns turns({.server = 1});
    // Each client prepares on a connection of its own first, and sends its execution without waiting for
    // the answer.
    Waiter first = Prepared("SELECT pg_sleep(2) AS slept; SELECT 1 AS one");
    Waiter second = Prepared("SELECT 2 AS two; SELECT 3 AS three; SELECT 4 AS four");
    Waiter third = Prepared("SELECT 5 AS five; SELECT 6 AS six");
    TurnQueue& turns_now = GetRuntime().GetManager().GetTurnQueue();
    Send(first, Testing::Execute(first.statement));
    ASSERT_TRUE(Testing::WaitUntil([&] { return turns_now.GetRunningCount() == 1; }));
    Send(second, Testing::Execute(second.statement));
    Send(third, Testing::Execute(third.statement));
    ASSERT_TRUE(Testing::WaitUntil([&] { return turns_now.GetWaitingCount() == 2; }));
    EXPECT_EQ(turns_now.GetRunningCount(), 1u);
    // The third client leaves: its execution stops waiting.
    third.client.reset();
    ASSERT_TRUE(Testing::WaitUntil([&] { return turns_now.GetWaitingCount() == 1; }));
    EXPECT_EQ(turns_now.GetRunningCount(), 1u);
    EXPECT_EQ(NextAnswer(*first.client), "2 results");
    EXPECT_EQ(NextAnswer(*second.client), "3 results");
    EXPECT_TRUE(Testing::WaitUntil([&] {
        return turns_now.GetRunningCount() == 0 && turns_now.GetWaitingCount() == 0 &&
               Support::ResourceBounds::Process().GetServerCount(
                   Support::Resource::kSeveralStatementExecutions) == 0;
    }));
}

// Under "MaxSeveralStatementExecutions" 3, one client's second text of several statements, on a login of
// its own, waits while its first runs (a client connection's requests are served one at a time), and
// another client's text runs meanwhile; once the first ends (here by a cancel) the second runs.
TEST_P(SeveralStatementsTest, AClientsSecondTextWaitsWhileAnotherClientsTextRuns) {
    if (IsSqlite()) {
        GTEST_SKIP() << "SQLite's driver takes one statement per text";
    }
    const ExecutionTurns turns({.server = 3});
    const auto prepared = [&](const std::string& text) {
        const std::uint32_t statement = NewStatement();
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(statement, text).get()), nullptr);
        return statement;
    };
    const auto results = [](const Protocol::IResponse& response) {
        const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(&response);
        return executed != nullptr ? std::to_string(executed->GetResultCount()) + " results"
                                   : Describe(response);
    };
    const std::uint32_t slow = prepared("SELECT pg_sleep(60) AS slept; SELECT 1 AS one");
    const std::uint32_t quick = prepared("SELECT 2 AS two; SELECT 3 AS three");
    client_->Send(client_->Message(++message_id_, Testing::Requests(Testing::Execute(slow))));
    ASSERT_TRUE(WaitUntilSleepRuns()) << "the first text never ran";
    client_->Send(client_->Message(++message_id_, Testing::Requests(Testing::Execute(quick))));

    std::unique_ptr<TestClient> first =
        std::exchange(client_, std::make_unique<TestClient>(GetRuntime().GetPort()));
    const std::uint32_t other = prepared("SELECT 4 AS four; SELECT 5 AS five; SELECT 6 AS six");
    const std::unique_ptr<Protocol::IResponse> ran = Execute(other);
    ASSERT_NE(ran, nullptr);
    EXPECT_EQ(results(*ran), "3 results");
    TurnQueue& turns_now = GetRuntime().GetManager().GetTurnQueue();
    EXPECT_EQ(turns_now.GetRunningCount(), 1u) << "the second still waits";

    first->Send(first->Message(++message_id_, Testing::Requests(Testing::Cancel(slow))));
    // The cancel's answer, the first text's and the second's, the last two in their order.
    std::vector<std::string> answers;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<Protocol::BKPMessage> reply = first->ReadReply();
        ASSERT_NE(reply, nullptr);
        auto* done = dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get());
        ASSERT_NE(done, nullptr);
        for (const auto& response : done->GetResponses()) {
            answers.push_back(results(*response));
        }
    }
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), "2 results");
    EXPECT_TRUE(Testing::WaitUntil([&] { return turns_now.GetRunningCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Backends, SeveralStatementsTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), Testing::BackendName);

}  // namespace
}  // namespace Tavrin::Server
