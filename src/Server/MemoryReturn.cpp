/*
 * Runs trims one at a time from a thread started on demand. Ask sets a flag, DoExecute waits until
 * the flag, the interval and the gate all allow a trim, and RunTrim hands it to a detached thread
 * and waits for the result. mutex_ guards this object's state and Trim::mutex the end of one trim;
 * the two are never held together. DoStop wakes the waits on both.
 */
#include "Server/MemoryReturn.h"

#include <system_error>
#include <thread>
#include <utility>

#include "Platform/MemoryRelease.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

namespace Tavrin::Server {

namespace {
constexpr const char* kNamespace = "Tavrin::Server";
constexpr const char* kClass = "MemoryReturn";
}  // namespace

MemoryReturn::MemoryReturn(Support::ILogger& logger, Gate gate, std::chrono::milliseconds interval)
    : logger_(logger), gate_(std::move(gate)), interval_(interval), release_(Platform::ReturnFreeMemory) {}

// Joined here, while the members the thread uses still exist and DoStop still resolves to this
// class.
MemoryReturn::~MemoryReturn() { StopAndJoin(); }

void MemoryReturn::Ask(const std::string& reason) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        asked_ = true;
        reason_ = reason;
        // The exchange under the lock lets just one of several concurrent callers start the
        // thread.
        start = !std::exchange(started_, true);
    }
    if (start) {
        try {
            Start();
        } catch (const Support::ErrorException& error) {
            // No trim then; the next ask tries again.
            logger_.LogError(kNamespace, kClass, "Ask", error);
            std::lock_guard lock(mutex_);
            started_ = false;
        }
    } else {
        changed_.notify_all();
    }
}

void MemoryReturn::SetRelease(Release release) {
    std::lock_guard lock(mutex_);
    release_ = std::move(release);
}

std::uint32_t MemoryReturn::GetTrimCount() const {
    std::lock_guard lock(mutex_);
    return trims_;
}

void MemoryReturn::DoExecute() {
    logger_.LogFunctionEntry(kNamespace, kClass, "DoExecute");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!asked_) {
            changed_.wait(lock, [this] { return asked_ || stopping_; });
            continue;
        }
        // No more often than the interval: the heap's free memory only grows meanwhile.
        const auto next = last_trim_ + interval_;
        if (trims_ != 0 && std::chrono::steady_clock::now() < next) {
            // Wakes early for a stop only: with an interval of 10 s, an ask 3 s after a trim waits
            // the other 7.
            changed_.wait_until(lock, next, [this] { return stopping_; });
            continue;
        }
        // The gate is foreign code, so it runs unlocked and cannot hold up Ask or DoStop.
        lock.unlock();
        const bool may = !gate_ || gate_();
        lock.lock();
        if (!may) {
            // Messages are being received, or closes are still freeing what they held: later.
            changed_.wait_for(lock, kGateWait, [this] { return stopping_; });
            continue;
        }
        // Cleared before the trim, so an ask that arrives while it runs leads to another one.
        asked_ = false;
        const std::string reason = std::move(reason_);
        const Release release = release_;
        lock.unlock();
        const auto began = std::chrono::steady_clock::now();
        const bool ended = RunTrim(release);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        lock.lock();
        if (ended) {
            logger_.LogInfo(kNamespace, kClass, "DoExecute",
                            "Returned free memory to the system %s (%lld ms).", reason.c_str(),
                            static_cast<long long>(took.count()));
            ++trims_;
        }
        // Taken at the end of the trim, so a long one does not use up its own interval.
        last_trim_ = std::chrono::steady_clock::now();
    }
}

// Called without mutex_, which it takes itself.
bool MemoryReturn::RunTrim(const Release& release) {
    auto trim = std::make_shared<Trim>();
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock that publishes trim_: a stop either is seen here or finds
        // the trim to abandon.
        if (stopping_) {
            return false;
        }
        trim_ = trim;
    }
    try {
        // Detached: the thread holds only its own copy of the trim and the state it shares with this one.
        std::thread([trim, release] {
            // Must not throw: nothing on this thread catches it.
            release();
            std::lock_guard lock(trim->mutex);
            trim->done = true;
            trim->changed.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        logger_.LogError(kNamespace, kClass, "RunTrim", "No thread for the trim: %s", error.what());
        std::lock_guard lock(mutex_);
        trim_.reset();
        return false;
    }
    std::unique_lock wait(trim->mutex);
    // The predicate also covers a trim that ended before this wait began.
    trim->changed.wait(wait, [&trim] { return trim->done || trim->abandoned; });
    const bool done = trim->done;
    wait.unlock();
    std::lock_guard lock(mutex_);
    trim_.reset();
    return done;
}

void MemoryReturn::DoStop() {
    std::shared_ptr<Trim> trim;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        trim = trim_;
    }
    changed_.notify_all();
    if (trim) {
        std::lock_guard lock(trim->mutex);
        // Set under the trim's lock, so RunTrim cannot miss it between testing its predicate and
        // going to sleep.
        trim->abandoned = true;
        trim->changed.notify_all();
    }
}

}  // namespace Tavrin::Server
