/*
 * Checks how handle numbers are given out and reused, and how the registry files connections,
 * statements and cellmarks, keeps clients apart, enforces resource bounds and tears contexts down.
 * Most registry tests create contexts through the fixture, file them, drop their own shared
 * pointers and then remove something. Dropping the pointers matters, because a context is torn
 * down when its last holder lets go and a forgotten local would delay that. The order of teardown
 * is read from the fixture's event list, to which the recording connections and statements add
 * lines such as "c disconnected".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DispatchTestObjects.h"
#include "Lumo/ICellmark.h"
#include "Server/Dispatch/ClientId.h"
#include "Server/Dispatch/HandleNumberPool.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/LumoContextCellmark.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/LumoContextStatement.h"
#include "Server/Dispatch/ServerException.h"
#include "Support/ErrorException.h"
#include "Support/RecordingLogger.h"

namespace Tavrin::Server {
namespace {

using Testing::DataStoreTest;
using Testing::RecordingConnection;

// Fixed answers and no data: the tests need an object to file and never read from it.
class FakeCellmark final : public Lumo::ICellmark {
public:
    std::uint16_t GetColumn() override { return 1; }
    std::uint32_t GetRow() override { return 1; }
    std::uint32_t GetLength() override { return 0; }
    bool RetrieveData(TypedDataWrapper::SqlData&, std::uint32_t, std::uint32_t) override { return false; }
};

// Passes on the address of the logger, so the logger has to outlive the cellmark; the tests
// declare it before the registry for that reason.
std::shared_ptr<LumoContextCellmark> MakeCellmark(Support::ILogger& logger) {
    return std::make_shared<LumoContextCellmark>(&logger, std::make_unique<FakeCellmark>());
}

// Tests compare message keys, which keeps them independent of the wording of the messages.
std::string KeyOf(const Support::ErrorException& error) { return error.GetMessageKey().GetAsUTF8(); }

TEST(HandleNumberPool, CountsFromOneAndReusesReleasedNumbersOldestFirst) {
    HandleNumberPool pool;
    EXPECT_EQ(pool.Acquire(), 1u);
    EXPECT_EQ(pool.Acquire(), 2u);
    EXPECT_EQ(pool.Acquire(), 3u);
    EXPECT_EQ(pool.Acquire(), 4u);
    pool.Release(3);
    pool.Release(1);
    // Numbers never handed out are not taken back.
    pool.Release(0);
    pool.Release(99);
    // Numbers come back in the order of their release, 3 before 1, and not in numeric order.
    EXPECT_EQ(pool.Acquire(), 3u);
    EXPECT_EQ(pool.Acquire(), 1u);
    // Shows that 0 and 99 were ignored: had they been queued behind 3 and 1, this call would
    // return 0 instead of the next fresh number.
    EXPECT_EQ(pool.Acquire(), 5u);
}

TEST(HandleNumberPool, RunsOutAtItsLimitUntilANumberComesBack) {
    HandleNumberPool pool(2);
    EXPECT_EQ(pool.Acquire(), 1u);
    EXPECT_EQ(pool.Acquire(), 2u);
    try {
        pool.Acquire();
        // Reached only if Acquire did not throw; without it a pool that ignores its limit would
        // pass unnoticed.
        ADD_FAILURE() << "a third number from a pool of two";
    } catch (const Support::SupportException& error) {
        EXPECT_EQ(KeyOf(error), "CannotGenerateHandle");
        EXPECT_EQ(error.GetDiagState(), Support::kDiagGeneralError);
    }
    pool.Release(2);
    // The refusal did no lasting harm: once 2 is back, the pool serves it again.
    EXPECT_EQ(pool.Acquire(), 2u);

    // The default pool reaches the top of the 32-bit range; releasing numbers it never handed out, the
    // top one among them, changes nothing.
    HandleNumberPool full;
    // The pool is fresh, so no number is out yet. Had it accepted this one, the first Acquire
    // below would return kMaxHandle instead of 1.
    full.Release(HandleNumberPool::kMaxHandle);
    full.Release(0);
    EXPECT_EQ(full.Acquire(), 1u);
    EXPECT_EQ(full.Acquire(), 2u);
}

TEST(HandleRegistry, NumbersEachKindFromOneAndReusesRemovedNumbersFirstInFirstOut) {
    Support::Fakes::RecordingLogger logger;
    HandleRegistry registry;
    EXPECT_EQ(registry.AddCellmark(MakeCellmark(logger)), 1u);
    EXPECT_EQ(registry.AddCellmark(MakeCellmark(logger)), 2u);
    EXPECT_EQ(registry.AddCellmark(MakeCellmark(logger)), 3u);
    EXPECT_TRUE(registry.RemoveCellmark(2));
    // The freed 2 is used up before the count goes on to 4.
    EXPECT_EQ(registry.AddCellmark(MakeCellmark(logger)), 2u);
    EXPECT_EQ(registry.AddCellmark(MakeCellmark(logger)), 4u);

    EXPECT_TRUE(registry.RemoveCellmark(3));
    EXPECT_TRUE(registry.RemoveCellmark(1));
    // A number that is already free, or 0, is answered with false rather than an exception.
    EXPECT_FALSE(registry.RemoveCellmark(1));
    EXPECT_FALSE(registry.RemoveCellmark(0));
    // 3 was removed before 1, so it is given out first.
    EXPECT_EQ(registry.AddCellmark(MakeCellmark(logger)), 3u);
    EXPECT_EQ(registry.AddCellmark(MakeCellmark(logger)), 1u);
    // The numbers 1 to 4 are all in use again at this point; 5 was never given out and is answered
    // with null.
    EXPECT_EQ(registry.GetCellmarkCount(), 4u);
    EXPECT_NE(registry.GetCellmark(4), nullptr);
    EXPECT_EQ(registry.GetCellmark(5), nullptr);

    // A registry whose numbers end at 1, so the second cellmark runs into the limit of the number
    // pool.
    HandleRegistry small(1);
    small.AddCellmark(MakeCellmark(logger));
    try {
        small.AddCellmark(MakeCellmark(logger));
        ADD_FAILURE() << "a second cellmark in a registry of one";
    } catch (const Support::SupportException& error) {
        EXPECT_EQ(KeyOf(error), "CannotGenerateHandle");
    }
    // The refused cellmark left nothing behind in the count.
    EXPECT_EQ(small.GetCellmarkCount(), 1u);
}

using HandleRegistryTest = DataStoreTest;

// Connection, statement and cellmark may all be number 1 at the same time, because each kind is
// counted separately. A handle therefore means something only together with its kind.
TEST_F(HandleRegistryTest, ConnectionsStatementsAndCellmarksHaveTheirOwnNumbers) {
    const ClientId client = NewClientId();
    HandleRegistry registry;
    auto connection = MakeConnection(client, "c1");
    EXPECT_EQ(registry.AddConnection(connection), 1u);
    // Filing also writes the number into the context, so the context can name its own handle.
    EXPECT_EQ(connection->GetHandle(), 1u);
    auto statement = MakeStatement(connection);
    EXPECT_EQ(registry.AddStatement(statement), 1u);
    EXPECT_EQ(statement->GetStatementHandle(), 1u);
    EXPECT_EQ(registry.AddStatement(MakeStatement(connection)), 2u);
    EXPECT_EQ(registry.AddConnection(MakeConnection(client, "c2")), 2u);

    // Each statement numbers its cellmarks from 1.
    EXPECT_EQ(statement->GetCellmarkRegistry().AddCellmark(MakeCellmark(logger_)), 1u);
    auto other = registry.GetStatement(2, client);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetCellmarkRegistry().AddCellmark(MakeCellmark(logger_)), 1u);
    // The two cellmarks were filed in the registries of their statements, so the outer registry
    // still counts none.
    EXPECT_EQ(registry.GetCellmarkCount(), 0u);
}

// A wrong client gets the same null, false or 0 as for a number that does not exist, so the
// answers do not reveal which handles are in use.
TEST_F(HandleRegistryTest, AnotherClientsHandlesAnswerAsUnknownOnesAndStayUntouched) {
    const ClientId owner = NewClientId();
    const ClientId intruder = NewClientId();
    HandleRegistry registry;
    auto connection = MakeConnection(owner, "c");
    const std::uint32_t connection_handle = registry.AddConnection(connection);
    const std::uint32_t statement_handle = registry.AddStatement(MakeStatement(connection));
    // Leaves the registry as the holder of the connection, so a removal that wrongly succeeded
    // would show up in the events.
    connection.reset();

    // kNoClient is tried as well, so that a caller without an identity does not match the owner's
    // contexts.
    for (const ClientId client : {intruder, kNoClient}) {
        SCOPED_TRACE(client);
        EXPECT_EQ(registry.GetConnection(connection_handle, client), nullptr);
        EXPECT_EQ(registry.GetStatement(statement_handle, client), nullptr);
        EXPECT_FALSE(registry.RemoveStatement(statement_handle, client));
        EXPECT_FALSE(registry.RemoveConnection(connection_handle, client));
        EXPECT_EQ(registry.RemoveClient(client), 0u);
        // Exactly as for handles that were never given out.
        EXPECT_EQ(registry.GetConnection(77, client), nullptr);
        EXPECT_FALSE(registry.RemoveConnection(77, client));
    }
    // No statement was deleted and nothing was disconnected by the attempts above.
    EXPECT_EQ(events_.Get(), std::vector<std::string>{});
    ASSERT_NE(registry.GetConnection(connection_handle, owner), nullptr);
    ASSERT_NE(registry.GetStatement(statement_handle, owner), nullptr);
    EXPECT_EQ(registry.GetConnection(connection_handle, owner)->GetHandle(), connection_handle);
    EXPECT_EQ(registry.GetStatementCount(), 1u);
}

TEST_F(HandleRegistryTest, RemovingAConnectionRemovesItsStatementsBeforeItDisconnects) {
    const ClientId client = NewClientId();
    HandleRegistry registry;
    auto first = MakeConnection(client, "c1");
    auto second = MakeConnection(client, "c2");
    const std::uint32_t handle = registry.AddConnection(first);
    registry.AddConnection(second);
    // The statements are filed in mixed order, so the first connection holds numbers 1 and 3 and
    // the second holds 2. Removal has to pick by connection and not by a range of numbers.
    const std::uint32_t s1 = registry.AddStatement(MakeStatement(first));
    const std::uint32_t kept = registry.AddStatement(MakeStatement(second));
    const std::uint32_t s2 = registry.AddStatement(MakeStatement(first));
    first.reset();
    second.reset();

    EXPECT_TRUE(registry.RemoveConnection(handle, client));
    // The statements go before the disconnect, since they work on the connection. Both leave the
    // same text, so their order among themselves is not checked here.
    EXPECT_EQ(events_.Get(), (std::vector<std::string>{"c1.statement deleted", "c1.statement deleted",
                                                       "c1 disconnected", "c1 deleted"}));
    EXPECT_EQ(registry.GetStatement(s1, client), nullptr);
    EXPECT_EQ(registry.GetStatement(s2, client), nullptr);
    EXPECT_NE(registry.GetStatement(kept, client), nullptr);
    EXPECT_FALSE(registry.RemoveConnection(handle, client));

    // The freed numbers come back, oldest first.
    auto third = MakeConnection(client, "c3");
    EXPECT_EQ(registry.AddConnection(third), handle);
    // The two statement numbers freed with the connection, 1 and then 3, are reused in the order
    // in which they were filed; a fresh number would have been 4.
    EXPECT_EQ(registry.AddStatement(MakeStatement(third)), s1);
    EXPECT_EQ(registry.AddStatement(MakeStatement(third)), s2);
}

// A statement counts against the bounds until it is gone, not only while it is filed: one whose client
// left while a worker still used it holds its room, and so does its connection, until the last holder lets
// go. Another client is refused meanwhile, and served once they are gone.
TEST_F(HandleRegistryTest, StatementsAndConnectionsCountUntilTheirContextsAreGone) {
    // Bounds of its own keep the test apart from the process-wide counts. Declared before the
    // registry and the contexts, so it outlives whatever still counts against it.
    Support::ResourceBounds bounds;
    bounds.SetLimits(Support::Resource::kStatements, {.server = 2});
    bounds.SetLimits(Support::Resource::kDataSourceConnections, {.server = 2});
    HandleRegistry registry(HandleNumberPool::kMaxHandle, bounds);
    const ClientId leaving = NewClientId();
    const ClientId staying = NewClientId();
    auto left = MakeConnection(leaving, "left", bounds);
    registry.AddConnection(left);
    const std::uint32_t used = registry.AddStatement(MakeStatement(left));
    registry.AddStatement(MakeStatement(left));
    left.reset();
    // Plays the worker that is still using the statement while its client leaves.
    std::shared_ptr<LumoContextStatement> busy = registry.GetStatement(used, leaving);
    ASSERT_NE(busy, nullptr);
    // The result counts connections: one was removed, although two statements went with it.
    EXPECT_EQ(registry.RemoveClient(leaving), 1u);
    EXPECT_EQ(registry.GetStatementCount(), 0u);
    // Two statements were counted. The idle one is gone, the busy one still holds its room, and
    // through it the connection does too.
    EXPECT_EQ(bounds.GetServerCount(Support::Resource::kStatements), 1u) << "the statement in use";
    EXPECT_EQ(bounds.GetServerCount(Support::Resource::kDataSourceConnections), 1u) << "its connection";

    auto first = MakeConnection(staying, "first", bounds);
    registry.AddConnection(first);
    // Turns the outcome into a text, either the message key or "filed", so both cases can be
    // compared in one line. An exception of another type is not caught and fails the test.
    const auto refusal = [](const std::function<void()>& add) {
        try {
            add();
        } catch (const ServerException& error) {
            return KeyOf(error);
        }
        return std::string("filed");
    };
    // The connection held by the busy statement and "first" make two, which is the server's limit,
    // although the registry itself now files just one.
    EXPECT_EQ(refusal([&] { registry.AddConnection(MakeConnection(staying, "second")); }),
              "TooManyServerDataSourceConnections");
    registry.AddStatement(MakeStatement(first));
    // The busy statement and the one just filed reach the limit of two, so the next is refused.
    EXPECT_EQ(refusal([&] { registry.AddStatement(MakeStatement(first)); }), "TooManyServerStatements");

    // The last holder lets go: the statement and, with it, the connection "left" give back their
    // room. One statement remains counted, so one more of each kind fits again.
    busy.reset();
    EXPECT_EQ(bounds.GetServerCount(Support::Resource::kStatements), 1u);
    EXPECT_EQ(refusal([&] { registry.AddStatement(MakeStatement(first)); }), "filed");
    EXPECT_EQ(refusal([&] { registry.AddConnection(MakeConnection(staying, "second")); }), "filed");
}

// A client's statements and data-source connections together are bounded by the client's own bounds, on
// its tally: past them the client is refused, and another client is served as before.
TEST_F(HandleRegistryTest, AClientsShareBoundsItsConnectionsTogether) {
    Support::ResourceBounds bounds;
    // Three nested limits: two statements per connection, three per client, and a server limit set
    // high enough to play no part here.
    bounds.SetLimits(Support::Resource::kStatements, {.connection = 2, .client = 3, .server = 100});
    bounds.SetLimits(Support::Resource::kDataSourceConnections, {.client = 2, .server = 100});
    HandleRegistry registry(HandleNumberPool::kMaxHandle, bounds);
    const ClientId greedy = NewClientId();
    auto first = MakeConnection(greedy, "first", bounds);
    auto second = MakeConnection(greedy, "second", bounds);
    registry.AddConnection(first);
    registry.AddConnection(second);
    try {
        // The client already has two connections, which is its limit, while the server limit of
        // 100 is far away. The key shows which of the two refused it.
        registry.AddConnection(MakeConnection(greedy, "third"));
        ADD_FAILURE() << "a third connection of the client";
    } catch (const ServerException& error) {
        EXPECT_EQ(KeyOf(error), "TooManyDataSourceConnections");
    }
    registry.AddStatement(MakeStatement(first));
    registry.AddStatement(MakeStatement(first));
    registry.AddStatement(MakeStatement(second));
    try {
        // The second connection holds one statement of its two, so its own limit would allow this
        // one. The client's total of three is what refuses it.
        registry.AddStatement(MakeStatement(second));
        ADD_FAILURE() << "a fourth statement of the client";
    } catch (const ServerException& error) {
        EXPECT_EQ(KeyOf(error), "TooManyClientStatements");
    }
    // A new client starts with a tally of its own, so the greedy client's full share does not
    // touch it.
    auto other = MakeConnection(NewClientId(), "other", bounds);
    registry.AddConnection(other);
    EXPECT_NE(registry.AddStatement(MakeStatement(other)), 0u);
    EXPECT_NE(registry.AddStatement(MakeStatement(other)), 0u);
}

TEST_F(HandleRegistryTest, AConnectionInATransactionRollsBackBeforeItDisconnects) {
    const ClientId client = NewClientId();
    HandleRegistry registry;
    auto connection = MakeConnection(client, "c");
    const std::uint32_t handle = registry.AddConnection(connection);
    // Set while the test still has its pointer; the next line gives that up, so that the removal
    // can tear the connection down.
    connection->SetInTransaction(true);
    connection.reset();
    EXPECT_TRUE(registry.RemoveConnection(handle, client));
    // The open transaction is ended while the data store is still connected, so the rollback has
    // to come before the disconnect.
    EXPECT_EQ(events_.Get(), (std::vector<std::string>{"c rolled back", "c disconnected", "c deleted"}));
}

TEST_F(HandleRegistryTest, RemovingAStatementTakesItOffItsConnection) {
    const ClientId client = NewClientId();
    HandleRegistry registry;
    auto connection = MakeConnection(client, "c");
    const std::uint32_t handle = registry.AddConnection(connection);
    const std::uint32_t statement = registry.AddStatement(MakeStatement(connection));
    connection.reset();

    // A number that was never given out removes nothing, and the count below confirms it.
    EXPECT_FALSE(registry.RemoveStatement(statement + 1, client));
    EXPECT_EQ(registry.GetStatementCount(), 1u);
    EXPECT_TRUE(registry.RemoveStatement(statement, client));
    EXPECT_EQ(events_.Get(), std::vector<std::string>{"c.statement deleted"});
    EXPECT_FALSE(registry.RemoveStatement(statement, client));

    // The number went back to the pool and now names a statement of the same connection; removing the
    // connection removes that one and nothing else.
    auto again = registry.GetConnection(handle, client);
    // Also checks that the connection forgot the removed statement: the number now belongs to a
    // new context, and the events further down show exactly one deletion for it.
    EXPECT_EQ(registry.AddStatement(MakeStatement(again)), statement);
    // With this pointer still held, the removal below would unfile the connection but not
    // disconnect it, and the expected events would be missing.
    again.reset();
    // Drops the event of the first statement, so the comparison covers the removal of the
    // connection alone.
    events_.Clear();
    EXPECT_TRUE(registry.RemoveConnection(handle, client));
    EXPECT_EQ(events_.Get(),
              (std::vector<std::string>{"c.statement deleted", "c disconnected", "c deleted"}));
}

TEST_F(HandleRegistryTest, RefusesContextsItCannotFileSoundly) {
    const ClientId client = NewClientId();
    HandleRegistry registry;
    auto connection = MakeConnection(client, "c");
    const std::uint32_t handle = registry.AddConnection(connection);
    // Runs a call that has to throw a ServerException and checks its key and component; a call
    // that returns normally is reported as a failure.
    const auto ExpectKey = [](const std::function<void()>& call, const char* key) {
        try {
            call();
            ADD_FAILURE() << "no failure, expected " << key;
        } catch (const ServerException& error) {
            EXPECT_EQ(KeyOf(error), key);
            EXPECT_EQ(error.GetComponentId(), Support::kComponentServer);
        }
    };
    ExpectKey([&] { registry.AddConnection(nullptr); }, "IllegalArgument");
    // The connection is filed already. Filing it twice would give one context two numbers, while
    // it can store just one handle.
    ExpectKey([&] { registry.AddConnection(connection); }, "IllegalArgument");
    ExpectKey([&] { registry.AddStatement(nullptr); }, "IllegalArgument");
    ExpectKey([&] { registry.AddCellmark(nullptr); }, "IllegalArgument");
    auto statement = MakeStatement(connection);
    registry.AddStatement(statement);
    ExpectKey([&] { registry.AddStatement(statement); }, "IllegalArgument");

    // A connection never filed, or removed meanwhile, takes no statements: nothing would remove them.
    auto loose = MakeConnection(client, "loose");
    ExpectKey([&] { registry.AddStatement(MakeStatement(loose)); }, "InvalidConnectionHandle");
    HandleRegistry elsewhere;
    // The connection carries a valid handle, but of a different registry, so the number alone is
    // not enough to accept its statements.
    ExpectKey([&] { elsewhere.AddStatement(MakeStatement(connection)); }, "InvalidConnectionHandle");
    EXPECT_TRUE(registry.RemoveConnection(handle, client));
    // The test still holds the connection, so the context is alive; what is missing is its place
    // in the registry.
    ExpectKey([&] { registry.AddStatement(MakeStatement(connection)); }, "InvalidConnectionHandle");
    // The one statement that was filed left with its connection, and none of the refused ones was
    // kept.
    EXPECT_EQ(registry.GetStatementCount(), 0u);
}

// Removing a handle and destroying its context are two steps: the number stops working at once,
// while teardown waits for the last shared pointer.
TEST_F(HandleRegistryTest, AContextInUseOutlivesTheRemovalOfItsHandle) {
    const ClientId client = NewClientId();
    HandleRegistry registry;
    auto connection = MakeConnection(client, "c");
    const std::uint32_t handle = registry.AddConnection(connection);
    const std::uint32_t statement_handle = registry.AddStatement(MakeStatement(connection));
    connection.reset();

    // A worker holds the statement while another removes the connection.
    auto in_use = registry.GetStatement(statement_handle, client);
    ASSERT_NE(in_use, nullptr);
    EXPECT_TRUE(registry.RemoveConnection(handle, client));
    EXPECT_EQ(registry.GetConnection(handle, client), nullptr);
    EXPECT_EQ(registry.GetStatement(statement_handle, client), nullptr);
    // Not even the disconnect has happened, because the statement in use keeps its connection
    // alive.
    EXPECT_EQ(events_.Get(), std::vector<std::string>{});
    // Still usable: the statement and the connection it reaches are both alive.
    EXPECT_EQ(&in_use->GetStatement().GetParentConnection(), &in_use->GetConnectionContext().GetConnection());

    // The last holder goes, and the teardown happens now, in the same order as for an ordinary
    // removal.
    in_use.reset();
    EXPECT_EQ(events_.Get(),
              (std::vector<std::string>{"c.statement deleted", "c disconnected", "c deleted"}));
}

TEST_F(HandleRegistryTest, TeardownRunsOutsideTheRegistryLock) {
    const ClientId client = NewClientId();
    HandleRegistry registry;
    auto connection = MakeConnection(client, "c");
    const std::uint32_t handle = registry.AddConnection(connection);
    // A second connection, so the probing thread has something to count: two were filed, one is
    // being removed, and 1 is expected.
    registry.AddConnection(MakeConnection(client, "other"));
    bool other_thread_got_in = false;
    std::size_t connections_seen = 0;
    std::thread prober;
    // The hook runs in the thread that tears the connection down, in the middle of the removal,
    // and looks at the registry from there.
    DataStore(*connection).on_disconnect = [&] {
        // A disconnect may wait on the network; other workers must not wait for it. The wait is only a
        // guard against hanging this test should the lock be held.
        std::promise<void> looked_up;
        auto done = looked_up.get_future();
        // The promise cannot be copied, so it is moved into the lambda, and the lambda is mutable
        // because set_value changes the promise.
        prober = std::thread([&registry, &connections_seen, promise = std::move(looked_up)]() mutable {
            connections_seen = registry.GetConnectionCount();
            promise.set_value();
        });
        // If the registry were locked during teardown, the other thread would block, the wait
        // would time out and the flag would stay false.
        other_thread_got_in = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // The same thread may use the registry during teardown too.
        EXPECT_EQ(registry.GetConnection(handle, client), nullptr);
    };
    // Makes the registry the last holder, so the disconnect happens inside RemoveConnection.
    // Otherwise the hook would not have run yet, and the join below would throw on a thread that
    // was never started.
    connection.reset();
    EXPECT_TRUE(registry.RemoveConnection(handle, client));
    // Joining comes before connections_seen is read, which makes the other thread's write visible
    // here.
    prober.join();
    EXPECT_TRUE(other_thread_got_in);
    EXPECT_EQ(connections_seen, 1u);
}

TEST_F(HandleRegistryTest, TheClientsDepartureRemovesEveryConnectionItMadeAndNothingElse) {
    const ClientId leaving = NewClientId();
    const ClientId staying = NewClientId();
    HandleRegistry registry;
    auto a = MakeConnection(leaving, "a");
    auto b = MakeConnection(leaving, "b");
    auto c = MakeConnection(staying, "c");
    registry.AddConnection(a);
    // Filed between the two connections of the leaving client, so the removal has to select by
    // client and not by neighbouring numbers.
    registry.AddConnection(c);
    registry.AddConnection(b);
    registry.AddStatement(MakeStatement(a));
    const std::uint32_t kept = registry.AddStatement(MakeStatement(c));
    registry.AddStatement(MakeStatement(b));
    a.reset();
    b.reset();

    // Counts the two connections, not their statements; a second call at the end finds nothing
    // left and returns 0.
    EXPECT_EQ(registry.RemoveClient(leaving), 2u);
    EXPECT_EQ(registry.GetConnectionCount(), 1u);
    EXPECT_EQ(registry.GetStatementCount(), 1u);
    EXPECT_NE(registry.GetStatement(kept, staying), nullptr);
    const auto events = events_.Get();
    // Three events for each of the two connections: statement deleted, disconnected, deleted.
    EXPECT_EQ(events.size(), 6u);
    // Counted rather than compared as a list, because the test does not depend on which of the two
    // connections goes first.
    EXPECT_EQ(std::count(events.begin(), events.end(), "a disconnected"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "b disconnected"), 1);
    EXPECT_EQ(registry.RemoveClient(leaving), 0u);
}

TEST_F(HandleRegistryTest, DestroyingTheRegistryReleasesStatementsBeforeTheirConnections) {
    const ClientId client = NewClientId();
    {
        // Lives in an inner block, so its destructor runs before the events are compared; the
        // event list belongs to the fixture and survives it.
        HandleRegistry registry;
        auto connection = MakeConnection(client, "c");
        registry.AddConnection(connection);
        registry.AddStatement(MakeStatement(connection));
        connection->SetInTransaction(true);
        connection.reset();
    }
    // The destructor keeps the same order as an explicit removal, including the rollback of the
    // open transaction.
    EXPECT_EQ(events_.Get(), (std::vector<std::string>{"c.statement deleted", "c rolled back",
                                                       "c disconnected", "c deleted"}));
}

// Many clients at once, each working with its own handles while probing everybody's: no client ever
// reaches a context of another, and every context is torn down exactly once. Meant for the sanitizers.
TEST_F(HandleRegistryTest, ClientsWorkingAtOnceNeverReachEachOther) {
    // Replaces the logger used for the contexts of this test. It is declared before the registry,
    // so it outlives the contexts filed there.
    Testing::QuietLogger quiet;
    context_logger_ = &quiet;
    HandleRegistry registry;
    constexpr int kClients = 6;
    constexpr int kRounds = 60;
    // Raised from several threads, hence atomic. The threads only count, and the value is checked
    // after they have ended.
    std::atomic<int> foreign_hits{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            const ClientId client = NewClientId();
            for (int round = 0; round < kRounds; ++round) {
                auto connection = MakeConnection(client, std::string("c").append(std::to_string(t)));
                const std::uint32_t handle = registry.AddConnection(connection);
                const std::uint32_t statement = registry.AddStatement(MakeStatement(connection));
                // From here on the registry holds the connection, so the removal at the end of the
                // round really tears it down.
                connection.reset();
                // Each client has at most one connection and one statement filed at a time, six of
                // each in total. Probing 1 to 11 covers the low numbers that keep being reused and
                // some beyond them.
                for (std::uint32_t probe = 1; probe < 2 * kClients; ++probe) {
                    // The pointer lives for this if statement only, so a probe does not keep a
                    // context alive into the removal below.
                    if (auto found = registry.GetConnection(probe, client);
                        found && found->GetClient() != client) {
                        ++foreign_hits;
                    }
                    if (auto found = registry.GetStatement(probe, client);
                        found && found->GetClient() != client) {
                        ++foreign_hits;
                    }
                }
                EXPECT_NE(registry.GetStatement(statement, client), nullptr);
                // In even rounds the statement is removed by itself, in odd rounds it is left for
                // the removal of its connection, so both paths run side by side.
                if (round % 2 == 0) {
                    EXPECT_TRUE(registry.RemoveStatement(statement, client));
                }
                // Every third round leaves through RemoveClient, which has to report exactly the
                // one connection of this round; the others remove it by handle. Together with the
                // even and odd rounds this gives four combinations.
                EXPECT_TRUE(round % 3 == 0 ? registry.RemoveClient(client) == 1
                                           : registry.RemoveConnection(handle, client));
            }
        });
    }
    // All threads have to end before the totals are read, since the counts are final only then.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(foreign_hits.load(), 0);
    EXPECT_EQ(registry.GetConnectionCount(), 0u);
    EXPECT_EQ(registry.GetStatementCount(), 0u);
    const auto events = events_.Get();
    // One disconnect per connection made, 6 * 60 = 360. A connection torn down twice, or not at
    // all, would change the number.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.find("disconnected") != std::string::npos; }),
              kClients * kRounds);
}

}  // namespace
}  // namespace Tavrin::Server
