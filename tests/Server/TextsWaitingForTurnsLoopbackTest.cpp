// Texts of several statements waiting for their turn on a server of few workers: a wait holds no worker,
// and the turns are taken in arrival order.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "DirectOdbcRead.h"
#include "Protocol/BKPDone.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/Selector.h"
#include "RuntimeTestSupport.h"
#include "Server/ThreadSelect.h"
#include "Server/ThreadWorkPool.h"
#include "Server/TurnQueue.h"
#include "StatementServiceFixture.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Server {
namespace {

using Testing::Backend;
using Testing::BoundsOfTheTest;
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

    // How long an answer that waits for nothing may take, however loaded the machine: a fault that keeps
    // it (a waiter never made ready, a worker held by a wait) fails the test then, not at the guard.
    static constexpr std::chrono::seconds kAnswerWithin{20};

    TurnQueue& Turns() { return GetRuntime().GetManager().GetTurnQueue(); }

    /// Within kAnswerWithin, the line holds that many waiters and no worker is busy but the one that runs
    /// the holding text: a wait holds no worker.
    void ExpectWaiting(std::size_t waiting) {
        ThreadWorkPool& pool = GetRuntime().GetPool();
        EXPECT_TRUE(Testing::WaitUntil(
            [&] { return Turns().GetWaitingCount() == waiting && pool.GetBusyCount() <= 1; }, kAnswerWithin))
            << Turns().GetWaitingCount() << " waiting of " << waiting << ", " << pool.GetBusyCount()
            << " workers busy";
    }

    /// The answers of the client's next reply, each as NextAnswer names it, "prepared" for a preparation and
    /// "canceled" for "OperationCanceled"; "no reply" when none came within kAnswerWithin.
    static std::vector<std::string> ReplyAnswers(TestClient& client) {
        std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply(kAnswerWithin);
        auto* done =
            reply == nullptr ? nullptr : dynamic_cast<Protocol::BKPDone*>(reply->GetPayloads().back().get());
        if (done == nullptr) {
            return {"no reply"};
        }
        std::vector<std::string> answers;
        for (const auto& response : done->GetResponses()) {
            const auto* executed = dynamic_cast<const Protocol::RKPMetaExecuted*>(response.get());
            const auto* error = dynamic_cast<const Protocol::RKPError*>(response.get());
            const std::string texts = error != nullptr ? Texts(error->GetDiagnostics()) : std::string();
            if (dynamic_cast<const Protocol::RKPOk*>(response.get()) != nullptr) {
                answers.push_back("RKPOk");
            } else if (dynamic_cast<const Protocol::RKPMetaPrepared*>(response.get()) != nullptr) {
                answers.push_back("prepared");
            } else if (executed != nullptr) {
                answers.push_back(std::to_string(executed->GetResultCount()) + " results");
            } else if (texts.find("The operation was canceled.") != std::string::npos) {
                answers.push_back("canceled");
            } else {
                answers.push_back(Describe(*response));
            }
        }
        return answers;
    }
    /// The answers of the client's replies until count have come, in order.
    static std::vector<std::string> Answers(TestClient& client, std::size_t count) {
        std::vector<std::string> answers;
        while (answers.size() < count) {
            std::vector<std::string> more = ReplyAnswers(client);
            answers.insert(answers.end(), more.begin(), more.end());
            if (more == std::vector<std::string>{"no reply"}) {
                break;
            }
        }
        return answers;
    }
    static std::unique_ptr<Protocol::RequestDispatchable> PrepareText(std::uint32_t statement,
                                                                      const std::string& text) {
        auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
        prepare->SetHandle(statement);
        prepare->SetStatementText(Support::tavrin_wstring(text));
        return prepare;
    }
    void SendAll(TestClient& client, std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests) {
        client.Send(client.Message(++message_id_, std::move(requests)));
    }
    /// What the texts inserted, in the order they ran.
    std::vector<std::string> TurnOrder() const {
        const Table order = ReadDirect(ConnectionString(), "SELECT waiter::text FROM turn_order ORDER BY seq",
                                       {SQL_VARCHAR});
        std::vector<std::string> inserted;
        for (const auto& row : order.rows) {
            inserted.push_back(row[0].value_or("NULL"));
        }
        return inserted;
    }
    static std::string Inserting(int waiter) {
        return "INSERT INTO turn_order (waiter) VALUES (" + std::to_string(waiter) + "); SELECT " +
               std::to_string(waiter) + " AS waiter";
    }
    /// Sends the holding text and waits until it holds the turn.
    void Hold(Waiter& holder) {
        Send(holder, Testing::Execute(holder.statement));
        ASSERT_TRUE(Testing::WaitUntil([&] { return Turns().GetRunningCount() == 1; }, kAnswerWithin));
    }
    /// Every turn is given back.
    void ExpectTurnsGivenBack() {
        EXPECT_TRUE(Testing::WaitUntil(
            [&] {
                return Turns().GetRunningCount() == 0 && Turns().GetWaitingCount() == 0 &&
                       Support::ResourceBounds::Process().GetServerCount(
                           Support::Resource::kSeveralStatementExecutions) == 0;
            },
            kAnswerWithin));
    }

