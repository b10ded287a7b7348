/*
 * Numbers come from a queue of released ones first and from a counter after that: with limit 2,
 * Acquire gives 1, then 2, then throws, until Release(1) makes 1 available.
 */
#include "Server/Dispatch/HandleNumberPool.h"

#include "Support/ErrorException.h"
#include "Support/SupportError.h"

namespace Tavrin::Server {

HandleNumberPool::HandleNumberPool(std::uint32_t limit) : limit_(limit) {}

std::uint32_t HandleNumberPool::Acquire() {
    Support::CriticalSectionLock guard(lock_);
    if (!released_.empty()) {
        const std::uint32_t number = released_.front();
        released_.pop_front();
        return number;
    }
    if (counter_ >= limit_) {
        throw Support::SupportException(Support::SupportError(Support::SupportErrorId::CannotGenerateHandle));
    }
    return ++counter_;
}

void HandleNumberPool::Release(std::uint32_t number) {
    Support::CriticalSectionLock guard(lock_);
    // Numbers from 1 to counter_ were handed out at some time; any other would enter the queue
    // without ever having been in use.
    if (number == 0 || number > counter_) {
        return;
    }
    released_.push_back(number);
}

}  // namespace Tavrin::Server
