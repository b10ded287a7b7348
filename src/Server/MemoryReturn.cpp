#include "Server/MemoryReturn.h"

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
            changed_.wait_until(lock, next, [this] { return stopping_; });
            continue;
        }
        lock.unlock();
        const bool may = !gate_ || gate_();
        lock.lock();
        if (!may) {
            // Messages are being received, or closes are still freeing what they held: later.
            changed_.wait_for(lock, kGateWait, [this] { return stopping_; });
            continue;
        }
        asked_ = false;
        const std::string reason = std::move(reason_);
        const Release release = release_;
        lock.unlock();
        const auto began = std::chrono::steady_clock::now();
        release();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        logger_.LogInfo(kNamespace, kClass, "DoExecute", "Returned free memory to the system %s (%lld ms).",
                        reason.c_str(), static_cast<long long>(took.count()));
        lock.lock();
        ++trims_;
        last_trim_ = std::chrono::steady_clock::now();
    }
}

void MemoryReturn::DoStop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

}  // namespace Tavrin::Server
