/*
 * Checks the registry that binds actions to signals: binding, replacing, unbinding, use counts,
 * and delivery of real signals on a thread other than the one interrupted. Some tests call
 * HandleSignal directly with negative pseudo signals and see the result at once; others send a
 * real signal to the process and wait on a semaphore that the action posts. Signal handling
 * belongs to the whole process, so the fixture creates the registry before each test and
 * afterwards destroys it and resets the two user signals.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Support/DriverServices.h"
#include "Support/RecordingLogger.h"
#include "Support/Semaphore.h"
#include "Support/SignalHandler.h"

namespace Tavrin::Support {
namespace {

// An upper limit for a failing run only; a wait ends as soon as the action posts.
constexpr std::uint32_t kGenerousWaitMs = 10000;

// Installs driver services with a recording logger for the lifetime of the object.
struct ScopedFakeDriver {
    // The services are registered by address. The destructor body runs before the members are
    // destroyed, so the address is withdrawn while they still exist.
    ScopedFakeDriver() { DriverServices::Set(&services); }
    ~ScopedFakeDriver() { DriverServices::Set(nullptr); }
    Fakes::FakeDriverServices services;
};

// Counts its runs and posts a semaphore after each; repeatable as constructed.
class CountingAction final : public ISignalAction {
public:
    // The flag is shared and not a member, so a test can still read it once the action is gone.
    explicit CountingAction(bool repeatable = false, std::shared_ptr<bool> deleted = nullptr)
        : repeatable_(repeatable), deleted_(std::move(deleted)) {}
    ~CountingAction() override {
        if (deleted_) {
            *deleted_ = true;
        }
    }

    // The post comes last on purpose: a test that has waited on the semaphore may then read the
    // other fields, including the thread id, which is not atomic.
    void Execute(int signal_number) override {
        last_signal = signal_number;
        thread = std::this_thread::get_id();
        ++runs;
        ran.Post();
    }
    bool IsRepeatable(int) override { return repeatable_; }

    std::atomic<int> runs{0};
    std::atomic<int> last_signal{0};
    std::thread::id thread;
    Semaphore ran;

private:
    bool repeatable_;
    std::shared_ptr<bool> deleted_;
};

// The signal goes to the process, not to a thread, so the system may deliver it on whichever
// thread does not block it.
void SendToSelf(int signal_number) { ASSERT_EQ(kill(getpid(), signal_number), 0); }

// Goes round the registry and straight to the system, to play other code that installs a handler
// or to restore the default.
void SetDisposition(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Does nothing; tests recognise it by its address.
void ForeignHandler(int) {}

// Each test gets a fresh registry; the real signals it uses return to their default handling.
class SignalHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SignalHandler::Create();
        registry_ = SignalHandler::GetInstance();
        ASSERT_NE(registry_, nullptr);
    }
    // The registry goes first, then the signals are reset, which also clears a foreign handler
    // that a test installed itself.
    void TearDown() override {
        SignalHandler::Destroy();
        SetDisposition(SIGUSR1, SIG_DFL);
        SetDisposition(SIGUSR2, SIG_DFL);
    }

    SignalHandler* registry_ = nullptr;
};

TEST_F(SignalHandlerTest, CreateKeepsTheOneRegistry) {
    SignalHandler::Create();
    EXPECT_EQ(SignalHandler::GetInstance(), registry_);
}

// The second Destroy finds no registry and must do nothing; TearDown then calls it a third time.
TEST_F(SignalHandlerTest, DestroyClearsTheInstance) {
    SignalHandler::Destroy();
    EXPECT_EQ(SignalHandler::GetInstance(), nullptr);
    SignalHandler::Destroy();
}

// The use count is the number of signals an action is bound to. It is 2 after both bindings and 1
// after the delivery of -100, which unbinds that signal alone.
TEST_F(SignalHandlerTest, OneActionForTwoSignalsIsCountedPerSignal) {
    auto action = std::make_shared<CountingAction>();
    registry_->RegisterAction(-100, action, false);
    registry_->RegisterAction(-101, action, false);
    EXPECT_EQ(registry_->GetUseCount(action.get()), 2);

    registry_->HandleSignal(-100);
    EXPECT_EQ(action->runs.load(), 1);
    EXPECT_EQ(action->last_signal.load(), -100);
    EXPECT_EQ(registry_->GetUseCount(action.get()), 1)
        << "a non-repeatable action loses the delivered signal";
    EXPECT_EQ(registry_->GetAction(-100), nullptr);
    EXPECT_EQ(registry_->GetAction(-101), action);

    registry_->HandleSignal(-100);
    EXPECT_EQ(action->runs.load(), 1) << "an unbound signal is dropped";
}

// The count stays at 1; a second count for the same binding would keep the action alive after it
// was unbound.
TEST_F(SignalHandlerTest, RegisteringTheSameBindingAgainChangesNothing) {
    auto action = std::make_shared<CountingAction>();
    registry_->RegisterAction(SIGUSR1, action, true);
    registry_->RegisterAction(SIGUSR1, action, true);
    EXPECT_EQ(registry_->GetUseCount(action.get()), 1);
}

// Without force, two kinds of existing handling win: a binding of the registry itself, and a
// handler that other code installed with the system.
TEST_F(SignalHandlerTest, WithoutForceAHandledSignalIsLeftAlone) {
    auto ours = std::make_shared<CountingAction>();
    auto other = std::make_shared<CountingAction>();

    registry_->RegisterAction(SIGUSR1, ours, false);
    ASSERT_EQ(registry_->GetAction(SIGUSR1), ours);
    registry_->RegisterAction(SIGUSR1, other, false);
    EXPECT_EQ(registry_->GetAction(SIGUSR1), ours) << "the registry's own binding";
    EXPECT_EQ(registry_->GetUseCount(other.get()), 0);

    SetDisposition(SIGUSR2, ForeignHandler);
    registry_->RegisterAction(SIGUSR2, other, false);
    EXPECT_EQ(registry_->GetAction(SIGUSR2), nullptr) << "some other code's handler";
    // Asks the system and not the registry, since the foreign handler has to be still in place
    // there.
    struct sigaction current {};
    sigaction(SIGUSR2, nullptr, &current);
    EXPECT_EQ(current.sa_handler, &ForeignHandler);
}

TEST_F(SignalHandlerTest, WithForceTheOldActionIsReleasedAndTheNewOneBound) {
    auto deleted = std::make_shared<bool>(false);
    auto old_action = std::make_shared<CountingAction>(false, deleted);
    registry_->RegisterAction(SIGUSR1, old_action, true);
    // Used only as a key for the use count and never dereferenced after the action is deleted. The
    // new action is allocated while the old one still lives, so it cannot get the same address.
    const CountingAction* old_address = old_action.get();
    // Leaves the registry as the only owner, so the flag shows exactly when the registry lets go.
    old_action.reset();
    EXPECT_FALSE(*deleted) << "the registry keeps its action";

    auto new_action = std::make_shared<CountingAction>();
    registry_->RegisterAction(SIGUSR1, new_action, true);
    EXPECT_TRUE(*deleted) << "its last use went";
    EXPECT_EQ(registry_->GetUseCount(old_address), 0);
    EXPECT_EQ(registry_->GetAction(SIGUSR1), new_action);

    SetDisposition(SIGUSR2, ForeignHandler);
    registry_->RegisterAction(SIGUSR2, new_action, true);
    EXPECT_EQ(registry_->GetAction(SIGUSR2), new_action) << "force replaces a foreign handler";
    EXPECT_EQ(registry_->GetUseCount(new_action.get()), 2);
}

// Binding null is not the same as restoring the default: the signal becomes ignored, whereas the
// default for SIGUSR1 would end the test process.
TEST_F(SignalHandlerTest, NullActionUnbindsAndIgnoresTheSignal) {
    auto action = std::make_shared<CountingAction>();
    registry_->RegisterAction(SIGUSR1, action, true);
    registry_->RegisterAction(SIGUSR1, nullptr, true);
    EXPECT_EQ(registry_->GetAction(SIGUSR1), nullptr);
    EXPECT_EQ(registry_->GetUseCount(action.get()), 0);

    struct sigaction current {};
    sigaction(SIGUSR1, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
    SendToSelf(SIGUSR1);  // ignored: neither the action nor the default (ending the process) runs
    // Here the wait is meant to run out, so each run spends the full 50 milliseconds.
    EXPECT_FALSE(action->ran.Wait(50));
}

// Runs with and without force, because pseudo signals have no system handler that force could
// matter for. Being repeatable, the action keeps both bindings after a delivery, and the count
// falls from 2 to 0 only when null is bound to each.
TEST_F(SignalHandlerTest, PseudoSignalsAreCountedButNeverReachTheSystem) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        auto action = std::make_shared<CountingAction>(true);
        registry_->RegisterAction(SignalHandler::kLastPseudoSignal, action, force);
        registry_->RegisterAction(SignalHandler::kFirstPseudoSignal, action, force);
        EXPECT_EQ(registry_->GetUseCount(action.get()), 2);
        EXPECT_FALSE(IsSignalHandled(SignalHandler::kLastPseudoSignal));

        registry_->HandleSignal(SignalHandler::kFirstPseudoSignal);
        EXPECT_EQ(action->runs.load(), 1);
        EXPECT_EQ(registry_->GetUseCount(action.get()), 2) << "repeatable";

        registry_->RegisterAction(SignalHandler::kLastPseudoSignal, nullptr, force);
        registry_->RegisterAction(SignalHandler::kFirstPseudoSignal, nullptr, force);
        EXPECT_EQ(registry_->GetUseCount(action.get()), 0);
        EXPECT_EQ(registry_->GetAction(SignalHandler::kLastPseudoSignal), nullptr);
    }
}

TEST_F(SignalHandlerTest, ActionRunsOnTheSignalThreadWhenARealSignalArrives) {
    // The registry's thread inherits a mask that blocks the signal, so the handler runs on this thread.
    SignalHandler::Destroy();
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // A new thread takes over the mask of its creator, so the block has to be in place before
    // Create and is lifted for this thread only afterwards.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, nullptr), 0);
    SignalHandler::Create();
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr), 0);
    // The fixture's pointer still names the destroyed registry and must be fetched again.
    registry_ = SignalHandler::GetInstance();

    auto action = std::make_shared<CountingAction>(false);
    registry_->RegisterAction(SIGUSR1, action, true);
    EXPECT_TRUE(IsSignalHandled(SIGUSR1));
    SendToSelf(SIGUSR1);
    ASSERT_TRUE(action->ran.Wait(kGenerousWaitMs));
    EXPECT_EQ(action->runs.load(), 1);
    EXPECT_EQ(action->last_signal.load(), SIGUSR1);
    // The handler interrupted this thread, so a different id shows that the action was handed over
    // and not run inside the handler.
    EXPECT_NE(action->thread, std::this_thread::get_id());

    // Not repeatable: the signal is back to its default handling and the action unbound.
    for (int i = 0; i < 1000 && IsSignalHandled(SIGUSR1); ++i) {
        // The action posts from within Execute, so the registry may still be unbinding the signal
        // when the wait returns; hence up to 1000 tries before the check.
        std::this_thread::yield();
    }
    EXPECT_FALSE(IsSignalHandled(SIGUSR1));
    EXPECT_EQ(registry_->GetUseCount(action.get()), 0);
}

// Each signal is sent only after the last one has run. Ordinary signals do not queue, so two sent
// together could arrive as one and the count would fall short.
TEST_F(SignalHandlerTest, RepeatableActionRunsOnEveryDelivery) {
    auto action = std::make_shared<CountingAction>(true);
    registry_->RegisterAction(SIGUSR2, action, true);
    for (int delivery = 1; delivery <= 3; ++delivery) {
        SendToSelf(SIGUSR2);
        ASSERT_TRUE(action->ran.Wait(kGenerousWaitMs));
        EXPECT_EQ(action->runs.load(), delivery);
    }
    EXPECT_EQ(registry_->GetUseCount(action.get()), 1);
    EXPECT_TRUE(IsSignalHandled(SIGUSR2));
}

TEST_F(SignalHandlerTest, AFailingActionIsLoggedAndLaterSignalsStillRun) {
    class FailingOnce final : public ISignalAction {
    public:
        void Execute(int) override {
            // The first run posts before it throws, since nothing after the throw is reached; the
            // second run posts the other semaphore.
            if (++runs == 1) {
                failed.Post();
                throw std::runtime_error("action failed");
            }
            ran.Post();
        }
        bool IsRepeatable(int) override { return true; }
        std::atomic<int> runs{0};
        Semaphore failed;
        Semaphore ran;
    };
    // Has to be installed before the signal is sent, so that the failure finds a logger.
    ScopedFakeDriver driver;
    auto action = std::make_shared<FailingOnce>();
    registry_->RegisterAction(SIGUSR1, action, true);
    SendToSelf(SIGUSR1);
    ASSERT_TRUE(action->failed.Wait(kGenerousWaitMs));
    SendToSelf(SIGUSR1);
    // This second run shows that the exception did not end the signal thread, and that the first
    // failure is over before the entries are read.
    ASSERT_TRUE(action->ran.Wait(kGenerousWaitMs));
    const auto lines = driver.services.logger.entries;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kLogError);
    EXPECT_EQ(lines[0].message, "action failed");
}

// Even with force, a fault signal gets neither a binding nor a use count, and the system's
// handling is compared before and after to show that it was not touched.
TEST_F(SignalHandlerTest, FaultSignalsAreNeverBound) {
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        SCOPED_TRACE(fault);
        struct sigaction before {};
        sigaction(fault, nullptr, &before);
        auto action = std::make_shared<CountingAction>();
        registry_->RegisterAction(fault, action, true);
        EXPECT_EQ(registry_->GetAction(fault), nullptr);
        EXPECT_EQ(registry_->GetUseCount(action.get()), 0);
        struct sigaction after {};
        sigaction(fault, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "the fault keeps the handling it had";
    }
}

TEST_F(SignalHandlerTest, ASegmentationFaultStillEndsTheProcess) {
    // The registry already has a thread running, and a plain fork would copy only the calling
    // thread; this style starts the test program anew for the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child has to end by the signal or with a nonzero code. An exit with 0 would count as
    // survival and fail the test.
    EXPECT_DEATH(
        {
            SignalHandler::GetInstance()->RegisterAction(SIGSEGV, std::make_shared<CountingAction>(true),
                                                         true);
            raise(SIGSEGV);
            std::_Exit(0);  // reached only if the fault were turned into an orderly return
        },
        "");
}

// Being negative is not enough to be a pseudo signal: -1 is refused while -100 is accepted
// elsewhere. SIGKILL is a real signal, but the system lets no process handle it.
TEST_F(SignalHandlerTest, UnknownSignalNumbersStayUnbound) {
    auto action = std::make_shared<CountingAction>();
    for (const int number : {0, 9999, -1, SIGKILL}) {
        SCOPED_TRACE(number);
        registry_->RegisterAction(number, action, true);
        EXPECT_EQ(registry_->GetAction(number), nullptr);
    }
    EXPECT_EQ(registry_->GetUseCount(action.get()), 0);
}

TEST_F(SignalHandlerTest, DestroyRestoresDefaultsAndDropsEveryAction) {
    auto deleted = std::make_shared<bool>(false);
    {
        // The inner scope drops the test's own reference, so that the three bindings are all that
        // keeps the action alive.
        auto action = std::make_shared<CountingAction>(true, deleted);
        registry_->RegisterAction(SIGUSR1, action, true);
        registry_->RegisterAction(SIGUSR2, action, true);
        registry_->RegisterAction(-102, action, true);
    }
    SignalHandler::Destroy();
    // The flag is set only if all three bindings were dropped, the pseudo signal's among them; one
    // left over would keep the action alive.
    EXPECT_TRUE(*deleted);
    EXPECT_FALSE(IsSignalHandled(SIGUSR1));
    EXPECT_FALSE(IsSignalHandled(SIGUSR2));
}

}  // namespace
}  // namespace Tavrin::Support
