// The bridge's query executor, made through BvnDataEngine::Prepare as the server makes it, against the
// SQLite and PostgreSQL drivers. Parameters are the small stand-ins of FakeParameters.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Brovane/BvnMessages.h"
#include "Brovane/ODBCStmtContext.h"
#include "BvnTestSupport.h"
#include "ExecutorTestSupport.h"
#include "Lumo/IConnection.h"
#include "Lumo/IStatement.h"
#include "Lumo/LumoException.h"
#include "Platform/MemoryRelease.h"
#include "Support/ResourceBounds.h"
#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/ISqlToCConverter.h"
#include "TypedDataWrapper/Registry/ConverterTables.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWGuid.h"
#include "TypedDataWrapper/TDWInterval.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"

namespace Tavrin::Brovane::Testing {
namespace {

using Lumo::kParamInput;
using Lumo::kParamInputOutput;
using Lumo::kParamOutput;

std::string Utf16(const std::string& utf8) {
    const std::u16string wide = U16(utf8);
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
}

/// The row counts of an execution's results, in order, -1 for an unknown one.
std::vector<std::int64_t> RowCounts(Lumo::IQueryExecutor& executor) {
    Lumo::IResults& results = *executor.GetResults();
    results.Reset();
    std::vector<std::int64_t> counts;
    for (Lumo::IResult* result = results.GetCurrentResult(); result != nullptr;
         result = results.GetCurrentResult()) {
        counts.push_back(result->HasRowCount() ? std::int64_t{result->GetRowCount()} : -1);
        results.MoveToNextResult();
    }
    results.Reset();
    return counts;
}

class QueryExecutorTest : public BothBackendsTest {};
INSTANTIATE_TEST_SUITE_P(Backends, QueryExecutorTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         BackendName);

TEST_P(QueryExecutorTest, TellsWhatAPreparedTextProduces) {
    RunSql("CREATE TABLE t (id INTEGER, v VARCHAR(10))");
    auto query = Prepare("SELECT v FROM t WHERE id = ?");
    EXPECT_EQ(query->GetNumParams(), 1);
    EXPECT_TRUE(query->ReturnsResultSet());
    ASSERT_EQ(query->GetResults()->GetResultCount(), 1);
    EXPECT_EQ(query->GetResults()->GetCurrentResult()->GetResultType(), Lumo::kResultTypeResultSet);

    auto insert = Prepare("INSERT INTO t VALUES (1, 'a')");
    EXPECT_EQ(insert->GetNumParams(), 0);
    EXPECT_FALSE(insert->ReturnsResultSet());
    EXPECT_EQ(insert->GetResults()->GetCurrentResult()->GetResultType(), Lumo::kResultTypeRowCount);
    // Neither asks for a simulated cancel unless the connection does.
    EXPECT_FALSE(insert->UsesSimulatedCancel());

    // A text the data source refuses fails at the latest when it runs (the SQLite driver compiles it then).
    const Raised raised = Catch([&] {
        auto refused = Prepare("SELEC nothing FROM nowhere");
        ExecuteOnce(*refused);
    });
    EXPECT_TRUE(raised.has_error);
    EXPECT_TRUE(raised.preformatted) << "the data source's own text";
}

TEST_P(QueryExecutorTest, BindsTheCommonTypes) {
    RunSql(IsPostgres()
               ? "CREATE TABLE kinds (i INTEGER, b BIGINT, d DOUBLE PRECISION, n NUMERIC(10,2), "
                 "v VARCHAR(20), w VARCHAR(20), dt DATE, ts TIMESTAMP, bin BYTEA, z VARCHAR(5))"
               : "CREATE TABLE kinds (i INTEGER, b BIGINT, d DOUBLE, n NUMERIC(10,2), v VARCHAR(20), "
                 "w VARCHAR(20), dt DATE, ts TIMESTAMP, bin BLOB, z VARCHAR(5))");
    auto insert = Prepare("INSERT INTO kinds VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ASSERT_EQ(insert->GetNumParams(), 10);

    FakeParameter i(1, SQL_INTEGER), b(2, SQL_BIGINT), d(3, SQL_DOUBLE), n(4, SQL_NUMERIC), v(5, SQL_VARCHAR),
        w(6, SQL_WVARCHAR), dt(7, SQL_TYPE_DATE), ts(8, SQL_TYPE_TIMESTAMP), bin(9, SQL_VARBINARY),
        z(10, SQL_VARCHAR);
    n.SetPrecision(10);
    n.SetScale(2);
    v.SetLength(20);
    w.SetLength(20);
    ts.SetLength(23);
    ts.SetPrecision(3);
    bin.SetLength(10);
    z.SetLength(5);
    i.SetFixed<std::int32_t>(-42);
    b.SetFixed<std::int64_t>(9000000000LL);
    d.SetFixed<double>(2.5);
    n.SetExactNumeric("-1234.56");
    v.SetText("plain");
    w.SetText(Utf16("Zoë"));
    TypedDataWrapper::TDWDate date;
    date.year = 2024;
    date.month = 2;
    date.day = 29;
    dt.SetFixed(date);
    TypedDataWrapper::TDWTimestamp stamp;
    stamp.year = 2024;
    stamp.month = 3;
    stamp.day = 1;
    stamp.hour = 13;
    stamp.minute = 45;
    stamp.second = 30;
    stamp.fraction = 500000000;
    ts.SetFixed(stamp);
    bin.SetText(std::string("\x00\xff\x10", 3));
    z.SetNullValue();
    ExecuteOnce(*insert, {&i, &b, &d, &n, &v, &w, &dt, &ts, &bin, &z});
    EXPECT_EQ(RowCounts(*insert), (std::vector<std::int64_t>{1}));

    const Rows expected = {{"-42", "9000000000", "2.5", "-1234.56", "plain", "Zoë", "2024-02-29",
                            IsPostgres() ? "2024-03-01 13:45:30.5" : "2024-03-01 13:45:30.500",
                            IsPostgres() ? "00ff10" : "00FF10", "NULL"}};
    EXPECT_EQ(
        Query(IsPostgres() ? "SELECT i::text, b::text, d::text, n::text, v, w, dt::text, ts::text, "
                             "encode(bin, 'hex'), z FROM kinds"
                           : "SELECT CAST(i AS TEXT), CAST(b AS TEXT), CAST(d AS TEXT), CAST(n AS TEXT), v, "
                             "w, CAST(dt AS TEXT), CAST(ts AS TEXT), hex(bin), z FROM kinds"),
        expected);

    // A query takes its parameters the same way.
    auto query = Prepare(IsPostgres() ? "SELECT v FROM kinds WHERE i = ? AND n = ?"
                                      : "SELECT v FROM kinds WHERE i = ? AND CAST(n AS TEXT) = ?");
    FakeParameter key(1, SQL_INTEGER), amount(2, IsPostgres() ? SQL_NUMERIC : SQL_VARCHAR);
    key.SetFixed<std::int32_t>(-42);
    if (IsPostgres()) {
        amount.SetPrecision(10);
        amount.SetScale(2);
        amount.SetExactNumeric("-1234.560");
    } else {
        amount.SetLength(10);
        amount.SetText("-1234.56");
    }
    ExecuteOnce(*query, {&key, &amount});
    EXPECT_EQ(FetchCurrent(*query), (Rows{{"plain"}}));
}

TEST_P(QueryExecutorTest, SendsLongValuesInPiecesAtExecution) {
    RunSql("CREATE TABLE notes (id INTEGER, body TEXT, extra TEXT)");
    auto insert = Prepare("INSERT INTO notes VALUES (?, ?, ?)");
    FakeParameter id(1, SQL_INTEGER), body(2, SQL_LONGVARCHAR), extra(3, SQL_LONGVARCHAR);
    body.SetLength(1000000);
    extra.SetLength(1000000);
    id.SetFixed<std::int32_t>(7);
    body.SetPushed();
    extra.SetPushed();
    // Three long pieces, each of its own letter, pushed before the execution.
    const std::string pieces[] = {std::string(40000, 'a'), std::string(30000, 'b'), std::string(50001, 'c')};
    for (const std::string& piece : pieces) {
        FakeParameter value(2, SQL_LONGVARCHAR);
        value.SetText(piece);
        insert->PushParamData(1, value);
    }
    FakeParameter null_piece(3, SQL_LONGVARCHAR);
    null_piece.SetNullValue();
    insert->PushParamData(1, null_piece);
    insert->FinalizePushedParamData();
    ExecuteOnce(*insert, {&id, &body, &extra});

    EXPECT_EQ(Query("SELECT CAST(length(body) AS TEXT), substr(body, 39999, 4), substr(body, 69999, 4), "
                    "substr(body, 120000, 2), CAST(extra IS NULL AS INTEGER) || '' FROM notes"),
              (Rows{{"120001", "aabb", "bbcc", "cc", "1"}}));
}

TEST_P(QueryExecutorTest, EveryExecutionStartsAfresh) {
    RunSql(
        "CREATE TABLE t (id INTEGER, v VARCHAR(10)); INSERT INTO t VALUES (1, 'one'); "
        "INSERT INTO t VALUES (2, 'two'); INSERT INTO t VALUES (3, 'three');");
    auto query = Prepare("SELECT v FROM t WHERE id >= ? ORDER BY id");
    FakeParameter from(1, SQL_INTEGER);
    from.SetFixed<std::int32_t>(2);
    ExecuteOnce(*query, {&from});
    Lumo::IResult& result = *query->GetResults()->GetCurrentResult();
    ASSERT_TRUE(result.Move(Lumo::kTraverseNext, 1));
    // Executed again without closing the cursor: from the first row, with the new parameter.
    from.SetFixed<std::int32_t>(1);
    ExecuteOnce(*query, {&from});
    EXPECT_EQ(query->GetResults()->GetResultCount(), 1);
    EXPECT_EQ(FetchCurrent(*query), (Rows{{"one"}, {"two"}, {"three"}}));

    auto update = Prepare("UPDATE t SET v = ? WHERE id <= ?");
    FakeParameter value(1, SQL_VARCHAR), limit(2, SQL_INTEGER);
    value.SetLength(10);
    for (std::int32_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        value.SetText("x");
        limit.SetFixed(i);
        ExecuteOnce(*update, {&value, &limit});
        EXPECT_EQ(RowCounts(*update), (std::vector<std::int64_t>{i}));
    }
}

/// The bytes of a fixed-size value as Fetch shows them.
template <typename T>
std::string Raw(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST_P(QueryExecutorTest, AReexecutionWithTheSameColumnsKeepsTheirDescriptionAndBindings) {
    RunSql(IsPostgres() ? "CREATE TABLE t (id INTEGER, v VARCHAR(10), d DOUBLE PRECISION)"
                        : "CREATE TABLE t (id INTEGER, v VARCHAR(10), d DOUBLE)");
    RunSql("INSERT INTO t VALUES (1, 'one', 1.5); INSERT INTO t VALUES (2, 'two', NULL);");
    const ScopedOdbcFunctions counting(CountingOdbc::Table());
    CountingOdbc::Reset();
    auto query = Prepare("SELECT id, v, d FROM t WHERE id = ?");
    FakeParameter key(1, SQL_INTEGER);
    const Rows rows[] = {{}, {{Raw(1), "one", Raw(1.5)}}, {{Raw(2), "two", "NULL"}}};
    key.SetFixed<std::int32_t>(1);
    ExecuteOnce(*query, {&key});
    EXPECT_EQ(FetchCurrent(*query), rows[1]);
    const int described = CountingOdbc::col_attribute;
    const int bound = CountingOdbc::bind_col;
    EXPECT_GT(described, 0);
    EXPECT_EQ(bound, 3) << "each column read on every row is bound";

    // Other keys, other values through the same description and the same bound buffers.
    for (const std::int32_t id : {2, 1, 2}) {
        SCOPED_TRACE(id);
        key.SetFixed(id);
        ExecuteOnce(*query, {&key});
        EXPECT_EQ(FetchCurrent(*query), rows[id]);
        EXPECT_EQ(CountingOdbc::col_attribute, described) << "no column attribute asked again";
        EXPECT_EQ(CountingOdbc::bind_col, bound) << "no column bound again";
    }
}

TEST_P(QueryExecutorTest, AFailedExecutionLeavesTheStatementUsable) {
    RunSql("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    auto insert = Prepare("INSERT INTO t VALUES (?, ?)");
    FakeParameter id(1, SQL_INTEGER), v(2, SQL_LONGVARCHAR);
    v.SetLength(100);
    id.SetFixed<std::int32_t>(1);
    v.SetText("first");
    ExecuteOnce(*insert, {&id, &v});

    // The same key again: the data source refuses.
    FakeParameterSetIter input({&id, &v}, 1);
    FakeParameterSetIter output({}, 1);
    FakeStatusSet statuses(1);
    Raised raised = Catch([&] { insert->Execute(listener_, input, output, statuses); });
    EXPECT_TRUE(raised.has_error);
    EXPECT_TRUE(raised.preformatted);

    // Data promised at execution but never pushed: refused before the driver is asked for it.
    id.SetFixed<std::int32_t>(2);
    v.SetPushed();
    FakeParameterSetIter pushed_input({&id, &v}, 1);
    FakeParameterSetIter pushed_output({}, 1);
    raised = Catch([&] { insert->Execute(listener_, pushed_input, pushed_output, statuses); });
    EXPECT_TRUE(raised.has_error);
    EXPECT_EQ(raised.text, kBvnPushedParamMissing);

    id.SetFixed<std::int32_t>(3);
    v.SetText("third");
    ExecuteOnce(*insert, {&id, &v});
    EXPECT_EQ(Query("SELECT CAST(id AS TEXT), v FROM t ORDER BY id"), (Rows{{"1", "first"}, {"3", "third"}}));
}

TEST_P(QueryExecutorTest, DescribesParametersFromTheDriver) {
    RunSql("CREATE TABLE t (id INTEGER, v VARCHAR(10))");
    auto insert = Prepare("INSERT INTO t VALUES (?, ?)");
    FakeParameterManager manager;
    insert->PopulateParameters(manager);
    ASSERT_EQ(manager.Count(), 2u);
    FakeParameter& id = manager.Parameter(1);
    FakeParameter& v = manager.Parameter(2);
    if (IsPostgres()) {
        EXPECT_EQ(id.GetSqlType(), SQL_INTEGER);
        EXPECT_EQ(id.GetLength(), 10u);
        EXPECT_EQ(id.GetPrecision(), 10);
        EXPECT_FALSE(id.IsUnsigned());
        EXPECT_EQ(v.GetSqlType(), SQL_WVARCHAR);
        EXPECT_EQ(v.GetLength(), 255u);
    } else {
        // The SQLite driver calls every parameter a long text.
        for (FakeParameter* parameter : {&id, &v}) {
            EXPECT_EQ(parameter->GetSqlType(), SQL_LONGVARCHAR);
            EXPECT_EQ(parameter->GetLength(), 65536u);
            EXPECT_EQ(parameter->GetPrecision(), 32767) << "a size beyond 16 bits is kept to them";
        }
    }
    for (FakeParameter* parameter : {&id, &v}) {
        EXPECT_EQ(parameter->GetInputOutputType(), kParamInput);
        EXPECT_TRUE(parameter->IsUnnamed());
    }
    if (!IsPostgres()) {
        return;
    }
    // psqlODBC answers -1 decimal digits for a time or timestamp: the fraction digits come from the size
    // it answers, and the binary parameter after them keeps its own description.
    RunSql("CREATE TABLE times (ts TIMESTAMP, tz TIMESTAMPTZ, tm TIME, b BYTEA)");
    auto times = Prepare("INSERT INTO times VALUES (?, ?, ?, ?)");
    FakeParameterManager described;
    times->PopulateParameters(described);
    ASSERT_EQ(described.Count(), 4u);
    for (std::uint16_t number : {1, 2}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(described.Parameter(number).GetSqlType(), SQL_TYPE_TIMESTAMP);
        EXPECT_EQ(described.Parameter(number).GetLength(), 26u);
        EXPECT_EQ(described.Parameter(number).GetPrecision(), 6);
    }
    EXPECT_EQ(described.Parameter(3).GetSqlType(), SQL_TYPE_TIME);
    EXPECT_EQ(described.Parameter(4).GetSqlType(), SQL_LONGVARBINARY);
}

TEST_P(QueryExecutorTest, ArraysTakeEachPieceForItsOwnSet) {
    RunSql("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(10))");
    auto insert = Prepare("INSERT INTO t VALUES (?, ?)");
    FakeParameter id(1, SQL_INTEGER), v(2, SQL_VARCHAR);
    v.SetLength(10);
    for (const char* piece : {"pi", "ece"}) {
        FakeParameter value(2, SQL_VARCHAR);
        value.SetText(piece);
        insert->PushParamData(2, value);
    }
    FakeParameterSetIter input({&id, &v}, 3, [&](std::uint32_t set) {
        id.SetFixed<std::int32_t>(static_cast<std::int32_t>(set));
        if (set == 2) {
            v.SetPushed();
        } else {
            v.SetText("v" + std::to_string(set));
        }
    });
    FakeParameterSetIter output({}, 3);
    FakeStatusSet statuses(3);
    insert->Execute(listener_, input, output, statuses);
    EXPECT_EQ(statuses.Statuses(), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(Query("SELECT CAST(id AS TEXT), v FROM t ORDER BY id"),
              (Rows{{"1", "v1"}, {"2", "piece"}, {"3", "v3"}}));
}

TEST_P(QueryExecutorTest, SimulatedCancelStopsTheNextFetch) {
    TearDown();
    settings_["UseSimulatedCancel"] = "true";
    SetUp();
    if (IsSkipped()) {
        return;
    }
    auto query = Prepare(
        "SELECT CAST(id AS TEXT) FROM (SELECT 1 AS id UNION ALL SELECT 2 UNION ALL SELECT 3) AS t "
        "ORDER BY id");
    ASSERT_TRUE(query->UsesSimulatedCancel());
    ExecuteOnce(*query);
    Lumo::IResult& result = *query->GetResults()->GetCurrentResult();
    ASSERT_TRUE(result.Move(Lumo::kTraverseNext, 1));

    // The cancel comes from another worker; it touches nothing but the flag.
    std::thread canceller([&] { query->CancelExecute(); });
    canceller.join();
    const Raised raised = Catch([&] { result.Move(Lumo::kTraverseNext, 1); });
    EXPECT_EQ(raised.text, "OperationCanceled");
    EXPECT_EQ(raised.state, 68);
    EXPECT_EQ(raised.component, Support::kComponentBridge);
    EXPECT_TRUE(Catch([&] { result.Move(Lumo::kTraverseNext, 1); }).has_error) << "until it is cleared";

    query->ClearCancel();
    EXPECT_TRUE(result.Move(Lumo::kTraverseNext, 1)) << "the data source was left alone";
}

/// Records what the executor binds, forwarding to the driver manager.
struct BindSpy {
    struct Bound {
        SQLUSMALLINT number;
        SQLSMALLINT direction;
        SQLSMALLINT c_type;
        SQLULEN size;
        SQLPOINTER value;
        SQLLEN buffer_length;
        SQLLEN indicator;
        std::string bytes;
    };
    static inline std::vector<Bound> bound;
    static inline int parameter_resets = 0;
    static inline bool forward = true;

    static SQLRETURN SQL_API BindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT direction,
                                           SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN size,
                                           SQLSMALLINT digits, SQLPOINTER value, SQLLEN length,
                                           SQLLEN* indicator) {
        Bound& entry = bound.emplace_back(
            Bound{number, direction, c_type, size, value, length, indicator ? *indicator : 0, {}});
        if (value != nullptr && entry.indicator > 0) {
            entry.bytes.assign(static_cast<const char*>(value),
                               static_cast<std::size_t>(std::min(entry.indicator, length)));
        }
        if (!forward) {
            return SQL_SUCCESS;
        }
        return DriverManagerFunctions().SQLBindParameter(handle, number, direction, c_type, sql_type, size,
                                                         digits, value, length, indicator);
    }
    static SQLRETURN SQL_API FreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
        if (option == SQL_RESET_PARAMS) {
            ++parameter_resets;
        }
        return DriverManagerFunctions().SQLFreeStmt(handle, option);
    }
    static SQLRETURN SQL_API Execute(SQLHSTMT handle) {
        return forward ? DriverManagerFunctions().SQLExecute(handle) : SQL_SUCCESS;
    }
    static void Reset() {
        bound.clear();
        parameter_resets = 0;
        forward = true;
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLBindParameter = &BindParameter;
            functions.SQLFreeStmt = &FreeStmt;
            functions.SQLExecute = &Execute;
            return functions;
        }();
        return table;
    }
};

TEST_P(QueryExecutorTest, ArrayElementsTakeTheRoomOfTheLongestValueNotTheDeclaredSize) {
    RunSql("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, w TEXT)");
    auto insert = Prepare("INSERT INTO t VALUES (?, ?, ?)");
    // The SQLite driver declares every parameter a text of 65536 bytes; most sets here are null.
    FakeParameter id(1, SQL_INTEGER), v(2, SQL_VARCHAR), w(3, SQL_WVARCHAR);
    v.SetLength(65536);
    w.SetLength(32768);
    constexpr std::uint32_t kSets = 3000;
    const std::string accented = "\u00FCn\u00EFc\u00F6d\u00E9";  // UTF-8
    const std::map<std::uint32_t, std::string> texts = {
        {1, "first"}, {2, ""}, {1500, accented}, {kSets, std::string(40, 'x')}};
    FakeParameterSetIter input({&id, &v, &w}, kSets, [&](std::uint32_t set) {
        id.SetFixed<std::int32_t>(static_cast<std::int32_t>(set));
        const auto text = texts.find(set);
        if (text == texts.end()) {
            v.SetNullValue();
            w.SetNullValue();
        } else {
            v.SetText(text->second);
            w.SetText(Utf16(text->second));
        }
    });
    FakeParameterSetIter output({}, kSets);
    FakeStatusSet statuses(kSets);
    BindSpy::Reset();
    const ScopedOdbcFunctions spy(BindSpy::Table());
    insert->Execute(listener_, input, output, statuses);

    // Each text element holds the longest value of its parameter in the group, not the declared 65536
    // bytes. The PostgreSQL driver's batches of 100 sets run as groups of their own.
    const std::size_t groups = IsPostgres() ? kSets / 100 : 1;
    ASSERT_EQ(BindSpy::bound.size(), 3 * groups);
    SQLLEN longest_v = 0;
    SQLLEN longest_w = 0;
    for (const BindSpy::Bound& bound : BindSpy::bound) {
        if (bound.number == 2) {
            longest_v = std::max(longest_v, bound.buffer_length);
        } else if (bound.number == 3) {
            longest_w = std::max(longest_w, bound.buffer_length);
        }
    }
    EXPECT_EQ(longest_v, 40);
    EXPECT_EQ(longest_w, 80);
    if (groups == 1) {
        EXPECT_LE(static_cast<std::size_t>(BindSpy::bound[1].buffer_length + BindSpy::bound[2].buffer_length),
                  std::size_t{120});
    }

    EXPECT_EQ(statuses.Statuses(), std::vector<std::int32_t>(kSets, 0));
    Rows expected;
    for (const auto& [set, text] : texts) {
        expected.push_back({std::to_string(set), text, text});
    }
    const char* const valued =
        "SELECT CAST(id AS TEXT), v, w FROM t WHERE v IS NOT NULL OR w IS NOT NULL ORDER BY t.id";
    EXPECT_EQ(Query(valued), expected);
    EXPECT_EQ(Query("SELECT CAST(count(*) AS TEXT) FROM t WHERE v IS NULL AND w IS NULL"),
              (Rows{{std::to_string(kSets - texts.size())}}));
}

TEST_P(QueryExecutorTest, ArraysWhoseElementsWouldOutgrowTheirValuesRunInGroups) {
    RunSql("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    auto insert = Prepare("INSERT INTO t VALUES (?, ?)");
    FakeParameter id(1, SQL_INTEGER), v(2, SQL_VARCHAR);
    v.SetLength(16);
    std::string longest(70000, 'y');
    longest.replace(0, 9, "\u00FCnic\u00F6de");
    struct Case {
        std::uint32_t sets;
        bool grouped;
    };
    // One value of 70,000 bytes, longer than its declared size, among null ones: 200 elements of it take
    // 14 MB, within the floor of 16 MiB; 2,000 would take 140 MB for some 72 KB of values, so the sets
    // run in groups whose elements fit.
    const Case cases[] = {{200, false}, {2000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sets);
        RunSql("DELETE FROM t");
        FakeParameterSetIter input({&id, &v}, c.sets, [&](std::uint32_t set) {
            id.SetFixed<std::int32_t>(static_cast<std::int32_t>(set));
            if (set == 2) {
                v.SetText(longest);
            } else {
                v.SetNullValue();
            }
        });
        FakeParameterSetIter output({}, c.sets);
        FakeStatusSet statuses(c.sets);
        BindSpy::Reset();
        {
            const ScopedOdbcFunctions spy(BindSpy::Table());
            insert->Execute(listener_, input, output, statuses);
        }
        std::size_t groups = 0;
        for (const BindSpy::Bound& bound : BindSpy::bound) {
            if (bound.number == 2) {
                ++groups;
                EXPECT_LE(bound.buffer_length, static_cast<SQLLEN>(longest.size()));
            }
        }
        if (IsPostgres()) {
            // The PostgreSQL driver's batches of 100 sets each fit the room of one group.
            EXPECT_EQ(groups, (c.sets + 99) / 100);
        } else {
            EXPECT_EQ(groups > 1, c.grouped) << groups << " groups";
        }
        EXPECT_EQ(statuses.Statuses(), std::vector<std::int32_t>(c.sets, 0));
        EXPECT_EQ(Query("SELECT CAST(count(*) AS TEXT) FROM t"), (Rows{{std::to_string(c.sets)}}));
        EXPECT_EQ(Query("SELECT CAST(length(v) AS TEXT), substr(v, 1, 7) FROM t WHERE id = 2"),
                  (Rows{{std::to_string(longest.size() - 2), "\u00FCnic\u00F6de"}}));
    }
}

// A set that fails ends the array with the data source's error, and what is stored is what the driver's
// own array stores: SQLite's driver keeps the sets before it, PostgreSQL's loses its whole batch.
TEST_P(QueryExecutorTest, ASetTheDataSourceRejectsEndsTheArrayAsTheDriversOwnArray) {
    RunSql("CREATE TABLE t (id INTEGER NOT NULL, v VARCHAR(10))");
    auto insert = Prepare("INSERT INTO t VALUES (?, ?)");
    FakeParameter id(1, SQL_INTEGER), v(2, SQL_VARCHAR);
    v.SetLength(10);
    struct Case {
        std::uint32_t rejected;
        std::vector<std::int32_t> statuses;
        const char* stored;
    };
    const std::vector<Case> cases =
        IsPostgres() ? std::vector<Case>{{2, {4, 4, 4, 4}, "0"}, {1, {4, 4, 4, 4}, "0"}}
                     : std::vector<Case>{{2, {0, 4, 2, 2}, "1"}, {1, {4, 2, 2, 2}, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rejected);
        RunSql("DELETE FROM t");
        listener_.posted.clear();
        FakeParameterSetIter input({&id, &v}, 4, [&](std::uint32_t set) {
            set == c.rejected ? id.SetNullValue() : id.SetFixed<std::int32_t>(static_cast<std::int32_t>(set));
            v.SetText("v" + std::to_string(set));
        });
        FakeParameterSetIter output({}, 4);
        FakeStatusSet statuses(4);
        const std::string raised = RaisedKey([&] { insert->Execute(listener_, input, output, statuses); });
        EXPECT_NE(raised, "none");
        EXPECT_EQ(statuses.Statuses(), c.statuses);
        EXPECT_EQ(Query("SELECT CAST(count(*) AS TEXT) FROM t"), (Rows{{c.stored}}));
    }
}

// A batch whose commit fails (a deferred constraint, checked there) stores none of its sets, and each of
// them is reported an error, as the driver's own array, committed with its batch, reports them.
TEST_P(QueryExecutorTest, ABatchWhoseCommitFailsReportsEachOfItsSetsAnError) {
    if (!IsPostgres()) {
        GTEST_SKIP() << "SQLite checks its constraints at each statement";
    }
    RunSql("CREATE TABLE t (id INTEGER, v VARCHAR(10), "
           "CONSTRAINT t_id UNIQUE (id) DEFERRABLE INITIALLY DEFERRED)");
    auto insert = Prepare("INSERT INTO t VALUES (?, ?)");
    FakeParameter id(1, SQL_INTEGER), v(2, SQL_VARCHAR);
    v.SetLength(10);
    // Sets 2 and 3 share their id.
    FakeParameterSetIter input({&id, &v}, 4, [&](std::uint32_t set) {
        id.SetFixed<std::int32_t>(static_cast<std::int32_t>(set == 3 ? 2 : set));
        v.SetText("v" + std::to_string(set));
    });
    FakeParameterSetIter output({}, 4);
    FakeStatusSet statuses(4);
    EXPECT_NE(RaisedKey([&] { insert->Execute(listener_, input, output, statuses); }), "none");
    EXPECT_EQ(statuses.Statuses(), (std::vector<std::int32_t>{4, 4, 4, 4}));
    EXPECT_EQ(Query("SELECT CAST(count(*) AS TEXT) FROM t"), (Rows{{"0"}}));
}

// Data at execution in every set of an array: the SQLite driver asks for the data of its first set only, so
// such arrays run one set at a time, and each set takes its own pieces.
TEST_P(QueryExecutorTest, ArraysWithDataAtExecutionInEverySetStoreEverySet) {
    RunSql("CREATE TABLE t (id INTEGER, v TEXT)");
    auto insert = Prepare("INSERT INTO t VALUES (?, ?)");
    FakeParameter id(1, SQL_INTEGER), v(2, SQL_VARCHAR);
    v.SetLength(10);
    for (std::uint16_t set = 1; set <= 3; ++set) {
        for (const char* piece : {"pushed ", "piece "}) {
            FakeParameter value(2, SQL_VARCHAR);
            value.SetText(piece + std::to_string(set));
            insert->PushParamData(set, value);
        }
    }
    FakeParameterSetIter input({&id, &v}, 3, [&](std::uint32_t set) {
        id.SetFixed<std::int32_t>(static_cast<std::int32_t>(set));
        v.SetPushed();
    });
    FakeParameterSetIter output({}, 3);
    FakeStatusSet statuses(3);
    insert->Execute(listener_, input, output, statuses);
    EXPECT_EQ(statuses.Statuses(), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(Query("SELECT CAST(id AS TEXT), v FROM t ORDER BY id"),
              (Rows{{"1", "pushed 1piece 1"}, {"2", "pushed 2piece 2"}, {"3", "pushed 3piece 3"}}));
}

TEST_F(SqliteExecutorTest, OutputBuffersHoldTheWholeDeclaredValue) {
    auto call = Prepare("SELECT ?, ?, ?, ?, ?, ?");
    FakeParameter text(1, SQL_VARCHAR, kParamOutput), wide(2, SQL_WVARCHAR, kParamOutput),
        number(3, SQL_NUMERIC, kParamOutput), bytes(4, SQL_VARBINARY, kParamOutput),
        interval(5, SQL_INTERVAL_DAY_TO_SECOND, kParamOutput), echo(6, SQL_VARCHAR, kParamInputOutput);
    text.SetLength(5);
    wide.SetLength(5);
    number.SetLength(5);
    number.SetPrecision(5);
    number.SetScale(2);
    bytes.SetLength(4);
    echo.SetLength(3);
    // An input longer than its output buffer is cut to the buffer, never copied past it.
    FakeParameter echo_input(6, SQL_VARCHAR, kParamInputOutput);
    echo_input.SetLength(3);
    echo_input.SetText("abcdefgh");

    BindSpy::Reset();
    BindSpy::forward = false;
    const ScopedOdbcFunctions spy(BindSpy::Table());
    FakeParameterSetIter input({&echo_input}, 1);
    FakeParameterSetIter output({&text, &wide, &number, &bytes, &interval, &echo}, 1);
    FakeStatusSet statuses(1);
    // The typed-data layer here has no converters for the decimal and interval moves; only the bindings
    // matter.
    Catch([&] { call->Execute(listener_, input, output, statuses); });

    struct Expected {
        SQLUSMALLINT number;
        SQLLEN buffer_length;
    };
    // Text and its terminator (two bytes for wide text); decimal text with sign, leading zero, point and
    // terminator; binary as declared; the whole interval structure.
    const Expected expected[] = {{1, 6}, {2, 12}, {3, 9}, {4, 4}, {5, 28}, {6, 4}};
    ASSERT_EQ(BindSpy::bound.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(BindSpy::bound[i].number, expected[i].number);
        EXPECT_EQ(BindSpy::bound[i].buffer_length, expected[i].buffer_length);
    }
    EXPECT_EQ(BindSpy::bound[5].direction, SQL_PARAM_INPUT_OUTPUT);
    EXPECT_EQ(BindSpy::bound[5].indicator, 4);
    EXPECT_EQ(BindSpy::bound[5].bytes, "abcd");
}

TEST_F(SqliteExecutorTest, AnExecutionLeavesNoBindingsBehind) {
    RunSql("CREATE TABLE t (id INTEGER, v VARCHAR(10))");
    auto insert = Prepare("INSERT INTO t VALUES (?, ?)");
    FakeParameter id(1, SQL_INTEGER), v(2, SQL_VARCHAR);
    v.SetLength(10);
    BindSpy::Reset();
    const ScopedOdbcFunctions spy(BindSpy::Table());
    FakeParameterSetIter input({&id, &v}, 3, [&](std::uint32_t set) {
        id.SetFixed<std::int32_t>(static_cast<std::int32_t>(set));
        v.SetText("v");
    });
    FakeParameterSetIter output({}, 3);
    FakeStatusSet statuses(3);
    insert->Execute(listener_, input, output, statuses);
    EXPECT_EQ(BindSpy::parameter_resets, 1);

    // The statement no longer points at the freed arrays, and runs single sets again.
    SQLULEN size = 0;
    SQLPOINTER status_pointer = &size;
    const SQLHSTMT handle = statement_->GetStmtContext().GetHandle().handle;
    DriverManagerFunctions().SQLGetStmtAttrW(handle, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr);
    DriverManagerFunctions().SQLGetStmtAttrW(handle, SQL_ATTR_PARAM_STATUS_PTR, &status_pointer, 0, nullptr);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(status_pointer, nullptr);
    id.SetFixed<std::int32_t>(4);
    ExecuteOnce(*insert, {&id, &v});
    EXPECT_EQ(RowCounts(*insert), (std::vector<std::int64_t>{1})) << "one result again, not three";
    EXPECT_EQ(Query("SELECT CAST(count(*) AS TEXT) FROM t"), (Rows{{"4"}}));
}

TEST_F(SqliteExecutorTest, BindsInputValuesAsTheDriverExpectsThem) {
    auto query = Prepare("SELECT ?, ?, ?, ?, ?, ?, ?, ?");
    FakeParameter fixed(1, SQL_CHAR), wide(2, SQL_WCHAR), by_default(3, SQL_VARCHAR), null(4, SQL_INTEGER),
        number(5, SQL_NUMERIC), pushed(6, SQL_LONGVARCHAR),
        pushed_both_ways(7, SQL_INTEGER, kParamInputOutput);
    fixed.SetLength(10);
    wide.SetLength(10);
    by_default.SetLength(10);
    number.SetPrecision(6);
    number.SetScale(2);
    pushed.SetLength(100);
    fixed.SetText("abc");
    wide.SetText(Utf16("abc"));
    by_default.SetDefaultValue();
    null.SetNullValue();
    number.SetExactNumeric("-12.5");
    pushed.SetPushed();
    pushed_both_ways.SetPushed();
    for (const char* piece : {"ab", "cde"}) {
        FakeParameter value(6, SQL_LONGVARCHAR);
        value.SetText(piece);
        query->PushParamData(1, value);
    }
    FakeParameter null_piece(7, SQL_INTEGER);
    null_piece.SetNullValue();
    query->PushParamData(1, null_piece);
    // The output side: the pushed parameter once more, and a procedure's return value.
    FakeParameter pushed_output(7, SQL_INTEGER, kParamInputOutput),
        result(8, SQL_INTEGER, Lumo::kParamReturnValue);

    BindSpy::Reset();
    BindSpy::forward = false;
    const ScopedOdbcFunctions spy(BindSpy::Table());
    FakeParameterSetIter input({&fixed, &wide, &by_default, &null, &number, &pushed, &pushed_both_ways}, 1);
    FakeParameterSetIter output({&pushed_output, &result}, 1);
    FakeStatusSet statuses(1);
    query->Execute(listener_, input, output, statuses);

    struct Expected {
        SQLUSMALLINT number;
        SQLSMALLINT direction;
        SQLSMALLINT c_type;
        SQLULEN size;
        SQLLEN indicator;
        const char* bytes;
    };
    const Expected expected[] = {
        // A character value binds with its own length, not its declared one.
        {1, SQL_PARAM_INPUT, SQL_C_CHAR, 3, 3, "abc"},
        {2, SQL_PARAM_INPUT, SQL_C_WCHAR, 3, 6, nullptr},
        {3, SQL_PARAM_INPUT, SQL_C_CHAR, 0, SQL_DEFAULT_PARAM, ""},
        {4, SQL_PARAM_INPUT, SQL_C_SLONG, 0, SQL_NULL_DATA, ""},
        // Exact numerics travel as their decimal text.
        {5, SQL_PARAM_INPUT, SQL_C_CHAR, 0, 5, "-12.5"},
        // Data at execution with its whole length, the parameter's number as the token.
        {6, SQL_PARAM_INPUT, SQL_C_CHAR, 100, SQL_LEN_DATA_AT_EXEC(5), ""},
        // Pushed data goes in only: its output would be written where the token points.
        {7, SQL_PARAM_INPUT, SQL_C_SLONG, 0, SQL_LEN_DATA_AT_EXEC(0), ""},
        // A return value is bound as an output.
        {8, SQL_PARAM_OUTPUT, SQL_C_SLONG, 0, 0, ""},
    };
    ASSERT_EQ(BindSpy::bound.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        const BindSpy::Bound& bound = BindSpy::bound[i];
        SCOPED_TRACE(e.number);
        EXPECT_EQ(bound.number, e.number);
        EXPECT_EQ(bound.direction, e.direction);
        EXPECT_EQ(bound.c_type, e.c_type);
        if (e.number <= 2 || e.number == 6) {
            EXPECT_EQ(bound.size, e.size);
        }
        EXPECT_EQ(bound.indicator, e.indicator);
        if (e.bytes != nullptr) {
            EXPECT_EQ(bound.bytes, e.bytes);
        }
    }
    EXPECT_EQ(BindSpy::bound[1].bytes, Utf16("abc"));
    EXPECT_EQ(BindSpy::bound[5].value, reinterpret_cast<SQLPOINTER>(std::uintptr_t{6}));
    EXPECT_EQ(BindSpy::bound[2].buffer_length, 0);
}

TEST_F(SqliteExecutorTest, ArraysWithOutputParametersAreRefused) {
    RunSql("CREATE TABLE t (id INTEGER)");
    auto insert = Prepare("INSERT INTO t VALUES (?)");
    FakeParameter id(1, SQL_INTEGER, kParamInputOutput), id_out(1, SQL_INTEGER, kParamInputOutput);
    FakeParameterSetIter input(
        {&id}, 2, [&](std::uint32_t set) { id.SetFixed<std::int32_t>(static_cast<std::int32_t>(set)); });
    FakeParameterSetIter output({&id_out}, 2);
    FakeStatusSet statuses(2);
    // Every set would write its output into the one buffer.
    EXPECT_EQ(RaisedKey([&] { insert->Execute(listener_, input, output, statuses); }),
              "BvnParamArrayNotSupported");
    EXPECT_EQ(Query("SELECT CAST(count(*) AS TEXT) FROM t"), (Rows{{"0"}}));
}

/// A converter factory whose SQL-to-C converters report a status (a fractional truncation unless a test
/// picks another) and remember what they were asked to write.
struct ConverterTarget {
    std::int16_t c_type = 0;
    std::int32_t buffer_length = 0;
    std::uint32_t leading_precision = 0;
    std::int16_t precision = 0;
};

class TruncatingConverters final : public TypedDataWrapper::SqlConverterFactory {
public:
    static inline ConverterTarget seen;

    class Converter final : public TypedDataWrapper::ISqlToCConverter {
    public:
        TypedDataWrapper::OwnedPtr<TypedDataWrapper::ConversionStatus> Convert(
            const TypedDataWrapper::SqlData&, TypedDataWrapper::SqlCData& target) const override {
            seen = {target.GetMetadata().GetCType(), target.GetBufferLength(),
                    target.GetMetadata().GetLength(), target.GetMetadata().GetPrecision()};
            return status();
        }
    };
    static inline TypedDataWrapper::OwnedPtr<TypedDataWrapper::ConversionStatus> (*status)() = [] {
        return TypedDataWrapper::ConversionStatus::MakeFractionalTrunc(
            TypedDataWrapper::TruncationDirection::kNonNegative);
    };
    TypedDataWrapper::OwnedPtr<TypedDataWrapper::ISqlToCConverter> CreateCustomSqlToCConverter(
        const TypedDataWrapper::SqlData&, const TypedDataWrapper::SqlCData&,
        Support::IWarningListener*) const override {
        return std::make_unique<Converter>();
    }
};

/// Installs a converter factory for the scope; the server's afterwards.
class ScopedConverterFactory {
public:
    explicit ScopedConverterFactory(std::unique_ptr<TypedDataWrapper::SqlConverterFactory> factory) {
        TypedDataWrapper::SqlConverterFactory::SetInstance(std::move(factory));
    }
    ~ScopedConverterFactory() {
        TypedDataWrapper::SqlConverterFactory::SetInstance(
            std::make_unique<TypedDataWrapper::SqlConverterFactory>(TypedDataWrapper::RegistryTableFillers()));
    }
};

TEST_F(SqliteExecutorTest, AnIntervalThatDoesNotConvertCleanlyFailsTheExecution) {
    auto query = Prepare("SELECT ?");
    FakeParameter interval(1, SQL_INTERVAL_DAY_TO_SECOND);
    interval.SetLength(4);
    interval.SetPrecision(3);
    interval.SetFixed(std::uint32_t{12});
    {
        // Without a converter for the pair, the typed-data layer refuses.
        const ScopedConverterFactory empty(std::make_unique<TypedDataWrapper::SqlConverterFactory>());
        EXPECT_EQ(RaisedKey([&] { ExecuteOnce(*query, {&interval}); }).rfind("DataConvAlgorithmNotSupported", 0),
                  0u);
    }

    const ScopedConverterFactory failing(std::make_unique<TruncatingConverters>());
    TruncatingConverters::status = [] {
        return TypedDataWrapper::ConversionStatus::MakeNumericValOutOfRange(
            TypedDataWrapper::RangeDirection::kAboveMaximum);
    };
    EXPECT_EQ(RaisedKey([&] { ExecuteOnce(*query, {&interval}); }), "BvnCannotConvertSQLTypeToCType");
    EXPECT_EQ(TruncatingConverters::seen.c_type, SQL_C_INTERVAL_DAY_TO_SECOND);
    EXPECT_EQ(TruncatingConverters::seen.buffer_length, 28);
    EXPECT_EQ(TruncatingConverters::seen.leading_precision, 4u);
    EXPECT_EQ(TruncatingConverters::seen.precision, 3);
    EXPECT_TRUE(listener_.Warnings().empty());
}

TEST_F(SqliteExecutorTest, AParameterThatLosesFractionalDigitsIsAWarning) {
    auto query = Prepare("SELECT ?");
    FakeParameter interval(1, SQL_INTERVAL_DAY_TO_SECOND);
    interval.SetLength(4);
    interval.SetPrecision(3);
    interval.SetFixed(std::uint32_t{12});
    const ScopedConverterFactory truncating(std::make_unique<TruncatingConverters>());
    TruncatingConverters::status = [] {
        return TypedDataWrapper::ConversionStatus::MakeFractionalTrunc(
            TypedDataWrapper::TruncationDirection::kNonNegative);
    };
    // The value goes on to the data source (which has no interval type and refuses it there).
    const std::string raised = RaisedKey([&] { ExecuteOnce(*query, {&interval}); });
    EXPECT_NE(raised, "BvnCannotConvertSQLTypeToCType");
    ASSERT_EQ(listener_.Warnings().size(), 1u);
    EXPECT_EQ(listener_.Warnings()[0].text, "BvnParamFracTruncation");
    EXPECT_EQ(listener_.Warnings()[0].state, 12);
}

/// The first column of every row of a query as the SQLite driver's narrow text, read straight through
/// the driver manager on a connection of its own ("NULL" for a null value).
std::vector<std::string> DirectNarrowTexts(const std::string& dsn, const std::string& sql) {
    std::vector<std::string> texts;
    const Testing::DirectQuery query(dsn, sql);
    while (query.Executed() && SQL_SUCCEEDED(SQLFetch(query.Handle()))) {
        char text[512] = {};
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLGetData(query.Handle(), 1, SQL_C_CHAR, text, sizeof text, &indicator), SQL_SUCCESS);
        texts.push_back(indicator == SQL_NULL_DATA ? "NULL"
                                                   : std::string(text, static_cast<std::size_t>(indicator)));
    }
    return texts;
}

// Narrow text that the server keeps in another encoding than the driver's (UTF-8) reaches the data
// source re-encoded, as one value and in arrays.
TEST_F(SqliteExecutorTest, NarrowTextOfAnotherEncodingIsBoundReencoded) {
    RunSql("CREATE TABLE words (id INTEGER, w VARCHAR(40))");
    const std::vector<std::string> words = {"Ærøskøbing café", "naïve façade", "", "ÿ"};
    {
        const NarrowSqlTextIn latin1("ISO-8859-1");
        auto insert = Prepare("INSERT INTO words VALUES (?, ?)");
        FakeParameter id(1, SQL_INTEGER), word(2, SQL_VARCHAR);
        word.SetLength(40);
        id.SetFixed(std::int32_t{0});
        word.SetText(ToLatin1(words[0]));
        ExecuteOnce(*insert, {&id, &word});
        const auto sets = static_cast<std::uint32_t>(words.size() - 1);
        FakeParameterSetIter input({&id, &word}, sets, [&](std::uint32_t set) {
            id.SetFixed(static_cast<std::int32_t>(set));
            word.SetText(ToLatin1(words[set]));
        });
        FakeParameterSetIter output({}, sets);
        FakeStatusSet statuses(sets);
        insert->Execute(listener_, input, output, statuses);
        EXPECT_EQ(statuses.Statuses(), std::vector<std::int32_t>(sets, 0));
    }
    EXPECT_EQ(DirectNarrowTexts(sqlite_->DsnName(), "SELECT w FROM words ORDER BY id"), words);
}

// Pieces of a text sent at execution are re-encoded as they arrive; a character cut between two pieces
// is completed by the next one. Here the server's narrow text is UTF-8 and the driver's ISO-8859-1.
TEST_F(SqliteExecutorTest, PiecesOfTextOfAnotherEncodingAreReencodedWhole) {
    RunSql("CREATE TABLE words (id INTEGER, w TEXT)");
    const std::string word = "café crème";
    const std::size_t cut = word.find("é") + 1;
    {
        const NarrowSqlTextIn utf8("UTF-8");
        const Support::EncodingId saved = tavrin_wstring::GetAppCharEncoding();
        tavrin_wstring::InitializeAnsiEncoding(Support::EncodingRegistry::GetEncodingFromName("ISO-8859-1"));
        auto insert = Prepare("INSERT INTO words VALUES (1, ?)");
        FakeParameter w(1, SQL_LONGVARCHAR);
        w.SetLength(100);
        for (const std::string& piece : {word.substr(0, cut), word.substr(cut)}) {
            FakeParameter value(1, SQL_LONGVARCHAR);
            value.SetText(piece);
            insert->PushParamData(1, value);
        }
        w.SetPushed();
        ExecuteOnce(*insert, {&w});
        tavrin_wstring::InitializeAnsiEncoding(saved);
    }
    // The driver stores the bytes it was handed: the text in ISO-8859-1, no substitute at the cut.
    EXPECT_EQ(DirectNarrowTexts(sqlite_->DsnName(), "SELECT w FROM words"),
              std::vector<std::string>{ToLatin1(word)});
}

/// A driver whose SQLDescribeParam fails for one parameter.
struct DescribeFailing {
    static inline SQLUSMALLINT failing = 2;
    static inline int calls = 0;
    static SQLRETURN SQL_API DescribeParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT* type,
                                           SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
        ++calls;
        if (number == failing) {
            return SQL_ERROR;
        }
        return DriverManagerFunctions().SQLDescribeParam(handle, number, type, size, digits, nullable);
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLDescribeParam = &DescribeParam;
            return functions;
        }();
        return table;
    }
};

/// Parameters of the kinds that travel converted, with the values of the round trips below.
struct ConvertedParameters {
    ConvertedParameters() {
        number.SetPrecision(12);
        number.SetScale(3);
        number.SetExactNumeric("-12345.125");
        big.SetFixed(std::numeric_limits<std::int64_t>::min());
        flag.SetFixed(std::uint8_t{1});
        bytes.SetLength(8);
        bytes.SetText(std::string("\x00\xff\x10", 3));
        date.SetFixed(TypedDataWrapper::TDWDate{2024, 2, 29});
        time.SetFixed(TypedDataWrapper::TDWTime{13, 14, 15, 0, 0});
        // The column size and digits of a timestamp with its fraction.
        stamp.SetColumnSize(26);
        stamp.SetPrecision(6);
        stamp.SetScale(6);
        TypedDataWrapper::TDWTimestamp value;
        value.year = 2024;
        value.month = 3;
        value.hour = 10;
        value.minute = 30;
        value.fraction = 123456000;
        stamp.SetFixed(value);
    }
    FakeParameter number{1, SQL_NUMERIC}, big{2, SQL_BIGINT}, flag{3, SQL_BIT}, bytes{4, SQL_VARBINARY},
        date{5, SQL_TYPE_DATE}, time{6, SQL_TYPE_TIME}, stamp{7, SQL_TYPE_TIMESTAMP};
    std::vector<FakeParameter*> All() { return {&number, &big, &flag, &bytes, &date, &time, &stamp}; }
};

// Each value goes to the data source through the SQL-to-C converter of its pair and is stored as
// the value it was.
TEST_F(SqliteExecutorTest, BoundValuesOfEachConvertedKindReadBack) {
    RunSql("CREATE TABLE p (n NUMERIC(12,3), big BIGINT, flag BIT, b BLOB, dt DATE, tm TIME, ts TIMESTAMP)");
    auto insert = Prepare("INSERT INTO p VALUES (?, ?, ?, ?, ?, ?, ?)");
    ConvertedParameters parameters;
    ExecuteOnce(*insert, parameters.All());
    EXPECT_EQ(Query("SELECT CAST(n AS TEXT), CAST(big AS TEXT), CAST(flag AS TEXT), hex(b), CAST(dt AS TEXT), "
                    "CAST(tm AS TEXT), CAST(ts AS TEXT) FROM p"),
              (Rows{{"-12345.125", "-9223372036854775808", "1", "00FF10", "2024-02-29", "13:14:15",
                     "2024-03-01 10:30:00.123"}}));
}

TEST_F(PostgresExecutorTest, BoundValuesOfEachConvertedKindReadBack) {
    RunSql(
        "CREATE TABLE p (n NUMERIC(12,3), big BIGINT, flag SMALLINT, b BYTEA, dt DATE, tm TIME, ts TIMESTAMP(6), "
        "u UUID, iv INTERVAL DAY TO SECOND)");
    auto insert = Prepare("INSERT INTO p VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ConvertedParameters parameters;
    FakeParameter guid(8, SQL_GUID), interval(9, SQL_INTERVAL_DAY_TO_SECOND);
    TypedDataWrapper::TDWGuid value;
    ASSERT_TRUE(value.Parse("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", 36, false));
    guid.SetFixed(value);
    interval.SetLength(2);
    interval.SetPrecision(6);
    // The fraction counts units of the interval's precision.
    interval.SetFixed(TypedDataWrapper::TDWDaySecondInterval{1, 2, 3, 4, 500000});
    std::vector<FakeParameter*> all = parameters.All();
    all.push_back(&guid);
    all.push_back(&interval);
    ExecuteOnce(*insert, all);
    EXPECT_EQ(Query("SELECT n::text, big::text, flag::text, encode(b, 'hex'), dt::text, tm::text, ts::text, u::text, "
                    "iv::text FROM p"),
              (Rows{{"-12345.125", "-9223372036854775808", "1", "00ff10", "2024-02-29", "13:14:15",
                     "2024-03-01 10:30:00.123456", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "1 day 02:03:04.5"}}));
}

TEST_F(SqliteExecutorTest, ParametersTheDriverCannotDescribeGetDefaults) {
    auto query = Prepare("SELECT ?, ?, ?");
    const ScopedOdbcFunctions failing(DescribeFailing::Table());
    DescribeFailing::calls = 0;
    FakeParameterManager manager;
    query->PopulateParameters(manager);
    EXPECT_EQ(manager.Parameter(2).GetSqlType(), SQL_CHAR);
    EXPECT_EQ(manager.Parameter(2).GetLength(), 1024u);
    EXPECT_EQ(manager.Parameter(2).GetPrecision(), 0);
    EXPECT_EQ(manager.Parameter(2).GetInputOutputType(), kParamInput);
    // The parameters around it keep the driver's description.
    for (std::uint16_t number : {1, 3}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(manager.Parameter(number).GetSqlType(), SQL_LONGVARCHAR);
        EXPECT_EQ(manager.Parameter(number).GetLength(), 65536u);
    }
    EXPECT_EQ(DescribeFailing::calls, 3);
}

/// A driver whose SQLCancel fails.
struct CancelFailing {
    static SQLRETURN SQL_API Cancel(SQLHSTMT) { return SQL_ERROR; }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLCancel = &Cancel;
            return functions;
        }();
        return table;
    }
};

// On PostgreSQL, whose cancel is the driver's SQLCancel (SQLite's is an interrupt of its handle).
TEST_F(PostgresExecutorTest, ACancelTheDriverRefusesIsOnlyLogged) {
    auto query = Prepare("SELECT 1");
    ASSERT_FALSE(query->UsesSimulatedCancel());
    const ScopedOdbcFunctions failing(CancelFailing::Table());
    EXPECT_FALSE(Catch([&] { query->CancelExecute(); }).has_error);
    const std::string log = log_dir_.ReadFile("bvn_driver.log");
    EXPECT_NE(log.find("BvnQueryExecutor::CancelExecute"), std::string::npos) << log;
    EXPECT_TRUE(listener_.Errors().empty());
}

/// Parameter arrays on PostgreSQL, whose driver reports a row count per parameter set.
TEST_F(PostgresExecutorTest, ArraysReportEverySetWithItsRowCount) {
    RunSql(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, grp INTEGER, v VARCHAR(10));"
        "INSERT INTO t VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 3, 'c');");
    auto update = Prepare("UPDATE t SET v = ? WHERE grp = ?");
    ASSERT_TRUE(update->UsesPerSetRowCounts());
    FakeParameter v(1, SQL_VARCHAR), grp(2, SQL_INTEGER);
    v.SetLength(10);
    auto run = [&](std::uint32_t count) {
        FakeParameterSetIter input({&v, &grp}, count, [&](std::uint32_t set) {
            v.SetText("s" + std::to_string(set));
            grp.SetFixed<std::int32_t>(static_cast<std::int32_t>(set));
        });
        FakeParameterSetIter output({}, count);
        FakeStatusSet statuses(count);
        update->Execute(listener_, input, output, statuses);
        return statuses.Statuses();
    };
    // Group 1 has two rows, group 2 none, group 3 one.
    EXPECT_EQ(run(3), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(RowCounts(*update), (std::vector<std::int64_t>{2, 0, 1}));
    EXPECT_EQ(Query("SELECT id::text, v FROM t ORDER BY id"), (Rows{{"1", "s1"}, {"2", "s1"}, {"3", "s3"}}));

    // A second array execution has its own results, as many as its sets.
    EXPECT_EQ(run(2), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(RowCounts(*update), (std::vector<std::int64_t>{2, 0}));
}

TEST_F(PostgresExecutorTest, ArrayValuesThatDoNotFitTheirElementAreRefused) {
    RunSql("CREATE TABLE t (id INTEGER, v VARCHAR(4), n NUMERIC(60, 0))");
    auto insert = Prepare("INSERT INTO t VALUES (?, ?, ?)");
    FakeParameter id(1, SQL_TINYINT), v(2, SQL_VARCHAR), n(3, SQL_NUMERIC);
    v.SetLength(4);
    n.SetPrecision(60);
    struct Case {
        const char* what;
        std::function<void(std::uint32_t)> fill;
        const char* raised;
    };
    const Case cases[] = {
        {"decimal text longer than its element",
         [&](std::uint32_t set) {
             n.SetExactNumeric(set == 3 ? "123456789012345678901234567890123456789012345" : "1");
         },
         "BvnParamValueTooLong 3 3 42"},
        {"data at execution in a one-byte element",
         [&](std::uint32_t set) { set == 1 ? id.SetPushed() : id.SetFixed<std::int8_t>(1); },
         "BvnParamValueTooLong 1 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeParameterSetIter input({&id, &v, &n}, 3, [&](std::uint32_t set) {
            id.SetFixed<std::int8_t>(static_cast<std::int8_t>(set));
            v.SetText("ok");
            n.SetExactNumeric("1");
            c.fill(set);
        });
        FakeParameterSetIter output({}, 3);
        FakeStatusSet statuses(3);
        EXPECT_EQ(RaisedKey([&] { insert->Execute(listener_, input, output, statuses); }), c.raised);
    }
    EXPECT_EQ(Query("SELECT count(*)::text FROM t"), (Rows{{"0"}})) << "nothing ran";
}

/// Hands back an address that many elements past the one the driver gives.
struct ElementToken {
    static inline std::size_t element = 0;
    static inline std::size_t element_size = 0;
    static SQLRETURN SQL_API ParamData(SQLHSTMT handle, SQLPOINTER* token) {
        const SQLRETURN code = DriverManagerFunctions().SQLParamData(handle, token);
        if (code == SQL_NEED_DATA) {
            *token = static_cast<char*>(*token) + element * element_size;
        }
        return code;
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLParamData = &ParamData;
            return functions;
        }();
        return table;
    }
};

