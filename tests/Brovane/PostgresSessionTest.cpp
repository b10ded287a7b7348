// What PostgreSQL holds for a connection of its driver is read from libpq (PostgresSession.h), whatever the
// driver believes; and a statement's driver call stops every other statement's background fetch first.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "Brovane/IBackgroundFetch.h"
#include "Brovane/PostgresSession.h"
#include "PostgresConnection.h"
#include "Support/ErrorException.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;

class PostgresSessionTest : public Testing::PostgresConnectionTest {
protected:
    void Run(const char16_t* sql) {
        const std::unique_ptr<ODBCStmtContext> statement = Statement();
        statement->ExecDirect(tavrin_wstring(sql));
    }
    bool Fails(const char16_t* sql) {
        try {
            Run(sql);
        } catch (const Support::ErrorException&) {
            return true;
        }
        return false;
    }
};

TEST_F(PostgresSessionTest, TheConnectShowsTheSessionAndTheDisconnectForgetsIt) {
    EXPECT_NE(connection_->GetPostgresSession(), nullptr);
    connection_->Disconnect();
    EXPECT_EQ(connection_->GetPostgresSession(), nullptr);
    EXPECT_EQ(connection_->GetPostgresBlock(), PostgresBlock::kUnknown);
}

TEST_F(PostgresSessionTest, TheBlockIsWhatPostgreSqlHolds) {
    struct Step {
        const char16_t* sql;
        bool fails;
        PostgresBlock after;
    };
    const Step steps[] = {
        {u"SELECT 1", false, PostgresBlock::kNone},
        {u"BEGIN", false, PostgresBlock::kOpen},
        // The driver takes back a failed statement alone (its savepoint around the execution), not a
        // failed transaction command.
        {u"SELECT 1/0", true, PostgresBlock::kOpen},
        {u"RELEASE SAVEPOINT nosuch", true, PostgresBlock::kAborted},
        {u"ROLLBACK", false, PostgresBlock::kNone},
        // Texts the driver reads as no transaction command.
        {u"SET application_name = 'x'; BEGIN", false, PostgresBlock::kOpen},
        {u"COMMIT AND CHAIN", false, PostgresBlock::kOpen},
        {u"COMMIT", false, PostgresBlock::kNone},
    };
    EXPECT_EQ(connection_->GetPostgresBlock(), PostgresBlock::kNone);
    for (const Step& step : steps) {
        SCOPED_TRACE(tavrin_wstring(step.sql).GetAsUTF8());
        EXPECT_EQ(Fails(step.sql), step.fails);
        EXPECT_EQ(connection_->GetPostgresBlock(), step.after);
    }
}

TEST_F(PostgresSessionTest, ARunAndAParsePassTheDriverBy) {
    Run(u"BEGIN");
    ASSERT_TRUE(PostgresRun(connection_->GetPostgresSession(), "SAVEPOINT look"));
    const std::optional<PostgresRefusal> refusal =
        PostgresParse(connection_->GetPostgresSession(), "INSERT INTO nowhere VALUES (1)");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->sql_state, "42P01");
    EXPECT_NE(refusal->message.find("nowhere"), std::string::npos);
    EXPECT_EQ(connection_->GetPostgresBlock(), PostgresBlock::kAborted);
    ASSERT_TRUE(PostgresRun(connection_->GetPostgresSession(), "ROLLBACK TO SAVEPOINT look"));
    EXPECT_EQ(connection_->GetPostgresBlock(), PostgresBlock::kOpen);
    EXPECT_FALSE(PostgresParse(connection_->GetPostgresSession(), "SELECT 1").has_value());
    // The driver carries on in the transaction, which the error no longer aborts.
    EXPECT_FALSE(Fails(u"SELECT 2"));
    Run(u"ROLLBACK");
    EXPECT_EQ(connection_->GetPostgresBlock(), PostgresBlock::kNone);
}

/// Counts its stops.
class CountedFetch final : public IBackgroundFetch {
public:
    void StopFetching() noexcept override { stops.fetch_add(1); }
    std::atomic<int> stops{0};
};

TEST_F(PostgresSessionTest, EveryDriverCallOfAStatementStopsTheOtherStatementsBackgroundFetches) {
    const std::unique_ptr<ODBCStmtContext> reading = Statement();
    const std::unique_ptr<ODBCStmtContext> other = Statement();
    CountedFetch fetch;
    reading->RegisterBackgroundFetch(fetch);
    const int registered = fetch.stops.load();
    other->ExecDirect(tavrin_wstring(u"SELECT 1"));
    EXPECT_GT(fetch.stops.load(), registered);
    const int executed = fetch.stops.load();
    other->FreeStmt();
    EXPECT_GT(fetch.stops.load(), executed);
    // Asking PostgreSQL's state stops them too: no driver call may run on the session meanwhile.
    const int freed = fetch.stops.load();
    (void)connection_->GetPostgresBlock();
    EXPECT_GT(fetch.stops.load(), freed);
    reading->UnregisterBackgroundFetch(fetch);
}

}  // namespace
}  // namespace Tavrin::Brovane
