/*
 * Lets one thread wait until registered sockets are ready, while others change the set. Under the
 * lock, Select copies the registered descriptors into a poll set led by the wake-up descriptor,
 * waits with the lock released, then takes the lock again to turn ready descriptors back into
 * sockets. Changes that must reach a running wait signal the wake-up descriptor, and the loop then
 * builds the set afresh. The semaphore's count has to follow the socket map, so a Select borrows
 * one count and returns it on each path except an interrupt.
 */
#include "Protocol/Selector.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "Platform/SocketPoll.h"
#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/SocketProtocolFactory.h"
#include "Support/ErrorException.h"
#include "Support/ErrorText.h"
#include "Support/ILogger.h"
#include "Support/SupportError.h"

namespace Tavrin::Protocol {

namespace {

using Clock = std::chrono::steady_clock;
using Support::CriticalSectionLock;

constexpr const char* kNamespace = "Tavrin::Protocol";
constexpr const char* kClass = "Selector";

// Milliseconds are cut off, not rounded: 2.7 ms left gives 2, and less than 1 ms gives 0, which
// Select treats as time up. A deadline already past also gives 0, never a negative wait.
std::int32_t RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<std::int32_t>(std::clamp<decltype(left)>(left, 0, INT32_MAX));
}

}  // namespace