// An array with data at execution runs one set at a time; any address inside the element of the set names
// its parameter, whichever byte of it the driver hands back.
TEST_P(QueryExecutorTest, DataAtExecutionFindsItsArrayWhicheverAddressInsideTheDriverNames) {
    RunSql("CREATE TABLE t (id INTEGER, v VARCHAR(10))");
    for (const std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(offset);
        auto insert = Prepare("INSERT INTO t VALUES (?, ?)");
        FakeParameter id(1, SQL_INTEGER), v(2, SQL_VARCHAR);
        v.SetLength(10);
        FakeParameter piece(2, SQL_VARCHAR);
        piece.SetText("late");
        insert->PushParamData(2, piece);
        FakeParameterSetIter input({&id, &v}, 3, [&](std::uint32_t set) {
            id.SetFixed<std::int32_t>(static_cast<std::int32_t>(10 * (offset + 1) + set));
            set == 2 ? v.SetPushed() : v.SetText("early");
        });
        FakeParameterSetIter output({}, 3);
        FakeStatusSet statuses(3);
        // The element of the one set holds the parameter's number: two bytes.
        ElementToken::element = offset;
        ElementToken::element_size = 1;
        const ScopedOdbcFunctions tokens(ElementToken::Table());
        insert->Execute(listener_, input, output, statuses);
    }
    EXPECT_EQ(Query("SELECT CAST(id AS TEXT), v FROM t ORDER BY id"), (Rows{{"11", "early"},
                                                                            {"12", "late"},
                                                                            {"13", "early"},
                                                                            {"21", "early"},
                                                                            {"22", "late"},
                                                                            {"23", "early"}}));
}

