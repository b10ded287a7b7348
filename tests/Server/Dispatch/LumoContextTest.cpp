/*
 * Tests the context objects that wrap a driver, a connection, a statement and a cellmark: what
 * they refuse at construction, whom they register as listener and in which order they come apart.
 * The fixture's test doubles and RecordingCellmark append to one shared event list when they are
 * torn down, so a test ends a context's life and compares the sequence. Failures that a teardown
 * passes over are looked up in the fixture's logger. The driver tests also change process-wide
 * state, the string encodings and the driver slot, which their fixture resets after each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DispatchTestObjects.h"
#include "Lumo/ICellmark.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/LumoContextCellmark.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextDriver.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ServerException.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Server {
namespace {

using Support::tavrin_wstring;
using Testing::DataStoreTest;
using Testing::Events;
using Testing::RecordingConnection;
using Testing::TestDriver;

using LumoContextTest = DataStoreTest;

// Runs the call and expects a ServerException with this key and the fixed server details.
// ADD_FAILURE catches a call that returns normally, which would otherwise pass unnoticed. Another
// exception type leaves the helper, and gtest fails the test.
void ExpectServerError(const std::function<void()>& call, const char* key) {
    try {
        call();
        ADD_FAILURE() << "no failure, expected " << key;
    } catch (const ServerException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), key);
        EXPECT_EQ(error.GetComponentId(), Support::kComponentServer);
        EXPECT_EQ(error.GetDiagState(), Support::kDiagGeneralError);
        EXPECT_EQ(error.GetRowNumber(), -1);
        EXPECT_EQ(error.GetColumnNumber(), -1);
    }
}

// Column 2 and row 7 differ, so a test that reads them through a context knows it did not mix up
// the two. The destructor's event shows when the owner lets go.
class RecordingCellmark final : public Lumo::ICellmark {
public:
    explicit RecordingCellmark(Events& events) : events_(events) {}
    ~RecordingCellmark() override { events_.Add("cellmark deleted"); }
    std::uint16_t GetColumn() override { return 2; }
    std::uint32_t GetRow() override { return 7; }
    std::uint32_t GetLength() override { return 0; }
    bool RetrieveData(TypedDataWrapper::SqlData&, std::uint32_t, std::uint32_t) override { return false; }

private:
    Events& events_;
};

std::vector<std::string> Utf8(const DiagnosticTexts& texts) {
    std::vector<std::string> out;
    for (const auto& text : texts) {
        out.push_back(text.GetAsUTF8());
    }
    return out;
}

TEST_F(LumoContextTest, AConnectionContextListensToItsConnection) {
    auto context = MakeConnection(NewClientId(), "c");
    auto& connection = DataStore(*context);
    EXPECT_EQ(connection.GetWarningListener(), &context->GetDiagnosticsManager());
    EXPECT_EQ(connection.GetTransactionStateListener(), context.get());
    // The transaction request keeps the flag; the notifications are refused.
    ExpectServerError([&] { context->OnTransactionBegun(); }, "UnsupportedTxnCallback");
    ExpectServerError([&] { context->OnTransactionCommitted(); }, "UnsupportedTxnCallback");
    ExpectServerError([&] { context->OnTransactionRolledBack(); }, "UnsupportedTxnCallback");
    EXPECT_FALSE(context->IsInTransaction());
    context->SetInTransaction(true);
    EXPECT_TRUE(context->IsInTransaction());
    EXPECT_EQ(context->GetHandle(), 0u);
}

TEST_F(LumoContextTest, ContextsRefuseMissingParts) {
    // The constructors take ownership of their parts, so the attempts below need new ones each
    // time, which these lambdas build on demand. Each attempt replaces one argument by null or an
    // unfit value and keeps the others valid, which ties the IllegalArgument to that argument.
    const auto connection = [&] {
        return std::make_unique<RecordingConnection>(*environment_, events_, "c");
    };
    const auto diagnostics = [&] {
        return std::make_unique<DiagnosticsManager>(&logger_, source_.get(), false);
    };
    const ClientId client = NewClientId();
    const std::shared_ptr<Support::ResourceTally> tally = Support::ResourceBounds::Process().NewClient();
    ExpectServerError([&] { LumoContextConnection(nullptr, connection(), diagnostics(), client, tally); },
                      "IllegalArgument");
    ExpectServerError([&] { LumoContextConnection(&logger_, nullptr, diagnostics(), client, tally); },
                      "IllegalArgument");
    ExpectServerError([&] { LumoContextConnection(&logger_, connection(), nullptr, client, tally); },
                      "IllegalArgument");
    ExpectServerError([&] { LumoContextConnection(&logger_, connection(), diagnostics(), kNoClient, tally); },
                      "IllegalArgument");
    // A connection counts on its client's tally: without one, or on a data-source connection's, no
    // client bound would hold it.
    ExpectServerError([&] { LumoContextConnection(&logger_, connection(), diagnostics(), client, nullptr); },
                      "IllegalArgument");
    ExpectServerError(
        [&] { LumoContextConnection(&logger_, connection(), diagnostics(), client, tally->NewConnection()); },
        "IllegalArgument");

    // The statement attempts need a live connection to create from. It stays in scope to the end
    // of the test, so its own disconnect is not yet among the events when the loop below searches
    // them.
    auto owner = MakeConnection(client, "owner");
    const auto statement = [&] { return owner->GetConnection().CreateStatement(); };
    ExpectServerError([&] { LumoContextStatement(&logger_, nullptr, owner, diagnostics()); },
                      "IllegalArgument");
    ExpectServerError([&] { LumoContextStatement(&logger_, statement(), nullptr, diagnostics()); },
                      "IllegalArgument");
    ExpectServerError([&] { LumoContextStatement(&logger_, statement(), owner, nullptr); },
                      "IllegalArgument");

    ExpectServerError([&] { LumoContextCellmark(&logger_, nullptr); }, "IllegalArgument");
    ExpectServerError([&] { LumoContextCellmark(nullptr, std::make_unique<RecordingCellmark>(events_)); },
                      "IllegalArgument");
    // Nothing of the refused objects was torn down as a connection: no disconnect of a half-built one.
    for (const std::string& event : events_.Get()) {
        EXPECT_EQ(event.find("disconnected"), std::string::npos) << event;
    }
}

TEST_F(LumoContextTest, TeardownFailuresAreLoggedAndPassedOver) {
    {
        // The inner block ends the context's life before the checks, with both failures armed. An
        // exception that escaped a destructor would normally end the process, so teardown has to
        // deal with them itself.
        auto context = MakeConnection(NewClientId(), "c");
        DataStore(*context).fail_rollback = true;
        DataStore(*context).fail_disconnect = true;
        // Teardown rolls back because of this flag. The statement test below never sets it, and
        // its connection goes straight to the disconnect.
        context->SetInTransaction(true);
    }
    // Both steps are recorded although they fail: a failed rollback does not keep the disconnect
    // from running, and neither keeps the connection from being deleted.
    EXPECT_EQ(events_.Get(), (std::vector<std::string>{"c rolled back", "c disconnected", "c deleted"}));
    std::vector<std::string> errors;
    for (const auto& entry : logger_.entries) {
        if (entry.level == Support::kLogError) {
            errors.push_back(entry.cls + "::" + entry.method + ": " + entry.message);
        }
    }
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "LumoContextConnection::Rollback: RollbackFailed",
                          "LumoContextConnection::Disconnect: DisconnectFailed",
                      }));
}

TEST_F(LumoContextTest, AStatementContextBelongsToTheClientOfItsConnection) {
    const ClientId client = NewClientId();
    auto connection = MakeConnection(client, "c");
    auto statement = MakeStatement(connection);
    EXPECT_EQ(statement->GetClient(), client);
    EXPECT_EQ(&statement->GetConnectionContext(), connection.get());
    EXPECT_EQ(statement->GetStatement().GetWarningListener(), &statement->GetDiagnosticsManager());
    EXPECT_EQ(&statement->GetStatement().GetParentConnection(), &connection->GetConnection());
    EXPECT_EQ(statement->GetStatementHandle(), 0u);

    // Cellmarks go before the statement, the statement before its connection.
    const std::uint32_t cellmark = statement->GetCellmarkRegistry().AddCellmark(
        std::make_shared<LumoContextCellmark>(&logger_, std::make_unique<RecordingCellmark>(events_)));
    auto found = statement->GetCellmarkRegistry().GetCellmark(cellmark);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetLumoCellmark().GetRow(), 7u);
    // This pointer shares ownership of the cellmark context. Held any longer, it would keep the
    // cellmark alive past the statement and move its event to the end of the list.
    found.reset();
    // Dropping the test's pointer destroys nothing yet, since the statement context still holds a
    // share in the connection context. The teardown starts with the reset of the statement: first
    // the registry's cellmark, then the statement, then the connection.
    connection.reset();
    statement.reset();
    EXPECT_EQ(events_.Get(), (std::vector<std::string>{"cellmark deleted", "c.statement deleted",
                                                       "c disconnected", "c deleted"}));
}

// The data store posts to the listener it was given; a request that then succeeds answers without
// reading the errors. They must not reach the error response of a later request.
TEST_F(LumoContextTest, ErrorsOfASuccessfulRequestDoNotReachALaterErrorResponse) {
    const ClientId client = NewClientId();
    auto connection = MakeConnection(client, "c");
    auto statement = MakeStatement(connection);
    // Posts as the data store would, through the listener it holds. ASSERT_NE leaves only this
    // lambda, not the test, but it does prevent a call through a null pointer.
    const auto data_store_posts = [](Support::IWarningListener* listener, const char16_t* text) {
        ASSERT_NE(listener, nullptr);
        listener->PostError(true, Support::SqlState("08S01"), 1, tavrin_wstring(text), -1, -1);
    };
    struct Owner {
        const char* name;
        DiagnosticsManager& manager;
        Support::IWarningListener* data_store_listener;
    };
    // Pairs each manager with the listener that the data store actually holds. The managers are
    // kept by reference, so both contexts must outlive the array.
    const Owner kOwners[] = {
        {"connection", connection->GetDiagnosticsManager(), DataStore(*connection).GetWarningListener()},
        {"statement", statement->GetDiagnosticsManager(), statement->GetStatement().GetWarningListener()},
    };
    for (const Owner& owner : kOwners) {
        SCOPED_TRACE(owner.name);
        // First request: a recovered failure inside the data store, then success (warnings only).
        owner.manager.BeginRequest();
        data_store_posts(owner.data_store_listener, u"recovered");
        DiagnosticTexts texts;
        // Only warnings are asked for, so the posted error stays unread. The next BeginRequest has
        // to discard it, or it would turn up in the error response below.
        owner.manager.SerializeWarnings(texts);
        // Second request fails.
        owner.manager.BeginRequest();
        data_store_posts(owner.data_store_listener, u"the real failure");
        owner.manager.SerializeError(texts);
        // One text is expected, from the second request alone. Its code 1 and the two -1 are the
        // values passed to PostError; a leftover of the first request would add a text with
        // "recovered".
        EXPECT_EQ(Utf8(texts),
                  std::vector<std::string>{"StateKey: 63 Row: -1 Column: -1 Error: 1 the real failure"});
    }
}

TEST_F(LumoContextTest, ACellmarkContextOwnsItsCellmark) {
    {
        LumoContextCellmark context(&logger_, std::make_unique<RecordingCellmark>(events_));
        EXPECT_EQ(context.GetLumoCellmark().GetColumn(), 2u);
        EXPECT_EQ(events_.Get(), std::vector<std::string>{});
    }
    EXPECT_EQ(events_.Get(), std::vector<std::string>{"cellmark deleted"});
    bool traced = false;
    for (const auto& entry : logger_.entries) {
        traced = traced || (entry.cls == "LumoContextCellmark" && entry.method == "GetLumoCellmark");
    }
    EXPECT_TRUE(traced);
}

void Callback(std::int32_t, std::int32_t) {}

// The driver context over the real driver base, with its file logger at level Warning.
class LumoContextDriverTest : public DataStoreTest {
protected:
    // The encodings are static in tavrin_wstring, and setting up a LumoContextDriver replaces them
    // with its driver's. They are kept here for TearDown; otherwise the change would reach later
    // tests in the same process.
    void SetUp() override {
        DataStoreTest::SetUp();
        data_encoding_ = tavrin_wstring::GetDataCharEncoding();
        sql_encoding_ = tavrin_wstring::GetSqlCharEncoding();
    }
    // Runs after a failed test as well. Clearing the driver slot matters then, because a test that
    // stopped early could leave it pointing at a driver that is gone.
    void TearDown() override {
        tavrin_wstring::SetDataCharEncoding(data_encoding_);
        tavrin_wstring::SetSqlCharEncoding(sql_encoding_);
        Lumo::LumoDriverSingleton::SetDriver(nullptr, 0);
        DataStoreTest::TearDown();
    }

    Support::EncodingId data_encoding_ = -1;
    Support::EncodingId sql_encoding_ = -1;
};

TEST_F(LumoContextDriverTest, TakesWhatTheServerNeedsFromTheDriver) {
    auto owned = std::make_unique<TestDriver>();
    // Ownership moves into the context below. This reference keeps the driver reachable until
    // context.reset() deletes it and must not be used after that.
    TestDriver& driver = *owned;
    driver.callback = &Callback;
    // Both properties have to be in place before the context is built from the driver, as they
    // become the process-wide encodings. The values 3 and 4 differ, so an exchange of data and SQL
    // encoding would show.
    driver.SetProperty(Lumo::kDriverPropDataCharEncoding, Support::AttributeData::CreateInt16(3));
    driver.SetProperty(Lumo::kDriverPropSqlCharEncoding, Support::AttributeData::CreateInt16(4));
    Lumo::LumoDriverSingleton::SetDriver(&driver, 9);

    auto context = std::make_unique<LumoContextDriver>(std::move(owned));
    LumoContextDriver::SetInstance(context.get());
    EXPECT_EQ(LumoContextDriver::GetInstance(), context.get());
    EXPECT_EQ(&context->GetDriver(), &driver);
    EXPECT_EQ(context->GetLog(), driver.GetLog());
    EXPECT_EQ(context->GetMessageSource(), driver.GetMessageSource());
    EXPECT_EQ(context->GetThreadCallback(), &Callback);
    EXPECT_EQ(tavrin_wstring::GetDataCharEncoding(), 3);
    EXPECT_EQ(tavrin_wstring::GetSqlCharEncoding(), 4);
    auto& environment = static_cast<Lumo::LumoEnvironment&>(context->GetEnvironment());
    EXPECT_EQ(environment.GetWarningListener(), &context->GetDiagnosticsManager());

    // The versions are Info lines: a logger that writes warnings only shows none of them, and its level
    // stays as it was.
    EXPECT_EQ(driver.GetLog()->GetLogLevel(), Support::kLogWarning);
    const std::string log = dir_.ReadFile("driver.log");
    EXPECT_EQ(log.find("LumoContextDriver::LogVersions"), std::string::npos) << log;

    context->GetDiagnosticsManager().PostPreformattedWarning(Support::DiagState{1}, 1, tavrin_wstring(u"w"),
                                                             -1, -1);
    context->ClearDiagnostics();
    EXPECT_FALSE(context->GetDiagnosticsManager().HasWarnings());

    // Gone with the context: the process-wide driver slot and the instance never point at a deleted one.
    context.reset();
    EXPECT_EQ(Lumo::LumoDriverSingleton::GetDriver(), nullptr);
    EXPECT_EQ(LumoContextDriver::GetInstance(), nullptr);
}

TEST_F(LumoContextDriverTest, ADriverWithoutAnEnvironmentCannotServe) {
    ExpectServerError([] { LumoContextDriver context{std::unique_ptr<Lumo::IDriver>()}; },
                      "LumoObjectCreationFailed");

    auto owned = std::make_unique<TestDriver>();
    owned->give_environment = false;
    // Fills the slot first, so that the check below can tell a cleared slot from one that was
    // never set. The raw pointer is taken before the move empties owned.
    Lumo::LumoDriverSingleton::SetDriver(owned.get(), 0);
    ExpectServerError([&] { LumoContextDriver context(std::move(owned)); }, "LumoObjectCreationFailed");
    // The driver went down with the refused context, so the slot has to be cleared on this path
    // too, or it would point at a deleted object.
    EXPECT_EQ(Lumo::LumoDriverSingleton::GetDriver(), nullptr);
}

}  // namespace
}  // namespace Tavrin::Server
