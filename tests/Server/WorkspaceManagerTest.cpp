#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "Protocol/BKPMessage.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Task.h"
#include "Server/ThreadCancel.h"
#include "Server/WorkspaceManager.h"

namespace Tavrin::Server {
namespace {

using Testing::IdleSocket;
using Testing::WaitUntil;

// A deadline no test reaches: the closes finish long before.
const auto kNoHurry = std::chrono::steady_clock::time_point::max();

class WorkspaceManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<Task> MakeTask(const Protocol::SharedSocketPtr& socket) {
        return std::make_unique<Task>(&logger_, socket,
                                      std::make_unique<Protocol::BKPMessage>(Protocol::MessageHeader{}));
    }

    Testing::SharedLogger logger_;
    HandleRegistry registry_;
};

TEST_F(WorkspaceManagerTest, AdmitsUpToTheMaximum) {
    WorkspaceManager manager(logger_, 2, registry_);
    EXPECT_TRUE(manager.CanAccept());
    EXPECT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(1)));
    EXPECT_TRUE(manager.CanAccept());
    EXPECT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(2)));
    EXPECT_FALSE(manager.CanAccept());
    EXPECT_FALSE(manager.AddWorkspace(std::make_shared<IdleSocket>(3)));
    EXPECT_EQ(manager.GetWorkspaceCount(), 2u);
}

TEST_F(WorkspaceManagerTest, AnIdAlreadyFiledIsNotFiledAgain) {
    WorkspaceManager manager(logger_, 8, registry_);
    auto first = std::make_shared<IdleSocket>(4);
    ASSERT_TRUE(manager.AddWorkspace(first));
    EXPECT_FALSE(manager.AddWorkspace(std::make_shared<IdleSocket>(4)));
    EXPECT_EQ(manager.GetWorkspace(4).GetSocket(), first);
}

TEST_F(WorkspaceManagerTest, ATaskForAnUnknownIdFailsAndQueuesNothing) {
    WorkspaceManager manager(logger_, 8, registry_);
    try {
        manager.AddTaskToWorkspace(MakeTask(std::make_shared<IdleSocket>(5)), 5);
        FAIL() << "no workspace is filed under 5";
    } catch (const ServerException& error) {
        EXPECT_EQ(error.GetMessageKey(), Support::tavrin_wstring(kInvalidWorkspaceId));
    }
    manager.WakeReadyQueue();
    EXPECT_EQ(manager.GetReadyWorkspace(0), nullptr) << "only the wake-up was queued";
}

TEST_F(WorkspaceManagerTest, EachTaskPutsItsWorkspaceOnTheReadyQueue) {
    WorkspaceManager manager(logger_, 8, registry_);
    auto socket = std::make_shared<IdleSocket>(6);
    ASSERT_TRUE(manager.AddWorkspace(socket));
    manager.AddTaskToWorkspace(MakeTask(socket), 6);
    manager.AddTaskToWorkspace(MakeTask(socket), 6);
    SocketWorkspace& workspace = manager.GetWorkspace(6);
    EXPECT_EQ(workspace.GetIncomingQueue().GetTaskCount(), 2u);
    EXPECT_EQ(manager.GetReadyWorkspace(0), &workspace);
    EXPECT_EQ(manager.GetReadyWorkspace(0), &workspace);
}

TEST_F(WorkspaceManagerTest, ARemovedWorkspaceIsNotServedButClosed) {
    WorkspaceManager manager(logger_, 8, registry_);
    auto socket = std::make_shared<IdleSocket>(7);
    ASSERT_TRUE(manager.AddWorkspace(socket));
    manager.AddTaskToWorkspace(MakeTask(socket), 7);
    SocketWorkspace& workspace = manager.GetWorkspace(7);
    manager.RemoveWorkspace(7);
    manager.RemoveWorkspace(7);
    EXPECT_EQ(manager.GetWorkspaceCount(), 0u);
    EXPECT_EQ(manager.GetReadyWorkspace(0), nullptr) << "the entry of a closing workspace is dropped";
    EXPECT_EQ(manager.GetClosingWorkspace(0), &workspace);
    manager.WakeClosingQueue();
    EXPECT_EQ(manager.GetClosingWorkspace(0), nullptr) << "queued for closing once";
    workspace.Close(true);
    EXPECT_EQ(socket->disconnects, 1);
    EXPECT_EQ(manager.GetPool().GetFreeCount(), 1u);
}