constexpr const char* kProcedures = R"sql(
CREATE FUNCTION add_tax(amount integer, INOUT total integer, INOUT note varchar) AS $$
BEGIN total := total + amount; note := 'taxed'; END $$ LANGUAGE plpgsql;
CREATE FUNCTION twice(a integer) RETURNS integer AS $$ SELECT a * 2 $$ LANGUAGE sql;
)sql";

TEST_F(PostgresExecutorTest, CallsAProcedureWithOutputParameters) {
    RunSql(kProcedures);
    auto call = Prepare("{call add_tax(?,?,?)}");
    ASSERT_EQ(call->GetNumParams(), 3);
    FakeParameterManager manager;
    call->PopulateParameters(manager);
    const std::vector<std::pair<std::string, std::uint32_t>> described = {
        {"amount", kParamInput}, {"total", kParamInputOutput}, {"note", kParamInputOutput}};
    for (std::uint16_t number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(manager.Parameter(number).GetName().GetAsUTF8(), described[number - 1].first);
        EXPECT_FALSE(manager.Parameter(number).IsUnnamed());
        EXPECT_EQ(manager.Parameter(number).GetInputOutputType(), described[number - 1].second);
    }

    // The note comes back as long as it was declared, in narrow and in wide text.
    for (const std::int16_t note_type : {std::int16_t{SQL_VARCHAR}, std::int16_t{SQL_WVARCHAR}}) {
        SCOPED_TRACE(note_type);
        FakeParameter amount(1, SQL_INTEGER), total(2, SQL_INTEGER, kParamInputOutput),
            note(3, note_type, kParamInputOutput);
        note.SetLength(5);
        amount.SetFixed<std::int32_t>(5);
        total.SetFixed<std::int32_t>(100);
        note.SetText(note_type == SQL_WVARCHAR ? Utf16("ab") : "ab");
        FakeParameter total_out(2, SQL_INTEGER, kParamInputOutput), note_out(3, note_type, kParamInputOutput);
        note_out.SetLength(5);
        ExecuteOnce(*call, {&amount, &total, &note}, {&total_out, &note_out});
        EXPECT_EQ(total_out.Fixed<std::int32_t>(), 105);
        EXPECT_EQ(Text(note_out.Value()), "taxed");
    }

    auto returning = Prepare("{? = call twice(?)}");
    FakeParameterManager returning_manager;
    returning->PopulateParameters(returning_manager);
    EXPECT_EQ(returning_manager.Parameter(1).GetInputOutputType(), kParamOutput);
    EXPECT_EQ(returning_manager.Parameter(2).GetName().GetAsUTF8(), "a");
    FakeParameter result(1, SQL_INTEGER, kParamOutput), argument(2, SQL_INTEGER);
    argument.SetFixed<std::int32_t>(21);
    ExecuteOnce(*returning, {&argument}, {&result});
    EXPECT_EQ(result.Fixed<std::int32_t>(), 42);
}

