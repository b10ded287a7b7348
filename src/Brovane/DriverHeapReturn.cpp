#include "Brovane/DriverHeapReturn.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "Platform/MemoryRelease.h"

namespace Tavrin::Brovane {
namespace {

struct Returner {
    std::mutex mutex;
    std::condition_variable asked_changed;
    bool asked = false;
    bool started = false;
    std::atomic<DriverHeapReturn::Release> release{Platform::ReturnFreeMemory};
    std::atomic<std::uint64_t> returns{0};
    // Freed since the last walk was asked for.
    std::atomic<std::uint64_t> freed{0};

    void Run() noexcept {
        std::unique_lock lock(mutex);
        for (;;) {
            asked_changed.wait(lock, [this] { return asked; });
            asked = false;
            lock.unlock();
            const auto began = std::chrono::steady_clock::now();
            release.load()();
            returns.fetch_add(1);
            std::this_thread::sleep_until(began + DriverHeapReturn::kSpacing);
            lock.lock();
        }
    }
};

// Never destroyed: its thread waits on it for the life of the process.
Returner& TheReturner() {
    static Returner* const returner = new Returner;
    return *returner;
}

}  // namespace

void DriverHeapReturn::Freed(std::uint64_t bytes) noexcept {
    Returner& returner = TheReturner();
    // Many smaller results freed add up as one large one does: each reader's arena keeps its part.
    if (returner.freed.fetch_add(bytes) + bytes < kFreedBytes) {
        return;
    }
    returner.freed.store(0);
    {
        const std::lock_guard lock(returner.mutex);
        returner.asked = true;
        if (!returner.started) {
            try {
                std::thread([&returner] { returner.Run(); }).detach();
                returner.started = true;
            } catch (const std::system_error&) {
                returner.asked = false;
                return;
            }
        }
    }
    returner.asked_changed.notify_one();
}

void DriverHeapReturn::SetRelease(Release release) noexcept { TheReturner().release.store(release); }

std::uint64_t DriverHeapReturn::GetReturnCount() noexcept { return TheReturner().returns.load(); }

}  // namespace Tavrin::Brovane
