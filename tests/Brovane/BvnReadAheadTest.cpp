// Rows that the bridge's result set fetches ahead of its reader on a thread of its own, against the real
// SQLite and PostgreSQL drivers through the query executor as the server uses it: the values, the long
// values, the warnings and errors that arrive and the row at which they arrive are those of a read without
// it; closing, cancelling and other calls on the statement stop it; its memory stays bounded. The ODBC
// function table is wrapped to see which thread fetches and to put in the cases no real driver gives on
// demand (a warning or an error on one fetch, a fetch held inside the driver).

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Brovane/BvnReadAhead.h"
#include "Brovane/BvnResultSet.h"
#include "ExecutorTestSupport.h"
#include "FakeDiagnostics.h"
#include "Lumo/ICellmark.h"
#include "Lumo/LumoException.h"
#include "Platform/SystemInfo.h"
#include "TestSupport/KernelWait.h"
#include "TypedDataWrapper/SqlFixedLengthType.h"

namespace Tavrin::Brovane {
namespace {

using Testing::Backend;
using Testing::Catch;
using Testing::FakeDiagnostics;
using Testing::Raised;
using Testing::Rows;
using Testing::ScopedOdbcFunctions;
using TypedDataWrapper::SqlData;

// What the server reads of a row value at most (its chunk of 8192 less a length word).
constexpr std::uint32_t kReadLimit = 8188;
constexpr std::uint32_t kStart = BvnResultSet::kRowsBeforeReadAhead;

/// The driver manager's functions, noting which thread fetches, which calls on a statement overlap, and
/// changing one chosen fetch: it returns another code (with or without the driver's fetch before it), or
/// waits inside the driver until released or cancelled.
struct WatchedOdbc {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline std::atomic<pid_t> reader{0};
    static inline std::atomic<std::uint64_t> fetches{0};
    static inline std::atomic<std::uint64_t> fetches_elsewhere{0};
    static inline std::atomic<pid_t> fetcher{0};
    // Calls on a statement in progress, and whether two ever were at once (SQLCancel aside).
    static inline int inside = 0;
    static inline std::atomic<bool> overlapped{false};
    // The fetch to change (counting from 1 after Reset; 0: none).
    static inline std::uint64_t change_at = 0;
    static inline SQLRETURN changed_code = SQL_SUCCESS;
    static inline bool driver_fetches = true;
    static inline std::atomic<pid_t> changed_on{0};
    // The changed fetch's diagnostics are served until the next call on the statement.
    static inline bool diagnostics_armed = false;
    static inline std::vector<pid_t> diagnostics_read_on;
    // The read of a column to change, on the row of that fetch (0: none), as change_at does.
    static inline std::uint64_t change_read_at = 0;
    static inline SQLUSMALLINT change_read_column = 0;
    // The fetch to hold inside the driver until released or cancelled (0: none).
    static inline std::uint64_t hold_at = 0;
    static inline bool holding = false;
    static inline bool released = false;
    static inline bool cancelled = false;
    // The fetch after which the function throws, as no driver does (0: none), and the thread it threw on.
    static inline std::uint64_t throw_at = 0;
    static inline std::atomic<pid_t> threw_on{0};

    static void Reset() {
        std::lock_guard hold(mutex);
        reader = Tavrin::Testing::CurrentThreadId();
        fetches = 0;
        fetches_elsewhere = 0;
        fetcher = 0;
        inside = 0;
        overlapped = false;
        change_at = 0;
        change_read_at = 0;
        change_read_column = 0;
        changed_code = SQL_SUCCESS;
        driver_fetches = true;
        changed_on = 0;
        diagnostics_armed = false;
        diagnostics_read_on.clear();
        hold_at = 0;
        holding = released = cancelled = false;
        throw_at = 0;
        threw_on = 0;
        FakeDiagnostics::Reset();
    }

    /// Marks a call on a statement as running for its scope.
    struct Inside {
        Inside() {
            std::lock_guard hold(mutex);
            overlapped = overlapped || inside > 0;
            ++inside;
            diagnostics_armed = false;
        }
        ~Inside() {
            std::lock_guard hold(mutex);
            --inside;
        }
    };