// The driver reads every result of a text of several statements into memory at execution and frees that
// copy once the walk is done: after a large one the heap's free memory is given back to the system right
// then, at most once per interval. A text of one statement, whose rows the driver's
// cursor serves as they are read, and a small text give nothing back.
TEST_F(PostgresExecutorTest, ATextOfSeveralStatementsWithLargeResultsGivesTheDriversCopyBack) {
    static std::atomic<int> releases{0};
    const auto count = [] { ++releases; };
    struct Restore {
        ~Restore() { BvnQueryExecutor::SetDriverCopyReturn(Platform::ReturnFreeMemory); }
    } restore;
    const std::string rows = "SELECT g, repeat('x', 92) AS t FROM generate_series(1, 100000) g";
    struct Case {
        std::string sql;
        int releases;
    };
    for (const Case& c : {Case{rows, 0}, Case{"SELECT 1 AS a; SELECT 2 AS b", 0},
                          Case{rows + "; SELECT 1 AS one", 1}, Case{"SELECT 1 AS a; " + rows, 1}}) {
        // Each case with the interval begun afresh.
        BvnQueryExecutor::SetDriverCopyReturn(count);
        releases = 0;
        auto query = Prepare(c.sql);
        ExecuteOnce(*query);
        EXPECT_EQ(releases.load(), c.releases) << c.sql;
    }
    // A second large text within the interval leaves its copy to the next return. On a slow machine the
    // two texts may take longer than the interval: then the returns are still an interval apart.
    static std::vector<std::chrono::steady_clock::time_point> returned;
    const auto stamp = [] { returned.push_back(std::chrono::steady_clock::now()); };
    BvnQueryExecutor::SetDriverCopyReturn(stamp);
    returned.clear();
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < 2; ++run) {
        auto query = Prepare(rows + "; SELECT 1 AS one");
        ExecuteOnce(*query);
    }
    ASSERT_FALSE(returned.empty());
    for (std::size_t i = 1; i < returned.size(); ++i) {
        EXPECT_GE(returned[i] - returned[i - 1], Platform::kReturnFreeMemoryInterval);
    }
    if (std::chrono::steady_clock::now() - start < Platform::kReturnFreeMemoryInterval) {
        EXPECT_EQ(returned.size(), 1u);
    }
}

