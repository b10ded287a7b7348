// Transactions, translation and cancel end to end: loopback clients of the wire protocol against the
// server's threads, dispatchers and the ODBC bridge on a SQLite and a PostgreSQL data source; what the
// data source holds afterwards is read straight through ODBC.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPTranslated.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/WorkspaceManager.h"

namespace Tavrin::Server {
namespace {

using Support::tavrin_wstring;
using Testing::Backend;
using Testing::BridgeClient;
using Testing::Describe;
using Testing::ErrorText;
using Testing::Execute;

bool IsOk(const std::unique_ptr<Protocol::IResponse>& response) {
    return dynamic_cast<const Protocol::RKPOk*>(response.get()) != nullptr;
}
bool IsExecuted(const std::unique_ptr<Protocol::IResponse>& response) {
    return dynamic_cast<const Protocol::RKPMetaExecuted*>(response.get()) != nullptr;
}
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::unique_ptr<Protocol::RequestDispatchable> Translate(std::uint32_t connection, std::int32_t type,
                                                         const std::string& text) {
    auto request = std::make_unique<Protocol::RKPTranslate>();
    request->SetHandle(connection);
    request->SetTranslateType(type);
    request->SetText(tavrin_wstring(text));
    return request;
}

class TransactionServiceTest : public Testing::BridgeServiceTest {
protected:
    void SetUp() override {
        BridgeServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        RunSql("CREATE TABLE items (v VARCHAR(20))");
        Start();
    }