    static SQLRETURN SQL_API Fetch(SQLHSTMT handle) {
        std::uint64_t number = 0;
        {
            std::lock_guard hold(mutex);
            number = ++fetches;
            const pid_t self = Tavrin::Testing::CurrentThreadId();
            if (self != reader) {
                ++fetches_elsewhere;
                fetcher = self;
            }
        }
        Inside inside_call;
        if (number == hold_at) {
            std::unique_lock hold(mutex);
            holding = true;
            changed.notify_all();
            // A guard against a hang only: the tests release or cancel at once.
            changed.wait_for(hold, std::chrono::minutes(1), [] { return released || cancelled; });
            if (cancelled) {
                FakeDiagnostics::records = {{"HY008", 0, u"Operation canceled"}};
                diagnostics_armed = true;
                return SQL_ERROR;
            }
        }
        const bool change = number == change_at;
        const SQLRETURN code = !change || driver_fetches ? DriverManagerFunctions().SQLFetch(handle) : SQL_SUCCESS;
        if (number == throw_at) {
            // After the driver moved the cursor: the row is fetched, and no one has it.
            threw_on = Tavrin::Testing::CurrentThreadId();
            throw std::runtime_error("the fetch threw past its row");
        }
        return change ? Changed() : code;
    }
    /// Notes the changed call and arms its diagnostics; its code.
    static SQLRETURN Changed() {
        std::lock_guard hold(mutex);
        changed_on = Tavrin::Testing::CurrentThreadId();
        diagnostics_armed = true;
        changed.notify_all();
        return changed_code;
    }
    static SQLRETURN SQL_API GetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER value,
                                     SQLLEN length, SQLLEN* indicator) {
        Inside inside_call;
        bool change = false;
        {
            std::lock_guard hold(mutex);
            change = change_read_at != 0 && fetches == change_read_at && column == change_read_column;
        }
        const SQLRETURN code = !change || driver_fetches
                                   ? DriverManagerFunctions().SQLGetData(handle, column, type, value, length, indicator)
                                   : SQL_SUCCESS;
        return change ? Changed() : code;
    }
    static SQLRETURN SQL_API FreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
        Inside inside_call;
        return DriverManagerFunctions().SQLFreeStmt(handle, option);
    }
    static SQLRETURN SQL_API GetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                         SQLINTEGER length, SQLINTEGER* out_length) {
        Inside inside_call;
        return DriverManagerFunctions().SQLGetStmtAttrW(handle, attribute, value, length, out_length);
    }
    static SQLRETURN SQL_API Cancel(SQLHSTMT) {
        Interrupt(nullptr);
        return SQL_SUCCESS;
    }
    // What a cancel sends on SQLite in place of SQLCancel.
    static void Interrupt(void*) {
        std::lock_guard hold(mutex);
        cancelled = true;
        changed.notify_all();
    }
    static SQLRETURN SQL_API GetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                                         SQLWCHAR* state, SQLINTEGER* native_error, SQLWCHAR* text,
                                         SQLSMALLINT capacity, SQLSMALLINT* length) {
        {
            std::lock_guard hold(mutex);
            if (type == SQL_HANDLE_STMT && diagnostics_armed) {
                diagnostics_read_on.push_back(Tavrin::Testing::CurrentThreadId());
                return FakeDiagnostics::GetDiagRecW(type, handle, number, state, native_error, text, capacity,
                                                    length);
            }
        }
        return DriverManagerFunctions().SQLGetDiagRecW(type, handle, number, state, native_error, text,
                                                       capacity, length);
    }

    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLFetch = &Fetch;
            functions.SQLGetData = &GetData;
            functions.SQLFreeStmt = &FreeStmt;
            functions.SQLGetStmtAttrW = &GetStmtAttr;
            functions.SQLCancel = &Cancel;
            functions.InterruptSqlite = &Interrupt;
            functions.SQLGetDiagRecW = &GetDiagRecW;
            return functions;
        }();
        return table;
    }

    static std::vector<pid_t> DiagnosticsReaders() {
        std::lock_guard hold(mutex);
        return diagnostics_read_on;
    }
    static void WaitUntilChanged() {
        std::unique_lock hold(mutex);
        changed.wait_for(hold, std::chrono::minutes(1), [] { return changed_on != 0; });
    }
    static bool Holding() {
        std::lock_guard hold(mutex);
        return holding;
    }
    static void WaitUntilHolding() {
        std::unique_lock hold(mutex);
        changed.wait_for(hold, std::chrono::minutes(1), [] { return holding; });
    }
    static void Release() {
        std::lock_guard hold(mutex);
        released = true;
        changed.notify_all();
    }
};

/// A timestamp as text, down to the nanosecond.
std::string StampText(const SQL_TIMESTAMP_STRUCT& stamp) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%09u", stamp.year, stamp.month, stamp.day,
                  stamp.hour, stamp.minute, stamp.second, static_cast<unsigned>(stamp.fraction));
    return text;
}

/// Every row of a query read straight through the driver manager on a connection of its own: integers as
/// SQL_C_SBIGINT, floating point as SQL_C_DOUBLE (printed exactly), text as SQL_C_WCHAR in UTF-8,
/// timestamps as SQL_C_TYPE_TIMESTAMP; "NULL" for a null value. kinds names each column's reading: 'i',
/// 'd', 't' or 's'.
Rows DirectRows(const std::string& dsn, const std::string& sql, const std::string& kinds) {
    Rows rows;
    const Testing::DirectQuery query(dsn, sql);
    const SQLHSTMT statement = query.Handle();
    while (query.Executed() && SQL_SUCCEEDED(SQLFetch(statement))) {
        auto& row = rows.emplace_back();
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const auto column = static_cast<SQLUSMALLINT>(i + 1);
            SQLLEN indicator = 0;
            if (kinds[i] == 'i') {
                SQLBIGINT value = 0;
                SQLGetData(statement, column, SQL_C_SBIGINT, &value, sizeof value, &indicator);
                row.push_back(indicator == SQL_NULL_DATA ? "NULL" : std::to_string(value));
            } else if (kinds[i] == 's') {
                SQL_TIMESTAMP_STRUCT value{};
                SQLGetData(statement, column, SQL_C_TYPE_TIMESTAMP, &value, sizeof value, &indicator);
                row.push_back(indicator == SQL_NULL_DATA ? "NULL" : StampText(value));
            } else if (kinds[i] == 'd') {
                double value = 0;
                SQLGetData(statement, column, SQL_C_DOUBLE, &value, sizeof value, &indicator);
                char text[64];
                std::snprintf(text, sizeof text, "%.17g", value);
                row.push_back(indicator == SQL_NULL_DATA ? "NULL" : text);
            } else {
                char16_t text[4096] = {};
                SQLGetData(statement, column, SQL_C_WCHAR, text, sizeof text, &indicator);
                row.push_back(
                    indicator == SQL_NULL_DATA
                        ? "NULL"
                        : Support::tavrin_wstring(text, static_cast<Support::TextLength>(indicator / 2))
                              .GetAsUTF8());
            }
        }
    }
    return rows;
}

/// A call of the driver that a test changes: its return code, whether the driver is called first, and the
/// diagnostic records then served.
struct Change {
    const char* name;
    SQLRETURN code;
    bool driver_called;
    std::vector<FakeDiagnostics::Record> records;
};

class ReadAheadTest : public Testing::BothBackendsTest {
protected:
    /// A value read through the bridge in the form DirectRows gives it.
    static std::string AsDirect(const SqlData& value) {
        if (value.IsNull()) {
            return "NULL";
        }
        const TypedDataWrapper::SqlTypeMetadata& metadata = value.GetMetadata();
        const auto fixed = [&]<class T>(T*) {
            return static_cast<const TypedDataWrapper::SqlFixedLengthType<T>&>(value).GetValue();
        };
        switch (metadata.GetSqlType()) {
            case SQL_INTEGER:
                return std::to_string(fixed(static_cast<std::int32_t*>(nullptr)));
            case SQL_BIGINT:
                return std::to_string(fixed(static_cast<std::int64_t*>(nullptr)));
            case SQL_SMALLINT:
                return std::to_string(fixed(static_cast<std::int16_t*>(nullptr)));
            case SQL_TYPE_TIMESTAMP: {
                SQL_TIMESTAMP_STRUCT stamp{};
                std::memcpy(&stamp, value.GetBuffer(), sizeof stamp);
                return StampText(stamp);
            }
            case SQL_DOUBLE:
            case SQL_FLOAT: {
                char text[64];
                std::snprintf(text, sizeof text, "%.17g", fixed(static_cast<double*>(nullptr)));
                return text;
            }
            default:
                return Text(value);
        }
    }

