// Texts of several statements waiting for their turn on a server of few workers: a wait holds no worker,
// and the turns are taken in arrival order.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BridgeServiceFixture.h"
#include "DirectOdbcRead.h"
#include "Protocol/BKPDone.h"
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
using Testing::ExecutionTurns;
using Testing::ReadDirect;
using Testing::SeveralStatementsTest;
using Testing::Table;

// A server of few workers ("MaxWorkerThreads" 4) whose texts of several statements run one at a time:
// texts that wait for their turn hold no worker, so other clients are served meanwhile, and the texts
// take their turns in the order they began to wait.
class TextsWaitingForTurnsTest : public SeveralStatementsTest {
protected:
    static constexpr int kWaiting = 8;
    static constexpr const char* kHolding = "SELECT pg_sleep(60) AS slept; SELECT 1 AS one";

    TextsWaitingForTurnsTest() {
        runtime_settings_.min_workers = 2;
        runtime_settings_.max_workers = 4;
    }

    void SetUp() override {
        SeveralStatementsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        RunSql("CREATE TABLE turn_order (seq SERIAL, waiter INTEGER)");
    }

    TurnQueue& Turns() { return GetRuntime().GetManager().GetTurnQueue(); }

    /// One text holds the turn, sleeping in the data source, and kWaiting texts wait for it, each sent once
    /// the one before waits.
    void HoldAndWait(Waiter& holder, std::vector<Waiter>& waiting) {
        for (int i = 0; i < kWaiting; ++i) {
            waiting.push_back(Prepared("INSERT INTO turn_order (waiter) VALUES (" + std::to_string(i) +
                                       "); SELECT " + std::to_string(i) + " AS waiter"));
        }
        Send(holder, Testing::Execute(holder.statement));
        ASSERT_TRUE(Testing::WaitUntil([&] { return Turns().GetRunningCount() == 1; }));
        for (int i = 0; i < kWaiting; ++i) {
            Send(waiting[static_cast<std::size_t>(i)], Testing::Execute(waiting[static_cast<std::size_t>(i)].statement));
            ASSERT_TRUE(Testing::WaitUntil([&] { return Turns().GetWaitingCount() == static_cast<std::size_t>(i) + 1; }));
        }
        ASSERT_TRUE(WaitUntilSleepRuns()) << "the holding text never ran";
    }

    /// Cancels the holding text; the cancel's answer and the execution's come in either order.
    void EndHolding(Waiter& holder) {
        Send(holder, Testing::Cancel(holder.statement));
        const std::string first = NextAnswer(*holder.client);
        const std::string second = NextAnswer(*holder.client);
        EXPECT_TRUE(first == "RKPOk" || second == "RKPOk") << first << " and " << second;
    }

    const ExecutionTurns one_at_a_time_{{.server = 1}};
};

// Eight texts wait for the one turn on a server of four workers: another client logs in, prepares and
// runs a query meanwhile, and every text still waits; no worker is held by a wait.
TEST_P(TextsWaitingForTurnsTest, AnotherClientIsServedWhileTextsWait) {
    Waiter holder = Prepared(kHolding);
    std::vector<Waiter> waiting;
    HoldAndWait(holder, waiting);
    if (HasFatalFailure()) {
        return;
    }
    const std::uint32_t other = NewStatement();
    EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(other, "SELECT 1 AS one").get()), nullptr);
    const std::unique_ptr<Protocol::IResponse> ran = Execute(other);
    EXPECT_NE(dynamic_cast<Protocol::RKPMetaExecuted*>(ran.get()), nullptr)
        << (ran != nullptr ? Describe(*ran) : "no answer");
    EXPECT_EQ(Turns().GetWaitingCount(), static_cast<std::size_t>(kWaiting));
    EXPECT_EQ(Turns().GetRunningCount(), 1u);
    EXPECT_LE(GetRuntime().GetPool().GetWorkerCount(), 4u);

    EndHolding(holder);
    for (Waiter& waiter : waiting) {
        EXPECT_EQ(NextAnswer(*waiter.client), "2 results");
    }
}

// The texts run in the order they began to wait. One cancelled while it waits is answered
// "OperationCanceled" and never runs, a client that leaves while its text waits takes it out of line,
// and every turn is given back.
TEST_P(TextsWaitingForTurnsTest, WaitingTextsTakeTheirTurnsInArrivalOrder) {
    Waiter holder = Prepared(kHolding);
    std::vector<Waiter> waiting;
    HoldAndWait(holder, waiting);
    if (HasFatalFailure()) {
        return;
    }
    Waiter& canceled = waiting[2];
    Send(canceled, Testing::Cancel(canceled.statement));
    EXPECT_EQ(NextAnswer(*canceled.client), "RKPOk");
    EXPECT_NE(NextAnswer(*canceled.client).find("The operation was canceled."), std::string::npos);
    waiting[5].client.reset();
    EXPECT_TRUE(Testing::WaitUntil(
        [&] { return Turns().GetWaitingCount() == static_cast<std::size_t>(kWaiting) - 2; }));

    EndHolding(holder);
    std::vector<std::string> ran;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (i != 2 && i != 5) {
            EXPECT_EQ(NextAnswer(*waiting[i].client), "2 results") << "waiter " << i;
            ran.push_back(std::to_string(i));
        }
    }
    const Table order = ReadDirect(ConnectionString(), "SELECT waiter::text FROM turn_order ORDER BY seq",
                                   {SQL_VARCHAR});
    std::vector<std::string> inserted;
    for (const auto& row : order.rows) {
        inserted.push_back(row[0].value_or("NULL"));
    }
    EXPECT_EQ(inserted, ran);
    EXPECT_TRUE(Testing::WaitUntil([&] {
        return Turns().GetRunningCount() == 0 && Turns().GetWaitingCount() == 0 &&
               Support::ResourceBounds::Process().GetServerCount(
                   Support::Resource::kSeveralStatementExecutions) == 0;
    }));
}

INSTANTIATE_TEST_SUITE_P(Backends, TextsWaitingForTurnsTest, ::testing::Values(Backend::kPostgres),
                         Testing::BackendName);

}  // namespace
}  // namespace Tavrin::Server
