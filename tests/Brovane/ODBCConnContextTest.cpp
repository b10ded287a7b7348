/*
 * Checks how ODBCConnContext connects, reads information, sets attributes, ends transactions and
 * reports errors, using the real SQLite and PostgreSQL drivers. Where a driver would not produce a
 * case on demand, a fake struct copies a function table, replaces single entries, and a
 * ScopedOdbcFunctions installs it for a scope. The fakes keep their answers and counters in static
 * members, so a test sets them before the call it examines. Fixture tests share a ready SQLite
 * connection and its listener, while the login tests make their own environment and contexts.
 * Thrown errors are examined through Catch, posted ones through a RecordingListener.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Brovane/BvnMessages.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCEnvironment.h"
#include "ExecutorTestSupport.h"
#include "FakeDiagnostics.h"
#include "SqliteConnection.h"
#include "Support/RecordingLogger.h"
#include "TestSupport/DirectOdbcConnect.h"
#include "TestSupport/OdbcTestDrivers.h"
#include "TestSupport/PostgresDataSource.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;
using Testing::Catch;
using Testing::FakeDiagnostics;
using Testing::Raised;
using Testing::RecordingListener;
using Testing::ScopedOdbcFunctions;

class ODBCConnContextTest : public Testing::SqliteConnectionTest {};

TEST_F(ODBCConnContextTest, ConnectsToTheDataSourceAndTakesItsODBCVersion) {
    EXPECT_TRUE(connection_->IsConnected());
    EXPECT_TRUE(connection_->IsODBC3());
    tavrin_wstring version;
    connection_->GetInfoString(SQL_DRIVER_ODBC_VER, version);
    EXPECT_EQ(version.GetAsUTF8(), "03.00");
    tavrin_wstring dbms;
    connection_->GetInfoString(SQL_DBMS_NAME, dbms);
    EXPECT_EQ(dbms.GetAsUTF8(), "SQLite");
    tavrin_wstring dsn;
    connection_->GetInfoString(SQL_DATA_SOURCE_NAME, dsn);
    EXPECT_EQ(dsn.GetAsUTF8(), source_.DsnName());
    // An ordinary connect posts nothing, which lets other tests on this fixture count posts
    // exactly.
    EXPECT_TRUE(listener_.posted.empty());
}

TEST_F(ODBCConnContextTest, KeepsTheDataSourceType) {
    const ODBCConnContext context(&listener_, nullptr, 2);
    EXPECT_EQ(context.GetDataSourceType(), 2);
    EXPECT_FALSE(context.IsConnected());
    // The connection handle comes from the constructor, before any connect, so it is valid while
    // IsConnected is still false.
    EXPECT_TRUE(context.GetHandle().IsValid());
    EXPECT_EQ(context.GetHandle().type, SQL_HANDLE_DBC);
}

// The data source's version text as SQL_DRIVER_ODBC_VER answers it; other information is the driver's.
struct FakeVersion {
    static inline std::u16string version;
    static inline int long_text_calls = 0;
    // Any information type with a text answer would serve; it must differ from
    // SQL_DRIVER_ODBC_VER, which this fake answers separately.
    static constexpr SQLUSMALLINT kLongTextType = SQL_KEYWORDS;
    static inline std::u16string long_text;

    static SQLRETURN SQL_API GetInfoW(SQLHDBC connection, SQLUSMALLINT type, SQLPOINTER value,
                                      SQLSMALLINT capacity, SQLSMALLINT* length) {
        const std::u16string* text = type == SQL_DRIVER_ODBC_VER ? &version : nullptr;
        // While long_text is empty this type goes to the real driver, so a test switches the fake
        // text on by filling it and off by clearing it.
        if (type == kLongTextType && !long_text.empty()) {
            ++long_text_calls;
            text = &long_text;
        }
        if (text == nullptr) {
            return DriverManagerFunctions().SQLGetInfoW(connection, type, value, capacity, length);
        }
        // As a driver does: as much as fits with a terminator, and the full length in bytes.
        const std::size_t room = static_cast<std::size_t>(capacity) / sizeof(SQLWCHAR);
        // One unit is kept for the terminator: a capacity of 512 bytes is 256 units, of which 255
        // can be text. The caller must offer at least one unit, or room - 1 would wrap round.
        const std::size_t copied = std::min(text->size(), room - 1);
        auto* out = static_cast<SQLWCHAR*>(value);
        std::copy_n(text->begin(), copied, out);
        out[copied] = 0;
        *length = static_cast<SQLSMALLINT>(text->size() * sizeof(SQLWCHAR));
        return copied < text->size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }

    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            // Starts from the diagnostics fake rather than the plain driver manager, so that a
            // short read can be paired with a truncation record chosen by the test.
            OdbcFunctions functions = FakeDiagnostics::Table();
            functions.SQLGetInfoW = &GetInfoW;
            return functions;
        }();
        return table;
    }
};

TEST_F(ODBCConnContextTest, TheODBC3FlagFollowsTheDriversVersionText) {
    struct Case {
        const char16_t* version;
        bool odbc3;
    };
    // Both sides of the boundary are covered: texts of major version 02 give false, those of 03
    // give true whatever the minor part.
    constexpr Case kCases[] = {
        {u"02.50", false}, {u"02.00", false}, {u"03.00", true}, {u"03.80", true}, {u"03.52", true},
    };
    const ScopedOdbcFunctions fake(FakeVersion::Table());
    for (const Case& c : kCases) {
        SCOPED_TRACE(tavrin_wstring(c.version).GetAsUTF8());
        FakeVersion::version = c.version;
        // A new connection is made after the version text is set, so the flag comes from this case
        // and not from the fixture's connection.
        const auto connection = Connect(listener_);
        EXPECT_EQ(connection->IsODBC3(), c.odbc3);
        EXPECT_TRUE(connection->IsConnected());
        // A statement takes its connection's flag.
        const ODBCStmtContext statement(*connection, &listener_, nullptr);
        EXPECT_EQ(statement.IsODBC3(), c.odbc3);
    }
}

TEST_F(ODBCConnContextTest, InformationTextLongerThanTheFirstBufferIsReadWhole) {
    std::u16string text;
    // A piece such as KEYWORDA, is 9 units long, so the loop stops after 34 pieces at 306 units;
    // the ending below brings the text to 309. The letter starts again at A after 26 pieces.
    for (int i = 0; text.size() < 300; ++i) {
        text += u"KEYWORD" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u",";
    }
    // The end of the list has no comma and holds a character outside ASCII, so a lost tail or a
    // narrow conversion shows in the comparison.
    text += u"Zoë";
    FakeVersion::long_text = text;
    FakeVersion::long_text_calls = 0;
    // The first, short read reports the truncation as a driver does; the whole text follows, so the
    // truncation is not posted.
    FakeDiagnostics::Reset();
    FakeDiagnostics::records = {{"01004", 0, u"String data, right truncated"}};
    const ScopedOdbcFunctions fake(FakeVersion::Table());
    tavrin_wstring value;
    connection_->GetInfoString(FakeVersion::kLongTextType, value);
    // Static state outlives the test: clearing the text gives this information type back to the
    // driver for whatever runs next.
    FakeVersion::long_text.clear();
    FakeDiagnostics::Reset();
    EXPECT_EQ(value.GetAsStdWString(), text);
    // One call that was cut short and one that fetched the whole text.
    EXPECT_EQ(FakeVersion::long_text_calls, 2);
    EXPECT_TRUE(listener_.posted.empty());
}

// A translation from a driver that reports more than it wrote before its terminator: the text, a zero,
// then units that are not part of it.
struct FakeNativeSql {
    static constexpr char kText[] = "native\0garbage";
    // sizeof counts 6 + 1 + 7 characters and the literal's own terminator, 15 in all, so the
    // reported length is 14 and includes the inner zero.
    static constexpr std::size_t kLength = sizeof kText - 1;

    template <typename Unit>
    static SQLRETURN Answer(Unit* out, SQLINTEGER capacity, SQLINTEGER* reported) {
        // Writes no terminator after the text and still reports 14 when the capacity cuts the
        // copy, so the zero inside the text is the one mark of its end.
        const std::size_t copied = std::min(kLength, static_cast<std::size_t>(capacity));
        for (std::size_t index = 0; index < copied; ++index) {
            out[index] = static_cast<Unit>(kText[index]);
        }
        *reported = static_cast<SQLINTEGER>(kLength);
        return SQL_SUCCESS;
    }
    static SQLRETURN SQL_API Narrow(SQLHDBC, SQLCHAR*, SQLINTEGER, SQLCHAR* out, SQLINTEGER capacity,
                                    SQLINTEGER* reported) {
        return Answer(out, capacity, reported);
    }
    static SQLRETURN SQL_API Wide(SQLHDBC, SQLWCHAR*, SQLINTEGER, SQLWCHAR* out, SQLINTEGER capacity,
                                  SQLINTEGER* reported) {
        return Answer(out, capacity, reported);
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            // Both the narrow and the wide entry are replaced, so the case holds whichever of them
            // the bridge calls.
            functions.SQLNativeSql = &Narrow;
            functions.SQLNativeSqlW = &Wide;
            return functions;
        }();
        return table;
    }
};

TEST_F(ODBCConnContextTest, ATranslationEndsAtTheDriversFirstZeroWhateverLengthItReports) {
    const ScopedOdbcFunctions fake(FakeNativeSql::Table());
    tavrin_wstring native;
    connection_->NativeSql(tavrin_wstring("SELECT {fn NOW()} FROM t"), native);
    // The driver claimed 14 units; what comes back are the 6 before the zero.
    EXPECT_EQ(native.GetAsUTF8(), "native");
}

TEST_F(ODBCConnContextTest, NumericInformation) {
    // 99 is no SQL_TC_ value, so a call that writes nothing fails the upper bound below instead of
    // passing by chance.
    std::uint16_t txn_capable = 99;
    connection_->GetInfo16(SQL_TXN_CAPABLE, txn_capable);
    EXPECT_NE(txn_capable, SQL_TC_NONE);
    EXPECT_LE(txn_capable, SQL_TC_DDL_IGNORE);
    std::uint32_t isolation = 0;
    connection_->GetInfo32(SQL_DEFAULT_TXN_ISOLATION, isolation);
    EXPECT_NE(isolation, 0u);
    // The standard isolation levels are the four bits 1, 2, 4 and 8; a bit outside 0xF would mean
    // that something else was read.
    EXPECT_EQ(isolation & ~std::uint32_t{0xF}, 0u);
    std::uint32_t getdata = 0;
    connection_->GetInfo32(SQL_GETDATA_EXTENSIONS, getdata);
    // This is a bit mask in which a driver may set several extensions, so the one bit is tested
    // rather than the whole value.
    EXPECT_NE(getdata & SQL_GD_ANY_COLUMN, 0u);
}

TEST_F(ODBCConnContextTest, AttributesAndTheWarningOfAChangedOption) {
    // SQLite knows one isolation level: it changes the option and says so.
    connection_->SetConnectAttr(SQL_ATTR_TXN_ISOLATION,
                                reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_UNCOMMITTED), 0);
    // An assertion that stops the test, because the lines below index the first post.
    ASSERT_EQ(listener_.posted.size(), 1u);
    EXPECT_EQ(listener_.posted[0].kind, RecordingListener::Kind::kWarning);
    EXPECT_EQ(listener_.posted[0].state, 9);  // 01S02
    EXPECT_EQ(listener_.posted[0].text, "[SQLite]option value changed");

    connection_->SetConnectAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    // SQL_AUTOCOMMIT_OFF is 0, so starting from 0 would hide a call that never wrote its answer.
    SQLUINTEGER autocommit = 99;
    connection_->GetConnectAttr(SQL_ATTR_AUTOCOMMIT, &autocommit, sizeof autocommit, nullptr);
    EXPECT_EQ(autocommit, SQL_AUTOCOMMIT_OFF);
}

TEST_F(ODBCConnContextTest, TransactionsCommitAndRollBack) {
    // With autocommit off, the inserts below stay in an open transaction until EndTran ends it.
    connection_->SetConnectAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    {
        // The block destroys the statement before the transaction is ended, so no statement is
        // left open across the rollback.
        auto statement = Statement();
        statement->Prepare(tavrin_wstring("INSERT INTO customers(id, name) VALUES (40, 'Rolled')"));
        statement->Execute(&listener_);
    }
    connection_->EndTran(SQL_ROLLBACK);
    EXPECT_TRUE(Query("SELECT name FROM customers WHERE id = 40").empty());
    {
        // A second insert with its own id follows on the same connection, which also shows that a
        // rollback leaves it usable and still in manual commit mode.
        auto statement = Statement();
        statement->Prepare(tavrin_wstring("INSERT INTO customers(id, name) VALUES (41, 'Kept')"));
        statement->Execute(&listener_);
    }
    connection_->EndTran(SQL_COMMIT);
    EXPECT_EQ(Query("SELECT name FROM customers WHERE id = 41"),
              (std::vector<std::vector<std::string>>{{"Kept"}}));
}

TEST_F(ODBCConnContextTest, ADisconnectThatTheDataSourceRefusesRaisesItsError) {
    connection_->SetConnectAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    {
        auto statement = Statement();
        statement->Prepare(tavrin_wstring("INSERT INTO customers(id, name) VALUES (42, 'Pending')"));
        statement->Execute(&listener_);
    }
    // The insert is still pending, and ODBC refuses to disconnect inside an open transaction with
    // SQLSTATE 25000.
    const Raised raised = Catch([&] { connection_->Disconnect(); });
    EXPECT_TRUE(raised.has_error);
    EXPECT_EQ(raised.state, 43);  // 25000
    EXPECT_TRUE(raised.preformatted);
    EXPECT_EQ(raised.text, "[SQLite]incomplete transaction");
    // A refused disconnect must leave the object in the connected state; otherwise the rollback
    // that resolves it could not be sent.
    EXPECT_TRUE(connection_->IsConnected());

    // Once the transaction has ended, the same Disconnect call goes through.
    connection_->EndTran(SQL_ROLLBACK);
    connection_->Disconnect();
    EXPECT_FALSE(connection_->IsConnected());
}

// Destroying an open connection, even inside a transaction, rolls back and closes it: the handle is freed
// and no error is posted, so the environment can be freed afterwards.
TEST_F(ODBCConnContextTest, DestroyingAnOpenConnectionClosesIt) {
    connection_->SetConnectAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    {
        auto statement = Statement();
        statement->Prepare(tavrin_wstring("INSERT INTO customers(id, name) VALUES (43, 'Abandoned')"));
        statement->Execute(&listener_);
    }
    connection_.reset();
    EXPECT_TRUE(listener_.Errors().empty());

    Support::Fakes::RecordingLogger logger;
    // An environment cannot be freed while a connection handle made from it still exists, so
    // success here with an empty log proves that the destructor freed the handle.
    FreeODBCEnvironment(&logger);
    EXPECT_FALSE(GetODBCEnvironment().IsValid());
    EXPECT_TRUE(logger.entries.empty());
    // The environment has to exist again before the next Connect can allocate a connection handle
    // from it.
    InitializeODBCEnvironment(nullptr);

    // A fresh connection to the same data source shows what was really stored: the pending row was
    // rolled back rather than committed on closing.
    connection_ = Connect(listener_);
    EXPECT_TRUE(Query("SELECT name FROM customers WHERE id = 43").empty());
}

// A stand-in for SQLFreeHandle that refuses connection handles, with a diagnostic record.
struct RefusingFree {
    static SQLRETURN SQL_API FreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
        if (type == SQL_HANDLE_DBC) {
            // Refuses without freeing, so the handle stays allocated and the test must release it
            // itself.
            return SQL_ERROR;
        }
        return DriverManagerFunctions().SQLFreeHandle(type, handle);
    }
    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            // Built on the diagnostics fake, so the refusal can be explained by a record the test
            // has prepared.
            OdbcFunctions functions = FakeDiagnostics::Table();
            functions.SQLFreeHandle = &FreeHandle;
            return functions;
        }();
        return table;
    }
};

TEST_F(ODBCConnContextTest, AFailureToFreeIsPostedAndLoggedNotThrown) {
    Support::Fakes::RecordingLogger logger;
    // Held by pointer so that the destructor can be run at a chosen moment, inside the scope of
    // the refusing table.
    auto context = std::make_unique<ODBCConnContext>(&listener_, &logger, 0);
    // Copied beforehand because the context is gone by the time the handle has to be freed for
    // real.
    const ODBCHandle handle = context->GetHandle();
    FakeDiagnostics::Reset();
    FakeDiagnostics::records = {{"HY010", 12, u"[Driver Manager]Function sequence error"}};
    {
        // The block ends the fake before the checks, so the final clean-up reaches the driver
        // manager's own SQLFreeHandle.
        const ScopedOdbcFunctions fake(RefusingFree::Table());
        EXPECT_NO_THROW(context.reset());
    }
    FakeDiagnostics::Reset();
    ASSERT_EQ(listener_.Errors().size(), 1u);
    // The SQLSTATE HY010 of the prepared record arrives as state 70, with its native error and
    // text unchanged.
    EXPECT_EQ(listener_.Errors()[0].state, 70);
    EXPECT_EQ(listener_.Errors()[0].native_error, 12);
    EXPECT_EQ(listener_.Errors()[0].text, "[Driver Manager]Function sequence error");
    ASSERT_EQ(logger.entries.size(), 1u);
    EXPECT_EQ(logger.entries[0].level, Support::kLogError);
    EXPECT_EQ(logger.entries[0].cls, "ODBCConnContext");
    EXPECT_EQ(logger.entries[0].method, "~ODBCConnContext");
    // The fake left this handle allocated; freeing it here succeeds, and without it the
    // environment could not be freed later.
    EXPECT_EQ(DriverManagerFunctions().SQLFreeHandle(handle.type, handle.handle), SQL_SUCCESS);
}

TEST_F(ODBCConnContextTest, AnUnknownDataSourceFailsWithTheDriverManagersText) {
    ODBCConnContext context(&listener_, nullptr, 0);
    tavrin_wstring completed;
    const Raised raised = Catch([&] {
        context.DriverConnect(nullptr, tavrin_wstring("DSN=NoSuchDsnAnywhere;"), completed,
                              SQL_DRIVER_NOPROMPT);
    });
    // IM002 has no row of its own: a general error led by the SQLSTATE.
    EXPECT_EQ(raised.state, 63);
    EXPECT_TRUE(raised.preformatted);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix;
    // what the driver manager adds after it is left open.
    EXPECT_EQ(raised.text.rfind("IM002: [unixODBC][Driver Manager]Data source name not found", 0), 0u)
        << raised.text;
    EXPECT_FALSE(context.IsConnected());
}

TEST_F(ODBCConnContextTest, AConnectionStringTooLongForTheCallIsRefusedBeforeIt) {
    ODBCConnContext context(&listener_, nullptr, 0);
    tavrin_wstring completed;
    // The padding alone is 2 + 31743 + 1 = 31746 characters, and the data source's own string
    // comes on top of it.
    const std::string too_long = source_.ConnectionString() + "X=" + std::string(32767 - 1024, 'y') + ";";
    const Raised raised = Catch(
        [&] { context.DriverConnect(nullptr, tavrin_wstring(too_long), completed, SQL_DRIVER_NOPROMPT); });
    EXPECT_EQ(raised.state, 63);
    // The component and the text are the bridge's own, which tells this refusal from an error that
    // the driver manager would have returned.
    EXPECT_EQ(raised.component, Support::kComponentBridge);
    EXPECT_EQ(raised.text, kBvnODBCStringTrunc);
    EXPECT_FALSE(context.IsConnected());
}

TEST_F(ODBCConnContextTest, WithoutAnEnvironmentNoConnectionHandleCanBeMade) {
    // The fixture's connection has to go first, since its handle would keep the environment from
    // being freed.
    connection_.reset();
    FreeODBCEnvironment(nullptr);
    ASSERT_FALSE(GetODBCEnvironment().IsValid());
    // The constructor itself must throw, because that is where the connection handle is allocated.
    const Raised raised = Catch([&] { ODBCConnContext context(&listener_, nullptr, 0); });
    // Restored ahead of the checks, so later connections find an environment even when an
    // expectation fails.
    InitializeODBCEnvironment(nullptr);
    EXPECT_TRUE(raised.has_error);
    EXPECT_EQ(raised.component, Support::kComponentBridge);
    EXPECT_EQ(raised.text, kBvnInvalidHandle);
}

// The driver manager's connect, counting the connects in it at once; the first one waits in it until
// released.
struct WatchedConnect {
    // Guards the counters and flags below, which the connecting threads and the test both use.
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline int inside = 0;
    static inline int most_inside = 0;
    static inline int calls = 0;
    static inline bool hold_first = false;
    static inline bool first_released = false;

    static SQLRETURN SQL_API DriverConnectW(SQLHDBC connection, SQLHWND window, SQLWCHAR* in,
                                            SQLSMALLINT in_length, SQLWCHAR* out, SQLSMALLINT capacity,
                                            SQLSMALLINT* out_length, SQLUSMALLINT completion) {
        {
            std::unique_lock lock(mutex);
            // calls is 0 for the very first connect alone, so later connects pass without waiting
            // even while hold_first stays set.
            const bool first = calls++ == 0;
            most_inside = std::max(most_inside, ++inside);
            // Wakes the test, which waits for the first connect to arrive.
            changed.notify_all();
            if (first && hold_first) {
                // Waiting gives up the mutex, so other connects can enter and be counted while
                // this one is held.
                changed.wait(lock, [] { return first_released; });
            }
        }
        // The mutex is not held during the real connect; if it were, this fake would make the
        // connects take turns by itself.
        const SQLRETURN code = DriverManagerFunctions().SQLDriverConnectW(
            connection, window, in, in_length, out, capacity, out_length, completion);
        std::lock_guard lock(mutex);
        --inside;
        return code;
    }

    /// Lets the held first connect go on.
    static void ReleaseFirst() {
        {
            // Setting the flag under the mutex keeps the waiting connect from missing it between
            // testing the condition and going to sleep.
            std::lock_guard lock(mutex);
            first_released = true;
        }
        // The connect and the test sleep on the same condition variable, so waking a single waiter
        // might pick the wrong one.
        changed.notify_all();
    }

    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLDriverConnectW = &DriverConnectW;
            return functions;
        }();
        return table;
    }
};

// The drivers' connects overlap: while one is held inside the driver manager's connect, another goes
// through and succeeds; many at once all succeed. Connects that took turns would hold the second behind
// the first: it is given a deadline, after which the first is let go, so that the failure ends in seconds.
TEST_F(ODBCConnContextTest, DriverConnectsOverlap) {
    constexpr auto kDeadline = std::chrono::seconds(10);
    const ScopedOdbcFunctions watched(WatchedConnect::Table());
    const tavrin_wstring text(source_.ConnectionString());
    // Set before the thread is launched, which makes the write visible to it without the mutex.
    WatchedConnect::hold_first = true;
    // The launch policy forces a thread of its own; a deferred task would run inside get() and
    // could never overlap with another.
    auto first = std::async(std::launch::async, [&] {
        RecordingListener listener;
        return Connect(listener)->IsConnected();
    });
    // Declared before the release, so that the release comes first on every way out of the test.
    std::future<std::pair<Raised, bool>> second;
    // The future of an async task waits for the task in its destructor. When an assertion leaves
    // the test early, the held connect must be let go before that wait, or the test would hang.
    const struct ReleaseFirst {
        ~ReleaseFirst() { WatchedConnect::ReleaseFirst(); }
    } release;
    {
        std::unique_lock lock(WatchedConnect::mutex);
        // Going on only when the first connect is known to be inside makes the overlap certain
        // instead of a matter of timing.
        ASSERT_TRUE(WatchedConnect::changed.wait_for(lock, kDeadline, [] {
            return WatchedConnect::inside == 1;
        })) << "the first connect never reached the driver manager";
    }
    second = std::async(std::launch::async, [&] {
        RecordingListener listener;
        ODBCConnContext context(&listener, nullptr, 0);
        context.SetLoginTimeout(std::chrono::seconds(5));
        tavrin_wstring completed;
        const Raised raised =
            Catch([&] { context.DriverConnect(nullptr, text, completed, SQL_DRIVER_NOPROMPT); });
        return std::make_pair(raised, context.IsConnected());
    });
    const bool in_time = second.wait_for(kDeadline) == std::future_status::ready;
    // A failure here is recorded without leaving the test, so the first connect is still released
    // and both results are collected.
    EXPECT_TRUE(in_time) << "the second connect waited for the first";
    {
        std::lock_guard lock(WatchedConnect::mutex);
        // The first connect has not been released yet, so a peak of 2 means that the second
        // entered beside it.
        EXPECT_EQ(WatchedConnect::most_inside, 2) << "the connects never overlapped";
    }
    WatchedConnect::ReleaseFirst();
    const auto [raised, connected] = second.get();
    EXPECT_FALSE(raised.has_error) << raised.text;
    EXPECT_TRUE(connected);
    EXPECT_TRUE(first.get());
    {
        std::lock_guard lock(WatchedConnect::mutex);
        EXPECT_EQ(WatchedConnect::calls, 2);
    }

    std::vector<std::future<bool>> many;
    // hold_first is still set but applies to the first call alone, so these twelve run freely at
    // the same time.
    for (int i = 0; i < 12; ++i) {
        many.push_back(std::async(std::launch::async, [&] {
            RecordingListener listener;
            return Connect(listener)->IsConnected();
        }));
    }
    for (auto& each : many) {
        EXPECT_TRUE(each.get());
    }
    std::lock_guard lock(WatchedConnect::mutex);
    // The 2 connects from before and the 12 of the loop: each went through the driver manager
    // once, with no retry.
    EXPECT_EQ(WatchedConnect::calls, 14);
}

// A listener on loopback for the PostgreSQL driver's connects; a connection it takes is never answered.
class SilentListener {
public:
    // The zeroed address asks for port 0, so the system picks a free one and getsockname reads it
    // back. The steps stop at the first failure, which Ok() reports, as a constructor cannot make
    // a fatal test assertion.
    SilentListener() {
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ok_ = socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(socket_, 8) == 0 &&
              getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { close(socket_); }
    // A copy would close the same descriptor a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool Ok() const { return ok_; }
    int Socket() const { return socket_; }
    /// A connection string of the PostgreSQL driver to this listener.
    tavrin_wstring ConnectionString() const {
        return tavrin_wstring(
            "Driver=" + std::string(::Tavrin::Testing::OdbcTestDrivers::kPostgresDriverName) +
            ";Server=127.0.0.1;Port=" + std::to_string(port_) + ";Database=nothing;UID=nobody;");
    }

private:
    int socket_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

// The connection the listener takes next, or -1 when none comes within the time.
int AcceptWithin(int listener, std::chrono::milliseconds time) {
    pollfd waiting{listener, POLLIN, 0};
    // poll answers 0 on a time-out and -1 on an error; both count as no connection.
    if (poll(&waiting, 1, static_cast<int>(time.count())) != 1) {
        return -1;
    }
    // The descriptor now belongs to the caller, who has to close it.
    return accept(listener, nullptr, nullptr);
}

// Two connects of the PostgreSQL driver to a data source that has not answered the first yet both reach
// it: the listener holds the first connection unanswered until the second arrives, then closes both, which
// fails both connects at once.
TEST(ODBCConnContextLogin, TwoConnectsToADataSourceThatHasNotAnsweredBothReachIt) {
    // The driver alone is needed here, not a running PostgreSQL server, since the listener plays
    // the server.
    if (::Tavrin::Testing::OdbcTestDrivers::PostgresDriverPath().empty()) {
        GTEST_SKIP() << "the PostgreSQL ODBC driver is not installed";
    }
    Testing::OdbcTestEnvironment environment;
    SilentListener listener;
    ASSERT_TRUE(listener.Ok());
    // Written by the serving thread and read by the test.
    std::atomic<bool> overlapped{false};
    std::thread serving([&] {
        const int first = AcceptWithin(listener.Socket(), std::chrono::seconds(20));
        // The 5 seconds are shorter than the 10 seconds of login time-out below, so the first
        // connect is still waiting while the second is expected. When no first one came, the
        // second is not waited for.
        const int second = first < 0 ? -1 : AcceptWithin(listener.Socket(), std::chrono::seconds(5));
        overlapped = second >= 0;
        // An accept that failed is -1 and is skipped; closing the others ends both connects
        // without waiting for their time-outs.
        for (const int connection : {first, second}) {
            if (connection >= 0) {
                close(connection);
            }
        }
        // A connect that reaches it only now is ended at once too.
        for (int later; (later = AcceptWithin(listener.Socket(), std::chrono::seconds(1))) >= 0;) {
            close(later);
        }
    });
    std::vector<std::future<Raised>> connects;
    for (int i = 0; i < 2; ++i) {
        connects.push_back(std::async(std::launch::async, [&] {
            RecordingListener posted;
            ODBCConnContext context(&posted, nullptr, 0);
            context.SetLoginTimeout(std::chrono::seconds(10));
            tavrin_wstring completed;
            return Catch([&] {
                context.DriverConnect(nullptr, listener.ConnectionString(), completed, SQL_DRIVER_NOPROMPT);
            });
        }));
    }
    // Failure is the expected end for both, as nobody answers them; the proof of the overlap is
    // the flag checked after the join.
    for (auto& connect : connects) {
        EXPECT_TRUE(connect.get().has_error);
    }
    // Joined before the flag is read and before the listener goes out of scope, since the thread
    // uses both.
    serving.join();
    EXPECT_TRUE(overlapped.load()) << "the second connect reached the data source only after the first ended";
}

// A PostgreSQL login under an environment whose locale is plain C leaves the process's LC_CTYPE as
// start-up set it (the driver derives its encoding from setlocale(LC_CTYPE, "")): the narrow text of the
// driver manager needs the UTF-8 locale.
TEST(ODBCConnContextLogin, APostgreSqlLoginLeavesTheProcesssLocale) {
    if (const std::string why = ::Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Testing::OdbcTestEnvironment environment;
    ::Tavrin::Testing::PostgresDataSource source;
    // Asking with a null locale changes nothing. Unless the process starts in UTF-8, an unchanged
    // locale at the end would prove nothing.
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
    const char* saved = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved_value = saved != nullptr ? saved : "";
    // LC_ALL overrides LC_CTYPE and LANG, so this alone makes setlocale(LC_CTYPE, "") choose plain
    // C.
    setenv("LC_ALL", "C", 1);
    RecordingListener posted;
    ODBCConnContext context(&posted, nullptr, 0);
    tavrin_wstring completed;
    const Raised raised = Catch([&] {
        context.DriverConnect(nullptr, tavrin_wstring(source.ConnectionString()), completed,
                              SQL_DRIVER_NOPROMPT);
    });
    // A variable that was unset is removed again rather than left empty.
    if (saved != nullptr) {
        setenv("LC_ALL", saved_value.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    // Kept as a string, because the next setlocale call may overwrite the storage behind the
    // returned pointer.
    const std::string after = std::setlocale(LC_CTYPE, nullptr);
    // Puts the locale back before the checks, so that a failure here does not spread to later
    // tests.
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_FALSE(raised.has_error) << raised.text;
    EXPECT_TRUE(context.IsConnected());
    EXPECT_EQ(after, "C.UTF-8");
}

// The tests' own query straight through the driver manager (DirectQuery, the executor tests' reference)
// leaves the process's LC_CTYPE as the bridge's login does.
TEST(ODBCConnContextLogin, ADirectQueryOfTheTestsLeavesTheProcesssLocale) {
    if (const std::string why = ::Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Testing::OdbcTestEnvironment environment;
    ::Tavrin::Testing::PostgresDataSource source;
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
    EXPECT_EQ(::Tavrin::Testing::LocaleAfterUnderPlainC([&] {
                  // The query object lives and ends inside the callable, so its disconnect is
                  // covered as well as its login.
                  const Testing::DirectQuery query(source.DsnName(), "SELECT 1");
                  EXPECT_TRUE(query.Executed());
              }),
              "C.UTF-8");
}

// A PostgreSQL data source that takes the connection but never answers holds a connect, and with it the
// connects behind it, at most the login time-out: the driver gives up then, and the next connect gets
// its turn. Without a login time-out the driver would wait for good.
TEST(ODBCConnContextLogin, ADataSourceThatNeverAnswersHoldsTheConnectAtMostItsLoginTimeout) {
    if (::Tavrin::Testing::OdbcTestDrivers::PostgresDriverPath().empty()) {
        GTEST_SKIP() << "the PostgreSQL ODBC driver is not installed";
    }
    Testing::OdbcTestEnvironment environment;
    // Listening, never accepting: the system completes the connection, and nothing ever answers on it.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const tavrin_wstring text(
        "Driver=" + std::string(::Tavrin::Testing::OdbcTestDrivers::kPostgresDriverName) +
        ";Server=127.0.0.1;Port=" + std::to_string(ntohs(address.sin_port)) +
        ";Database=nothing;UID=nobody;");
    // Declared before the future, whose destructor waits for the task, so the listener outlives
    // the thread that posts to it.
    RecordingListener posted;
    auto attempt = std::async(std::launch::async, [&] {
        ODBCConnContext context(&posted, nullptr, 0);
        // Well under the 30 seconds of the wait below, so a connect that obeys its time-out ends
        // long before the listener is closed.
        context.SetLoginTimeout(std::chrono::seconds(1));
        tavrin_wstring completed;
        return Catch([&] { context.DriverConnect(nullptr, text, completed, SQL_DRIVER_NOPROMPT); });
    });
    // Closing the listener resets the waiting connection, which ends a connect that would wait for good.
    const bool ended = attempt.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    close(listener);
    EXPECT_TRUE(ended) << "the connect still waited after 30 s";
    // Comes after the close: had the connect not ended by itself, get() would otherwise block
    // without end.
    const Raised raised = attempt.get();
    EXPECT_TRUE(raised.has_error);
    // The text tells the driver's own time-out from a connect that ended because the closed
    // listener reset it.
    EXPECT_NE(raised.text.find("timeout expired"), std::string::npos) << raised.text;
}

// The driver's SQL_DRIVER_VER as a fake answers it; other information is the driver's.
struct FakeDriverVersion {
    static inline std::u16string version;

    static SQLRETURN SQL_API GetInfoW(SQLHDBC connection, SQLUSMALLINT type, SQLPOINTER value,
                                      SQLSMALLINT capacity, SQLSMALLINT* length) {
        if (type != SQL_DRIVER_VER) {
            return DriverManagerFunctions().SQLGetInfoW(connection, type, value, capacity, length);
        }
        // The capacity is in bytes and a unit takes two, one of them kept for the terminator: 64
        // bytes hold 31 units of text.
        const std::size_t copied = std::min(version.size(), static_cast<std::size_t>(capacity) / 2 - 1);
        auto* out = static_cast<SQLWCHAR*>(value);
        std::copy_n(version.begin(), copied, out);
        out[copied] = 0;
        *length = static_cast<SQLSMALLINT>(version.size() * sizeof(SQLWCHAR));
        return SQL_SUCCESS;
    }

    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = FakeDiagnostics::Table();
            functions.SQLGetInfoW = &GetInfoW;
            return functions;
        }();
        return table;
    }
};

/// The log of a connection's first GetTextDialect (asked twice).
std::vector<Support::Fakes::RecordingLogger::Entry> TextDialectLog(const std::string& connection_string,
                                                                   TextDialect expected) {
    Support::Fakes::RecordingLogger logger;
    RecordingListener posted;
    ODBCConnContext context(&posted, &logger, 0);
    tavrin_wstring completed;
    context.DriverConnect(nullptr, tavrin_wstring(connection_string), completed, SQL_DRIVER_NOPROMPT);
    // Drops what the connect itself logged, so the entries returned come from GetTextDialect
    // alone.
    logger.entries.clear();
    EXPECT_EQ(context.GetTextDialect(), expected);
    // The second call must give the same answer and add no entry, which the callers check through
    // the number of entries.
    EXPECT_EQ(context.GetTextDialect(), expected);
    return logger.entries;
}

// Once per connection the log says which reading of statement texts the server follows, for which
// driver and version; a version other than the one the reading was made from is warned of.
TEST_F(ODBCConnContextTest, LogsTheTextReadingWithTheDriversVersionOnce) {
    auto entries = TextDialectLog(source_.ConnectionString(), TextDialect::kSqliteOdbc);
    // A single entry also means that the installed driver's version matched, as a mismatch would
    // add a warning.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, Support::kLogInfo);
    EXPECT_NE(entries[0].message.find("sqliteodbc 0.9998"), std::string::npos) << entries[0].message;
    EXPECT_NE(entries[0].message.find("version \"0.9998\""), std::string::npos) << entries[0].message;
    EXPECT_NE(entries[0].message.find("sqlite3odbc"), std::string::npos) << entries[0].message;

    // Installed only now, so the first half of the test saw the real driver's version.
    const ScopedOdbcFunctions fake(FakeDriverVersion::Table());
    FakeDriverVersion::version = u"0.9999";
    entries = TextDialectLog(source_.ConnectionString(), TextDialect::kSqliteOdbc);
    // The information entry is still written, and the warning follows it as the second one.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].level, Support::kLogWarning);
    EXPECT_NE(entries[1].message.find("\"0.9999\", not \"0.9998\""), std::string::npos) << entries[1].message;
}

TEST(ODBCConnContextLogin, LogsThePostgreSqlReadingWithTheDriversVersion) {
    if (const std::string why = ::Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Testing::OdbcTestEnvironment environment;
    ::Tavrin::Testing::PostgresDataSource source;
    const auto entries = TextDialectLog(source.ConnectionString(), TextDialect::kPsqlodbc);
    // One entry and no warning: the installed driver has the version that the reading was made
    // from.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, Support::kLogInfo);
    EXPECT_NE(entries[0].message.find("psqlODBC 13.02"), std::string::npos) << entries[0].message;
    EXPECT_NE(entries[0].message.find("version \"13.02.0000\""), std::string::npos) << entries[0].message;
}

// PostgreSQL's driver hands narrow text out as it came (UTF-8) when the encoding it derives from its
// locale is UTF-8 (PGCLIENTENCODING, else the environment's LC_CTYPE); under another it converts the whole
// value through wide characters, so that is not taken for it, and neither is a database in SQL_ASCII,
// whose text need not be UTF-8 at all. SQLite's driver is never asked.
TEST(ODBCConnContextLogin, NarrowTextIsTakenForUtf8OnlyWhereTheDriverHandsItOutAsItCame) {
    if (const std::string why = ::Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Testing::OdbcTestEnvironment environment;
    ::Tavrin::Testing::PostgresDataSource source;
    const std::string ascii = source.DatabaseName() + "_ascii";
    // PostgreSQL allows a database encoding other than the template's only when copying template0,
    // hence the explicit template.
    source.RunSql("CREATE DATABASE " + ascii + " ENCODING 'SQL_ASCII' TEMPLATE template0;");
    const struct {
        const char* locale;
        // A null pointer means that PGCLIENTENCODING is unset for the case; a null database means
        // the data source's own.
        const char* client_encoding;
        const char* database;
        bool narrow;
    } cases[] = {
        {"C.UTF-8", nullptr, nullptr, true},
        {"C", nullptr, nullptr, false},
        {"C", "UTF8", nullptr, true},
        {"C.UTF-8", "LATIN1", nullptr, false},
        {"C.UTF-8", nullptr, ascii.c_str(), false},
    };
    // Copies the value, as later changes to the environment may invalidate the pointer, and keeps
    // an unset variable apart from an empty one.
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> saved_locale = saved("LC_ALL");
    const std::optional<std::string> saved_encoding = saved("PGCLIENTENCODING");
    const auto put = [](const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.locale) + " " + (each.client_encoding ? each.client_encoding : "-") +
                     " " + (each.database ? each.database : "-"));
        // Both variables are set before the context connects, because the driver derives its
        // encoding from the environment at login.
        put("LC_ALL", each.locale);
        put("PGCLIENTENCODING", each.client_encoding);
        RecordingListener posted;
        ODBCConnContext context(&posted, nullptr, 0);
        tavrin_wstring completed;
        const std::string text =
            source.ConnectionString() +
            (each.database != nullptr ? "Database=" + std::string(each.database) + ";" : "");
        const Raised raised = Catch(
            [&] { context.DriverConnect(nullptr, tavrin_wstring(text), completed, SQL_DRIVER_NOPROMPT); });
        ASSERT_FALSE(raised.has_error) << raised.text;
        // Counted after the connect, so anything the login posts is not charged to the check.
        const std::size_t after_connect = posted.posted.size();
        EXPECT_EQ(context.ReadsTextNarrowAsUtf8(), each.narrow);
        EXPECT_EQ(context.ReadsTextNarrowAsUtf8(), each.narrow) << "asked again";
        EXPECT_EQ(posted.posted.size(), after_connect) << "the check posts nothing, failed or not";
    }
    // A variable that was unset before is passed as a null pointer, which makes put remove it.
    put("LC_ALL", saved_locale ? saved_locale->c_str() : nullptr);
    put("PGCLIENTENCODING", saved_encoding ? saved_encoding->c_str() : nullptr);
}

TEST_F(ODBCConnContextTest, SqlitesNarrowTextIsNotTakenForUtf8) {
    // The answer is no even though the connection is open and working: the narrow reading is
    // reserved for the PostgreSQL driver.
    EXPECT_FALSE(connection_->ReadsTextNarrowAsUtf8());
}

TEST(TextDialectSourceTest, ThePlainReadingTakesAnyVersion) {
    // The plain reading is tied to no driver, so there is no version it could differ from.
    EXPECT_TRUE(IsReadingsDriverVersion(TextDialect::kPlain, "1.0"));
    EXPECT_TRUE(IsReadingsDriverVersion(TextDialect::kPsqlodbc, "13.02.0000"));
    EXPECT_FALSE(IsReadingsDriverVersion(TextDialect::kPsqlodbc, "16.00.0000"));
    // An empty version text does not count as a match for a reading made from a particular driver.
    EXPECT_FALSE(IsReadingsDriverVersion(TextDialect::kSqliteOdbc, ""));
}

}  // namespace
}  // namespace Tavrin::Brovane
