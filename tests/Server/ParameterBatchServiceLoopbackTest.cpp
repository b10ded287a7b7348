// Batches of parameter sets end to end: long values among short ones, values pushed at execution for
// several sets, and the statuses of the sets, as a direct array execution stores and reports them.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Brovane/BvnSettings.h"
#include "Brovane/BvnStoredResultSet.h"
#include "ClientCodec/ParameterBlock.h"
#include "DirectOdbcRead.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPTransact.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/ServerMessages.h"
#include "StatementServiceFixture.h"
#include "TestSupport/DirectOdbcConnect.h"
#include "Support/ResourceBounds.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ParameterBlock;
using Support::tavrin_wstring;
using Testing::Backend;
using Testing::Cell;
using Testing::IsNarrow;
using Testing::IsWide;
using Testing::ParameterWriteServiceTest;
using Testing::Row;
using Testing::Table;
using Testing::Take;
using Testing::Texts;

/// Batches of parameter sets, long values among them, and values pushed at execution: a suite of its own,
/// for its length.
class ParameterBatchServiceTest : public ParameterWriteServiceTest {
protected:
    /// A connection of the server with two statements.
    struct Session {
        std::uint32_t connection = 0;
        std::uint32_t statement = 0;
        std::uint32_t before = 0;
    };
    /// protocol: the PostgreSQL driver's "Protocol" setting for the connection, when not empty.
    Session OpenSession(const std::string& protocol = "") {
        Session session;
        auto login = std::make_unique<Protocol::RKPLogin>();
        Protocol::SettingsMap settings{{tavrin_wstring(u"ServerDSN"), tavrin_wstring(Dsn())}};
        if (!protocol.empty()) {
            settings.emplace(tavrin_wstring(u"Protocol"), tavrin_wstring(protocol));
        }
        login->SetSettings(std::move(settings));
        auto response = ActOne(std::move(login));
        auto handle = Take<Protocol::RKPHandle>(response);
        EXPECT_NE(handle, nullptr);
        session.connection = handle == nullptr ? 0 : handle->GetHandle();
        for (std::uint32_t* statement : {&session.statement, &session.before}) {
            auto create = std::make_unique<Protocol::RKPCreate>();
            create->SetHandle(session.connection);
            create->SetHandleType(Protocol::kHandleTypeStatement);
            auto created = ActOne(std::move(create));
            auto made = Take<Protocol::RKPHandle>(created);
            EXPECT_NE(made, nullptr);
            *statement = made == nullptr ? 0 : made->GetHandle();
        }
        return session;
    }
    /// Logs the session's connection out, so that the cases of a table do not run out of connections.
    void CloseSession(const Session& session) {
        auto destroy = std::make_unique<Protocol::RKPDestroy>();
        destroy->SetHandle(session.connection);
        destroy->SetHandleType(Protocol::kHandleTypeConnection);
        EXPECT_EQ(Outcome(ActOne(std::move(destroy))), "ok");
    }
    static std::unique_ptr<Protocol::RequestDispatchable> TransactRequest(std::uint32_t connection,
                                                                         std::int32_t type) {
        auto transact = std::make_unique<Protocol::RKPTransact>();
        transact->SetHandle(connection);
        transact->SetTransactType(type);
        return transact;
    }
};

/// Text of the given number of characters, a quarter of them outside ASCII (two and three bytes in UTF-8).
std::string MixedText(std::size_t characters, std::uint32_t seed) {
    static const char* const kCharacters[] = {"a", "b",        "Z",        "7",
                                              " ", "\xC3\xA9", "\xD0\xB6", "\xE4\xB8\xAD"};
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) {
        text += kCharacters[(i * 7 + seed) % 8];
    }
    return text;
}

/// Bytes of every value, or without the zero byte for a binary column whose parameters the data source
/// describes as narrow text (SQLite's), which its driver ends at a zero byte.
std::string BinaryValue(std::size_t length, std::uint32_t seed, bool zeros = true) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(zeros ? (i * 131 + seed * 17) % 256 : (i * 131 + seed * 17) % 255 + 1);
    }
    return bytes;
}

// Ten sets, one of them with a text of 20,000 characters and another with a binary value of 200,000 bytes,
// longer than the data source describes its parameters (65536 bytes on SQLite, 8190 characters for text on
// PostgreSQL): the batch inserts what the same rows inserted one by one insert.
TEST_P(ParameterBatchServiceTest, InsertsLongValuesAmongShortOnesInOneBatch) {
    const char* columns = IsSqlite() ? " (id INTEGER, t TEXT, b BLOB)" : " (id INTEGER, t TEXT, b BYTEA)";
    RunSql(std::string("CREATE TABLE longs") + columns);
    RunSql(std::string("CREATE TABLE longs_direct") + columns);
    const std::string insert = "INSERT INTO longs VALUES (?, ?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 3u);
    std::vector<std::vector<Cell>> rows;
    for (std::uint32_t set = 1; set <= 10; ++set) {
        rows.push_back({std::to_string(set), set == 4 ? MixedText(20000, set) : MixedText(set, set),
                        BinaryValue(set == 7 ? 200000 : set, set, !IsNarrow(types[2]))});
    }
    rows[2][1].reset();
    rows[5][2].reset();
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    auto response = ExecuteSets(statement, types, rows);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
    EXPECT_EQ(executed->GetParameterSetStatuses(), Protocol::ByteList(10, 0));
    DirectExecute("INSERT INTO longs_direct VALUES (?, ?, ?)", rows, 1);
    const std::vector<std::int16_t> read_types = {SQL_VARCHAR, SQL_WVARCHAR, SQL_VARBINARY};
    const Table server = ReadTable("longs", read_types);
    ASSERT_EQ(server.rows.size(), 10u);
    EXPECT_EQ(server.rows, ReadTable("longs_direct", read_types).rows);
    EXPECT_EQ(server.rows[3][1], Cell(ParameterBlock::Utf16(*rows[3][1])));
    EXPECT_EQ(server.rows[6][2], rows[6][2]);
}

