#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Brovane/DriverHeapReturn.h"
#include "Platform/MemoryRelease.h"

namespace Tavrin::Brovane {
namespace {

using namespace std::chrono_literals;

// A return that notes its thread and waits until the test opens the gate.
std::atomic<int> g_entered{0};
std::atomic<std::thread::id> g_thread{};
std::mutex g_gate_mutex;
std::condition_variable g_gate_changed;
bool g_gate_open = true;

void GatedRelease() {
    g_thread.store(std::this_thread::get_id());
    ++g_entered;
    std::unique_lock lock(g_gate_mutex);
    g_gate_changed.wait(lock, [] { return g_gate_open; });
}

void SetGate(bool open) {
    {
        const std::lock_guard lock(g_gate_mutex);
        g_gate_open = open;
    }
    g_gate_changed.notify_all();
}

// Waits up to 5 s for the walks done to reach count.
bool WaitForReturns(std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (DriverHeapReturn::GetReturnCount() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class DriverHeapReturnTest : public testing::Test {
protected:
    void SetUp() override {
        SetGate(true);
        DriverHeapReturn::SetRelease(GatedRelease);
    }
    void TearDown() override {
        SetGate(true);
        // A walk asked for last goes on with the allocator's own trim.
        DriverHeapReturn::SetRelease(Platform::ReturnFreeMemory);
    }
    // Whatever an earlier case left is done first: one walk is asked for and waited for. Returns false when
    // it did not come.
    static bool Settle() {
        const std::uint64_t first = DriverHeapReturn::GetReturnCount();
        DriverHeapReturn::Freed(DriverHeapReturn::kFreedBytes);
        if (!WaitForReturns(first + 1)) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
        return true;
    }
};

TEST_F(DriverHeapReturnTest, ASmallFreeAsksForNoWalk) {
    ASSERT_TRUE(Settle());
    const std::uint64_t before = DriverHeapReturn::GetReturnCount();
    const int entered = g_entered.load();
    DriverHeapReturn::Freed(DriverHeapReturn::kFreedBytes - 1);
    DriverHeapReturn::Freed(0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(g_entered.load(), entered);
    EXPECT_EQ(DriverHeapReturn::GetReturnCount(), before);
}

// Many results smaller than a walk's figure, freed one after the other (readers at once, each in its own
// arena), add up to a walk as one large one does.
TEST_F(DriverHeapReturnTest, SmallFreesAddUpToAWalk) {
    ASSERT_TRUE(Settle());
    const std::uint64_t before = DriverHeapReturn::GetReturnCount();
    for (int i = 0; i < 3; ++i) {
        DriverHeapReturn::Freed(DriverHeapReturn::kFreedBytes / 4);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(DriverHeapReturn::GetReturnCount(), before);
    DriverHeapReturn::Freed(DriverHeapReturn::kFreedBytes / 4);
    EXPECT_TRUE(WaitForReturns(before + 1));
}

TEST_F(DriverHeapReturnTest, TheWalkRunsOnAThreadOfItsOwnAndAsksWhileItRunsMakeOneMore) {
    ASSERT_TRUE(Settle());
    const std::uint64_t before = DriverHeapReturn::GetReturnCount();
    const int entered = g_entered.load();

    SetGate(false);
    DriverHeapReturn::Freed(DriverHeapReturn::kFreedBytes);
    // The caller did not wait for the walk, which runs on another thread.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (g_entered.load() == entered && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(g_entered.load(), entered + 1);
    EXPECT_NE(g_thread.load(), std::this_thread::get_id());
    for (int i = 0; i < 5; ++i) {
        DriverHeapReturn::Freed(DriverHeapReturn::kFreedBytes * 2);
    }
    EXPECT_EQ(DriverHeapReturn::GetReturnCount(), before);
    SetGate(true);
    ASSERT_TRUE(WaitForReturns(before + 2));
    std::this_thread::sleep_for(50ms);
    // The five asks during the walk made one walk after it.
    EXPECT_EQ(DriverHeapReturn::GetReturnCount(), before + 2);
    EXPECT_EQ(g_entered.load(), entered + 2);
}

}  // namespace
}  // namespace Tavrin::Brovane
