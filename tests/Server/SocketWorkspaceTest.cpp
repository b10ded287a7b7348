#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Protocol/BKPMessage.h"
#include "Protocol/IStatementContext.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/DispatchTestObjects.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/SocketWorkspace.h"
#include "Server/Task.h"
#include "Support/ErrorException.h"
#include "Support/ICredentials.h"
#include "Support/ISecurityContext.h"

namespace Tavrin::Server {
namespace {

using Testing::IdleSocket;
using Testing::WaitUntil;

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
    std::atomic<int>& deleted_;
};

/// A statement whose cancel lets the request running on it finish.
class CancelableStatement final : public Protocol::IStatementContext {
public:
    void Cancel() override { canceled = true; }
    std::atomic<bool> canceled{false};
};

class SocketWorkspaceTest : public Testing::DataStoreTest {
protected:
    HandleRegistry registry_;
    WorkspacePool pool_{registry_};
    Testing::SharedLogger shared_logger_;
};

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
    std::thread other([&] { workspace.SetCurrentRequest(nullptr); });
    other.join();
    EXPECT_EQ(workspace.GetCurrentRequest(), execute.get()) << "another thread's clearing changes nothing";
    workspace.SetCurrentRequest(second.get());
    EXPECT_EQ(workspace.GetCurrentRequest(), execute.get()) << "no second dispatch while one runs";
    workspace.SetCurrentRequest(nullptr);
    EXPECT_EQ(workspace.GetCurrentRequest(), nullptr);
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
    std::atomic<int> disconnects_seen_by_dispatch{-1};
    std::thread dispatcher([&] {
        workspace.SetCurrentRequest(execute.get());
        // Runs until cancelled, as a data store's long execution would.
        EXPECT_TRUE(WaitUntil([&] { return statement.canceled.load(); }));
        disconnects_seen_by_dispatch = socket->disconnects.load();
        dispatch_returned = true;
        workspace.SetCurrentRequest(nullptr);
    });
    ASSERT_TRUE(WaitUntil([&] { return workspace.GetCurrentRequest() == execute.get(); }));
    workspace.Close(true);
    EXPECT_TRUE(dispatch_returned) << "Close waits for the cancelled dispatch to return";
    EXPECT_EQ(disconnects_seen_by_dispatch, 1) << "the connection ends before the close waits";
    dispatcher.join();
    EXPECT_EQ(workspace.GetSocket(), nullptr);
    EXPECT_TRUE(workspace.IsClosing());
    EXPECT_EQ(pool_.GetFreeCount(), 1u);
}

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
        execute->SetStatementContext(nullptr);
        workspace.SetCurrentRequest(nullptr);
    });
    ASSERT_TRUE(WaitUntil([&] { return workspace.GetCurrentRequest() == execute.get(); }));
    workspace.Close(true);
    dispatcher.join();
    EXPECT_TRUE(statement.canceled);

    const auto later = Testing::Execute(6);
    EXPECT_THROW(workspace.SetCurrentRequest(later.get()), Support::ThreadInterruptException)
        << "a request after the close would run with no one left to cancel it";
    EXPECT_EQ(workspace.GetCurrentRequest(), nullptr);
}

TEST_F(SocketWorkspaceTest, CloseRemovesEveryHandleOfTheClientAndNoOther) {
    SocketWorkspace& workspace = pool_.Get(std::make_shared<IdleSocket>(13));
    const ClientId client = workspace.GetClientId();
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
    EXPECT_NE(std::find(events.begin(), events.end(), "mine disconnected"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "also mine disconnected"), events.end());
}

TEST_F(SocketWorkspaceTest, AReusedWorkspaceStartsClean) {
    std::atomic<int> deleted{0};
    auto old_socket = std::make_shared<IdleSocket>(14);
    SocketWorkspace& workspace = pool_.Get(old_socket);
    const ClientId old_client = workspace.GetClientId();
    workspace.SetConnectionHandle(9);
    workspace.GetCodec().SetEncoding(Support::kEncodingUtf8);
    workspace.SetCredentials(std::make_unique<NamedCredentials>(deleted));
    workspace.GetIncomingQueue().Push(std::make_unique<Task>(
        &shared_logger_, old_socket, std::make_unique<Protocol::BKPMessage>(Protocol::MessageHeader{})));
    workspace.MarkClosing(false);
    workspace.Close(true);
    EXPECT_EQ(deleted, 1) << "the credentials go with the close";
    EXPECT_EQ(old_socket->disconnects, 1);

    auto new_socket = std::make_shared<IdleSocket>(15);
    SocketWorkspace& reused = pool_.Get(new_socket);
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
    EXPECT_TRUE(workspace.WaitUntilClosed(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace Tavrin::Server