// 1,000 sets with a few long values: their elements would take far more room than the values, so the sets
// run in groups; the statuses and row counts are those of one execution, and every row is there.
TEST_P(ParameterBatchServiceTest, InsertsAThousandSetsWithAFewLongValues) {
    constexpr std::uint32_t kSets = 1000;
    RunSql(IsSqlite() ? "CREATE TABLE longs (id INTEGER, t TEXT, b BLOB)"
                      : "CREATE TABLE longs (id INTEGER, t TEXT, b BYTEA)");
    const std::string insert = "INSERT INTO longs VALUES (?, ?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 3u);
    std::vector<std::vector<Cell>> rows;
    for (std::uint32_t set = 1; set <= kSets; ++set) {
        const bool long_text = set == 250 || set == 750;
        const bool long_binary = set == 7 || set == 500 || set == 999;
        rows.push_back({std::to_string(set), MixedText(long_text ? 20000 : set % 13, set),
                        BinaryValue(long_binary ? 200000 : set % 5, set, !IsNarrow(types[2]))});
    }
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    auto response = ExecuteSets(statement, types, rows);
    auto executed = Take<Protocol::RKPMetaExecuted>(response);
    ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
    EXPECT_EQ(executed->GetParameterSetStatuses(), Protocol::ByteList(kSets, 0));
    // One row-count result per set, each of one row where the driver counts per set (PostgreSQL's); the
    // first of the whole array's rows where it counts them once (SQLite's), however many groups ran.
    ASSERT_EQ(executed->GetRowCountFlags().size(), std::size_t{kSets});
    ASSERT_EQ(executed->GetRowCounts().size(), std::size_t{kSets});
    for (std::uint32_t set = 0; set < kSets; ++set) {
        EXPECT_EQ(executed->GetRowCountFlags()[set], !IsSqlite() || set == 0) << "set " << set + 1;
        if (executed->GetRowCountFlags()[set]) {
            EXPECT_EQ(executed->GetRowCounts()[set], IsSqlite() ? kSets : 1u) << "set " << set + 1;
        }
    }
    const Table table = ReadTable("longs", {SQL_VARCHAR, SQL_WVARCHAR, SQL_VARBINARY});
    ASSERT_EQ(table.rows.size(), std::size_t{kSets});
    for (std::uint32_t set = 0; set < kSets; ++set) {
        SCOPED_TRACE(set + 1);
        EXPECT_EQ(table.rows[set][0], rows[set][0]);
        EXPECT_EQ(table.rows[set][1], Cell(ParameterBlock::Utf16(*rows[set][1])));
        EXPECT_EQ(table.rows[set][2], rows[set][2]);
    }
}

// A parameter status that no driver writes.
constexpr SQLUSMALLINT kNotWrittenStatus = 0xFFFF;

/// What an application's own array execution of the sets reports: prepared, every parameter bound
/// column-wise as text, executed, nothing described before (the PostgreSQL driver runs such an array in
/// batches of its own).
struct DirectArray {
    SQLRETURN code = SQL_ERROR;
    std::vector<SQLUSMALLINT> statuses;
    std::string state;
    std::vector<SQLLEN> row_counts;  // SQLRowCount of each result SQLMoreResults walks, when it succeeded
};

