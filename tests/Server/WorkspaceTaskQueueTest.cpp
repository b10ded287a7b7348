#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Protocol/BKPMessage.h"
#include "RuntimeTestSupport.h"
#include "Server/Task.h"
#include "Server/WorkspaceTaskQueue.h"

namespace Tavrin::Server {
namespace {

using Testing::WaitUntil;

std::unique_ptr<Task> MakeTask(Support::ILogger& logger) {
    return std::make_unique<Task>(&logger, std::make_shared<Testing::IdleSocket>(7),
                                  std::make_unique<Protocol::BKPMessage>(Protocol::MessageHeader{}));
}

class WorkspaceTaskQueueTest : public ::testing::Test {
protected:
    Testing::SharedLogger logger_;
    WorkspaceTaskQueue queue_;
};

TEST_F(WorkspaceTaskQueueTest, OwnershipNeedsATaskAndEndsWhenTheQueueRunsEmpty) {
    EXPECT_FALSE(queue_.TryAcquire()) << "an empty queue is not taken";
    queue_.Push(MakeTask(logger_));
    queue_.Push(MakeTask(logger_));
    ASSERT_TRUE(queue_.TryAcquire());
    EXPECT_FALSE(queue_.TryAcquire()) << "one owner at a time";
    EXPECT_FALSE(queue_.ReleaseIfEmpty()) << "the owner keeps a queue with work and nobody waiting";
    EXPECT_NE(queue_.Pop(), nullptr);
    EXPECT_FALSE(queue_.ReleaseIfEmpty());
    EXPECT_NE(queue_.Pop(), nullptr);
    EXPECT_TRUE(queue_.ReleaseIfEmpty());
    queue_.Push(MakeTask(logger_));
    EXPECT_TRUE(queue_.TryAcquire()) << "given up means free again";
    queue_.Release();
}

TEST_F(WorkspaceTaskQueueTest, ADisabledQueueIsGivenUpAndNotTakenButCanBeWaitedFor) {
    queue_.Push(MakeTask(logger_));
    ASSERT_TRUE(queue_.TryAcquire());
    queue_.SetEnabled(false);
    EXPECT_TRUE(queue_.ReleaseIfEmpty()) << "given up with a task left";
    EXPECT_FALSE(queue_.TryAcquire());
    queue_.Acquire();
    EXPECT_EQ(queue_.GetTaskCount(), 1u);
    queue_.Release();
    queue_.SetEnabled(true);
    EXPECT_TRUE(queue_.TryAcquire());
    queue_.Release();
}

TEST_F(WorkspaceTaskQueueTest, AnOwnerGivesTheQueueUpToAWaiterEvenWithTasksLeft) {
    queue_.Push(MakeTask(logger_));
    queue_.Push(MakeTask(logger_));
    ASSERT_TRUE(queue_.TryAcquire());
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        queue_.Acquire();
        acquired = true;
        queue_.Release();
    });
    ASSERT_TRUE(WaitUntil([&] { return queue_.GetWaiterCount() == 1; }));
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(queue_.ReleaseIfEmpty());
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(queue_.GetTaskCount(), 2u);
    EXPECT_TRUE(queue_.TryAcquire()) << "the waiter gave the token back";
    queue_.Release();
}

TEST_F(WorkspaceTaskQueueTest, CloseWaitsForTheOwnerAndLeavesLaterTasksUnserved) {
    queue_.Push(MakeTask(logger_));
    ASSERT_TRUE(queue_.TryAcquire());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        queue_.Close();
        closed = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return queue_.GetWaiterCount() == 1; }));
    EXPECT_FALSE(closed);
    EXPECT_FALSE(queue_.TryAcquire());
    EXPECT_TRUE(queue_.ReleaseIfEmpty());
    closer.join();
    EXPECT_TRUE(queue_.IsClosed());
    EXPECT_EQ(queue_.GetTaskCount(), 0u);

    queue_.Push(MakeTask(logger_));
    EXPECT_FALSE(queue_.TryAcquire()) << "a task pushed to a closed queue stays there";
    EXPECT_EQ(queue_.GetTaskCount(), 1u);
    queue_.Reset();
    EXPECT_EQ(queue_.GetTaskCount(), 0u);
    queue_.Push(MakeTask(logger_));
    EXPECT_TRUE(queue_.TryAcquire());
    queue_.Release();
}

}  // namespace
}  // namespace Tavrin::Server
