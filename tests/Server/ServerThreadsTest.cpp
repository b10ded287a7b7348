/*
 * Tests the small parts the server's threads rely on, inside the test process and with no server
 * running: finding a request's statement, pausing after refused accepts, counting drops, telling
 * the driver of a thread, and stopping on a signal. The back-off and the tally take the current
 * time as an argument, so their tests move a made-up time forward by hand and do not sleep. The
 * shutdown test raises real signals in this process and waits for another thread to act on them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPWriteData.h"
#include "RuntimeTestSupport.h"
#include "Server/DriverThreadHook.h"
#include "Server/DropTally.h"
#include "Server/ServerShutdownAction.h"
#include "Server/ThreadListen.h"
#include "Server/ThreadWork.h"
#include "Support/SignalHandler.h"

namespace Tavrin::Server {
namespace {

using Testing::WaitUntil;

// Returns the request under its base type so that different requests fit one table. Request
// appears in no parameter, so the caller has to name it.
template <class Request>
std::unique_ptr<Protocol::RequestDispatchable> WithHandle(std::uint32_t handle) {
    auto request = std::make_unique<Request>();
    request->SetHandle(handle);
    return request;
}

// For requests whose handle may be a statement's or a connection's: the type set beside it decides
// which, so handle 11 counts as statement 11 or as none.
template <class Request>
std::unique_ptr<Protocol::RequestDispatchable> WithHandle(std::uint32_t handle, std::int32_t handle_type) {
    auto request = std::make_unique<Request>();
    request->SetHandle(handle);
    request->SetHandleType(handle_type);
    return request;
}

TEST(ThreadWork, NamesTheStatementOfEachRequestThatHasOne) {
    struct Case {
        const char* name;
        std::unique_ptr<Protocol::RequestDispatchable> request;
        // The handle GetStatementHandle has to give, or 0 for a request that names no statement.
        std::uint32_t statement;
    };
    // A plain array, filled in place: a Case holds a unique_ptr and cannot be copied, as a
    // std::vector made from a braced list would need.
    Case cases[] = {
        {"prepare SQL", WithHandle<Protocol::RKPPrepareSQL>(5), 5},
        {"prepare catalog query", WithHandle<Protocol::RKPPrepareMeta>(6), 6},
        {"execute", WithHandle<Protocol::RKPExecute>(7), 7},
        {"cursor", WithHandle<Protocol::RKPCursor>(8), 8},
        {"write data", WithHandle<Protocol::RKPWriteData>(9), 9},
        {"read data", WithHandle<Protocol::RKPReadData>(10), 10},
        {"get attribute of a statement", WithHandle<Protocol::RKPGetAttr>(11, Protocol::kHandleTypeStatement),
         11},
        {"get attribute of a connection",
         WithHandle<Protocol::RKPGetAttr>(11, Protocol::kHandleTypeConnection), 0},
        {"set attribute of a statement", WithHandle<Protocol::RKPSetAttr>(12, Protocol::kHandleTypeStatement),
         12},
        {"set attribute of a connection",
         WithHandle<Protocol::RKPSetAttr>(12, Protocol::kHandleTypeConnection), 0},
        {"cancel", Testing::Cancel(13), 0},
        {"login", std::make_unique<Protocol::RKPLogin>(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ThreadWork::GetStatementHandle(*c.request), c.statement);
    }
}

std::mutex g_hook_mutex;
std::vector<std::pair<int, int>> g_hook_calls;

void RecordHookCall(std::int32_t first, std::int32_t second) {
    std::lock_guard lock(g_hook_mutex);
    g_hook_calls.emplace_back(first, second);
}

// The listener's pauses while accepts are refused: doubling from the first to the longest within a run; a
// run ends with an accept or with a quiet spell, and the next refusal begins a run of its own, logged and
// from the shortest pause again.
TEST(AcceptBackOff, DoublesItsPausesWithinARunAndStartsAfreshAfterAnAcceptOrAQuietSpell) {
    using std::chrono::milliseconds;
    AcceptBackOff back_off;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<long long> pauses;
    for (int refusal = 0; refusal < 9; ++refusal) {
        const AcceptBackOff::Step step = back_off.Refused(now);
        EXPECT_EQ(step.first, refusal == 0);
        EXPECT_EQ(step.ended_quietly, 0u);
        pauses.push_back(step.pause.count());
        // The next refusal comes just as the pause ends. The gap before the ninth is thus 1000 ms,
        // and that must not yet count as a quiet spell.
        now += step.pause;
    }
    // Doubling 640 would give 1280, so the eighth pause is cut to 1000 and the ninth stays there.
    EXPECT_EQ(pauses, (std::vector<long long>{10, 20, 40, 80, 160, 320, 640, 1000, 1000}));

    // Nothing waited for a while: the run ended without an accept.
    now += AcceptBackOff::kQuietSpell;
    AcceptBackOff::Step step = back_off.Refused(now);
    EXPECT_TRUE(step.first);
    EXPECT_EQ(step.ended_quietly, 9u);
    EXPECT_EQ(step.pause, AcceptBackOff::kFirst);
    // Within the spell the run goes on.
    now += AcceptBackOff::kQuietSpell - milliseconds(1);
    step = back_off.Refused(now);
    EXPECT_FALSE(step.first);
    EXPECT_EQ(step.pause, 2 * AcceptBackOff::kFirst);

    // Accepted ends the run and returns its refusals, the two since the quiet spell. A second call
    // finds no run and returns 0.
    EXPECT_EQ(back_off.Accepted(), 2u);
    EXPECT_EQ(back_off.Accepted(), 0u);
    // Asked at the same time as the refusal before, so it is the accept that ended the run, not a
    // quiet spell. The run's count went out through Accepted, hence the 0 in ended_quietly.
    step = back_off.Refused(now);
    EXPECT_TRUE(step.first);
    EXPECT_EQ(step.ended_quietly, 0u);
    EXPECT_EQ(step.pause, AcceptBackOff::kFirst);
}

// A run of drops is logged in full once; the others are counted and their count is due once the run has
// been quiet for the spell, or once per interval while it goes on.
TEST(DropTally, LogsTheFirstOfARunAndCountsTheRestOncePerIntervalAndAtItsEnd) {
    DropTally tally;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    EXPECT_EQ(tally.Take(now).count, 0u) << "nothing dropped";
    EXPECT_TRUE(tally.Dropped(now));
    for (int drop = 0; drop < 999; ++drop) {
        EXPECT_FALSE(tally.Dropped(now));
    }
    EXPECT_EQ(tally.Take(now).count, 0u) << "neither quiet nor an interval yet";
    now += DropTally::kSummaryInterval;
    // A drop at this very moment keeps the run from being quiet. With the 999 before it the count
    // is 1000; the first drop is left out since it was logged.
    EXPECT_FALSE(tally.Dropped(now));
    DropTally::Due due = tally.Take(now);
    EXPECT_EQ(due.count, 1000u);
    EXPECT_FALSE(due.ended);
    EXPECT_FALSE(tally.Dropped(now)) << "the run goes on";
    now += DropTally::kQuietSpell;
    due = tally.Take(now);
    EXPECT_EQ(due.count, 1u);
    EXPECT_TRUE(due.ended);
    EXPECT_EQ(tally.Take(now).count, 0u);
    EXPECT_TRUE(tally.Dropped(now)) << "a new run";
    now += DropTally::kQuietSpell;
    due = tally.Take(now);
    EXPECT_EQ(due.count, 0u) << "a run of one was logged whole";
    EXPECT_TRUE(tally.Dropped(now)) << "and has ended";
}

TEST(DriverThreadHook, TellsTheDriverOfTheThreadsStartAndEnd) {
    g_hook_calls.clear();
    {
        // The constructor makes the call (0, 0) and the destructor (1, 0), so the inner scope
        // stands for the thread's life.
        DriverThreadHook hook(&RecordHookCall);
        EXPECT_EQ(g_hook_calls, (std::vector<std::pair<int, int>>{{0, 0}}));
    }
    EXPECT_EQ(g_hook_calls, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}));
    { DriverThreadHook without_driver(nullptr); }
    EXPECT_EQ(g_hook_calls.size(), 2u);
}

TEST(ServerShutdownAction, StaysBoundExceptAfterASegmentationViolation) {
    ServerShutdownAction action([](int) {});
    EXPECT_TRUE(action.IsRepeatable(SIGINT));
    EXPECT_TRUE(action.IsRepeatable(SIGTERM));
    EXPECT_TRUE(action.IsRepeatable(-100));
    EXPECT_FALSE(action.IsRepeatable(SIGSEGV));
}

// The signal only wakes the registry's signal thread; the stop runs there, once, however many signals
// come.
TEST(ServerShutdownAction, StopsTheServerOnceOnAControlThread) {
    std::mutex mutex;
    std::vector<std::thread::id> stops;
    std::vector<int> signals;
    // Runs on another thread and writes the locals by reference: they need the mutex, and must
    // outlive the registry, which is destroyed before they are.
    auto action = std::make_shared<ServerShutdownAction>([&](int signal_number) {
        std::lock_guard lock(mutex);
        stops.push_back(std::this_thread::get_id());
        signals.push_back(signal_number);
    });
    Support::SignalHandler::Create();
    Support::SignalHandler::GetInstance()->RegisterAction(SIGTERM, action, true);
    Support::SignalHandler::GetInstance()->RegisterAction(SIGINT, action, true);

    ASSERT_EQ(raise(SIGTERM), 0);
    // Settles that SIGTERM asked for the stop before SIGINT is raised; the last check counts on
    // that.
    ASSERT_TRUE(WaitUntil([&] { return action->IsStopRequested(); }));
    ASSERT_EQ(raise(SIGINT), 0);
    ASSERT_EQ(raise(SIGTERM), 0);
    // Whether or not the signal thread got to the later deliveries before the registry goes, the stop
    // ran once.
    Support::SignalHandler::Destroy();
    std::lock_guard lock(mutex);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_NE(stops.front(), std::this_thread::get_id()) << "not inside the handler of the raising thread";
    EXPECT_EQ(signals, std::vector<int>{SIGTERM}) << "the stop is told the signal that asked for it";
}

}  // namespace
}  // namespace Tavrin::Server