    /// One text holds the turn, sleeping in the data source, and kWaiting texts wait for it, each sent once
    /// the one before waits.
    void HoldAndWait(Waiter& holder, std::vector<Waiter>& waiting) {
        for (int i = 0; i < kWaiting; ++i) {
            waiting.push_back(Prepared("INSERT INTO turn_order (waiter) VALUES (" + std::to_string(i) +
                                       "); SELECT " + std::to_string(i) + " AS waiter"));
        }
        Hold(holder);
        ASSERT_FALSE(HasFatalFailure());
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Send(waiting[i], Testing::Execute(waiting[i].statement));
            ExpectWaiting(i + 1);
            ASSERT_FALSE(HasFailure()) << "waiter " << i;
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
    EXPECT_EQ(Answers(*canceled.client, 2), (std::vector<std::string>{"RKPOk", "canceled"}));
    waiting[5].client.reset();
    ExpectWaiting(static_cast<std::size_t>(kWaiting) - 2);

    EndHolding(holder);
    std::vector<std::string> ran;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (i != 2 && i != 5) {
            EXPECT_EQ(NextAnswer(*waiting[i].client), "2 results") << "waiter " << i;
            ran.push_back(std::to_string(i));
        }
    }
    EXPECT_EQ(TurnOrder(), ran);
    ExpectTurnsGivenBack();
}

// A cancel of a statement whose text waits for its turn answers "OperationCanceled" to the request that
// waits and to every later request of the statement in its message, as it answers the requests of a message
// only queued behind the one that waits: none of them runs.
TEST_P(TextsWaitingForTurnsTest, ACancelAnswersTheLaterRequestsOfAWaitingMessageAsThoseOfAQueuedOne) {
    Waiter holder = Prepared(kHolding);
    Waiter set_aside = Prepared(Inserting(1));
    Waiter queued = Prepared(Inserting(2));
    Hold(holder);
    ASSERT_FALSE(HasFatalFailure());
    const auto then_more = [](std::uint32_t statement) {
        return Testing::Requests(Testing::Execute(statement), PrepareText(statement, Inserting(3)),
                                 Testing::Execute(statement));
    };
    // The waiting execution is followed in its message by a preparation and an execution of its statement.
    SendAll(*set_aside.client, then_more(set_aside.statement));
    ExpectWaiting(1);
    // Here the same requests come in a message of their own, queued behind the execution that waits.
    Send(queued, Testing::Execute(queued.statement));
    ExpectWaiting(2);
    SendAll(*queued.client, then_more(queued.statement));

    Send(set_aside, Testing::Cancel(set_aside.statement));
    EXPECT_EQ(Answers(*set_aside.client, 4),
              (std::vector<std::string>{"RKPOk", "canceled", "canceled", "canceled"}));
    Send(queued, Testing::Cancel(queued.statement));
    EXPECT_EQ(Answers(*queued.client, 5),
              (std::vector<std::string>{"RKPOk", "canceled", "canceled", "canceled", "canceled"}));
    ExpectWaiting(0);
    EndHolding(holder);
    EXPECT_EQ(TurnOrder(), std::vector<std::string>{});
    ExpectTurnsGivenBack();
}

