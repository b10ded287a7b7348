#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "Support/CriticalSection.h"
#include "Support/Semaphore.h"

namespace Tavrin::Support {

/// A queue of entries that threads wait on: entries are appended at the back and taken from the front.
/// A value-initialised entry (a null pointer) may be queued, to wake a taker. Entries are copied in and out.
///
/// An entry pushed while threads wait goes straight to the one that began waiting last: that thread ran
/// most recently, so its stack and the data it touched are most likely still in the processor's caches,
/// and a steady stream of entries keeps being served by the same few threads instead of going round all
/// of them.
template <class T>
class SynchronousQueue {
public:
    SynchronousQueue() = default;
    SynchronousQueue(const SynchronousQueue&) = delete;
    SynchronousQueue& operator=(const SynchronousQueue&) = delete;

    /// Hands the entry to the latest waiting taker, else appends it.
    void Push(T entry) {
        CriticalSectionLock lock(lock_);
        if (waiters_.empty()) {
            entries_.push_back(entry);
            return;
        }
        Waiter* waiter = waiters_.back();
        waiters_.pop_back();
        waiter->entry = entry;
        waiter->given = true;
        // Posted under the lock: a taker whose wait just timed out takes the lock before it may leave,
        // so its slot outlives the post.
        waiter->given_signal.Post();
    }

    /// Waits up to milliseconds (0: without limit) for an entry and takes it; false on time-out.
    [[nodiscard]] bool Take(T& out, std::uint32_t milliseconds) {
        out = T{};
        Waiter waiter;
        {
            CriticalSectionLock lock(lock_);
            if (!entries_.empty()) {
                out = entries_.front();
                entries_.pop_front();
                return true;
            }
            waiters_.push_back(&waiter);
        }
        // Whether the wait ends by the signal, by the time-out or by a failure, the slot tells what was
        // handed over: an entry may come between the time-out and taking the lock.
        if (milliseconds == 0) {
            (void)waiter.given_signal.Wait();
        } else {
            (void)waiter.given_signal.Wait(milliseconds);
        }
        CriticalSectionLock lock(lock_);
        if (!waiter.given) {
            waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
            return false;
        }
        out = waiter.entry;
        return true;
    }

    /// Takes every entry not yet handed to a taker; returns how many were dropped.
    std::size_t Clear() {
        CriticalSectionLock lock(lock_);
        const std::size_t dropped = entries_.size();
        entries_.clear();
        return dropped;
    }

    /// The entries not yet handed to a taker.
    std::size_t GetCount() const {
        CriticalSectionLock lock(lock_);
        return entries_.size();
    }

private:
    // A taker waiting on the queue: it gets its entry through the slot, under the lock.
    struct Waiter {
        Semaphore given_signal;
        T entry{};
        bool given = false;
    };

    mutable CriticalSection lock_;
    std::deque<T> entries_;
    // The takers waiting now, the one that began last at the back.
    std::vector<Waiter*> waiters_;
};

}  // namespace Tavrin::Support