    void TearDown() override {
        executor_.reset();
        Testing::BothBackendsTest::TearDown();
    }

    /// A table of count rows: integers, doubles, short texts with a two-byte character, a bigger integer,
    /// a shorter text and a timestamp (unbound, read after each fetch), each column NULL on rows of its own
    /// period.
    void MakeRows(int count) {
        const std::string rows = std::to_string(count);
        if (IsPostgres()) {
            RunSql(
                "CREATE TABLE many (id INTEGER, amount DOUBLE PRECISION, name VARCHAR(24), code BIGINT, "
                "note VARCHAR(12), stamp TIMESTAMP)");
            RunSql(
                "INSERT INTO many SELECT i, CASE WHEN i % 11 = 0 THEN NULL ELSE i * 0.25 + 1.0 / 3 END, "
                "CASE WHEN i % 13 = 0 THEN NULL ELSE 'näme-' || i END, "
                "CASE WHEN i % 7 = 0 THEN NULL ELSE i * 4099 END, "
                "CASE WHEN i % 5 = 0 THEN NULL ELSE 'n' || (i % 100) END, "
                "CASE WHEN i % 9 = 0 THEN NULL ELSE TIMESTAMP '2024-02-28 23:59:00' + i * INTERVAL '61 "
                "seconds' END FROM generate_series(1, " +
                rows + ") AS i");
        } else {
            RunSql(
                "CREATE TABLE many (id INTEGER, amount REAL, name VARCHAR(24), code INTEGER, note "
                "VARCHAR(12), stamp TIMESTAMP)");
            RunSql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + rows +
                   ") INSERT INTO many SELECT i, CASE WHEN i % 11 = 0 THEN NULL ELSE i * 0.25 + 1.0 / 3 END, "
                   "CASE WHEN i % 13 = 0 THEN NULL ELSE 'näme-' || i END, "
                   "CASE WHEN i % 7 = 0 THEN NULL ELSE i * 4099 END, "
                   "CASE WHEN i % 5 = 0 THEN NULL ELSE 'n' || (i % 100) END, "
                   "CASE WHEN i % 9 = 0 THEN NULL ELSE datetime('2024-02-28 23:59:00', '+' || (i * 61) || "
                   "' seconds') END FROM n");
        }
    }
    static constexpr const char* kManyQuery = "SELECT id, amount, name, code, note, stamp FROM many ORDER BY id";
    static constexpr const char* kManyKinds = "idtits";

    Rows Direct(const std::string& sql, const std::string& kinds) {
        return DirectRows(IsPostgres() ? postgres_->DsnName() : sqlite_->DsnName(), sql, kinds);
    }

    /// Prepares and executes the query; the result set's columns are marked as needed, as the server's
    /// column cache marks them.
    Lumo::IResult& Open(const std::string& sql) {
        executor_ = Prepare(sql);
        ExecuteOnce(*executor_);
        Lumo::IResult& result = *executor_->GetResults()->GetCurrentResult();
        values_.clear();
        Lumo::IColumns& columns = *result.GetSelectColumns();
        for (std::uint16_t i = 0; i < columns.GetColumnCount(); ++i) {
            result.SetDataNeeded(i, true);
            values_.push_back(TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(
                columns.GetColumn(i).GetMetadata()));
        }
        return result;
    }
    BvnResultSet& Result() {
        return static_cast<BvnResultSet&>(*executor_->GetResults()->GetCurrentResult());
    }

    /// The next row, each value read whole as the server reads a row (up to kReadLimit bytes); nothing past
    /// the last row.
    std::optional<std::vector<std::string>> NextRow() {
        BvnResultSet& result = Result();
        if (!result.Move(Lumo::kTraverseNext, 1)) {
            return std::nullopt;
        }
        std::vector<std::string> row;
        for (std::uint16_t i = 0; i < values_.size(); ++i) {
            SqlData& value = *values_[i];
            if (!result.GetData(i, value, 0, kReadLimit)) {
                row.push_back(AsDirect(value));
                continue;
            }
            // Longer than its column's declared length: whole behind a cellmark, as the server reads it.
            std::unique_ptr<Lumo::ICellmark> cellmark = result.MarkCell(i);
            std::string whole;
            std::uint32_t offset = 0;
            for (bool more = true; more; offset += value.GetLength()) {
                more = cellmark->RetrieveData(value, offset, kReadLimit);
                whole += Text(value);
            }
            row.push_back(whole);
        }
        return row;
    }
    /// Reads count rows (all when count is 0) and compares them with rows from index first on.
    void ExpectRows(const Rows& expected, std::size_t first, std::size_t count = 0) {
        const std::size_t end = count == 0 ? expected.size() : first + count;
        for (std::size_t i = first; i < end; ++i) {
            SCOPED_TRACE("row " + std::to_string(i + 1));
            const auto row = NextRow();
            ASSERT_TRUE(row.has_value());
            ASSERT_EQ(*row, expected[i]);
        }
        if (count == 0) {
            EXPECT_FALSE(NextRow().has_value());
        }
    }

    /// With the fetch of row (or, with a column, the read of that column on that row) changed, opens the
    /// many-rows query and reads the rows before it; with call_between another call on the statement, a
    /// property read, comes once the thread met the change. WatchedOdbc's table must be installed.
    void ReadUpToChange(const Rows& direct, const Change& change, std::uint64_t row, SQLUSMALLINT column,
                        bool call_between) {
        WatchedOdbc::Reset();
        if (column == 0) {
            WatchedOdbc::change_at = row;
        } else {
            WatchedOdbc::change_read_at = row;
            WatchedOdbc::change_read_column = column;
        }
        WatchedOdbc::changed_code = change.code;
        WatchedOdbc::driver_fetches = change.driver_called;
        FakeDiagnostics::records = change.records;
        listener_.posted.clear();
        Open(kManyQuery);
        ExpectRows(direct, 0, 300);
        if (call_between) {
            WatchedOdbc::WaitUntilChanged();
            // A property not read before: the statement keeps what it read.
            statement_->GetProperty(++properties_read_);
        }
        ExpectRows(direct, 300, row - 301);
        EXPECT_TRUE(listener_.posted.empty());
        EXPECT_NE(WatchedOdbc::changed_on.load(), WatchedOdbc::reader.load()) << "the thread met it";
    }
    /// Runs body on a thread of its own; returns it once it is seen blocked as blocked_as tells (blocked is
    /// false when it was not seen so).
    static std::thread BlockedThread(
        std::function<void()> body, const std::function<bool(const Tavrin::Testing::KernelWait&)>& blocked_as,
        bool& blocked) {
        std::atomic<pid_t> id{0};
        std::thread thread([&id, body = std::move(body)] {
            id = Tavrin::Testing::CurrentThreadId();
            body();
        });
        while (id == 0) {
            std::this_thread::yield();
        }
        blocked = Tavrin::Testing::WaitUntilBlocked(id, blocked_as);
        return thread;
    }
    /// With the fetch of row held inside the driver: a reader on a thread of its own that reads the rows
    /// before it (from the ring) and then waits in its move to that row; returned once it waits there.
    std::thread ReaderWaitingForHeldRow(const Rows& direct, std::uint64_t row, Raised& moved, bool& waits) {
        WatchedOdbc::hold_at = row;
        Open(kManyQuery);
        std::thread reader = BlockedThread(
            [&, row] {
                ExpectRows(direct, 0, row - 1);
                moved = Catch([&] { EXPECT_TRUE(Result().Move(Lumo::kTraverseNext, 1)); });
            },
            [](const Tavrin::Testing::KernelWait& wait) { return WatchedOdbc::Holding() && wait.IsFutex(); },
            waits);
        return reader;
    }

    /// A close of the cursor on a thread of its own, from another worker; returned once it waits within
    /// the result set (for the read-ahead's thread or on the result set's lock).
    std::thread CloserWaiting(std::atomic<bool>& closed, bool& waits) {
        return BlockedThread(
            [&] {
                Result().CloseCursor();
                closed = true;
            },
            [&](const Tavrin::Testing::KernelWait& wait) {
                return wait.IsFutexWithin(&Result(), sizeof(BvnResultSet));
            },
            waits);
    }

    static void ExpectDiagnosticsReadByTheReaderOnly() {
        for (const pid_t thread : WatchedOdbc::DiagnosticsReaders()) {
            EXPECT_EQ(thread, WatchedOdbc::reader.load()) << "diagnostics read by the reader only";
        }
        EXPECT_FALSE(WatchedOdbc::overlapped.load());
    }

    std::unique_ptr<BvnQueryExecutor> executor_;
    std::vector<std::unique_ptr<SqlData>> values_;
    std::int32_t properties_read_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Backends, ReadAheadTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         Testing::BackendName);

