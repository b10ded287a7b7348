#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "Brovane/BvnMessages.h"
#include "Brovane/EmbeddedSqlite.h"
#include "SqliteConnection.h"
#include "Support/ErrorException.h"
#include "Support/MemoryShare.h"
#include "Support/ResourceBounds.h"
#include "TestSupport/CpuTime.h"
#include "TestSupport/DoublingJoinText.h"

namespace Tavrin::Brovane {
namespace {

// SQLite keeps its memory counters only while its memory statistics are on.
std::int64_t SqliteMemoryHighwater() {
    void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return -1;
    }
    using Highwater = std::int64_t (*)(int);
    const auto highwater = reinterpret_cast<Highwater>(dlsym(library, "sqlite3_memory_highwater"));
    const std::int64_t value = highwater != nullptr ? highwater(0) : -1;
    dlclose(library);
    return value;
}

// The suite runs in a process of its own (ctest runs every suite alone), where nothing has started
// SQLite before it: SQLite is set up before the fixture's connection starts it.
class EmbeddedSqliteTest : public Testing::SqliteConnectionTest {
protected:
    static void SetUpTestSuite() { first_result_ = ConfigureEmbeddedSqlite(nullptr); }
    void SetUp() override {
        if (first_result_ == SqliteSetup::kAlreadyStarted) {
            GTEST_SKIP() << "an earlier test of this process started SQLite; run the suite alone";
        }
        ASSERT_EQ(first_result_, SqliteSetup::kConfigured);
    }

    // The driver's error text of a query that fails; empty when it is answered.
    std::string Failure(const std::string& sql) {
        try {
            (void)Query(sql);
        } catch (const Support::ErrorException& error) {
            return error.GetMessageKey().GetAsUTF8();
        }
        return {};
    }

    // Runs a statement that returns no rows.
    void Run(const std::string& sql) {
        auto statement = Statement();
        statement->Prepare(Support::tavrin_wstring(sql));
        statement->Execute(&listener_);
    }
    // The driver's error text of a statement that returns no rows; empty when it succeeds.
    std::string RunFailure(const std::string& sql) {
        try {
            Run(sql);
        } catch (const Support::ErrorException& error) {
            return error.GetMessageKey().GetAsUTF8();
        }
        return {};
    }

    static SqliteSetup first_result_;
};
SqliteSetup EmbeddedSqliteTest::first_result_ = SqliteSetup::kNoLibrary;

TEST_F(EmbeddedSqliteTest, ConnectionsStartedAfterwardsKeepNoMemoryCountersAndTheSetUpIsThenFixed) {
    // Statements allocate plenty: with the statistics on, the high-water mark would be far above zero.
    EXPECT_EQ(Query("SELECT 'a' || 'b', 42"), (std::vector<std::vector<std::string>>{{"ab", "42"}}));
    EXPECT_EQ(SqliteMemoryHighwater(), 0);
    EXPECT_EQ(ConfigureEmbeddedSqlite(nullptr), SqliteSetup::kAlreadyStarted);
}

// SQLite's own allocation calls, which reach the allocator it was set up with.
struct SqliteAllocation {
    void* (*allocate)(int) = nullptr;
    void (*free)(void*) = nullptr;
};
SqliteAllocation FindSqliteAllocation() {
    SqliteAllocation calls;
    void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) {
        calls.allocate = reinterpret_cast<void* (*)(int)>(dlsym(library, "sqlite3_malloc"));
        calls.free = reinterpret_cast<void (*)(void*)>(dlsym(library, "sqlite3_free"));
        dlclose(library);
    }
    return calls;
}

// Built under AddressSanitizer, SQLite's blocks are the sanitizer's: a write one byte past a block, a write
// into a block SQLite freed and a second free of a block are each reported, and end the process, as they
// are for the server's own blocks.
TEST_F(EmbeddedSqliteTest, TheSanitizerReportsAWritePastAWriteAfterAndASecondFreeOfSqlitesBlocks) {
    if constexpr (!Support::CountedMemory::kFromSanitizer) {
        GTEST_SKIP() << "SQLite's blocks come from the pool outside a build under AddressSanitizer";
    }
    const SqliteAllocation sqlite = FindSqliteAllocation();
    ASSERT_NE(sqlite.allocate, nullptr);
    ASSERT_NE(sqlite.free, nullptr);
    // A block that is used correctly passes.
    auto* fine = static_cast<volatile char*>(sqlite.allocate(100));
    ASSERT_NE(fine, nullptr);
    fine[99] = 1;
    sqlite.free(const_cast<char*>(fine));

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile char*>(sqlite.allocate(100));
            block[100] = 1;
        },
        "AddressSanitizer: heap-buffer-overflow");
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile char*>(sqlite.allocate(100));
            sqlite.free(const_cast<char*>(block));
            block[0] = 1;
        },
        "AddressSanitizer: heap-use-after-free");
    EXPECT_DEATH(
        {
            void* block = sqlite.allocate(100);
            sqlite.free(block);
            sqlite.free(block);
        },
        "AddressSanitizer: (heap-use-after-free|attempting double-free)");
}