/// Runs before (when not empty), the sets as one array and after (when not empty) on a connection of its
/// own; in a transaction that is committed after them when in_transaction, else in auto-commit mode.
/// sql_types: the SQL type each parameter is bound with.
DirectArray RunDirectArray(const std::string& connection_string, const std::string& before,
                           const std::string& sql, const std::vector<SQLSMALLINT>& sql_types,
                           const std::vector<std::vector<Cell>>& rows, bool in_transaction,
                           const std::string& after = "") {
    DirectArray outcome;
    ::Tavrin::Testing::DirectStatement direct(connection_string);
    EXPECT_TRUE(direct.Connected());
    if (!direct.Connected()) {
        return outcome;
    }
    SQLHSTMT stmt = direct.Handle();
    SQLHDBC dbc = direct.Connection();
    const auto text = [](const std::string& sql) {
        return reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
    };
    if (in_transaction) {
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    }
    if (!before.empty()) {
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, text(before), SQL_NTS)));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    EXPECT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, text(sql), SQL_NTS)));
    const std::size_t sets = rows.size();
    std::vector<std::vector<char>> values(sql_types.size());
    std::vector<std::vector<SQLLEN>> lengths(sql_types.size());
    for (std::size_t p = 0; p < sql_types.size(); ++p) {
        std::size_t width = 2;
        for (const auto& row : rows) {
            width = std::max(width, row[p] ? row[p]->size() + 1 : 0);
        }
        values[p].assign(width * sets, '\0');
        lengths[p].assign(sets, SQL_NULL_DATA);
        for (std::size_t i = 0; i < sets; ++i) {
            if (rows[i][p]) {
                std::memcpy(values[p].data() + i * width, rows[i][p]->data(), rows[i][p]->size());
                lengths[p][i] = static_cast<SQLLEN>(rows[i][p]->size());
            }
        }
        SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT, SQL_C_CHAR, sql_types[p],
                         width, 0, values[p].data(), static_cast<SQLLEN>(width), lengths[p].data());
    }
    outcome.statuses.assign(sets, kNotWrittenStatus);
    SQLULEN processed = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, outcome.statuses.data(), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    outcome.code = SQLExecute(stmt);
    if (SQL_SUCCEEDED(outcome.code) || outcome.code == SQL_NO_DATA) {
        do {
            SQLLEN count = -1;
            SQLRowCount(stmt, &count);
            outcome.row_counts.push_back(count);
        } while (SQL_SUCCEEDED(SQLMoreResults(stmt)));
    } else {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[512] = {};
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length);
        outcome.state = reinterpret_cast<const char*>(state);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    if (!after.empty()) {
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, text(after), SQL_NTS)));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    if (in_transaction) {
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    }
    return outcome;
}

// Arrays of which one set fails, first, in the middle or last, in auto-commit mode and inside a
// transaction, with short values and with a long one that makes the server run the sets in groups, and an
// array longer than the PostgreSQL driver's batch of 100 sets: the client gets the answer of the same
// sets run as one array straight through the driver, and the table holds what that array leaves (SQLite's
// driver keeps the sets before the one that fails; PostgreSQL's loses the whole batch of it).
TEST_P(ParameterBatchServiceTest, AnArrayWithAFailingSetEndsAsTheDriversOwnArrayEnds) {
    const char* columns = " (id INTEGER NOT NULL, v TEXT)";
    const std::string insert = "INSERT INTO a VALUES (?, ?)";
    struct Case {
        const char* what;
        std::size_t sets;
        std::size_t failing;  // the set, from 1, whose id is NULL
        bool in_transaction;
        std::size_t long_set;  // the set, from 1, with a value of 240,000 characters; 0 for none
        bool pushed = false;   // the text values pushed at execution, which the server runs set by set
        // The PostgreSQL driver's "Protocol" setting: "7.4-1" rolls the whole transaction back when a
        // statement fails; by default it rolls back the statement alone.
        std::string protocol{};
    };
    std::vector<Case> cases;
    for (const bool in_transaction : {false, true}) {
        const char* what = in_transaction ? "in a transaction" : "in auto-commit mode";
        for (const std::size_t long_set : {std::size_t{0}, std::size_t{1}}) {
            const std::size_t sets = long_set == 0 ? 5 : 80;
            for (const std::size_t failing : {std::size_t{1}, sets / 2, sets}) {
                cases.push_back({what, sets, failing, in_transaction, long_set});
            }
        }
        // A long value late in the array: the sets before it run in a group of their own.
        cases.push_back({what, 80, 79, in_transaction, 70});
        cases.push_back({in_transaction ? "in a transaction, past a batch" : "in auto-commit mode, past a batch",
                         250, 150, in_transaction, 0});
        cases.push_back({what, 5, 4, in_transaction, 0, true});
        if (in_transaction) {
            cases.push_back({what, 2, 2, in_transaction, 0, true});
            cases.push_back({what, 150, 101, in_transaction, 0, true});
        }
    }
    if (!IsSqlite()) {
        cases.push_back({"in a transaction rolled back whole", 5, 4, true, 0, true, "7.4-1"});
        cases.push_back({"in a transaction rolled back whole", 80, 40, true, 1, false, "7.4-1"});
        Support::TavrinSettingReader::SetSetting(Brovane::kSettingClientConnectionKeywords, "Protocol");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.sets) + " sets, set " +
                     std::to_string(c.failing) + " fails" +
                     (c.long_set != 0 ? ", a long value in set " + std::to_string(c.long_set) : "") +
                     (c.pushed ? ", values pushed" : "") + (c.protocol.empty() ? "" : ", " + c.protocol));
        RunSql("DROP TABLE IF EXISTS a");
        RunSql("DROP TABLE IF EXISTS a_direct");
        RunSql(std::string("CREATE TABLE a") + columns);
        RunSql(std::string("CREATE TABLE a_direct") + columns);
        const std::vector<std::int16_t> parameter_types = DescribeParameters(insert);
        ASSERT_EQ(parameter_types.size(), 2u);
        std::vector<std::vector<Cell>> rows;
        for (std::size_t set = 1; set <= c.sets; ++set) {
            rows.push_back({std::to_string(set),
                            set == c.long_set ? std::string(240000, 'L')
                                             : std::string("v").append(std::to_string(set))});
        }
        rows[c.failing - 1][0].reset();

        const std::string before = "INSERT INTO a_direct VALUES (0, 'before')";
        const std::string after = "INSERT INTO a_direct VALUES (-2, 'after the array')";
        const DirectArray direct =
            RunDirectArray(ConnectionString() + (c.protocol.empty() ? "" : ";Protocol=" + c.protocol),
                           c.in_transaction ? before : "",
                           "INSERT INTO a_direct VALUES (?, ?)", {SQL_INTEGER, SQL_LONGVARCHAR}, rows,
                           c.in_transaction, c.in_transaction ? after : "");
        EXPECT_EQ(direct.code, SQL_ERROR);

        const Session session = OpenSession(c.protocol);
        if (c.in_transaction) {
            ASSERT_EQ(Outcome(ActOne(TransactRequest(session.connection, Protocol::kTransactBegin))), "ok");
            PrepareOk(session.before, "INSERT INTO a VALUES (0, 'before')");
            ExecuteOk(session.before);
        }
        PrepareOk(session.statement, insert);
        auto response = ExecuteSets(session.statement, parameter_types, rows, c.pushed ? 2 : 0);
        const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get());
        ASSERT_NE(error, nullptr) << (response != nullptr ? Describe(*response) : "no response");
        EXPECT_NE(Texts(error->GetDiagnostics()).find(direct.state), std::string::npos)
            << Texts(error->GetDiagnostics()) << " against " << direct.state;
        if (c.in_transaction) {
            // The transaction serves on after the failing array, as the driver's own leaves it.
            PrepareOk(session.before, "INSERT INTO a VALUES (-2, 'after the array')");
            ExecuteOk(session.before);
            EXPECT_EQ(Outcome(ActOne(TransactRequest(session.connection, Protocol::kTransactCommit))), "ok");
        }
        EXPECT_EQ(DirectColumn("SELECT CAST(id AS TEXT) FROM a ORDER BY id"),
                  DirectColumn("SELECT CAST(id AS TEXT) FROM a_direct ORDER BY id"));
        if (!IsSqlite() && (c.sets <= 100 || c.in_transaction)) {
            // The driver's batch is all or nothing, and inside a transaction its whole array.
            EXPECT_EQ(DirectColumn("SELECT CAST(COUNT(*) AS TEXT) FROM a WHERE id > 0"),
                      (std::vector<std::string>{"0"}));
        }
        if (!c.in_transaction) {
            // The connection is back in auto-commit mode: what it stores next is seen by another at once.
            PrepareOk(session.before, "INSERT INTO a VALUES (-1, 'after')");
            ExecuteOk(session.before);
            EXPECT_EQ(DirectColumn("SELECT CAST(COUNT(*) AS TEXT) FROM a WHERE id = -1"),
                      (std::vector<std::string>{"1"}));
            // Were it not, the open transaction would hold the table that the next case drops.
            EXPECT_EQ(Outcome(ActOne(TransactRequest(session.connection, Protocol::kTransactCommit))), "ok");
        }
        CloseSession(session);
        if (direct.statuses[0] != kNotWrittenStatus) {
            // The statuses the driver wrote: each set of the failing batch an error, the later sets unused.
            const std::size_t batch_first = IsSqlite() ? c.failing : (c.failing - 1) / 100 * 100 + 1;
            const std::size_t batch_last = IsSqlite() ? c.failing : std::min(c.sets, batch_first + 99);
            for (std::size_t set = 1; set <= c.sets; ++set) {
                const SQLUSMALLINT expected = set < batch_first  ? SQL_PARAM_SUCCESS
                                              : set <= batch_last ? SQL_PARAM_ERROR
                                                                  : SQL_PARAM_UNUSED;
                ASSERT_EQ(direct.statuses[set - 1], expected) << "set " << set;
            }
        }
    }
    Support::TavrinSettingReader::SetSetting(Brovane::kSettingClientConnectionKeywords, "");
}