    std::vector<std::string> Items() { return DirectColumn("SELECT v FROM items ORDER BY v"); }
};

TEST_P(TransactionServiceTest, ARollbackUndoesAndACommitKeepsTheWorkOfATransaction) {
    auto client = NewClient();
    const std::uint32_t connection = Login(*client);
    const std::uint32_t statement = NewStatement(*client, connection);
    ASSERT_NE(statement, 0u);

    auto begun = Transact(*client, connection, Protocol::kTransactBegin);
    ASSERT_TRUE(IsOk(begun)) << Describe(begun.get());
    auto inserted = Run(*client, statement, "INSERT INTO items VALUES ('undone')");
    ASSERT_TRUE(IsExecuted(inserted)) << Describe(inserted.get());
    // A type the server does not know is refused, and ends nothing: the rollback below still undoes.
    EXPECT_EQ(
        ErrorText(Transact(*client, connection, 4).get()),
        "StateKey: 63 Row: -1 Column: -1 Error: 7122 [Tavrin][Server] (7122) The transaction type is not "
        "supported.");
    auto rolled_back = Transact(*client, connection, Protocol::kTransactRollback);
    ASSERT_TRUE(IsOk(rolled_back)) << Describe(rolled_back.get());
    EXPECT_EQ(Items(), std::vector<std::string>{});

    ASSERT_TRUE(IsOk(Transact(*client, connection, Protocol::kTransactBegin)));
    ASSERT_TRUE(IsExecuted(Run(*client, statement, "INSERT INTO items VALUES ('kept')")));
    auto committed = Transact(*client, connection, Protocol::kTransactCommit);
    ASSERT_TRUE(IsOk(committed)) << Describe(committed.get());
    EXPECT_EQ(Items(), std::vector<std::string>{"kept"});

    // Once the transaction has ended each statement commits on its own again.
    ASSERT_TRUE(IsExecuted(Run(*client, statement, "INSERT INTO items VALUES ('later')")));
    EXPECT_EQ(Items(), (std::vector<std::string>{"kept", "later"}));
}

TEST_P(TransactionServiceTest, AClientThatGoesAwayInsideATransactionLosesOnlyItsUncommittedWork) {
    auto other = NewClient();
    const std::uint32_t other_statement = NewStatement(*other, Login(*other));
    ASSERT_TRUE(IsExecuted(Run(*other, other_statement, "INSERT INTO items VALUES ('committed')")));

    auto client = NewClient();
    const std::uint32_t connection = Login(*client);
    const std::uint32_t statement = NewStatement(*client, connection);
    ASSERT_TRUE(IsOk(Transact(*client, connection, Protocol::kTransactBegin)));
    ASSERT_TRUE(IsExecuted(Run(*client, statement, "INSERT INTO items VALUES ('uncommitted')")));
    client.reset();

    // Closed and back in the pool: its connection has been rolled back and released.
    WorkspaceManager& manager = GetRuntime().GetManager();
    ASSERT_TRUE(Testing::WaitUntil([&] {
        return manager.GetWorkspaceCount() == 1 &&
               manager.GetPool().GetFreeCount() + 1 == manager.GetPool().GetCreatedCount();
    }));
    EXPECT_EQ(Registry().GetConnectionCount(), 1u);
    EXPECT_EQ(Items(), std::vector<std::string>{"committed"});
    // The other client goes on, and can write where the rolled-back transaction held its locks.
    ASSERT_TRUE(IsExecuted(Run(*other, other_statement, "INSERT INTO items VALUES ('next')")));
    EXPECT_EQ(Items(), (std::vector<std::string>{"committed", "next"}));
}

TEST_P(TransactionServiceTest, TranslatesAnEscapeAsTheDriverDoes) {
    auto client = NewClient();
    const std::uint32_t connection = Login(*client);
    for (const std::string text : {"SELECT {fn UCASE('a')}", "SELECT {d '2024-01-31'}"}) {
        SCOPED_TRACE(text);
        const auto response = client->ActOne(Translate(connection, Protocol::kTranslateNative, text));
        const auto* translated = dynamic_cast<const Protocol::RKPTranslated*>(response.get());
        ASSERT_NE(translated, nullptr) << Describe(response.get());
        EXPECT_EQ(translated->GetTranslatedText().GetAsUTF8(), DirectNativeSql(text));
    }
    EXPECT_EQ(
        ErrorText(client->ActOne(Translate(connection, 2, "SELECT 1")).get()),
        "StateKey: 63 Row: -1 Column: -1 Error: 7113 [Tavrin][Server] (7113) The translation type is not "
        "supported.");
}

// A cancel that finds nothing running answers RKPOk and leaves nothing behind: the next execution runs
// normally. A cancel of another client's statement is refused as an unknown handle and cancels nothing.
TEST_P(TransactionServiceTest, ACancelWithNothingToStopChangesNothing) {
    auto client = NewClient();
    const std::uint32_t connection = Login(*client);
    const std::uint32_t statement = NewStatement(*client, connection);
    auto other = NewClient();
    const std::uint32_t foreign = NewStatement(*other, Login(*other));

    // Before the statement has an execution.
    EXPECT_TRUE(IsOk(client->ActOne(Testing::Cancel(statement))));
    ASSERT_TRUE(IsExecuted(Run(*client, statement, "INSERT INTO items VALUES ('one')")));
    // After its execution finished: the next one is not cancelled by what the cancel left.
    EXPECT_TRUE(IsOk(client->ActOne(Testing::Cancel(statement))));
    auto again = client->ActOne(Execute(statement));
    EXPECT_TRUE(IsExecuted(again)) << Describe(again.get());
    EXPECT_EQ(Items(), (std::vector<std::string>{"one", "one"}));

    EXPECT_EQ(ErrorText(client->ActOne(Testing::Cancel(foreign)).get()),
              "StateKey: 63 Row: -1 Column: -1 Error: 7106 [Tavrin][Server] (7106) The handle is not valid.");
    auto theirs = Run(*other, foreign, "INSERT INTO items VALUES ('two')");
    EXPECT_TRUE(IsExecuted(theirs)) << Describe(theirs.get());
}

TEST_P(TransactionServiceTest, ACancelStopsARunningExecutionWhileOtherClientsAreServed) {
    if (IsSqlite()) {
        GTEST_SKIP() << "the statement that waits on the data source is PostgreSQL's pg_sleep";
    }
    auto client = NewClient();
    const std::uint32_t statement = NewStatement(*client, Login(*client));
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(statement);
    prepare->SetStatementText(tavrin_wstring("SELECT pg_sleep(600)"));
    ASSERT_EQ(ErrorText(client->ActOne(std::move(prepare)).get()), "");
    client->Send(Testing::Requests(Execute(statement)));
    ASSERT_TRUE(Testing::WaitUntil([&] {
        return DirectColumn(
                   "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                   "position('SELECT pg_sleep(600)' in query) > 0 AND pid <> pg_backend_pid()") ==
               std::vector<std::string>{"1"};
    })) << "the execution never ran";

    // Another client is served while the execution runs.
    auto other = NewClient();
    const std::uint32_t other_statement = NewStatement(*other, Login(*other));
    auto served = Run(*other, other_statement, "INSERT INTO items VALUES ('served')");
    EXPECT_TRUE(IsExecuted(served)) << Describe(served.get());

    // The cancel is answered at once, and the execution ends with the data source's cancel error. Without
    // the cancel the read below would run into the client's read limit long before the sleep ends.
    client->Send(Testing::Requests(Testing::Cancel(statement)));
    std::vector<std::string> answers;
    for (int reply = 0; reply < 2; ++reply) {
        auto responses = client->ReadResponses();
        ASSERT_EQ(responses.size(), 1u);
        answers.push_back(IsOk(responses.front()) ? "RKPOk" : Lower(ErrorText(responses.front().get())));
    }
    if (answers.front() != "RKPOk") {
        std::swap(answers.front(), answers.back());
    }
    EXPECT_EQ(answers.front(), "RKPOk");
    EXPECT_NE(answers.back().find("cancel"), std::string::npos) << answers.back();
    EXPECT_EQ(DirectColumn("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                           "position('SELECT pg_sleep(600)' in query) > 0 AND pid <> pg_backend_pid()"),
              std::vector<std::string>{"0"});
}

INSTANTIATE_TEST_SUITE_P(Backends, TransactionServiceTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), Testing::BackendName);

}  // namespace
}  // namespace Tavrin::Server