TEST_P(ReadAheadTest, ALongResultReadAheadEqualsTheDirectReadValueByValue) {
    MakeRows(5000);
    const Rows direct = Direct(kManyQuery, kManyKinds);
    ASSERT_EQ(direct.size(), 5000u);
    ScopedOdbcFunctions functions(WatchedOdbc::Table());
    WatchedOdbc::Reset();
    Open(kManyQuery);
    ExpectRows(direct, 0);
    // The reader fetched the first rows itself and the thread every other one (and the end).
    EXPECT_EQ(WatchedOdbc::fetches.load(), 5001u);
    EXPECT_EQ(WatchedOdbc::fetches_elsewhere.load(), 5001u - kStart);
    EXPECT_FALSE(WatchedOdbc::overlapped.load());
    EXPECT_TRUE(listener_.posted.empty());

    // A second execution reads ahead afresh.
    WatchedOdbc::Reset();
    ExecuteOnce(*executor_);
    ExpectRows(direct, 0);
    EXPECT_EQ(WatchedOdbc::fetches_elsewhere.load(), 5001u - kStart);
}

// A fetch of the thread that brings a warning, an error or the end: the rows before it arrive, then the
// reader finishes that fetch on its own thread, reading its diagnostics there, at the row where its own
// fetch would have met it; reading goes on as it would have. Another call on the statement before the
// reader gets there (which clears the statement's diagnostics) changes none of it.
TEST_P(ReadAheadTest, AWarningErrorOrEndOnAFetchMidRunArrivesAtItsRow) {
    MakeRows(1200);
    const Rows direct = Direct(kManyQuery, kManyKinds);
    const Change changes[] = {
        {"warning", SQL_SUCCESS_WITH_INFO, true, {{"01000", 17, u"a warning of row 700"}}},
        {"error", SQL_ERROR, false, {{"HY000", 42, u"row 700 failed"}}},
        {"end", SQL_NO_DATA, false, {}},
    };
    constexpr std::uint64_t kRow = 700;
    for (const Change& c : changes) {
        for (const bool call_between : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (call_between ? ", another call before it" : ""));
            ScopedOdbcFunctions functions(WatchedOdbc::Table());
            ReadUpToChange(direct, c, kRow, 0, call_between);
            if (c.code == SQL_SUCCESS_WITH_INFO) {
                ExpectRows(direct, kRow - 1, 1);
                ASSERT_EQ(listener_.Warnings().size(), 1u);
                EXPECT_EQ(listener_.Warnings()[0].text, "a warning of row 700");
                EXPECT_EQ(listener_.Warnings()[0].native_error, 17);
                ExpectRows(direct, kRow);
                EXPECT_EQ(listener_.posted.size(), 1u);
            } else if (c.code == SQL_ERROR) {
                const Raised raised = Catch([&] { NextRow(); });
                EXPECT_TRUE(raised.has_error);
                EXPECT_EQ(raised.text, "row 700 failed");
                EXPECT_EQ(raised.native_error, 42);
                // The failed fetch moved nothing: the next one brings that row, and the rest follow.
                ExpectRows(direct, kRow - 1);
            } else {
                EXPECT_FALSE(NextRow().has_value());
            }
            ASSERT_FALSE(WatchedOdbc::DiagnosticsReaders().empty() && c.code != SQL_NO_DATA);
            ExpectDiagnosticsReadByTheReaderOnly();
        }
    }
}

