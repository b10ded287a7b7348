// What one client does or leaves behind stalls no other, and a stop ends by its deadline: the runtime of
// loopback clients, the server's threads and a fake serving of tasks, with hooks that make the slow parts
// (a trim, a teardown) as slow as the case needs.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Protocol/BKPMessage.h"
#include "RuntimeTestSupport.h"
#include "Server/MemoryReturn.h"
#include "Server/ThreadSelect.h"
#include "Server/ThreadWorkPool.h"
#include "Server/WorkspaceManager.h"

namespace Tavrin::Server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Testing::Execute;
using Testing::Requests;
using Testing::TestClient;
using Testing::WaitUntil;

// Far more than a request of the fake serving takes: a stalled server fails a test at this bound.
constexpr milliseconds kAnswerBound{3000};

// The threads of this process.
std::size_t ThreadCount() {
    std::error_code error;
    std::size_t count = 0;
    for (auto entry = std::filesystem::directory_iterator("/proc/self/task", error);
         entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        ++count;
    }
    return count;
}

class RuntimeStallTest : public ::testing::Test {
protected:
    void Start(const Testing::RuntimeSettings& settings = {}) {
        runtime_ = std::make_unique<Testing::Runtime>(logger_, processor_, settings);
    }

    /// Sends an execute of the statement as message id and tells whether its answer came within the bound.
    static bool Answered(TestClient& client, std::uint32_t id, std::uint32_t statement) {
        client.Send(client.Message(id, Requests(Execute(statement))));
        std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply(kAnswerBound);
        return reply != nullptr && reply->GetHeader().GetMessageId() == id &&
               Testing::Describe(*reply) == std::vector<std::string>{"handle " + std::to_string(statement)};
    }

    Testing::SharedLogger logger_;
    Testing::ServerEnvironment environment_{logger_, 8192};
    Testing::FakeTaskProcessor processor_{logger_};
    std::unique_ptr<Testing::Runtime> runtime_;
};

// The trim after a burst of clients may take a long while (here it waits for the test). It runs on a
// thread that is neither the select thread nor a worker, so clients are read and answered meanwhile; what
// this fake trim cannot show is the allocator's own arena locks, which a real trim holds while it walks an
// arena. A stop does not wait for a trim under way.
TEST_F(RuntimeStallTest, ASlowTrimDelaysNoClientAndNoStop) {
    Start();
    // Shared with the trim's thread, which outlives the stop.
    struct TrimState {
        std::atomic<bool> trimming{false};
        std::atomic<bool> ended{false};
        std::promise<void> finish;
        std::shared_future<void> finished = finish.get_future().share();
    };
    const auto state = std::make_shared<TrimState>();
    runtime_->GetSelect().GetMemoryReturn().SetRelease([state] {
        state->trimming = true;
        (void)state->finished.wait_for(Testing::kGuard);
        state->ended = true;
    });
    for (std::uint32_t index = 0; index < ThreadSelect::kTrimAfterConnections; ++index) {
        TestClient client(runtime_->GetPort());
        EXPECT_TRUE(Answered(client, 1, index));
    }
    ASSERT_TRUE(WaitUntil([&] { return state->trimming.load(); }, seconds(10)))
        << "the burst asks for a trim";

    {
        TestClient other(runtime_->GetPort());
        for (std::uint32_t id = 1; id <= 5; ++id) {
            EXPECT_TRUE(Answered(other, id, 1000 + id)) << "answered while the trim runs";
        }
    }
    runtime_->Shutdown();
    runtime_.reset();
    EXPECT_FALSE(state->ended.load()) << "the stop waited for the trim";
    state->finish.set_value();
    EXPECT_TRUE(WaitUntil([&] { return state->ended.load(); }));
    EXPECT_EQ(logger_.Count(Support::kLogInfo, "Returned free memory to the system"), 0)
        << "a trim that ended after the stop is not logged";
}

// A trim runs only when its gate lets it (nothing being received), and no sooner than the interval after
// the one before, however often it is asked for.
TEST(MemoryReturn, TrimsWhenTheGateLetsItAndNoMoreOftenThanTheInterval) {
    constexpr milliseconds kInterval{500};
    Testing::SharedLogger logger;
    std::atomic<bool> open{false};
    std::atomic<int> trims{0};
    // When each of the first two trims began, taken by the trim itself: the test's own thread may see a
    // trim late.
    std::array<std::atomic<std::chrono::steady_clock::rep>, 2> began{};
    MemoryReturn memory(logger, [&open] { return open.load(); }, kInterval);
    memory.SetRelease([&trims, &began] {
        const int trim = trims.load();
        if (trim < 2) {
            began[trim] = std::chrono::steady_clock::now().time_since_epoch().count();
        }
        ++trims;
    });

    memory.Ask("first");
    std::this_thread::sleep_for(MemoryReturn::kGateWait * 3);
    EXPECT_EQ(trims.load(), 0) << "held back by the gate";
    open = true;
    ASSERT_TRUE(WaitUntil([&] { return trims.load() == 1; }, seconds(5)));
    memory.Ask("second");
    memory.Ask("third");
    ASSERT_TRUE(WaitUntil([&] { return trims.load() == 2; }, seconds(5)));
    EXPECT_GE(std::chrono::steady_clock::duration(began[1].load() - began[0].load()), kInterval);
    std::this_thread::sleep_for(kInterval);
    EXPECT_EQ(trims.load(), 2) << "two asks while one was pending are one trim";
    EXPECT_EQ(logger.Count(Support::kLogInfo, "Returned free memory to the system third"), 1);
}