/// The row counts an answer carries, in the order of its results, those it flags as unknown left out.
std::vector<SQLLEN> KnownRowCounts(const Protocol::RKPMetaExecuted& executed) {
    std::vector<SQLLEN> counts;
    for (std::size_t i = 0; i < executed.GetRowCountFlags().size() && i < executed.GetRowCounts().size(); ++i) {
        if (executed.GetRowCountFlags()[i]) {
            counts.push_back(static_cast<SQLLEN>(executed.GetRowCounts()[i]));
        }
    }
    return counts;
}

// Five-set INSERT, UPDATE and DELETE arrays: the answer carries the row counts the driver's own array
// reports (SQLite's one count for the whole array, on the first set's result), and every set succeeds.
TEST_P(ParameterBatchServiceTest, FiveSetArraysReportTheRowCountsOfTheDriversArray) {
    struct Case {
        const char* sql;  // over a table named t
        std::vector<SQLSMALLINT> sql_types;
        std::vector<std::vector<Cell>> rows;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO t VALUES (?, ?)",
         {SQL_INTEGER, SQL_INTEGER},
         {{"11", "1"}, {"12", "2"}, {"13", "3"}, {"14", "4"}, {"15", "5"}}},
        {"UPDATE t SET n = n + 1 WHERE id <= ?", {SQL_INTEGER}, {{"1"}, {"2"}, {"3"}, {"4"}, {"9"}}},
        {"DELETE FROM t WHERE id = ? OR id > ?",
         {SQL_INTEGER, SQL_INTEGER},
         {{"1", "100"}, {"2", "100"}, {"77", "100"}, {"3", "7"}, {"4", "100"}}},
    };
    const std::string columns = " (id INTEGER, n INTEGER)";
    const std::string rows = " VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0), (7, 0), (8, 0), (9, 0)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        for (const char* table : {"t", "t_direct"}) {
            RunSql(std::string("DROP TABLE IF EXISTS ") + table);
            RunSql(std::string("CREATE TABLE ") + table + columns);
            RunSql(std::string("INSERT INTO ") + table + rows);
        }
        std::string direct_sql = c.sql;
        direct_sql.replace(direct_sql.find(" t "), 3, " t_direct ");
        const DirectArray direct = RunDirectArray(ConnectionString(), "", direct_sql, c.sql_types, c.rows, false);
        ASSERT_TRUE(SQL_SUCCEEDED(direct.code));
        ASSERT_FALSE(direct.row_counts.empty());

        const std::vector<std::int16_t> types = DescribeParameters(c.sql);
        ASSERT_EQ(types.size(), c.sql_types.size());
        const std::uint32_t statement = NewStatement();
        PrepareOk(statement, c.sql);
        auto response = ExecuteSets(statement, types, c.rows);
        auto executed = Take<Protocol::RKPMetaExecuted>(response);
        ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
        EXPECT_EQ(executed->GetParameterSetStatuses(), Protocol::ByteList(5, 0));
        ASSERT_EQ(executed->GetRowCountFlags().size(), 5u);
        EXPECT_TRUE(executed->GetRowCountFlags()[0]);
        EXPECT_EQ(KnownRowCounts(*executed), direct.row_counts);
        EXPECT_EQ(DirectColumn("SELECT CAST(id AS TEXT) || ':' || CAST(n AS TEXT) FROM t ORDER BY id"),
                  DirectColumn("SELECT CAST(id AS TEXT) || ':' || CAST(n AS TEXT) FROM t_direct ORDER BY id"));
    }
}