TEST_F(WorkspaceManagerTest, ShutdownRefusesNewWorkspacesAndClosesEveryFiledOne) {
    WorkspaceManager manager(logger_, 8, registry_);
    auto first = std::make_shared<IdleSocket>(8);
    auto second = std::make_shared<IdleSocket>(9);
    ASSERT_TRUE(manager.AddWorkspace(first));
    ASSERT_TRUE(manager.AddWorkspace(second));
    manager.AddTaskToWorkspace(MakeTask(first), 8);

    manager.BeginShutdown();
    EXPECT_FALSE(manager.CanAccept());
    EXPECT_FALSE(manager.AddWorkspace(std::make_shared<IdleSocket>(10)));
    manager.RemoveWorkspace(8);
    EXPECT_EQ(manager.GetWorkspaceCount(), 2u) << "the shutdown closes it";
    manager.WakeReadyQueue();
    EXPECT_EQ(manager.GetReadyWorkspace(0), nullptr);

    ThreadCancel closer(logger_, manager);
    closer.Start();
    EXPECT_EQ(manager.WaitForWorkspacesToShutdown(kNoHurry), 0u);
    EXPECT_EQ(manager.GetWorkspaceCount(), 0u);
    EXPECT_EQ(manager.GetPool().GetFreeCount(), 2u);
    EXPECT_EQ(first->disconnects, 1);
    EXPECT_EQ(second->disconnects, 1);
    closer.Stop();
    closer.Join();
}

// However the listener's filing and the shutdown meet, every workspace that got filed is closed, and
// the wait for them ends.
TEST_F(WorkspaceManagerTest, NoWorkspaceSlipsInPastTheShutdown) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        WorkspaceManager manager(logger_, 1u << 20, registry_);
        ThreadCancel closer(logger_, manager);
        closer.Start();
        std::vector<std::shared_ptr<IdleSocket>> filed;
        std::atomic<bool> started{false};
        std::thread listener([&] {
            for (Protocol::SocketDescriptor id = 100;; ++id) {
                // A listener that asked before the shutdown and files after it: the filing must refuse.
                const bool asked_before = manager.CanAccept();
                auto socket = std::make_shared<IdleSocket>(id);
                if (!manager.AddWorkspace(socket)) {
                    return;
                }
                filed.push_back(socket);
                started = true;
                if (!asked_before) {
                    return;
                }
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
        manager.BeginShutdown();
        listener.join();
        EXPECT_FALSE(manager.AddWorkspace(std::make_shared<IdleSocket>(1)));
        std::atomic<bool> waited{false};
        std::thread waiter([&] {
            EXPECT_EQ(manager.WaitForWorkspacesToShutdown(kNoHurry), 0u);
            waited = true;
        });
        if (!WaitUntil([&] { return waited.load(); })) {
            ADD_FAILURE() << "the shutdown waits for a workspace nobody closes";
            std::abort();
        }
        waiter.join();
        EXPECT_EQ(manager.GetPool().GetFreeCount(), filed.size());
        for (const auto& socket : filed) {
            EXPECT_EQ(socket->disconnects, 1);
        }
        closer.Stop();
        closer.Join();
    }
}

// A close that does not finish by the deadline leaves its workspace filed and counted; it is unfiled once a
// later wait finds it closed.
TEST_F(WorkspaceManagerTest, TheWaitForTheWorkspacesEndsAtItsDeadline) {
    WorkspaceManager manager(logger_, 8, registry_);
    ASSERT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(21)));
    ASSERT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(22)));
    // Nobody closes them: no cancel thread runs yet.
    EXPECT_EQ(
        manager.WaitForWorkspacesToShutdown(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
        2u);
    EXPECT_EQ(manager.GetWorkspaceCount(), 2u);
    ThreadCancel closer(logger_, manager);
    closer.Start();
    EXPECT_EQ(manager.WaitForWorkspacesToShutdown(kNoHurry), 0u);
    EXPECT_EQ(manager.GetWorkspaceCount(), 0u);
    closer.Stop();
    closer.Join();
}

TEST_F(WorkspaceManagerTest, WaitingForTheWorkspacesBeginsTheShutdownWhenNobodyDid) {
    WorkspaceManager manager(logger_, 8, registry_);
    ASSERT_TRUE(manager.AddWorkspace(std::make_shared<IdleSocket>(20)));
    ThreadCancel closer(logger_, manager);
    closer.Start();
    EXPECT_EQ(manager.WaitForWorkspacesToShutdown(kNoHurry), 0u);
    EXPECT_TRUE(manager.IsShuttingDown());
    EXPECT_EQ(manager.GetPool().GetFreeCount(), 1u);
    closer.Stop();
    closer.Join();
}

}  // namespace
}  // namespace Tavrin::Server