// Clients that ask for large replies and never read make the pool start workers beyond its maximum; once
// they have gone, those workers end after their idle time and the pool is back at its maximum, its threads
// with it.
TEST_F(RuntimeStallTest, WorkersStartedForClientsThatDoNotReadEndOnceIdle) {
    constexpr int kStalled = 3;
    const std::size_t threads_at_start = ThreadCount();
    processor_.large_reply_bytes = 8u << 20;
    Start({.min_workers = 1, .max_workers = 1, .worker_idle_time = milliseconds(300)});
    ThreadWorkPool& pool = runtime_->GetPool();
    const std::size_t threads_running = ThreadCount();
    std::vector<std::unique_ptr<TestClient>> stalled;
    for (int index = 0; index < kStalled; ++index) {
        stalled.push_back(std::make_unique<TestClient>(runtime_->GetPort(), 4096));
        stalled.back()->Send(stalled.back()->Message(1, Requests(Testing::ReadData(1))));
    }
    std::size_t most = 0;
    (void)WaitUntil([&] { most = std::max(most, pool.GetWorkerCount()); return most >= 1u + kStalled; }, seconds(10));
    ASSERT_EQ(most, 1u + kStalled) << "one more worker for each client that does not read";
    stalled.clear();

    EXPECT_TRUE(WaitUntil([&] { return pool.GetWorkerCount() == 1u; }, seconds(5)))
        << "workers now " << pool.GetWorkerCount();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads_running; }, seconds(5)))
        << "threads at the start " << threads_at_start << ", running " << threads_running << ", now "
        << ThreadCount();
    TestClient other(runtime_->GetPort());
    EXPECT_TRUE(Answered(other, 1, 7));
}

// A client asks for a large reply and does not read it; its cancel's reply then waits for the connection's
// message lock, behind the blocked write. That wait is the client's too: the pool starts another worker, and
// another client is answered at once, with one worker at most for the others.
TEST_F(RuntimeStallTest, AReplyWaitingBehindABlockedWriteHoldsNoWorkerTheOthersNeed) {
    Start({.min_workers = 1, .max_workers = 1});
    ThreadWorkPool& pool = runtime_->GetPool();
    TestClient stalled(runtime_->GetPort(), 4096);
    stalled.Send(stalled.Message(1, Requests(Testing::ReadData(1))));
    ASSERT_TRUE(processor_.WaitUntilLargeReplyStarted());
    stalled.Send(stalled.Message(2, Requests(Testing::Cancel(7))));
    ASSERT_TRUE(WaitUntil([&] { return pool.GetBusyCount() == 2u; }, seconds(10)))
        << "the cancel's worker waits behind the blocked write";

    TestClient other(runtime_->GetPort());
    for (std::uint32_t id = 1; id <= 3; ++id) {
        EXPECT_TRUE(Answered(other, id, 100 + id)) << "served beside the two waiting workers";
    }
    stalled.Close();
}

// The pool's stop keeps its deadline: a worker still inside a request that takes no cancel is left
// behind, and the stop returns at the deadline saying so.
TEST_F(RuntimeStallTest, ThePoolsStopEndsAtItsDeadlineWithAWorkerStillBusy) {
    constexpr milliseconds kStopLimit{500};
    processor_.deaf_to_cancels = true;
    Start();
    processor_.Hold(9);
    TestClient client(runtime_->GetPort());
    client.Send(client.Message(1, Requests(Execute(9))));
    ASSERT_TRUE(processor_.WaitUntilBlocked(9));
    const auto stop = std::chrono::steady_clock::now();
    std::future<bool> stopped = std::async(
        std::launch::async, [&] { return runtime_->GetPool().ShutdownAllWorkers(stop + kStopLimit); });
    const bool in_time = stopped.wait_for(kStopLimit + seconds(3)) == std::future_status::ready;
    processor_.LetGo(9);
    ASSERT_TRUE(in_time) << "the stop waited past its deadline for the busy worker";
    EXPECT_FALSE(stopped.get()) << "a worker was left busy";
    EXPECT_GE(std::chrono::steady_clock::now() - stop, kStopLimit);
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "1 worker(s) still busy at the stop's time limit"), 1);
}

// A client leaves while its request is inside a data store that takes no cancel (a driver waiting on a lock),
// so its connection's teardown cannot end. A stop with a deadline counts that connection, though it was no
// longer filed, and ends at the deadline.
TEST_F(RuntimeStallTest, AStopEndsAtItsDeadlineWhileAConnectionItsClientLeftIsStillTornDown) {
    constexpr milliseconds kStopLimit{1000};
    processor_.deaf_to_cancels = true;
    Start();
    processor_.Hold(9);
    auto client = std::make_unique<TestClient>(runtime_->GetPort());
    client->Send(client->Message(1, Requests(Execute(9))));
    ASSERT_TRUE(processor_.WaitUntilBlocked(9));
    client.reset();
    WorkspaceManager& manager = runtime_->GetManager();
    ASSERT_TRUE(WaitUntil([&] { return manager.GetWorkspaceCount() == 0u && manager.GetClosingCount() == 1u; },
                          seconds(10)))
        << "its workspace is removed and being closed";

    const auto stop = std::chrono::steady_clock::now();
    EXPECT_EQ(runtime_->Shutdown(stop + kStopLimit), 1u) << "the connection still being torn down";
    const auto took = std::chrono::steady_clock::now() - stop;
    EXPECT_GE(took, kStopLimit);
    EXPECT_LT(took, kStopLimit + seconds(2));
    processor_.LetGo(9);
}

}  // namespace
}  // namespace Tavrin::Server