// The same for the read of a timestamp (unbound, read by the thread after each fetch): the warning or
// error arrives at the read of that cell by the reader, the values before it from the copy and those after
// it from the row, which the cursor is on.
TEST_P(ReadAheadTest, AWarningOrErrorOnAReadMidRunArrivesAtItsCell) {
    MakeRows(1200);
    const Rows direct = Direct(kManyQuery, kManyKinds);
    const Change changes[] = {
        {"warning", SQL_SUCCESS_WITH_INFO, true, {{"01S07", 5, u"a fraction of row 700 lost"}}},
        {"error", SQL_ERROR, false, {{"22007", 6, u"row 700 holds no timestamp"}}},
    };
    constexpr std::uint64_t kRow = 700;
    constexpr std::uint16_t kStamp = 5;
    for (const Change& c : changes) {
        for (const bool call_between : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (call_between ? ", another call before it" : ""));
            ScopedOdbcFunctions functions(WatchedOdbc::Table());
            ReadUpToChange(direct, c, kRow, kStamp + 1, call_between);
            ASSERT_TRUE(Result().Move(Lumo::kTraverseNext, 1));
            for (std::uint16_t i = 0; i < kStamp; ++i) {
                ASSERT_FALSE(Result().GetData(i, *values_[i], 0, kReadLimit));
                EXPECT_EQ(AsDirect(*values_[i]), direct[kRow - 1][i]);
            }
            EXPECT_TRUE(listener_.posted.empty());
            const Raised raised = Catch([&] { Result().GetData(kStamp, *values_[kStamp], 0, kReadLimit); });
            if (c.code == SQL_SUCCESS_WITH_INFO) {
                EXPECT_FALSE(raised.has_error);
                EXPECT_EQ(AsDirect(*values_[kStamp]), direct[kRow - 1][kStamp]);
                ASSERT_EQ(listener_.Warnings().size(), 1u);
                EXPECT_EQ(listener_.Warnings()[0].text, "a fraction of row 700 lost");
                EXPECT_EQ(listener_.Warnings()[0].state, 12);
            } else {
                EXPECT_TRUE(raised.has_error);
                EXPECT_EQ(raised.text, "row 700 holds no timestamp");
                EXPECT_EQ(raised.native_error, 6);
            }
            ExpectRows(direct, kRow);
            EXPECT_EQ(listener_.posted.size(), c.code == SQL_SUCCESS_WITH_INFO ? 1u : 0u);
            ExpectDiagnosticsReadByTheReaderOnly();
        }
    }
}

// A text longer than its bound buffer (SQLite keeps what it is given, whatever the declared length) ends
// the run at its row, whether the driver reports the truncation or not: the reader reads it again through
// SQLGetData, without a warning, and the rows after it are read ahead again.
TEST_P(ReadAheadTest, ATextThatMustBeReadAgainEndsTheRunAtItsRow) {
    if (IsPostgres()) {
        GTEST_SKIP() << "PostgreSQL keeps a VARCHAR(12) within 12 characters";
    }
    MakeRows(1500);
    const std::string long_note = std::string(300, 'x') + "ü" + std::string(300, 'y');
    RunSql("UPDATE many SET note = '" + long_note + "' WHERE id = 600");
    const Rows direct = Direct(kManyQuery, kManyKinds);
    ASSERT_EQ(direct[599][4], long_note);
    for (const bool reported : {true, false}) {
        SCOPED_TRACE(reported ? "reported" : "not reported");
        ScopedOdbcFunctions functions(WatchedOdbc::Table());
        WatchedOdbc::Reset();
        if (!reported) {
            WatchedOdbc::change_at = 600;
            WatchedOdbc::changed_code = SQL_SUCCESS;
        }
        Open(kManyQuery);
        ExpectRows(direct, 0, 599);
        const std::uint64_t before = WatchedOdbc::fetches_elsewhere.load();
        ExpectRows(direct, 599);
        EXPECT_TRUE(listener_.posted.empty());
        // Rows 257 to 600 came from the first run, 856 to the end from the second.
        EXPECT_EQ(WatchedOdbc::fetches_elsewhere.load(), (600u - kStart) + (1501u - 600u - kStart));
        EXPECT_LE(before, 600u - kStart);
    }
}

// A text that fits its bound buffer but not the read's maximum, on a row read ahead (the cursor is then
// rows further): its first piece, the spill behind the cellmark and its length are those that SQLGetData
// and the spill give the same text on a row the reader fetched itself.
TEST_P(ReadAheadTest, ATextLongerThanTheReadsMaximumOnARowReadAheadIsCutAsSQLGetDataCutsIt) {
    MakeRows(1000);
    const std::string text = "abcdéfghij-klmnöpqrs";  // 20 characters, 22 bytes of UTF-8
    for (const int id : {10, 800}) {
        RunSql("UPDATE many SET name = '" + text + "' WHERE id = " + std::to_string(id));
    }
    struct Read {
        bool spilled = false;
        std::string value;
        std::int64_t length = 0;
        std::string whole;
        std::uint32_t cellmark_length = 0;
        // The spilled value as UTF-8.
        std::string text;
    };
    // Read into a value of its own, so that the adaptor takes the maximum (it keeps the buffer it made for
    // a value it is given again).
    const auto read = [&](std::uint32_t maximum) {
        Read got;
        const std::unique_ptr<SqlData> value_owner =
            TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(
                Result().GetSelectColumns()->GetColumn(2).GetMetadata());
        SqlData& value = *value_owner;
        const auto bytes = [&] {
            return std::string(reinterpret_cast<const char*>(value.GetBuffer()), value.GetLength());
        };
        got.spilled = Result().GetData(2, value, 0, maximum);
        got.value = bytes();
        got.length = value.GetLength();
        if (got.spilled) {
            std::unique_ptr<Lumo::ICellmark> cellmark = Result().MarkCell(2);
            got.cellmark_length = cellmark->GetLength();
            std::uint32_t offset = 0;
            for (bool more = true; more; offset += value.GetLength()) {
                more = cellmark->RetrieveData(value, offset, 5);
                got.whole += bytes();
            }
        }
        got.text = value.GetMetadata().IsWideCharacter()
                       ? Support::tavrin_wstring(reinterpret_cast<const char16_t*>(got.whole.data()),
                                                 static_cast<Support::TextLength>(got.whole.size() / 2))
                             .GetAsUTF8()
                       : got.whole;
        return got;
    };
    for (const std::uint32_t maximum : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 21u, 22u, 23u, 24u, 41u, 42u, 43u}) {
        SCOPED_TRACE("maximum " + std::to_string(maximum));
        ScopedOdbcFunctions functions(WatchedOdbc::Table());
        WatchedOdbc::Reset();
        Open(kManyQuery);
        std::optional<Read> fetched;
        std::optional<Read> ahead;
        Raised fetched_error;
        Raised ahead_error;
        for (int id = 1; id <= 800; ++id) {
            ASSERT_TRUE(NextRow().has_value());
            if (id == 10) {
                fetched_error = Catch([&] { fetched = read(maximum); });
            } else if (id == 800) {
                ahead_error = Catch([&] { ahead = read(maximum); });
            }
        }
        ASSERT_GT(WatchedOdbc::fetches_elsewhere.load(), 0u);
        EXPECT_EQ(ahead_error.has_error, fetched_error.has_error);
        EXPECT_EQ(ahead_error.text, fetched_error.text);
        ASSERT_EQ(ahead.has_value(), fetched.has_value());
        if (!fetched) {
            continue;
        }
        EXPECT_EQ(ahead->spilled, fetched->spilled);
        EXPECT_EQ(ahead->value, fetched->value);
        EXPECT_EQ(ahead->length, fetched->length);
        EXPECT_EQ(ahead->whole, fetched->whole);
        EXPECT_EQ(ahead->cellmark_length, fetched->cellmark_length);
        if (fetched->spilled) {
            EXPECT_EQ(fetched->text, text);
        }
    }
}

