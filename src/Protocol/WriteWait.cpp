/*
 * Holds a write-wait observer per thread and reports each scope's beginning and end to it.
 */
#include "Protocol/WriteWait.h"

#include <utility>

namespace Tavrin::Protocol {
namespace {

thread_local IWriteWaitObserver* thread_write_wait_observer = nullptr;

}  // namespace

IWriteWaitObserver* SetThreadWriteWaitObserver(IWriteWaitObserver* observer) noexcept {
    return std::exchange(thread_write_wait_observer, observer);
}

// Taken once, so the end reaches the observer told of the beginning even if the thread's setting
// changes between.
WriteWaitScope::WriteWaitScope() noexcept : observer_(thread_write_wait_observer) {
    if (observer_ != nullptr) {
        observer_->WriteWaitBegins();
    }
}

WriteWaitScope::~WriteWaitScope() {
    if (observer_ != nullptr) {
        observer_->WriteWaitEnds();
    }
}

}  // namespace Tavrin::Protocol
