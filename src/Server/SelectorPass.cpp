/*
 * Paces a thread whose wait for ready sockets keeps failing. Failed and Succeeded share one count
 * of failures in a row: Failed raises it, logs at chosen counts and then pauses, and Succeeded
 * reports the count and clears it. The default pause waits on a semaphore that Wake posts, so
 * another thread can cut it short.
 */
#include "Server/SelectorPass.h"

#include <algorithm>
#include <utility>

#include "Support/ILogger.h"

namespace Tavrin::Server {

namespace {

// Where the loop of a thread logs what its passes do.
constexpr const char* kPassMethod = "DoExecute";

// Zero needs its own test, as it would pass the bit test too.
bool IsPowerOfTwo(std::uint32_t count) { return count != 0 && (count & (count - 1)) == 0; }

}  // namespace

SelectPacing::SelectPacing(Support::ILogger& logger, const char* ns, const char* cls, Pause pause)
    : logger_(logger), ns_(ns), cls_(cls), pause_(std::move(pause)) {
    if (!pause_) {
        pause_ = [this](std::chrono::milliseconds time) {
            (void)wake_.Wait(static_cast<std::uint32_t>(time.count()));
        };
    }
}

void SelectPacing::Failed(const Support::ErrorException& error) {
    ++failures_;
    if (IsPowerOfTwo(failures_)) {
        logger_.LogError(ns_, cls_, kPassMethod, error);
        if (failures_ > 1) {
            logger_.LogWarning(ns_, cls_, kPassMethod,
                               "The wait for ready sockets has failed %u times in a row; only each doubling "
                               "of the count is logged.",
                               failures_);
        }
    }
    // kFirstPause doubled once per earlier failure; eight doublings are past the longest already.
    const std::uint32_t doublings = std::min<std::uint32_t>(failures_ - 1, 8);
    // The 1st failure pauses 10 ms, the 7th 640 ms; the 8th would give 1280 ms and is held to
    // 1000.
    pause_(std::min(kFirstPause * (1 << doublings), kLongestPause));
}

void SelectPacing::Succeeded() {
    if (failures_ == 0) {
        return;
    }
    logger_.LogInfo(ns_, cls_, kPassMethod, "The wait for ready sockets works again after %u failed waits.",
                    failures_);
    failures_ = 0;
}

void SelectPacing::Wake() { wake_.Post(); }

}  // namespace Tavrin::Server