// The five sets of which the fourth violates NOT NULL: the PostgreSQL driver's own array stores none of
// them, and neither does the server's; SQLite's stores the first three both ways. Both answer the
// driver's error.
TEST_P(ParameterBatchServiceTest, FiveSetsWhoseFourthFailsStoreWhatTheDriversArrayStores) {
    RunSql("CREATE TABLE t (id INTEGER, n INTEGER NOT NULL)");
    RunSql("CREATE TABLE t_direct (id INTEGER, n INTEGER NOT NULL)");
    const std::string insert = "INSERT INTO t (id, n) VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    std::vector<std::vector<Cell>> rows = {{"1", "10"}, {"2", "20"}, {"3", "30"}, {"4", std::nullopt}, {"5", "50"}};
    const DirectArray direct = RunDirectArray(ConnectionString(), "", "INSERT INTO t_direct (id, n) VALUES (?, ?)",
                                              {SQL_INTEGER, SQL_INTEGER}, rows, false);
    EXPECT_EQ(direct.code, SQL_ERROR);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    auto response = ExecuteSets(statement, types, rows);
    const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get());
    ASSERT_NE(error, nullptr) << (response != nullptr ? Describe(*response) : "no response");
    EXPECT_NE(Texts(error->GetDiagnostics()).find(direct.state), std::string::npos)
        << Texts(error->GetDiagnostics());
    const std::vector<std::string> stored = DirectColumn("SELECT CAST(id AS TEXT) FROM t ORDER BY id");
    EXPECT_EQ(stored, DirectColumn("SELECT CAST(id AS TEXT) FROM t_direct ORDER BY id"));
    const std::vector<std::string> expected =
        IsSqlite() ? std::vector<std::string>{"1", "2", "3"} : std::vector<std::string>{};
    EXPECT_EQ(stored, expected);
    if (!IsSqlite()) {
        EXPECT_EQ(direct.statuses, std::vector<SQLUSMALLINT>(5, SQL_PARAM_ERROR));
    }
}

// Parameter sets whose values are pushed as data at execution: each answer says of each set what the table
// holds, and sets pushed whole are all stored.
TEST_P(ParameterBatchServiceTest, PushedValuesOfSeveralSetsAreStoredAsTheStatusesSay) {
    RunSql("CREATE TABLE p (id INTEGER, v VARCHAR(20))");
    const std::string insert = "INSERT INTO p VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    struct Case {
        const char* what;
        std::vector<std::uint32_t> pushed;  // the sets whose value is pushed
    };
    for (const Case& c : {Case{"all three pushed", {1, 2, 3}}, Case{"one of three pushed", {2}}}) {
        SCOPED_TRACE(c.what);
        RunSql("DELETE FROM p");
        ExpectOk(SetCount(statement, 3));
        ParameterBlock block;
        for (std::uint32_t set = 1; set <= 3; ++set) {
            block.Value(types[0], std::to_string(set));
        }
        ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7, 2, 1, 1, 2, 2, 7, 3, 1, 1, 3, 2, 7}, block));
        for (const std::uint32_t set : c.pushed) {
            ExpectOk(Write(statement, false, {set, 2, 1},
                           ParameterBlock().Value(types[1], "pushed " + std::to_string(set))));
        }
        auto response = Execute(statement);
        const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(response.get());
        std::vector<std::string> stored;
        if (executed != nullptr) {
            const Protocol::ByteList& statuses = executed->GetParameterSetStatuses();
            ASSERT_EQ(statuses.size(), 3u);
            for (std::uint32_t set = 1; set <= 3; ++set) {
                if (statuses[set - 1] <= 1) {
                    stored.push_back(std::to_string(set));
                }
            }
        }
        std::vector<std::string> in_table = DirectColumn("SELECT CAST(id AS TEXT) FROM p ORDER BY id");
        EXPECT_EQ(in_table, stored) << (response != nullptr ? Describe(*response) : "no response");
        if (c.pushed.size() == 3) {
            ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
            EXPECT_EQ(ReadText("SELECT CAST(id AS TEXT), v FROM p ORDER BY id", 2),
                      (std::vector<Row>{{Cell("1"), Cell("pushed 1")},
                                        {Cell("2"), Cell("pushed 2")},
                                        {Cell("3"), Cell("pushed 3")}}));
        }
    }
}

