/*
 * Drives a Thread through its start, stop and join cycle from a test body and checks what each
 * step leaves behind. TestThread runs a function handed to it as the work and reports progress
 * through semaphores and atomics, which the test reads while the thread may still be running. The
 * usual order is Start, a wait for the started signal, Stop, then Join; a further Start is refused
 * until a Join has released the earlier thread. A completion listener is told at the end of a run,
 * after the running flag was cleared, and fake driver services catch what is logged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Support/DriverServices.h"
#include "Support/ErrorException.h"
#include "Support/RecordingLogger.h"
#include "Support/Semaphore.h"
#include "Support/SupportError.h"
#include "Support/Thread.h"

namespace Tavrin::Support {
namespace {

// Bounds the semaphore waits, so a thread that fails to signal fails the test instead of hanging
// it.
constexpr std::uint32_t kJoinWaitMs = 10000;

// Installs driver services with a recording logger for the lifetime of the object.
struct ScopedFakeDriver {
    // The services are registered by address, so this object has to outlive any thread that may
    // still log; tests declare it before the thread.
    ScopedFakeDriver() { DriverServices::Set(&services); }
    ~ScopedFakeDriver() { DriverServices::Set(nullptr); }
    Fakes::FakeDriverServices services;
};

std::string ThreadErrorKey(const ErrorException& error) { return error.GetMessageKey().GetAsUTF8(); }

// A thread whose work is a function of the thread itself. By default the work runs until stopped.
class TestThread final : public Thread {
public:
    using Work = std::function<void(TestThread&)>;

    // The listener has to outlive the thread, which is why tests declare it first.
    explicit TestThread(Work work = RunUntilStopped, IThreadCompletionListener* listener = nullptr)
        : Thread(listener), work_(std::move(work)) {}
    // Joins here because the work uses members of this class, which are gone by the time the base
    // destructor runs. DoStop also reaches this class only while this destructor is running.
    ~TestThread() override { StopAndJoin(); }

    static void RunUntilStopped(TestThread& self) {
        self.started.Post();
        // The flag decides when to leave, not the semaphore: a stop signal left over from an
        // earlier run costs one extra pass and no more.
        while (self.IsRunning()) {
            // The stop signal wakes this at once; the time only bounds a missed wake-up.
            (void)self.stop_requested.Wait(50);
        }
    }

    Semaphore started;
    Semaphore stop_requested;
    std::atomic<int> do_stop_calls{0};
    std::atomic<int> work_runs{0};
    std::atomic<bool> work_ended{false};

protected:
    // Clears work_ended at the start of every run, so that a restarted thread does not show the
    // result of the run before.
    void DoExecute() override {
        ++work_runs;
        work_ended = false;
        // A destructor sets the flag, so it is also set when the work leaves by an exception.
        struct MarkEnded {
            std::atomic<bool>& flag;
            ~MarkEnded() { flag = true; }
        } mark{work_ended};
        work_(*this);
    }
    // The count shows how often a Stop got as far as this hook; the post wakes work that waits in
    // RunUntilStopped.
    void DoStop() override {
        ++do_stop_calls;
        stop_requested.Post();
    }

private:
    Work work_;
};

class CompletionRecorder final : public IThreadCompletionListener {
public:
    void OnThreadCompleted(Thread& thread) override {
        // The flag is read before the post, so a test woken by told sees the value as it was
        // during the call.
        running_when_told = thread.IsRunning();
        told.Post();
    }
    Semaphore told;
    // Starts as true so that a listener that was never called cannot pass for one told after the
    // flag was cleared.
    std::atomic<bool> running_when_told{true};
};

TEST(Thread, JoinWithoutAThreadReturnsAtOnce) {
    TestThread thread;
    thread.Join();
    thread.Join();
    EXPECT_FALSE(thread.IsRunning());
}

TEST(Thread, StopOfAThreadThatIsNotRunningDoesNotCallDoStop) {
    TestThread thread([](TestThread&) {});
    // One Stop comes before any Start and the other after the Join; neither finds a running
    // thread, so the count stays at 0.
    thread.Stop();
    thread.Start();
    thread.Join();
    thread.Stop();
    EXPECT_EQ(thread.do_stop_calls.load(), 0);
}

TEST(Thread, StartStopJoinRunsTheWorkOnce) {
    TestThread thread;
    thread.Start();
    ASSERT_TRUE(thread.started.Wait(kJoinWaitMs));
    EXPECT_TRUE(thread.IsRunning());
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning()) << "Stop clears the flag without waiting";
    thread.Join();
    EXPECT_TRUE(thread.work_ended);
    EXPECT_EQ(thread.work_runs.load(), 1);
    EXPECT_EQ(thread.do_stop_calls.load(), 1);
    // Joining again after a finished Join has to return without an error.
    thread.Join();
}

TEST(Thread, StartWhileRunningThrowsAndLeavesTheThreadAlone) {
    TestThread thread;
    thread.Start();
    ASSERT_TRUE(thread.started.Wait(kJoinWaitMs));
    try {
        thread.Start();
        FAIL() << "a second Start was accepted";
    } catch (const ProductException& error) {
        EXPECT_EQ(ThreadErrorKey(error), "ThreadAlreadyStarted");
        EXPECT_EQ(error.GetComponentId(), kComponentSupport);
        EXPECT_EQ(error.GetDiagState(), kDiagGeneralError);
    }
    EXPECT_TRUE(thread.IsRunning());
    // The refused Start must not have run the work a second time.
    EXPECT_EQ(thread.work_runs.load(), 1);
}

TEST(Thread, RestartsOnlyAfterTheEarlierThreadWasJoined) {
    // Declared before the thread, whose destructor joins, so the semaphore outlives the work
    // waiting on it.
    Semaphore release;
    TestThread thread([&](TestThread&) { (void)release.Wait(kJoinWaitMs); });
    thread.Start();
    release.Post();
    // The work ends by itself, but until Join the earlier thread still holds the object.
    while (!thread.work_ended) {
        std::this_thread::yield();
    }
    EXPECT_THROW(thread.Start(), ProductException);
    thread.Join();
    // The first run used up the earlier post; this one lets the second run through.
    release.Post();
    thread.Start();
    thread.Join();
    EXPECT_EQ(thread.work_runs.load(), 2);
}

TEST(Thread, WorkThatEndsAtOnceStillClearsTheRunningFlag) {
    CompletionRecorder listener;
    TestThread thread([](TestThread&) {}, &listener);
    thread.Start();
    ASSERT_TRUE(listener.told.Wait(kJoinWaitMs));
    EXPECT_FALSE(listener.running_when_told) << "the listener is told after the flag was cleared";
    EXPECT_FALSE(thread.IsRunning());
    thread.Join();
}

TEST(Thread, EscapingExceptionIsLoggedAsError) {
    struct Case {
        const char* name;
        TestThread::Work work;
        const char* logged;
    };
    // One row for each way to fail: a product exception is logged by its key, a standard one by
    // its what() text, and anything else by a fixed text.
    const Case kCases[] = {
        {"ErrorException", [](TestThread&) { throw ProductException(tavrin_wstring("SomeKey")); }, "SomeKey"},
        {"std::exception", [](TestThread&) { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"anything else", [](TestThread&) { throw 42; }, "Unknown exception."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScopedFakeDriver driver;
        CompletionRecorder listener;
        TestThread thread(c.work, &listener);
        thread.Start();
        ASSERT_TRUE(listener.told.Wait(kJoinWaitMs)) << "the listener is told also after a failure";
        // The log entries are read only after the Join, when the thread can no longer add to them.
        thread.Join();
        EXPECT_FALSE(thread.IsRunning());
        const auto lines = driver.services.logger.entries;
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, kLogError);
        EXPECT_EQ(lines[0].cls, "Thread");
        EXPECT_EQ(lines[0].message, c.logged);
    }
}

TEST(Thread, DestroyingARunningThreadStopsAndJoinsIt) {
    // Lives outside the inner scope because the thread's own work_ended flag is destroyed with it.
    std::atomic<bool> work_ended{false};
    {
        TestThread thread([&](TestThread& self) {
            TestThread::RunUntilStopped(self);
            work_ended = true;
        });
        thread.Start();
        ASSERT_TRUE(thread.started.Wait(kJoinWaitMs));
    }
    EXPECT_TRUE(work_ended) << "the object went while its work still ran";
}

TEST(Thread, JoinFromItsOwnThreadFailsAndKeepsTheThreadJoinable) {
    class SelfJoiner final : public IThreadCompletionListener {
    public:
        void OnThreadCompleted(Thread& thread) override {
            try {
                // This runs on the very thread it tries to join, which could never finish waiting
                // for itself, so an exception is expected.
                thread.Join();
            } catch (const ProductException& error) {
                key = ThreadErrorKey(error);
            }
            done.Post();
        }
        std::string key;
        Semaphore done;
    } listener;
    TestThread thread([](TestThread&) {}, &listener);
    thread.Start();
    ASSERT_TRUE(listener.done.Wait(kJoinWaitMs));
    EXPECT_EQ(listener.key, "ThreadWaitFailed");
    thread.Join();
    EXPECT_NO_THROW(thread.Start()) << "the later Join released the thread";
    thread.Join();
}

// Many callers race to start, stop and join one thread object, over several rounds.
TEST(Thread, StartStopAndJoinUnderContention) {
    constexpr int kCallers = 8;
    constexpr int kRounds = 25;
    TestThread thread;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Nothing runs at this point, as the round before joined the thread, so the count can be
        // reset.
        thread.do_stop_calls = 0;
        std::atomic<int> started{0};
        std::atomic<int> refused{0};
        std::atomic<int> joined_before_end{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&] {
                try {
                    thread.Start();
                    ++started;
                } catch (const ProductException& error) {
                    if (ThreadErrorKey(error) == "ThreadAlreadyStarted") {
                        ++refused;
                    }
                }
            });
        }
        for (auto& caller : callers) {
            caller.join();
        }
        // Of 8 racing callers one gets its Start through and the other 7 are refused.
        ASSERT_EQ(started.load(), 1);
        ASSERT_EQ(refused.load(), kCallers - 1);

        // The handles were all joined above; destroying one that is still joinable would end the
        // program.
        callers.clear();
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&] {
                thread.Stop();
                thread.Join();
                // Every Join returns only once the thread has ended, not just the first one.
                if (!thread.work_ended) {
                    ++joined_before_end;
                }
            });
        }
        for (auto& caller : callers) {
            caller.join();
        }
        EXPECT_EQ(joined_before_end.load(), 0);
        // Eight callers stop the thread, but only the one that finds it running may reach DoStop.
        EXPECT_EQ(thread.do_stop_calls.load(), 1);
        EXPECT_FALSE(thread.IsRunning());
        // Uses up the started signal of this round, which nobody waited for, so that signals do
        // not pile up.
        while (thread.started.TryWait()) {
        }
    }
    EXPECT_EQ(thread.work_runs.load(), kRounds);
}

}  // namespace
}  // namespace Tavrin::Support