// The driver's SQLite is the library set up: what a statement allocates counts on the share of the thread's
// scope, and a statement that would take more than the share fails with SQLite's out-of-memory error, gives
// back what it took and leaves the connection serving.
TEST_F(EmbeddedSqliteTest, AStatementPastTheThreadsShareFailsOutOfMemoryAndTheConnectionServesOn) {
    const std::uint64_t unshared = Support::CountedMemory::UnsharedBytes();
    EXPECT_GT(unshared, 0u) << "the fixture's connection, opened outside any scope";
    Support::ResourceBounds bounds;
    bounds.SetLimits(Support::Resource::kSqliteBytes, {.client = 8 << 20, .server = 16 << 20});
    const Support::MemoryShareHolder share(bounds.NewClient());
    const Support::MemoryShareScope scope(share.Get());
    EXPECT_EQ(Query("SELECT length(randomblob(1000000)) AS n"),
              (std::vector<std::vector<std::string>>{{"1000000"}}));
    EXPECT_EQ(share.Get()->GetBytes(), 0u) << "the statement's memory is given back with it";

    // The prepare of the 14 levels takes some 32 MiB, the executions 50 MB at once.
    for (const std::string& refused : {std::string("SELECT length(randomblob(50000000)) AS n"),
                                       std::string("SELECT length(printf('%.*c', 50000000, 'x')) AS n"),
                                       ::Tavrin::Testing::DoublingJoinText(14)}) {
        SCOPED_TRACE(refused);
        EXPECT_NE(Failure(refused).find("out of memory"), std::string::npos);
        EXPECT_GT(share.Get()->GetBoundRefusals(), 0u);
        EXPECT_EQ(share.Get()->GetBytes(), 0u);
        EXPECT_EQ(Query("SELECT 6 * 7"), (std::vector<std::vector<std::string>>{{"42"}}));
    }
    EXPECT_EQ(bounds.GetServerCount(Support::Resource::kSqliteBytes), 0u);
}

// A scan that allocates nothing once it runs is ended by the server's cancel of a running call from another
// thread (CancelRunning): the connection's database handle, learned when the driver opened it, is
// interrupted, and the connection serves on. SQLite drops an interrupt made while no statement of the handle
// runs, so the cancel is made again until the call ends; the scan, some 2 * 10^8 steps and seconds of
// processor time on its own, ends within a small part of that.
TEST_F(EmbeddedSqliteTest, ACancelEndsAScanThatAllocatesNothing) {
    ASSERT_NE(connection_->GetSqliteDatabase(), nullptr);
    Run("CREATE TABLE kv(k INTEGER PRIMARY KEY, v TEXT)");
    Run("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 600) "
        "INSERT INTO kv SELECT i, 'v' || i FROM r");
    auto statement = Statement();
    statement->Prepare(Support::tavrin_wstring("SELECT count(*) FROM kv a, kv b, kv c"));
    std::atomic<bool> ended{false};
    std::thread cancel([&] {
        while (!ended) {
            statement->CancelRunning();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::chrono::nanoseconds start = ::Tavrin::Testing::ThreadCpuTime();
    // With StepAPI=1 the count is computed by the first fetch, else by the execution.
    const Testing::Raised raised = Testing::Catch([&] {
        statement->Execute(&listener_);
        (void)statement->Fetch();
    });
    const std::chrono::nanoseconds used = ::Tavrin::Testing::ThreadCpuTime() - start;
    ended = true;
    cancel.join();
    EXPECT_LT(used, std::chrono::milliseconds(500));
    EXPECT_NE(raised.text.find("interrupted"), std::string::npos) << raised.text;
    statement.reset();
    EXPECT_EQ(Query("SELECT count(*) FROM kv"), (std::vector<std::vector<std::string>>{{"600"}}));
}

// In manual-commit mode, a single-row INSERT refused by the share makes SQLite roll the whole transaction
// back on its own. The client hears it beside the out-of-memory error, and the driver no longer believes
// a transaction open: what follows is a new transaction, committed only when the client commits.
TEST_F(EmbeddedSqliteTest, ATransactionSqliteRollsBackIsToldAndNothingLaterIsCommittedUnasked) {
    Run("CREATE TABLE t(v)");
    connection_->SetConnectAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    Support::ResourceBounds bounds;
    bounds.SetLimits(Support::Resource::kSqliteBytes, {.client = 8 << 20, .server = 16 << 20});
    const Support::MemoryShareHolder share(bounds.NewClient());
    {
        const Support::MemoryShareScope scope(share.Get());
        Run("INSERT INTO t VALUES ('kept until SQLite rolled it back')");
        listener_.posted.clear();
        EXPECT_NE(RunFailure("INSERT INTO t VALUES (randomblob(50000000))").find("out of memory"),
                  std::string::npos);
    }
    const auto errors = listener_.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, kBvnSqliteTransactionRolledBack);

    Run("INSERT INTO t VALUES ('rolled back by the client')");
    connection_->EndTran(SQL_ROLLBACK);
    Run("INSERT INTO t VALUES ('committed by the client')");
    connection_->EndTran(SQL_COMMIT);
    connection_->SetConnectAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    EXPECT_EQ(Query("SELECT v FROM t"), (std::vector<std::vector<std::string>>{{"committed by the client"}}));
}

}  // namespace
}  // namespace Tavrin::Brovane