// A pushed value whose pieces never reached the total they announced fails its execution and stores
// nothing; the statement then serves the next execution.
TEST_P(ParameterBatchServiceTest, AnUnfinishedPushedValueFailsTheExecutionAndStoresNothing) {
    RunSql(IsSqlite() ? "CREATE TABLE u (id INTEGER, b BLOB)" : "CREATE TABLE u (id INTEGER, b BYTEA)");
    const std::string insert = "INSERT INTO u VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    // No NUL byte: the SQLite driver describes the BLOB's parameter as text, which a NUL would cut.
    const std::string piece = BinaryValue(2000, 1, false);
    struct Case {
        const char* what;
        std::uint32_t total;
        std::uint32_t further;  // bytes of a further piece, 0 for none
    };
    for (const Case& c :
         {Case{"the first piece only", 1000000, 0}, Case{"the last piece missing", 5000, 2000}}) {
        SCOPED_TRACE(c.what);
        ExpectOk(SetCount(statement, 1));
        ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], "1")));
        ExpectOk(Write(statement, false, {1, 2, 5}, ParameterBlock().U32(c.total).Sized(piece)));
        if (c.further != 0) {
            ExpectOk(Write(statement, false, {1, 2, 6}, ParameterBlock().Sized(piece.substr(0, c.further))));
        }
        EXPECT_EQ(Outcome(Execute(statement)), ErrorOf(kParameterDataInvalid));
        EXPECT_TRUE(DirectColumn("SELECT CAST(id AS TEXT) FROM u").empty());
    }
    ExpectOk(SetCount(statement, 1));
    ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], "2")));
    ExpectOk(Write(statement, false, {1, 2, 5}, ParameterBlock().U32(2000).Sized(piece)));
    ExecuteOk(statement);
    EXPECT_EQ(DirectColumn("SELECT CAST(id AS TEXT) FROM u"), (std::vector<std::string>{"2"}));
}

// A value pushed in pieces, empty ones among them, is stored as its pieces joined, as the SQLite driver
// stores the same pieces put straight through ODBC (PostgreSQL's refuses an empty piece after the first
// with "bad cbValue"); a value of one empty piece is stored empty, and a null piece stores a null.
TEST_P(ParameterBatchServiceTest, EmptyPushedPiecesAddNothingToTheValue) {
    RunSql("CREATE TABLE e (id INTEGER, v VARCHAR(20))");
    const std::string insert = "INSERT INTO e VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    const auto encoded = [&](const std::string& text) {
        return IsWide(types[1]) ? ParameterBlock::Utf16(text) : text;
    };
    struct Case {
        std::vector<std::string> pieces;
        Cell stored;
    };
    // A value ends with the piece that reaches its total: no piece follows it, an empty one neither.
    const Case kCases[] = {
        {{"a", "", "b"}, Cell("ab")},
        {{"", "ab"}, Cell("ab")},
        {{"a", "", "", "bc"}, Cell("abc")},
        {{""}, Cell("")},
    };
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    std::vector<Row> expected;
    int id = 0;
    for (const Case& c : kCases) {
        ++id;
        std::uint32_t total = 0;
        for (const std::string& piece : c.pieces) {
            total += static_cast<std::uint32_t>(encoded(piece).size());
        }
        ExpectOk(SetCount(statement, 1));
        ExpectOk(
            Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], std::to_string(id))));
        ExpectOk(Write(statement, false, {1, 2, 5}, ParameterBlock().U32(total).Sized(encoded(c.pieces[0]))));
        for (std::size_t i = 1; i < c.pieces.size(); ++i) {
            ExpectOk(Write(statement, false, {1, 2, 6}, ParameterBlock().Sized(encoded(c.pieces[i]))));
        }
        ExecuteOk(statement);
        expected.push_back({Cell(std::to_string(id)), c.stored});
    }
    ++id;
    ExpectOk(SetCount(statement, 1));
    ExpectOk(
        Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], std::to_string(id))));
    ExpectOk(Write(statement, false, {1, 2, 3}, ParameterBlock()));
    ExecuteOk(statement);
    expected.push_back({Cell(std::to_string(id)), std::nullopt});
    EXPECT_EQ(ReadText("SELECT CAST(id AS TEXT), v FROM e ORDER BY id", 2), expected);
}