// A message is served on from the middle when its turn comes: the requests before and after a text that
// waits, and a second text that waits again (behind another client's, which began to wait before it), are
// answered in one reply, whole and in order.
TEST_P(TextsWaitingForTurnsTest, AMessageGoesOnFromEachWaitAndIsAnsweredWholeInOrder) {
    Waiter holder = Prepared(kHolding);
    // One client, a statement on each of three connections of its own.
    const std::uint32_t single = NewStatement();
    const std::uint32_t first = NewStatement();
    const std::uint32_t second = NewStatement();
    EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(first, Inserting(1)).get()), nullptr);
    EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(Prepare(second, Inserting(3)).get()), nullptr);
    std::unique_ptr<TestClient> client =
        std::exchange(client_, std::make_unique<TestClient>(GetRuntime().GetPort()));
    Waiter other = Prepared(Inserting(2));
    Hold(holder);
    ASSERT_FALSE(HasFatalFailure());

    SendAll(*client, Testing::Requests(PrepareText(single, "SELECT 7 AS seven"), Testing::Execute(first),
                                       PrepareText(single, "SELECT 8 AS eight"), Testing::Execute(second),
                                       Testing::Execute(single)));
    ExpectWaiting(1);
    Send(other, Testing::Execute(other.statement));
    ExpectWaiting(2);
    EndHolding(holder);
    EXPECT_EQ(ReplyAnswers(*client),
              (std::vector<std::string>{"prepared", "2 results", "prepared", "2 results", "1 results"}));
    EXPECT_EQ(ReplyAnswers(*other.client), std::vector<std::string>{"2 results"});
    EXPECT_EQ(TurnOrder(), (std::vector<std::string>{"1", "2", "3"}));
    ExpectTurnsGivenBack();
}

// A text that waits with a message over its connection's bound of queued bytes
// ("MaxQueuedBytesPerConnection", here 4096) is still cancelled: the cancel is read although the
// connection holds more than its bound. A client that leaves while its connection is left out of the
// server's waits (a further message over the bound) ends its wait too.
TEST_P(TextsWaitingForTurnsTest, AWaitingTextOverItsConnectionsBoundOfQueuedBytesIsCancelledOrEndedByALeave) {
    Support::ResourceLimits limits = Support::Describe(Support::Resource::kMessageBytes).defaults;
    limits.client = 4096;
    const BoundsOfTheTest queued_bytes(Support::Resource::kMessageBytes, limits);
    Waiter holder = Prepared(kHolding);
    Waiter canceled = Prepared(Inserting(1));
    Waiter leaving = Prepared(Inserting(2));
    Hold(holder);
    ASSERT_FALSE(HasFatalFailure());
    // A preparation of a long text before the execution: the message holds some 16 KiB while it waits.
    const std::string padded = Inserting(3) + " -- " + std::string(8000, 'x');
    SendAll(*canceled.client, Testing::Requests(PrepareText(canceled.statement, padded),
                                                Testing::Execute(canceled.statement)));
    ExpectWaiting(1);
    Send(canceled, Testing::Cancel(canceled.statement));
    EXPECT_EQ(Answers(*canceled.client, 3), (std::vector<std::string>{"RKPOk", "prepared", "canceled"}));
    ExpectWaiting(0);

    SendAll(*leaving.client, Testing::Requests(PrepareText(leaving.statement, padded),
                                               Testing::Execute(leaving.statement)));
    ExpectWaiting(1);
    SendAll(*leaving.client, Testing::Requests(PrepareText(leaving.statement, padded)));
    Protocol::Selector& selector = GetRuntime().GetSelect().GetSelector();
    EXPECT_TRUE(Testing::WaitUntil([&] { return selector.GetPausedCount() == 1; }, kAnswerWithin))
        << "the connection is left out of the waits";
    leaving.client.reset();
    ExpectWaiting(0);
    EndHolding(holder);
    EXPECT_EQ(TurnOrder(), std::vector<std::string>{});
    ExpectTurnsGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Backends, TextsWaitingForTurnsTest, ::testing::Values(Backend::kPostgres),
                         Testing::BackendName);

}  // namespace
}  // namespace Tavrin::Server