// Closing the cursor, executing again or dropping the query while the thread reads ahead stops it; what it
// fetched is forgotten, and the next execution reads every row again.
TEST_P(ReadAheadTest, ClosingReexecutingOrDroppingTheQueryWhileItReadsAheadStopsIt) {
    MakeRows(3000);
    const Rows direct = Direct(kManyQuery, kManyKinds);
    ScopedOdbcFunctions functions(WatchedOdbc::Table());
    WatchedOdbc::Reset();
    Open(kManyQuery);
    ExpectRows(direct, 0, 400);
    Result().CloseCursor();
    EXPECT_FALSE(Result().IsOpen());
    // No row fetched ahead outlives the cursor: a read goes to the driver, which refuses it.
    EXPECT_TRUE(Catch([&] { NextRow(); }).has_error);
    ExecuteOnce(*executor_);
    ExpectRows(direct, 0, 700);
    ExecuteOnce(*executor_);
    ExpectRows(direct, 0, 300);
    executor_.reset();
    EXPECT_FALSE(WatchedOdbc::overlapped.load());
    // The statement is usable afterwards.
    Open(kManyQuery);
    ExpectRows(direct, 0);
}

// Another call on the statement (here an attribute read) stops the thread first, waiting for a fetch it
// has under way; the rows it fetched stay and are read in order, and the reading goes on ahead again.
TEST_P(ReadAheadTest, AnotherCallOnTheStatementStopsTheThreadAndKeepsItsRows) {
    MakeRows(2000);
    const Rows direct = Direct(kManyQuery, kManyKinds);
    ScopedOdbcFunctions functions(WatchedOdbc::Table());
    WatchedOdbc::Reset();
    WatchedOdbc::hold_at = 700;
    Open(kManyQuery);
    ExpectRows(direct, 0, 300);
    WatchedOdbc::WaitUntilHolding();
    std::atomic<pid_t> caller_id{0};
    std::atomic<bool> answered{false};
    std::thread caller([&] {
        caller_id = Tavrin::Testing::CurrentThreadId();
        statement_->GetProperty(1);
        answered = true;
    });
    while (caller_id == 0) {
        std::this_thread::yield();
    }
    // The call waits for the fetch inside the driver to end before it makes its own.
    EXPECT_TRUE(Tavrin::Testing::WaitUntilBlocked(
        caller_id, [](const Tavrin::Testing::KernelWait& wait) { return wait.IsFutex(); }));
    EXPECT_FALSE(answered);
    WatchedOdbc::Release();
    caller.join();
    EXPECT_TRUE(answered);
    ExpectRows(direct, 300, 500);
    statement_->GetProperty(2);
    ExpectRows(direct, 800);
    EXPECT_FALSE(WatchedOdbc::overlapped.load());
    EXPECT_GT(WatchedOdbc::fetches_elsewhere.load(), 2000u - 800u - kStart);
}

// A close from another worker while the reader waits for a row that the thread is fetching waits for that
// read, as it waits for a read of the reader's own; no call on the statement overlaps the fetch. It waits
// holding no lock that a cancel needs: a cancel from a third thread ends the fetch, the reader gets its
// error at its row, and the close completes.
TEST_P(ReadAheadTest, ACloseFromAnotherWorkerWaitsForTheRowBeingFetched) {
    MakeRows(1000);
    const Rows direct = Direct(kManyQuery, kManyKinds);
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "the fetch cancelled" : "the fetch released");
        ScopedOdbcFunctions functions(WatchedOdbc::Table());
        WatchedOdbc::Reset();
        Raised moved;
        bool reader_waits = false;
        // The reader waits for row 500 inside its row move (the rows before it are in the ring)...
        std::thread reader = ReaderWaitingForHeldRow(direct, 500, moved, reader_waits);
        EXPECT_TRUE(reader_waits);
        std::atomic<bool> closed{false};
        bool closer_waits = false;
        // ... and the close waits within the result set, for the thread and then on its lock for the reader.
        std::thread closer = CloserWaiting(closed, closer_waits);
        EXPECT_TRUE(closer_waits);
        EXPECT_FALSE(closed);
        if (cancel) {
            // On this thread: it returns while the close waits.
            executor_->CancelExecute();
        } else {
            WatchedOdbc::Release();
        }
        reader.join();
        closer.join();
        EXPECT_EQ(moved.has_error, cancel) << moved.text;
        if (cancel) {
            EXPECT_EQ(moved.text, "Operation canceled");
        }
        EXPECT_TRUE(closed);
        EXPECT_FALSE(Result().IsOpen());
        EXPECT_FALSE(WatchedOdbc::overlapped.load());
        // Reading from the closed cursor is the driver's error, as without the thread.
        EXPECT_TRUE(Catch([&] { Result().GetData(0, *values_[0], 0, kReadLimit); }).has_error);
    }
    // The statement reads afresh at the next execution.
    WatchedOdbc::Reset();
    ExecuteOnce(*executor_);
    ExpectRows(direct, 0);
}