// A parameter announced as sent during the execution but of which no piece arrived, never pushed or
// refused when pushed, fails the execution with the server's error naming the parameter and the set,
// before the driver is asked for anything, and nothing is stored; the statement serves on.
TEST_P(ParameterBatchServiceTest, AnAnnouncedValueThatNeverArrivedFailsNamingItsParameterAndSet) {
    RunSql("CREATE TABLE n (id INTEGER, v VARCHAR(20))");
    const std::string insert = "INSERT INTO n VALUES (?, ?)";
    const std::vector<std::int16_t> types = DescribeParameters(insert);
    ASSERT_EQ(types.size(), 2u);
    const std::uint32_t statement = NewStatement();
    PrepareOk(statement, insert);
    struct Case {
        const char* what;
        std::uint32_t sets;
        bool refused_push;  // a push of set 1 that is refused, else none
        const char* named;
    };
    for (const Case& c :
         {Case{"never pushed", 1, false, "Parameter 2 in parameter set 1 was announced"},
          Case{"its push refused", 1, true, "Parameter 2 in parameter set 1 was announced"},
          Case{"the second set's never pushed", 2, false, "Parameter 2 in parameter set 2 was announced"}}) {
        SCOPED_TRACE(c.what);
        ExpectOk(SetCount(statement, c.sets));
        ParameterBlock block;
        Protocol::UInt32List triples;
        for (std::uint32_t set = 1; set <= c.sets; ++set) {
            block.Value(types[0], std::to_string(set));
            triples.insert(triples.end(), {set, 1, 1, set, 2, 7});
        }
        ExpectOk(Write(statement, true, triples, block));
        if (c.refused_push) {
            // A default has nothing to send during the execution.
            EXPECT_EQ(Outcome(ActOne(Write(statement, false, {1, 2, 8}, ParameterBlock()))),
                      ErrorOf(kInvalidDataStatus));
        }
        if (c.sets == 2) {
            ExpectOk(Write(statement, false, {1, 2, 1}, ParameterBlock().Value(types[1], "first")));
        }
        auto response = Execute(statement);
        const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get());
        ASSERT_NE(error, nullptr) << (response != nullptr ? Describe(*response) : "no response");
        EXPECT_NE(Texts(error->GetDiagnostics()).find(c.named), std::string::npos)
            << Texts(error->GetDiagnostics());
        EXPECT_TRUE(DirectColumn("SELECT CAST(id AS TEXT) FROM n").empty());
    }
    ExpectOk(SetCount(statement, 1));
    ExpectOk(Write(statement, true, {1, 1, 1, 1, 2, 7}, ParameterBlock().Value(types[0], "9")));
    ExpectOk(Write(statement, false, {1, 2, 1}, ParameterBlock().Value(types[1], "pushed")));
    ExecuteOk(statement);
    EXPECT_EQ(ReadText("SELECT CAST(id AS TEXT), v FROM n", 2),
              (std::vector<Row>{{Cell("9"), Cell("pushed")}}));
}

