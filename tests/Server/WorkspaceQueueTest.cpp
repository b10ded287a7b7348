#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "RuntimeTestSupport.h"
#include "Server/WorkspaceQueue.h"
#include "TestSupport/KernelWait.h"

namespace Tavrin::Server {
namespace {

using ::Tavrin::Testing::CurrentThreadId;
using ::Tavrin::Testing::KernelWait;
using ::Tavrin::Testing::WaitUntilBlocked;

// Entries are only compared, never used: any distinct addresses do.
SocketWorkspace* Entry(int& slot) { return reinterpret_cast<SocketWorkspace*>(&slot); }

// A thread that takes one entry without a time limit; its id once it runs.
struct Taker {
    WorkspaceQueue& queue;
    std::promise<pid_t> id;
    std::atomic<SocketWorkspace*> taken{nullptr};
    std::atomic<bool> done{false};
    std::thread thread;

    explicit Taker(WorkspaceQueue& waited_on) : queue(waited_on) {
        thread = std::thread([this] {
            id.set_value(CurrentThreadId());
            SocketWorkspace* out = nullptr;
            if (queue.Take(out, 0)) {
                taken = out;
            }
            done = true;
        });
    }
    ~Taker() {
        // A test that failed early leaves the taker waiting: a wake-up ends its wait.
        if (!done) {
            queue.Push(nullptr);
        }
        thread.join();
    }
};

TEST(WorkspaceQueueTest, EntriesNobodyWaitsForAreTakenInOrderAndAnEmptyQueueTimesOut) {
    WorkspaceQueue queue;
    int a = 0;
    int b = 0;
    queue.Push(Entry(a));
    queue.Push(nullptr);
    queue.Push(Entry(b));
    EXPECT_EQ(queue.GetCount(), 3u);
    SocketWorkspace* out = nullptr;
    ASSERT_TRUE(queue.Take(out, 1));
    EXPECT_EQ(out, Entry(a));
    ASSERT_TRUE(queue.Take(out, 1));
    EXPECT_EQ(out, nullptr) << "a wake-up";
    EXPECT_EQ(queue.Clear(), 1u);
    EXPECT_FALSE(queue.Take(out, 1));
    // The taker that timed out is gone: the next entry waits in the queue for the next taker.
    queue.Push(Entry(a));
    EXPECT_EQ(queue.GetCount(), 1u);
}

// The thread that began waiting last ran last: it gets the next entry, the longest waiting one the one
// after.
TEST(WorkspaceQueueTest, AnEntryGoesToTheTakerThatBeganWaitingLast) {
    WorkspaceQueue queue;
    const auto waiting = [](const KernelWait& wait) { return wait.IsFutex(); };
    Taker first(queue);
    ASSERT_TRUE(WaitUntilBlocked(first.id.get_future().get(), waiting));
    Taker second(queue);
    ASSERT_TRUE(WaitUntilBlocked(second.id.get_future().get(), waiting));
    EXPECT_EQ(queue.GetCount(), 0u);

    int a = 0;
    int b = 0;
    queue.Push(Entry(a));
    const bool one_took = Testing::WaitUntil([&] { return first.taken != nullptr || second.taken != nullptr; });
    EXPECT_TRUE(one_took);
    EXPECT_EQ(second.taken.load(), Entry(a));
    EXPECT_EQ(first.taken.load(), nullptr);
    queue.Push(Entry(b));
    EXPECT_TRUE(Testing::WaitUntil([&] { return first.taken != nullptr && second.taken != nullptr; }));
    EXPECT_EQ(first.taken.load(), Entry(b));
    EXPECT_EQ(queue.GetCount(), 0u) << "handed over, never queued";
}

}  // namespace
}  // namespace Tavrin::Server