// The calls that move a statement to its next result or close it, statement by statement, forwarded to the
// driver manager.
struct ResultMoves {
    static inline std::mutex mutex;
    static inline std::map<SQLHSTMT, std::vector<std::string>> calls;

    static void Note(SQLHSTMT statement, const char* call) {
        std::lock_guard<std::mutex> hold(mutex);
        calls[statement].push_back(call);
    }
    static SQLRETURN SQL_API MoreResults(SQLHSTMT statement) {
        Note(statement, "more");
        return DriverManagerFunctions().SQLMoreResults(statement);
    }
    static SQLRETURN SQL_API FreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
        if (option == SQL_CLOSE) {
            Note(statement, "close");
        }
        return DriverManagerFunctions().SQLFreeStmt(statement, option);
    }
    static SQLRETURN SQL_API CloseCursor(SQLHSTMT statement) {
        Note(statement, "close");
        return DriverManagerFunctions().SQLCloseCursor(statement);
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLMoreResults = &MoreResults;
            functions.SQLFreeStmt = &FreeStmt;
            functions.SQLCloseCursor = &CloseCursor;
            return functions;
        }();
        return table;
    }
};

// Once an execution has kept or walked every result of a text of several statements, the driver's statement
// is closed before the execution returns, whether the results were all kept or the later ones only walked
// past a bound: nothing of them stays open in the driver until the next execution.
TEST_F(PostgresExecutorTest, TheWalkOfATextsResultsEndsWithTheDriversStatementClosed) {
    RunSql("CREATE TABLE walked (id INTEGER); INSERT INTO walked VALUES (1), (2), (3)");
    struct Restore {
        ~Restore() { Support::ResourceBounds::Process().SetResultsPerExecution(Support::kNoBound); }
    } restore;
    struct Case {
        const char* sql;
        std::uint64_t results_per_execution;
    };
    for (const Case& c :
         {Case{"SELECT 1 AS a; SELECT 2 AS b", Support::kNoBound},
          Case{"UPDATE walked SET id = id; SELECT id FROM walked; SELECT 3 AS c", Support::kNoBound},
          Case{"SELECT 1 AS a; SELECT 2 AS b; SELECT 3 AS c; SELECT 4 AS d", 1}}) {
        SCOPED_TRACE(c.sql);
        Support::ResourceBounds::Process().SetResultsPerExecution(c.results_per_execution);
        auto query = Prepare(c.sql);
        {
            std::lock_guard<std::mutex> hold(ResultMoves::mutex);
            ResultMoves::calls.clear();
        }
        {
            ScopedOdbcFunctions moves(ResultMoves::Table());
            ExecuteOnce(*query);
        }
        std::lock_guard<std::mutex> hold(ResultMoves::mutex);
        int walked = 0;
        for (const auto& [statement, calls] : ResultMoves::calls) {
            if (std::find(calls.begin(), calls.end(), "more") == calls.end()) {
                continue;
            }
            ++walked;
            EXPECT_EQ(calls.back(), "close") << "the statement was left open after its last move to a result";
        }
        EXPECT_EQ(walked, 1);
    }
}