// A close from another worker while the thread is inside the driver and no read is in progress waits for
// the thread without holding the result set's lock: the result set answers another caller meanwhile.
TEST_P(ReadAheadTest, ACloseWaitingForTheThreadHoldsNoLockThatOthersNeed) {
    MakeRows(1000);
    const Rows direct = Direct(kManyQuery, kManyKinds);
    ScopedOdbcFunctions functions(WatchedOdbc::Table());
    WatchedOdbc::Reset();
    WatchedOdbc::hold_at = 600;
    Open(kManyQuery);
    ExpectRows(direct, 0, 300);
    WatchedOdbc::WaitUntilHolding();
    std::atomic<bool> closed{false};
    bool closer_waits = false;
    std::thread closer = CloserWaiting(closed, closer_waits);
    EXPECT_TRUE(closer_waits);
    EXPECT_FALSE(closed);
    std::atomic<pid_t> asker_id{0};
    std::atomic<bool> answered{false};
    std::thread asker([&] {
        asker_id = Tavrin::Testing::CurrentThreadId();
        EXPECT_TRUE(Result().IsOpen());
        answered = true;
    });
    // Answered, or seen waiting within the result set on three looks in a row.
    for (int seen = 0; !answered && seen < 3; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        const std::optional<Tavrin::Testing::KernelWait> wait =
            asker_id == 0 ? std::nullopt : Tavrin::Testing::BlockedIn(asker_id);
        seen = wait && wait->IsFutexWithin(&Result(), sizeof(BvnResultSet)) ? seen + 1 : 0;
    }
    EXPECT_TRUE(answered) << "the result set's lock is held while the close waits for the thread";
    WatchedOdbc::Release();
    closer.join();
    asker.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(Result().IsOpen());
    EXPECT_FALSE(WatchedOdbc::overlapped.load());
}

// A failure that escapes the thread's work after the driver moved the cursor is logged; no copy holds that
// row, so after the rows before it the reader gets an error instead of a row: no hang, and no row skipped
// without a word. The next execution reads every row again, ahead as before.
TEST_P(ReadAheadTest, AFailureEscapingTheThreadInsideTheDriverIsLoggedAndTheReaderGetsAnError) {
    MakeRows(1000);
    const Rows direct = Direct(kManyQuery, kManyKinds);
    ScopedOdbcFunctions functions(WatchedOdbc::Table());
    const std::size_t runs = BvnReadAhead::GetRunCount();
    WatchedOdbc::Reset();
    WatchedOdbc::throw_at = 700;
    Open(kManyQuery);
    ExpectRows(direct, 0, 699);
    const Raised raised = Catch([&] { NextRow(); });
    EXPECT_NE(WatchedOdbc::threw_on.load(), 0);
    EXPECT_NE(WatchedOdbc::threw_on.load(), WatchedOdbc::reader.load()) << "the thread met it";
    EXPECT_TRUE(raised.has_error);
    EXPECT_EQ(raised.text, "BvnUnknownODBCError");
    const std::string log = log_dir_.ReadFile("bvn_driver.log");
    EXPECT_NE(log.find("BvnReadAhead::Run"), std::string::npos) << log;
    EXPECT_NE(log.find("the fetch threw past its row"), std::string::npos) << log;
    EXPECT_EQ(BvnReadAhead::GetRunCount(), runs);

    WatchedOdbc::Reset();
    ExecuteOnce(*executor_);
    ExpectRows(direct, 0);
    EXPECT_EQ(WatchedOdbc::fetches_elsewhere.load(), 1001u - kStart);
    EXPECT_FALSE(WatchedOdbc::overlapped.load());
}

// A cancel reaches the driver while the thread's fetch runs, without waiting for it; the reader gets the
// cancelled fetch's error at its row, after the rows fetched before it.
TEST_P(ReadAheadTest, ACancelEndsTheFetchOfTheThreadAndTheReaderGetsItsErrorAtItsRow) {
    MakeRows(1000);
    const Rows direct = Direct(kManyQuery, kManyKinds);
    ScopedOdbcFunctions functions(WatchedOdbc::Table());
    WatchedOdbc::Reset();
    WatchedOdbc::hold_at = 600;
    Open(kManyQuery);
    ExpectRows(direct, 0, 300);
    WatchedOdbc::WaitUntilHolding();
    std::thread canceller([&] { executor_->CancelExecute(); });
    canceller.join();
    ExpectRows(direct, 300, 299);
    const Raised raised = Catch([&] { NextRow(); });
    EXPECT_TRUE(raised.has_error);
    EXPECT_EQ(raised.text, "Operation canceled");
    for (const pid_t thread : WatchedOdbc::DiagnosticsReaders()) {
        EXPECT_EQ(thread, WatchedOdbc::reader.load());
    }
    EXPECT_FALSE(WatchedOdbc::overlapped.load());
}

// The limit follows the processors the process may run on: a server confined to a few processors does not
// run as many threads as the machine has processors (run under taskset to see the difference).
TEST(ReadAheadLimit, IsTwiceTheProcessorsTheProcessMayUse) {
    EXPECT_EQ(BvnReadAhead::GetMaxRuns(),
              std::max<std::size_t>(4, 2 * std::size_t{Platform::UsableProcessorCount()}));
}