// 600 random rows of every column kind in batches of 150 sets, texts up to 12,000 characters and binary
// values up to 70,000 bytes: the table holds what the same rows inserted one by one straight through ODBC
// hold.
TEST_P(ParameterBatchServiceTest, RandomRowsInBatchesEqualTheSameRowsInsertedDirectly) {
    constexpr std::size_t kRows = 600;
    constexpr std::size_t kBatch = 150;
    struct Column {
        const char* declaration;
        std::function<std::string(std::mt19937&)> value;
        std::int16_t read_type;
    };
    auto number = [](std::int64_t low, std::int64_t high) {
        return [low, high](std::mt19937& random) {
            return std::to_string(std::uniform_int_distribution<std::int64_t>(low, high)(random));
        };
    };
    auto pick = [](std::mt19937& random, int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto two = [](int value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    auto date = [&](std::mt19937& random) {
        return std::to_string(pick(random, 1900, 2100)) + "-" + two(pick(random, 1, 12)) + "-" +
               two(pick(random, 1, 28));
    };
    auto time = [&](std::mt19937& random) {
        return two(pick(random, 0, 23)) + ":" + two(pick(random, 0, 59)) + ":" + two(pick(random, 0, 59));
    };
    // Quarters are exact in binary floating point, so the text means one value on every road.
    auto quarter = [&](std::mt19937& random) { return std::to_string(pick(random, -4000, 4000) / 4.0); };
    auto numeric = [&](std::mt19937& random) {
        return std::to_string(pick(random, -9999999, 9999999)) + "." + std::to_string(pick(random, 100, 999));
    };
    auto text = [&](std::size_t longest) {
        return [&, longest](std::mt19937& random) {
            return MixedText(static_cast<std::size_t>(pick(random, 0, static_cast<int>(longest))),
                             static_cast<std::uint32_t>(pick(random, 0, 7)));
        };
    };
    const bool binary_as_text = IsSqlite();
    auto binary = [&](std::mt19937& random) {
        return BinaryValue(static_cast<std::size_t>(pick(random, 0, 70000)),
                           static_cast<std::uint32_t>(pick(random, 0, 255)), !binary_as_text);
    };
    const Column guid = {"g UUID",
                         [&](std::mt19937& r) {
                             static const char* const kHex = "0123456789abcdef";
                             std::string text;
                             for (int i = 0; i < 32; ++i) {
                                 text += kHex[pick(r, 0, 15)];
                                 if (i == 7 || i == 11 || i == 15 || i == 19) {
                                     text += '-';
                                 }
                             }
                             return text;
                         },
                         SQL_VARCHAR};
    // The values that travel in their own fixed form, and the binary ones, come among the first eleven
    // parameters: the bridge takes the PostgreSQL driver's description of the later ones for text.
    std::vector<Column> columns;
    if (IsSqlite()) {
        columns = {{"i INTEGER", number(-2147483647, 2147483647), SQL_VARCHAR},
                   {"big BIGINT", number(-9000000000000000000, 9000000000000000000), SQL_VARCHAR},
                   {"d DOUBLE", quarter, SQL_VARCHAR},
                   {"flag BIT", number(0, 1), SQL_VARCHAR},
                   {"b BLOB", binary, SQL_VARBINARY},
                   {"t TEXT", text(12000), SQL_WVARCHAR},
                   {"v VARCHAR(20)", text(20), SQL_WVARCHAR},
                   {"n NUMERIC(10,3)", numeric, SQL_VARCHAR},
                   {"dt DATE", date, SQL_VARCHAR},
                   {"ts TIMESTAMP", [&](std::mt19937& r) { return date(r) + " " + time(r); }, SQL_VARCHAR}};
    } else {
        columns = {{"i INTEGER", number(-2147483647, 2147483647), SQL_VARCHAR},
                   {"big BIGINT", number(-9000000000000000000, 9000000000000000000), SQL_VARCHAR},
                   {"s SMALLINT", number(-32767, 32767), SQL_VARCHAR},
                   {"d DOUBLE PRECISION", quarter, SQL_VARCHAR},
                   {"r REAL", quarter, SQL_VARCHAR},
                   {"flag BOOLEAN", number(0, 1), SQL_VARCHAR},
                   {"b BYTEA", binary, SQL_VARBINARY},
                   {"t TEXT", text(12000), SQL_WVARCHAR},
                   {"v VARCHAR(20)", text(20), SQL_WVARCHAR},
                   {"c CHAR(3)", [&](std::mt19937& r) { return MixedText(3, pick(r, 0, 4)); }, SQL_WVARCHAR},
                   {"n NUMERIC(10,3)", numeric, SQL_VARCHAR},
                   {"dt DATE", date, SQL_VARCHAR},
                   {"tm TIME", time, SQL_VARCHAR},
                   {"ts TIMESTAMP", [&](std::mt19937& r) { return date(r) + " " + time(r); }, SQL_VARCHAR},
                   guid};
    }
    std::string declaration = " (id INTEGER";
    std::string markers = " VALUES (?";
    std::vector<std::int16_t> read_types = {SQL_VARCHAR};
    for (const Column& column : columns) {
        declaration += std::string(", ") + column.declaration;
        markers += ", ?";
        read_types.push_back(column.read_type);
    }
    RunSql("CREATE TABLE kinds" + declaration + ")");
    RunSql("CREATE TABLE kinds_direct" + declaration + ")");
    // Without this the PostgreSQL driver describes a boolean as text.
    const std::string more = IsSqlite() ? "" : ";BoolsAsChar=0";
    Support::TavrinSettingReader::SetSetting(Brovane::kSettingClientConnectionKeywords, "BoolsAsChar");
    const std::string insert = "INSERT INTO kinds" + markers + ")";
    const std::vector<std::int16_t> types = DescribeParameters(insert, more);
    ASSERT_EQ(types.size(), columns.size() + 1);

    std::mt19937 random(54);
    std::vector<std::vector<Cell>> rows;
    for (std::size_t id = 1; id <= kRows; ++id) {
        std::vector<Cell> row = {std::to_string(id)};
        for (const Column& column : columns) {
            row.push_back(pick(random, 0, 9) == 0 ? Cell() : Cell(column.value(random)));
        }
        rows.push_back(std::move(row));
    }
    const std::uint32_t statement = NewStatement(
        IsSqlite() ? Protocol::SettingsMap{}
                   : Protocol::SettingsMap{{tavrin_wstring(u"BoolsAsChar"), tavrin_wstring(u"0")}});
    PrepareOk(statement, insert);
    for (std::size_t first = 0; first < kRows; first += kBatch) {
        SCOPED_TRACE("batch from row " + std::to_string(first + 1));
        const std::vector<std::vector<Cell>> batch(
            rows.begin() + static_cast<std::ptrdiff_t>(first),
            rows.begin() + static_cast<std::ptrdiff_t>(first + kBatch));
        auto response = ExecuteSets(statement, types, batch);
        auto executed = Take<Protocol::RKPMetaExecuted>(response);
        ASSERT_NE(executed, nullptr) << (response != nullptr ? Describe(*response) : "no response");
        EXPECT_EQ(executed->GetParameterSetStatuses(), Protocol::ByteList(kBatch, 0));
    }
    DirectExecute("INSERT INTO kinds_direct" + markers + ")", rows, 1, more);
    const Table server = ReadTable("kinds", read_types);
    const Table direct = ReadTable("kinds_direct", read_types);
    ASSERT_EQ(server.rows.size(), kRows);
    ASSERT_EQ(direct.rows.size(), kRows);
    for (std::size_t row = 0; row < kRows; ++row) {
        ASSERT_EQ(server.rows[row], direct.rows[row]) << "row " << row + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ParameterBatchServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::kSqlite ? std::string("Sqlite")
                                                                   : std::string("Postgres");
                         });

}  // namespace
}  // namespace Tavrin::Server
