/*
 * Exercises a pooled workspace through its life: one current request at a time, a close that ends
 * the connection and the running dispatch, then reuse by another client. Most tests take the
 * workspace from a pool with an idle socket and play the dispatching and closing threads
 * themselves, keeping them in step through atomics and polling. The last one runs a real runtime,
 * client and worker, to show on which thread held memory is given back. A test needs the request
 * to be current before it closes, since a closed workspace refuses new requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Protocol/BKPMessage.h"
#include "Protocol/IStatementContext.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/DispatchTestObjects.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/SocketWorkspace.h"
#include "Server/Task.h"
#include "Support/ErrorException.h"
#include "Support/ICredentials.h"
#include "Support/ISecurityContext.h"

namespace Tavrin::Server {
namespace {

using Testing::IdleSocket;
using Testing::WaitUntil;

// Counts its own destruction, which shows when the workspace lets go of the credentials it was
// given.
class NamedCredentials final : public Support::ICredentials {
public:
    explicit NamedCredentials(std::atomic<int>& deleted) : deleted_(deleted) {}
    ~NamedCredentials() override { ++deleted_; }
    std::unique_ptr<Support::ISecurityContext> GetSecurityContext(const Support::tavrin_wstring&) override {
        return nullptr;
    }
    Support::tavrin_wstring GetName() override { return Support::tavrin_wstring(u"client"); }
    int ExecuteAs(PrivilegedAction& action) override { return action.Run(); }

private:
    // A reference, since the count is read after this object is gone; the counter must outlive it.
    std::atomic<int>& deleted_;
};

/// A statement whose cancel lets the request running on it finish.
class CancelableStatement final : public Protocol::IStatementContext {
public:
    void Cancel() override { canceled = true; }
    // Set by the closing thread and polled by the dispatching one, hence atomic.
    std::atomic<bool> canceled{false};
};

class SocketWorkspaceTest : public Testing::DataStoreTest {
protected:
    HandleRegistry registry_;
    // Built from registry_, so it must stay declared after it: members are constructed in this
    // order and destroyed in reverse.
    WorkspacePool pool_{registry_};
    Testing::SharedLogger shared_logger_;
};

// Once execute 5 is current, a cancel, a clearing from another thread and execute 6 each leave it
// in place. Only the clearing on the thread that set it makes room for execute 6.
TEST_F(SocketWorkspaceTest, OneRequestIsCurrentAndOnlyItsThreadClearsIt) {
    auto socket = std::make_shared<IdleSocket>(11);
    SocketWorkspace& workspace = pool_.Get(socket);
    const auto execute = Testing::Execute(5);
    const auto cancel = Testing::Cancel(5);
    const auto second = Testing::Execute(6);

    workspace.SetCurrentRequest(execute.get());
    EXPECT_EQ(workspace.GetCurrentRequest(), execute.get());
    workspace.SetCurrentRequest(cancel.get());
    EXPECT_EQ(workspace.GetCurrentRequest(), execute.get()) << "a cancel runs beside the request it cancels";
    // A real second thread is needed because the workspace goes by the calling thread; joining it
    // at once makes sure the attempt is over before the check.
    std::thread other([&] { workspace.SetCurrentRequest(nullptr); });
    other.join();
    EXPECT_EQ(workspace.GetCurrentRequest(), execute.get()) << "another thread's clearing changes nothing";
    workspace.SetCurrentRequest(second.get());
    EXPECT_EQ(workspace.GetCurrentRequest(), execute.get()) << "no second dispatch while one runs";
    workspace.SetCurrentRequest(nullptr);
    EXPECT_EQ(workspace.GetCurrentRequest(), nullptr);
    // Nothing is current any more, so this clearing has no token to give back.
    workspace.SetCurrentRequest(nullptr);

    // The token came back exactly once: one request can be current again, and a close does not wait.
    workspace.SetCurrentRequest(second.get());
    EXPECT_EQ(workspace.GetCurrentRequest(), second.get());
    workspace.SetCurrentRequest(nullptr);
    workspace.Close(true);
    EXPECT_EQ(pool_.GetFreeCount(), 1u);
}

TEST_F(SocketWorkspaceTest, CloseDisconnectsFirstThenCancelsTheRunningRequestAndWaitsForIt) {
    auto socket = std::make_shared<IdleSocket>(12);
    SocketWorkspace& workspace = pool_.Get(socket);
    CancelableStatement statement;
    const auto execute = Testing::Execute(5);
    execute->SetStatementContext(&statement);
    std::atomic<bool> dispatch_returned{false};
    // Starts at -1 so that "never recorded" differs from "recorded before any disconnect", which
    // would be 0.
    std::atomic<int> disconnects_seen_by_dispatch{-1};
    std::thread dispatcher([&] {
        workspace.SetCurrentRequest(execute.get());
        // Runs until cancelled, as a data store's long execution would.
        EXPECT_TRUE(WaitUntil([&] { return statement.canceled.load(); }));
        // Both results are stored before the request is cleared, because the clearing is what lets
        // Close go on. The count therefore shows what Close had done before its wait ended.
        disconnects_seen_by_dispatch = socket->disconnects.load();
        dispatch_returned = true;
        workspace.SetCurrentRequest(nullptr);
    });
    // Without this wait Close could run before the request is current and would have nothing to
    // cancel.
    ASSERT_TRUE(WaitUntil([&] { return workspace.GetCurrentRequest() == execute.get(); }));
    workspace.Close(true);
    // Checked before the join, so that it is Close's waiting that is proven and not the join's.
    EXPECT_TRUE(dispatch_returned) << "Close waits for the cancelled dispatch to return";
    EXPECT_EQ(disconnects_seen_by_dispatch, 1) << "the connection ends before the close waits";
    dispatcher.join();
    EXPECT_EQ(workspace.GetSocket(), nullptr);
    EXPECT_TRUE(workspace.IsClosing());
    EXPECT_EQ(pool_.GetFreeCount(), 1u);
}

// Covers the gap between a request becoming current and its statement being known. One cancel at
// the start of the close would miss the statement, so the dispatch ends only if the close cancels
// again while it waits.
TEST_F(SocketWorkspaceTest, CloseCancelsARequestThatFindsItsStatementLateAndRefusesLaterOnes) {
    SocketWorkspace& workspace = pool_.Get(std::make_shared<IdleSocket>(16));
    CancelableStatement statement;
    const auto execute = Testing::Execute(5);
    std::thread dispatcher([&] {
        workspace.SetCurrentRequest(execute.get());
        // The request finds its statement only once the close has begun, so the close's first cancel
        // meets no statement.
        EXPECT_TRUE(WaitUntil([&] { return workspace.IsClosing(); }));
        execute->SetStatementContext(&statement);
        EXPECT_TRUE(WaitUntil([&] { return statement.canceled.load(); })) << "the close cancels again";
        // Taken off while the request is still current, so that the request keeps no pointer to
        // the statement once the dispatch is over.
        execute->SetStatementContext(nullptr);
        workspace.SetCurrentRequest(nullptr);
    });
    ASSERT_TRUE(WaitUntil([&] { return workspace.GetCurrentRequest() == execute.get(); }));
    workspace.Close(true);
    dispatcher.join();
    EXPECT_TRUE(statement.canceled);

    const auto later = Testing::Execute(6);
    // A refusal by exception, unlike a second request beside a running one, which leaves the
    // current one in place without throwing.
    EXPECT_THROW(workspace.SetCurrentRequest(later.get()), Support::ThreadInterruptException)
        << "a request after the close would run with no one left to cancel it";
    EXPECT_EQ(workspace.GetCurrentRequest(), nullptr);
}

TEST_F(SocketWorkspaceTest, CloseRemovesEveryHandleOfTheClientAndNoOther) {
    SocketWorkspace& workspace = pool_.Get(std::make_shared<IdleSocket>(13));
    const ClientId client = workspace.GetClientId();
    // Only this handle is told to the workspace below. The second connection is known to the
    // registry alone, so the close has to find it by client id.
    const std::uint32_t first = registry_.AddConnection(MakeConnection(client, "mine"));
    registry_.AddConnection(MakeConnection(client, "also mine"));
    const ClientId stranger = NewClientId();
    const std::uint32_t kept = registry_.AddConnection(MakeConnection(stranger, "theirs"));
    workspace.SetConnectionHandle(first);

    workspace.Close(true);
    EXPECT_EQ(registry_.GetConnectionCount(), 1u);
    EXPECT_NE(registry_.GetConnection(kept, stranger), nullptr);
    EXPECT_EQ(workspace.GetConnectionHandle(), 0u);
    const auto events = events_.Get();
    // Looks for each event anywhere in the list, so the order of the disconnects is left open.
    EXPECT_NE(std::find(events.begin(), events.end(), "mine disconnected"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "also mine disconnected"), events.end());
}

// Changes the handle, encoding, credentials, incoming queue and closing mark for one client,
// closes, then checks that the next client finds none of it.
TEST_F(SocketWorkspaceTest, AReusedWorkspaceStartsClean) {
    std::atomic<int> deleted{0};
    auto old_socket = std::make_shared<IdleSocket>(14);
    SocketWorkspace& workspace = pool_.Get(old_socket);
    const ClientId old_client = workspace.GetClientId();
    workspace.SetConnectionHandle(9);
    workspace.GetCodec().SetEncoding(Support::kEncodingUtf8);
    workspace.SetCredentials(std::make_unique<NamedCredentials>(deleted));
    // Left in the queue unserved, so that the reused workspace's task count of 0 shows the queue
    // was emptied.
    workspace.GetIncomingQueue().Push(std::make_unique<Task>(
        &shared_logger_, old_socket, std::make_unique<Protocol::BKPMessage>(Protocol::MessageHeader{})));
    workspace.MarkClosing(false);
    workspace.Close(true);
    EXPECT_EQ(deleted, 1) << "the credentials go with the close";
    EXPECT_EQ(old_socket->disconnects, 1);

    auto new_socket = std::make_shared<IdleSocket>(15);
    SocketWorkspace& reused = pool_.Get(new_socket);
    // The checks below mean something only on the same object: a newly made workspace would pass
    // them without any resetting.
    ASSERT_EQ(&reused, &workspace);
    EXPECT_EQ(pool_.GetCreatedCount(), 1u);
    EXPECT_NE(reused.GetClientId(), old_client) << "a new client never reaches the old one's handles";
    EXPECT_EQ(reused.GetConnectionHandle(), 0u);
    EXPECT_EQ(reused.GetCodec().GetEncoding(), Support::kEncodingUtf16Le);
    EXPECT_EQ(reused.GetCredentials(), nullptr);
    EXPECT_FALSE(reused.IsClosing());
    EXPECT_EQ(reused.GetSocket(), new_socket);
    EXPECT_EQ(reused.GetIncomingQueue().GetTaskCount(), 0u);
    EXPECT_FALSE(reused.GetIncomingQueue().IsClosed());
    // A push and an acquire that succeed show that this queue takes work again and has no owner
    // left from the earlier client. The release then gives the ownership back.
    reused.GetPendingQueue().Push(std::make_unique<Task>(
        &shared_logger_, new_socket, std::make_unique<Protocol::BKPMessage>(Protocol::MessageHeader{})));
    EXPECT_TRUE(reused.GetPendingQueue().TryAcquire());
    reused.GetPendingQueue().Release();
    const auto execute = Testing::Execute(1);
    reused.SetCurrentRequest(execute.get());
    EXPECT_EQ(reused.GetCurrentRequest(), execute.get()) << "the dispatch token is back at 1";
    reused.SetCurrentRequest(nullptr);
}

TEST_F(SocketWorkspaceTest, ASecondCloseReturnsNothingToThePoolButStillGivesTheNotice) {
    SocketWorkspace& workspace = pool_.Get(std::make_shared<IdleSocket>(16));
    workspace.Close(true);
    workspace.MarkClosing(true);
    workspace.Close(true);
    EXPECT_EQ(pool_.GetFreeCount(), 1u) << "returned to the pool once";
    // The deadline is the present moment, so this holds only if the notice has been given already.
    EXPECT_TRUE(workspace.WaitUntilClosed(std::chrono::steady_clock::now()));
}

/// Counts the workspaces it is asked to bring a worker to.
class ServingWatcher final : public ILoginWatcher {
public:
    // Login is still passed on to the workspace; only the call for a worker is replaced by a
    // count.
    void LoggedIn(SocketWorkspace& workspace) override { workspace.SetLoggedIn(); }
    void ServeSoon(SocketWorkspace&) override { ++served; }
    std::atomic<int> served{0};
};

// A release of held memory reaches the client it was asked for while the workspace serves it, once, and
// brings a worker; once the client left, neither the closing workspace nor its next client are asked.
TEST_F(SocketWorkspaceTest, AHeldMemoryReleaseReachesOnlyTheClientItWasMadeFor) {
    // Declared before the pool that gets its address, so it is destroyed after it.
    ServingWatcher watcher;
    WorkspacePool pool(registry_, &watcher);
    SocketWorkspace& workspace = pool.Get(std::make_shared<IdleSocket>(17));
    // The function stays bound to the client served at this moment. It is kept across the close
    // and the reuse to show that it then does nothing.
    const std::function<void()> request = workspace.HeldMemoryReleaseRequest();
    ASSERT_TRUE(request);
    EXPECT_FALSE(workspace.IsHeldMemoryReleaseOwed());
    request();
    EXPECT_TRUE(workspace.IsHeldMemoryReleaseOwed());
    EXPECT_EQ(watcher.served, 1);
    EXPECT_TRUE(workspace.TakeHeldMemoryRelease());
    EXPECT_FALSE(workspace.TakeHeldMemoryRelease()) << "taken once for each request";
    // One more than the present client's id is some other id, so the request is dropped.
    workspace.RequestHeldMemoryRelease(workspace.GetClientId() + 1);
    EXPECT_FALSE(workspace.IsHeldMemoryReleaseOwed()) << "another client's";

    // Brings the count to 2 and is left untaken on purpose, so that the close happens with a
    // release still owed.
    request();
    workspace.MarkClosing(false);
    workspace.Close(true);
    request();
    EXPECT_EQ(watcher.served, 2) << "the closed workspace was asked";
    SocketWorkspace& reused = pool.Get(std::make_shared<IdleSocket>(18));
    ASSERT_EQ(&reused, &workspace);
    EXPECT_FALSE(reused.IsHeldMemoryReleaseOwed()) << "the reused workspace starts clean";
    request();
    EXPECT_FALSE(reused.IsHeldMemoryReleaseOwed()) << "the earlier client's request reached the next client";
    EXPECT_EQ(watcher.served, 2);
    reused.Close(true);
}

/// Serves as the fake does, noting the workspace and the thread of each task.
class NotingProcessor final : public ITaskProcessor {
public:
    // Keeps only a reference: the inner processor must outlive this one.
    explicit NotingProcessor(ITaskProcessor& inner) : inner_(inner) {}
    void ProcessTask(Task& task, SocketWorkspace& workspace, const TaskServing& serving) override {
        // Noted before the inner call, which may block for as long as a request is held; the test
        // reads both notes during that time.
        workspace_ = &workspace;
        thread_ = std::this_thread::get_id();
        inner_.ProcessTask(task, workspace, serving);
    }
    SocketWorkspace* workspace() const { return workspace_; }
    std::thread::id thread() const { return thread_; }

private:
    ITaskProcessor& inner_;
    std::atomic<SocketWorkspace*> workspace_{nullptr};
    std::atomic<std::thread::id> thread_{};
};

// A release asked for while the client's request runs is carried out after that request, on the worker that
// served it, and never while it runs; one asked for while the client is idle brings a worker that carries it
// out with no task. Each gives back what the client's connections hold, once.
TEST_F(SocketWorkspaceTest, AHeldMemoryReleaseRunsOnTheClientsWorkerBetweenItsRequests) {
    Testing::SharedLogger logger;
    const Testing::ServerEnvironment environment(logger, 8192);
    Testing::FakeTaskProcessor fake(logger);
    NotingProcessor processor(fake);
    Testing::Runtime runtime(logger, processor, {}, &registry_);
    // Set before the request is sent, so that execute 9 is sure to stop inside the processor.
    fake.Hold(9);
    Testing::TestClient client(runtime.GetPort());
    client.Send(client.Message(1, Testing::Requests(Testing::Execute(9))));
    // A blocked request has passed through the noting processor, so workspace() is no longer null
    // below.
    ASSERT_TRUE(fake.WaitUntilBlocked(9));
    SocketWorkspace& workspace = *processor.workspace();
    const std::shared_ptr<LumoContextConnection> connection = MakeConnection(workspace.GetClientId(), "held");
    const std::uint32_t handle = registry_.AddConnection(connection);
    workspace.AddConnectionHandle(handle);
    std::atomic<bool> during_request{false};
    std::atomic<std::thread::id> gave_back_on{};
    // Runs on whichever thread gives the memory back, so it records into atomics that the test
    // thread reads later.
    DataStore(*connection).on_give_back = [&] {
        during_request = fake.BlockedNow() > 0;
        gave_back_on = std::this_thread::get_id();
    };
    // Counts the events instead of looking for one, so that a second give-back for the same
    // request would show.
    const auto gave_back = [&] {
        std::size_t count = 0;
        for (const std::string& event : events_.Get()) {
            count += event == "held gave back held memory" ? 1 : 0;
        }
        return count;
    };

    workspace.RequestHeldMemoryRelease(workspace.GetClientId());
    // Another worker takes the workspace and finds its requests' queue owned.
    EXPECT_FALSE(Testing::WaitUntil([&] { return gave_back() > 0; }, std::chrono::milliseconds(300)))
        << "released while the request ran";
    // Read while request 9 is still held, so it names the worker serving that request.
    const std::thread::id served_on = processor.thread();
    fake.LetGo(9);
    std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
    ASSERT_NE(reply, nullptr);
    ASSERT_TRUE(Testing::WaitUntil([&] { return gave_back() == 1; }));
    EXPECT_FALSE(during_request);
    EXPECT_EQ(gave_back_on.load(), served_on) << "not the worker that served the request";

    // The client has no request now, so a worker has to be brought just for the release.
    workspace.RequestHeldMemoryRelease(workspace.GetClientId());
    EXPECT_TRUE(Testing::WaitUntil([&] { return gave_back() == 2; }))
        << "the idle client's worker never came";
    // Expected to run out: it gives a surplus third release 100 ms to appear.
    EXPECT_FALSE(Testing::WaitUntil([&] { return gave_back() > 2; }, std::chrono::milliseconds(100)));
    EXPECT_FALSE(workspace.IsHeldMemoryReleaseOwed());
    client.Close();
    runtime.Shutdown();
}

}  // namespace
}  // namespace Tavrin::Server