Selector::Selector(Support::ILogger* logger, std::int32_t timeout_ms, Poll poll)
    : logger_(logger), poll_(std::move(poll)), timeout_ms_(timeout_ms) {
    if (logger_ == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    logger_->LogFunctionEntry(kNamespace, kClass, "Selector");
    if (const int error = wakeup_.Init(); error != 0) {
        throw Support::SupportException(Support::SupportError(Support::SupportErrorId::ErrSemaphoreInit),
                                        {Support::GetErrorText(error)});
    }
}

Selector::~Selector() = default;

SharedSocketPtr Selector::AddSocket(std::unique_ptr<ISocket> socket) {
    logger_->LogFunctionEntry(kNamespace, kClass, "AddSocket");
    if (socket == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    SharedSocketPtr shared(std::move(socket));
    AddSocket(shared);
    return shared;
}

void Selector::AddSocket(const SharedSocketPtr& socket) {
    logger_->LogFunctionEntry(kNamespace, kClass, "AddSocket");
    if (socket == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    // Asked before the selector's lock: the selector's lock comes before a socket's.
    const SocketDescriptor descriptor = socket->GetSocket();
    CriticalSectionLock lock(lock_);
    // The limit is tested before the duplicate, so with 1,024 sockets registered even one of those
    // throws here instead of returning quietly.
    if (sockets_.size() >= kMaxSockets) {
        throw CommunicationsException(kSelectorMaxSockets);
    }
    // An entry already under this descriptor is kept, and no count is posted for it, so that
    // counts and entries stay in step.
    if (!sockets_.emplace(descriptor, socket).second) {
        return;
    }
    logger_->LogDebug(kNamespace, kClass, "AddSocket", "Socket Added: %u", descriptor);
    semaphore_.Post();
    // A Select already polling takes the new socket in at once.
    wakeup_.Signal();
}

SharedSocketPtr Selector::RemoveSocket(SharedSocketPtr socket) {
    logger_->LogFunctionEntry(kNamespace, kClass, "RemoveSocket");
    if (socket == nullptr) {
        return socket;
    }
    const SocketDescriptor descriptor = socket->GetSocket();
    CriticalSectionLock lock(lock_);
    const auto entry = sockets_.find(descriptor);
    // The descriptor number alone is not enough: the entry must hold this very socket, or another
    // socket registered under the same number would be dropped.
    if (entry == sockets_.end() || entry->second != socket) {
        return socket;
    }
    sockets_.erase(entry);
    // Without this, a later socket given the same number would start out paused.
    paused_.erase(descriptor);
    logger_->LogDebug(kNamespace, kClass, "RemoveSocket", "Socket Removed: %u", descriptor);
    // The socket's count. When a Select on another thread holds the last one, that count comes back
    // when the Select ends; waiting for it here, under the lock that Select needs, would never end.
    (void)semaphore_.TryWait();
    return socket;
}

// The wake-up is signalled only when a change adds something to the poll set: a socket taken back
// in, or an end newly watched. A plain pause does not disturb a running wait; it counts from the
// next set that Select builds.
void Selector::SetPaused(SocketDescriptor descriptor, bool paused, bool watch_end) {
    CriticalSectionLock lock(lock_);
    if (sockets_.count(descriptor) == 0) {
        return;
    }
    if (!paused) {
        if (paused_.erase(descriptor) != 0) {
            // A Select already polling takes the socket back in at once.
            wakeup_.Signal();
        }
        return;
    }
    // The count is tested first because the index operator would insert an entry. Going from
    // unwatched to watched gives false here and signals; repeating the same call gives true and
    // does not.
    const bool was_watched = paused_.count(descriptor) != 0 && paused_[descriptor];
    paused_[descriptor] = watch_end;
    if (watch_end && !was_watched) {
        // A Select already polling watches the socket's end at once.
        wakeup_.Signal();
    }
}

bool Selector::IsPaused(SocketDescriptor descriptor) const {
    CriticalSectionLock lock(lock_);
    return paused_.count(descriptor) != 0;
}

std::size_t Selector::GetPausedCount() const {
    CriticalSectionLock lock(lock_);
    return paused_.size();
}

// The flag tells Select why it woke, the count releases one asleep on the semaphore, and the
// signal releases one in the poll. All three happen under the lock, so ConsumeInterrupt cannot see
// only some of them.
void Selector::Interrupt() {
    CriticalSectionLock lock(lock_);
    interrupted_ = true;
    semaphore_.Post();
    wakeup_.Signal();
}

void Selector::SetTimeout(std::int32_t timeout_ms) {
    CriticalSectionLock lock(lock_);
    timeout_ms_ = timeout_ms;
}

std::int32_t Selector::GetTimeout() const {
    CriticalSectionLock lock(lock_);
    return timeout_ms_;
}

bool Selector::ConsumeInterrupt() {
    CriticalSectionLock lock(lock_);
    if (!interrupted_) {
        return false;
    }
    // Flag and signal are cleared under the lock that Interrupt takes, so a later Interrupt leaves
    // both set for the next Select.
    interrupted_ = false;
    wakeup_.Drain();
    return true;
}

bool Selector::Select(std::vector<SharedSocketPtr>& ready) {
    AbstractSocketProtocolTcpIp& protocol = RequireSocketProtocol();
    std::int32_t timeout_ms;
    {
        CriticalSectionLock lock(lock_);
        // Read once for each call: a SetTimeout during a wait counts from the next Select. A
        // negative time-out is taken as 0.
        timeout_ms = std::max(timeout_ms_, 0);
    }
    // One deadline covers the semaphore and every poll. With 500 ms and a socket added after 200,
    // the next poll waits about 300, not 500 again.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // With no socket registered and no interrupt pending there is no count: sleep here, not in poll.
    if (!semaphore_.Wait(static_cast<std::uint32_t>(timeout_ms))) {
        return false;
    }
    // From here this Select holds one count. An interrupt's count is kept; any other goes back.
    std::vector<Platform::PollDescriptor> set;
    // Sockets whose bytes wait in the protocol rather than in the system: ready whatever the poll says.
    std::vector<SocketDescriptor> pending;
    bool any_invalid = false;
    for (;;) {
        // Returning without a post uses up the interrupt's count. With two sockets and one
        // Interrupt there are three counts; this Select took one, which leaves two for the two
        // sockets.
        if (ConsumeInterrupt()) {
            return false;
        }
        {
            CriticalSectionLock lock(lock_);
            set.clear();
            pending.clear();
            // The wake-up descriptor must stay first: the checks below read it as the front and
            // start the sockets at index 1.
            set.push_back({wakeup_.GetFd()});
            for (const auto& entry : sockets_) {
                const auto paused = paused_.find(entry.first);
                if (paused != paused_.end()) {
                    if (paused->second) {
                        Platform::PollDescriptor end_watched{static_cast<int>(entry.first)};
                        end_watched.hang_up_only = true;
                        set.push_back(end_watched);
                    }
                    // Skipping the rest also leaves out the pending-data check, so bytes already
                    // held by the protocol do not make a paused socket ready.
                    continue;
                }
                Platform::PollDescriptor watched{static_cast<int>(entry.first)};
                watched.also_writable = entry.second->WaitsToWrite();
                set.push_back(watched);
                if (entry.second->HasPendingData()) {
                    pending.push_back(entry.first);
                }
            }
        }
        std::int32_t count = 0;
        try {
            // Pending data makes the poll return at once, but it still runs, so that other ready
            // sockets are reported in the same call.
            const std::int32_t wait_ms = pending.empty() ? RemainingMs(deadline) : 0;
            count = poll_ ? poll_(set, wait_ms) : protocol.Select(set, wait_ms);
        } catch (...) {
            // The count goes back before the clean-up, because RemoveSocket takes one count for
            // each socket it removes.
            semaphore_.Post();
            RemoveInvalidSockets();
            throw;
        }
        any_invalid = std::any_of(set.begin() + 1, set.end(), [](const auto& d) { return d.invalid; });
        if (set.front().readable) {
            // Drained before the flag is read: an Interrupt arriving in between is still seen
            // through its flag.
            wakeup_.Drain();
            if (ConsumeInterrupt()) {
                return false;
            }
            // A socket was added: poll again with it for the time that is left.
            if (!any_invalid && pending.empty() && RemainingMs(deadline) > 0) {
                // Sockets found ready in this pass are not lost: their bytes are still unread, so
                // the next poll reports them again.
                continue;
            }
        } else if (count == 0 && pending.empty() && RemainingMs(deadline) > 0) {
            continue;  // a signal cut the wait short
        }
        break;
    }
    const std::size_t before = ready.size();
    {
        CriticalSectionLock lock(lock_);
        // The set was filled from the ordered map, and each pending descriptor is in it too, so
        // one pass reports a socket once at most and in ascending order.
        for (std::size_t i = 1; i < set.size(); ++i) {
            const auto descriptor = static_cast<SocketDescriptor>(set[i].fd);
            if (!set[i].readable && std::find(pending.begin(), pending.end(), descriptor) == pending.end()) {
                continue;
            }
            // A socket removed during the wait is not reported.
            const auto entry = sockets_.find(descriptor);
            if (entry != sockets_.end()) {
                ready.push_back(entry->second);
            }
        }
    }
    // Must come before RemoveInvalidSockets. With a single socket this Select holds the only
    // count; removing the socket first would find none to take, and this post would then leave a
    // count with no socket behind it.
    semaphore_.Post();
    if (any_invalid) {
        RemoveInvalidSockets();
    }
    // The vector may hold earlier entries, so growth is what counts. False also when each ready
    // socket was removed during the wait.
    return ready.size() > before;
}

// Polls again without waiting, under the lock, because the set may have changed since Select's
// poll; paused sockets are checked as well. RemoveSocket takes the same lock again on this thread,
// so the lock has to allow nesting.
void Selector::RemoveInvalidSockets() {
    CriticalSectionLock lock(lock_);
    std::vector<Platform::PollDescriptor> set;
    for (const auto& entry : sockets_) {
        set.push_back({static_cast<int>(entry.first)});
    }
    // When this poll fails as a whole, its marks say nothing about single sockets, so none is
    // removed.
    if (Platform::PollReadable(set, 0).error != 0) {
        return;
    }
    for (const Platform::PollDescriptor& checked : set) {
        if (!checked.invalid) {
            continue;
        }
        const auto descriptor = static_cast<SocketDescriptor>(checked.fd);
        logger_->LogWarning(kNamespace, kClass, "RemoveInvalidSockets",
                            "Socket %u - Socket descriptor returned an error.", descriptor);
        const auto entry = sockets_.find(descriptor);
        if (entry == sockets_.end()) {
            continue;
        }
        // Removed before the disconnect, as RemoveSocket finds the entry by the descriptor the
        // socket reports. The local reference keeps the socket alive for the call after its entry
        // is gone.
        SharedSocketPtr socket = RemoveSocket(entry->second);
        try {
            socket->Disconnect();
        } catch (const Support::ErrorException&) {
            // Its descriptor is gone already; the disconnect only settles the socket's state.
        }
    }
}

// Paused sockets are included, since pausing leaves them in the map.
std::size_t Selector::GetSocketCount() const {
    CriticalSectionLock lock(lock_);
    return sockets_.size();
}

bool Selector::IsRegistered(SocketDescriptor descriptor) const {
    CriticalSectionLock lock(lock_);
    return sockets_.count(descriptor) != 0;
}

}  // namespace Tavrin::Protocol
