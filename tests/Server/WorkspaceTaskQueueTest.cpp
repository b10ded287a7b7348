#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <memory>
#include <thread>

#include "Protocol/BKPMessage.h"
#include "RuntimeTestSupport.h"
#include "Server/Task.h"
#include "Server/WorkspaceTaskQueue.h"
#include "TestSupport/KernelWait.h"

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

// A task set aside goes back in front and keeps the queue from every taker until it resumes, whatever the
// enabling of a cancel's pause does meanwhile; a waiter (a cancel, a close) still gets it.
TEST_F(WorkspaceTaskQueueTest, ATaskSetAsideWaitsInFrontUntilTheQueueResumes) {
    queue_.Push(MakeTask(logger_));
    queue_.Push(MakeTask(logger_));
    ASSERT_TRUE(queue_.TryAcquire());
    std::unique_ptr<Task> first = queue_.Pop();
    Task* const aside = first.get();
    queue_.SetAside(std::move(first));
    EXPECT_TRUE(queue_.ReleaseIfEmpty()) << "given up with tasks left";
    EXPECT_FALSE(queue_.TryAcquire());
    queue_.SetEnabled(false);
    queue_.SetEnabled(true);
    EXPECT_FALSE(queue_.TryAcquire()) << "still set aside";
    queue_.Acquire();
    EXPECT_EQ(queue_.GetTaskCount(), 2u);
    queue_.Release();
    queue_.Resume();
    ASSERT_TRUE(queue_.TryAcquire());
    EXPECT_EQ(queue_.Pop().get(), aside) << "served first";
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

// The owner lets go in two steps, the owner flag and then the token. Another worker that pushes a task and
// tries to take the queue between the two must either wait until both are done or find the queue taken:
// a try that failed while the owner had already left would leave its task with nobody to serve it until
// the client sends again. The owner is held between its steps until the other worker is done or waits.
TEST_F(WorkspaceTaskQueueTest, AWorkerThatPushesBetweenTheOwnersTwoStepsOfLettingGoLeavesNoTaskBehind) {
    queue_.Push(MakeTask(logger_));
    ASSERT_TRUE(queue_.TryAcquire());
    (void)queue_.Pop();

    std::atomic<bool> armed{true};
    std::atomic<pid_t> other_id{0};
    std::atomic<bool> other_done{false};
    std::latch other_may_end(1);
    bool held = false;
    std::thread other;
    queue_.SetGiveUpHook([&] {
        if (!armed.exchange(false)) {
            return;
        }
        other = std::thread([&] {
            other_id = Tavrin::Testing::CurrentThreadId();
            queue_.Push(MakeTask(logger_));
            if (queue_.TryAcquire()) {
                while (!queue_.ReleaseIfEmpty()) {
                    (void)queue_.Pop();
                }
            }
            other_done = true;
            other_may_end.wait();
        });
        while (other_id == 0) {
            std::this_thread::yield();
        }
        held = Tavrin::Testing::WaitUntilBlocked(other_id, [&](const Tavrin::Testing::KernelWait& wait) {
            return other_done || wait.IsFutexWithin(&queue_, sizeof queue_);
        });
    });
    EXPECT_TRUE(queue_.ReleaseIfEmpty());
    other_may_end.count_down();
    other.join();
    queue_.SetGiveUpHook({});
    EXPECT_TRUE(held) << "the other worker neither ended nor waited for the queue";
    EXPECT_TRUE(other_done);
    EXPECT_EQ(queue_.GetTaskCount(), 0u) << "the task pushed while the owner let go has nobody to serve it";
    EXPECT_TRUE(queue_.TryAcquireEmpty()) << "nobody owns the queue and the token is back";
    queue_.Release();
}

// Two workers meet on one queue as on a busy connection: each appends a task and then serves the queue
// when it can take it, as a worker does after looking for cancels. A worker that finds the queue owned
// leaves the task to the owner, so the owner must never give the queue up in a way that lets the other's
// take fail while its task stays behind: after every round the queue is empty. A task left behind is a
// reply that never goes out until the client sends again.
TEST_F(WorkspaceTaskQueueTest, ATaskPushedWhileTheOwnerLetsGoIsNeverLeftBehind) {
    constexpr int kRounds = 100000;
    std::barrier round_start(2);
    std::barrier round_end(2);
    int left_behind = 0;
    // Written in the delay loop below so that the compiler keeps the loop.
    volatile int spin_sink = 0;
    const auto push_and_serve = [&] {
        queue_.Push(MakeTask(logger_));
        if (queue_.TryAcquire()) {
            while (!queue_.ReleaseIfEmpty()) {
                (void)queue_.Pop();
            }
        }
    };
    std::thread other([&] {
        for (int round = 0; round < kRounds; ++round) {
            round_start.arrive_and_wait();
            // A delay that changes from round to round, so that this push meets every step of the other
            // worker's serving, its letting go included.
            for (int spin = 0; spin < round % 512; ++spin) {
                spin_sink = spin;
            }
            push_and_serve();
            round_end.arrive_and_wait();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        round_start.arrive_and_wait();
        push_and_serve();
        round_end.arrive_and_wait();
        // Between the rounds only this thread touches the queue.
        if (queue_.GetTaskCount() != 0) {
            ++left_behind;
            ASSERT_TRUE(queue_.TryAcquire());
            while (!queue_.ReleaseIfEmpty()) {
                (void)queue_.Pop();
            }
        }
    }
    other.join();
    EXPECT_EQ(left_behind, 0) << "rounds that left a task with no worker to serve it";
}

}  // namespace
}  // namespace Tavrin::Server