TEST_F(PostgresExecutorTest, CancelsARunningStatementFromAnotherThread) {
    auto sleeper = Prepare("SELECT pg_sleep(60)");
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    Raised raised;
    std::thread worker([&] {
        raised = Catch([&] {
            FakeParameterSetIter input({}, 1);
            FakeParameterSetIter output({}, 1);
            FakeStatusSet statuses(1);
            sleeper->Execute(listener_, input, output, statuses);
        });
        std::lock_guard<std::mutex> hold(mutex);
        done = true;
        finished.notify_all();
    });
    // Cancel only once the server runs the sleep: a cancel before that would find nothing to stop.
    const std::string running =
        "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
        "'%pg_sleep(60)%' AND pid <> pg_backend_pid()";
    while (postgres_->Query(running) != "1\n") {
        std::unique_lock<std::mutex> hold(mutex);
        if (finished.wait_for(hold, std::chrono::milliseconds(20), [&] { return done; })) {
            break;
        }
    }
    sleeper->CancelExecute();
    worker.join();
    EXPECT_TRUE(raised.has_error);
    EXPECT_NE(raised.text.find("canceling statement"), std::string::npos) << raised.text;

    // The statement takes the next execution.
    EXPECT_EQ(Query("SELECT 'after'"), (Rows{{"after"}}));
}

}  // namespace
}  // namespace Tavrin::Brovane::Testing