// While the reader reads nothing, the thread fetches only what the ring holds, not the whole result.
// Results left half-read keep their thread and ring until read to the end or closed; beyond the process's
// limit a result reads on its own fetches, and reads ahead again once a run ends.
TEST_P(ReadAheadTest, ResultsBeyondTheLimitOfRunsReadOnTheirOwnFetches) {
    MakeRows(600);
    ScopedOdbcFunctions functions(WatchedOdbc::Table());
    const std::size_t base = BvnReadAhead::GetRunCount();
    struct Limit {
        std::size_t old;
        ~Limit() { BvnReadAhead::SetMaxRuns(old); }
    } limit{BvnReadAhead::SetMaxRuns(base + 1)};
    // The test's result reads ahead and is left with the rest of its rows and their end fetched, unread.
    WatchedOdbc::Reset();
    Open(kManyQuery);
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(NextRow().has_value());
    }
    EXPECT_EQ(BvnReadAhead::GetRunCount(), base + 1);
    for (int i = 0; i < 1000000 && WatchedOdbc::fetches.load() < 601; ++i) {
        std::this_thread::yield();
    }
    ASSERT_EQ(WatchedOdbc::fetches.load(), 601u) << "the thread fetched the rest and the end";

    // Another statement's result, beyond the limit.
    std::unique_ptr<Lumo::IStatement> statement = connection_->CreateStatement();
    statement->RegisterWarningListener(&listener_);
    std::unique_ptr<Lumo::IDataEngine> engine = statement->CreateDataEngine();
    std::unique_ptr<Lumo::IQueryExecutor> other = engine->Prepare(Support::tavrin_wstring(kManyQuery));
    WatchedOdbc::Reset();
    ExecuteOnce(*other);
    const Rows own = FetchCurrent(*other);
    ASSERT_EQ(own.size(), 600u);
    EXPECT_EQ(WatchedOdbc::fetches.load(), 601u);
    EXPECT_EQ(WatchedOdbc::fetches_elsewhere.load(), 0u) << "no run beyond the limit";

    // Closing the half-read result ends its run; the other result reads ahead again, the same rows.
    Result().CloseCursor();
    EXPECT_EQ(BvnReadAhead::GetRunCount(), base);
    WatchedOdbc::Reset();
    ExecuteOnce(*other);
    EXPECT_EQ(FetchCurrent(*other), own);
    EXPECT_EQ(WatchedOdbc::fetches_elsewhere.load(), 601u - kStart);
    EXPECT_EQ(BvnReadAhead::GetRunCount(), base);
    EXPECT_FALSE(WatchedOdbc::overlapped.load());
}

/// While it lives, the allocation of a read-ahead's start numbered fail_at (counting from 1 in calls) fails.
struct FailingAllocation {
    static inline std::atomic<int> calls{0};
    static inline std::atomic<int> fail_at{0};
    static void Allocating() {
        if (++calls == fail_at.load()) {
            throw std::bad_alloc();
        }
    }
    FailingAllocation() : old(BvnReadAhead::SetAllocationHook(&Allocating)) {
        calls = 0;
        fail_at = 0;
    }
    ~FailingAllocation() { BvnReadAhead::SetAllocationHook(old); }
    BvnReadAhead::AllocationHook old;
};

// A run whose memory cannot be had after its slot was counted gives the slot back, whichever allocation
// fails: the result reads on its own fetches, the same rows, and once memory is there again it reads ahead
// as before. Slots kept by failed starts would turn the read-ahead off for the whole process.
TEST_P(ReadAheadTest, AStartThatFailsForMemoryGivesItsSlotBack) {
    MakeRows(1000);
    const Rows direct = Direct(kManyQuery, kManyKinds);
    ScopedOdbcFunctions functions(WatchedOdbc::Table());
    const std::size_t base = BvnReadAhead::GetRunCount();
    const FailingAllocation hook;
    using Hook = FailingAllocation;
    // How many allocations one start makes, then each of them failing in turn.
    Hook::fail_at = 0;
    Open(kManyQuery);
    ExpectRows(direct, 0, kStart + 1);
    const int allocations = Hook::calls.load();
    ASSERT_GE(allocations, 2);
    for (int fail_at = 1; fail_at <= allocations; ++fail_at) {
        SCOPED_TRACE("allocation " + std::to_string(fail_at));
        // The last run's thread ends with its executor, before the count starts again.
        executor_.reset();
        Hook::calls = 0;
        Hook::fail_at = fail_at;
        WatchedOdbc::Reset();
        Open(kManyQuery);
        ExpectRows(direct, 0, kStart + 1);
        EXPECT_EQ(BvnReadAhead::GetRunCount(), base) << "the failed start kept its slot";
        EXPECT_EQ(WatchedOdbc::fetches_elsewhere.load(), 0u);
        ExpectRows(direct, kStart + 1);
        EXPECT_EQ(BvnReadAhead::GetRunCount(), base);
    }
    Hook::fail_at = 0;
    executor_.reset();
    WatchedOdbc::Reset();
    Open(kManyQuery);
    ExpectRows(direct, 0);
    EXPECT_EQ(WatchedOdbc::fetches_elsewhere.load(), 1001u - kStart) << "it reads ahead again";
    EXPECT_EQ(BvnReadAhead::GetRunCount(), base);
}

TEST_P(ReadAheadTest, WhatIsFetchedAheadStaysWithinTheRing) {
    constexpr int kRows = 20000;
    // Within the bound texts of either driver: 451 bytes of narrow text, 902 of wide text.
    constexpr std::size_t kText = 450;
    if (IsPostgres()) {
        RunSql("CREATE TABLE wide (id INTEGER, t VARCHAR(500))");
        RunSql("INSERT INTO wide SELECT i, repeat('w', " + std::to_string(kText) +
               ") FROM generate_series(1, " + std::to_string(kRows) + ") AS i");
    } else {
        RunSql("CREATE TABLE wide (id INTEGER, t VARCHAR(500))");
        RunSql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(kRows) + ") INSERT INTO wide SELECT i, substr(hex(zeroblob(" +
               std::to_string(kText / 2) + ")), 1, " + std::to_string(kText) + ") FROM n");
    }
    const std::string sql = "SELECT id, t FROM wide ORDER BY id";
    ScopedOdbcFunctions functions(WatchedOdbc::Table());
    WatchedOdbc::Reset();
    Open(sql);
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(NextRow().has_value());
    }
    const pid_t fetcher = WatchedOdbc::fetcher.load();
    ASSERT_NE(fetcher, 0);
    // The thread stops once the ring is full, waiting for the reader to take a block.
    ASSERT_TRUE(Tavrin::Testing::WaitUntilBlocked(
        fetcher, [](const Tavrin::Testing::KernelWait& wait) { return wait.IsFutex(); }));
    const std::uint64_t ahead = WatchedOdbc::fetches_elsewhere.load();
    // A copied row takes the text's bytes at least (wide text twice as many).
    EXPECT_LE(ahead, BvnReadAhead::kRingBytes / kText + (300 - kStart));
    EXPECT_GT(ahead, 300u - kStart);
    int rows = 300;
    for (; NextRow().has_value(); ++rows) {
        ASSERT_EQ(AsDirect(*values_[0]), std::to_string(rows + 1));
        ASSERT_EQ(values_[1]->IsNull(), false);
    }
    EXPECT_EQ(rows, kRows);
}

}  // namespace
}  // namespace Tavrin::Brovane
