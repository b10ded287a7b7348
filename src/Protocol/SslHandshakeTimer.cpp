/*
 * Shuts down sockets whose TLS handshakes outlast their deadlines, from one background thread.
 * Watch files an entry and wakes that thread; Run repeats Pass, which expires what is due and
 * sleeps until the nearest deadline left or a notification. One mutex guards the map and the stop
 * flag, and Pass gives it up only while it waits.
 */
#include "Protocol/SslHandshakeTimer.h"

#include <algorithm>
#include <utility>

#include "Platform/PosixSocket.h"
#include "Support/ClientLogScope.h"
#include "Support/ErrorBoundary.h"
#include "Support/ILogger.h"

namespace Tavrin::Protocol {

namespace {

constexpr const char* kNamespace = "Tavrin::Protocol";
constexpr const char* kClass = "SslHandshakeTimer";

}  // namespace

SslHandshakeTimer::SslHandshakeTimer(Support::ILogger& logger) : logger_(logger) {}

SslHandshakeTimer::~SslHandshakeTimer() { Stop(); }

void SslHandshakeTimer::Watch(const void* key, int descriptor, std::string address,
                              std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    watched_[key] = Watched{descriptor, std::move(address), deadline};
    // The thread's first pass blocks on the mutex held here, so it finds this entry already filed.
    if (!thread_.joinable() && !stopping_) {
        thread_ = std::thread([this] { Run(); });
    }
    // The new deadline may come before the one that the thread sleeps towards.
    changed_.notify_all();
}

void SslHandshakeTimer::Forget(const void* key) {
    std::lock_guard lock(mutex_);
    // Needs no wake-up: the thread finds nothing due at the old deadline and works out the next.
    // Pass shuts sockets down under this lock, so none is shut down for this key once Forget
    // returns.
    watched_.erase(key);
}

void SslHandshakeTimer::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    // Joined with the lock released, since Pass must take it again to leave its wait.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::size_t SslHandshakeTimer::GetWatchCount() const {
    std::lock_guard lock(mutex_);
    return watched_.size();
}

void SslHandshakeTimer::Run() {
    // Each pass goes through the shared boundary: what escapes one is logged and the watch goes on, so
    // that no handshake is left without its bound.
    bool stopped = false;
    while (!stopped) {
        Support::RunReportingErrors(&logger_, {kNamespace, kClass, "Run"}, [&] { stopped = Pass(); });
        // A pass that threw left the flag unassigned; without this look a Stop could be missed.
        if (!stopped) {
            std::lock_guard lock(mutex_);
            stopped = stopping_;
        }
    }
}

bool SslHandshakeTimer::Pass() {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto entry = watched_.begin(); entry != watched_.end();) {
            if (entry->second.deadline <= now) {
                // Shut down, not closed: the context still owns the number, so it cannot be reused
                // before the reader has dropped the connection.
                (void)Platform::ShutdownSocket(entry->second.descriptor);
                const Support::ClientLogScope scope(entry->second.address);
                logger_.LogWarning(kNamespace, kClass, "Run",
                                   "Socket %d - The TLS handshake did not finish in time; closing the "
                                   "connection.",
                                   entry->second.descriptor);
                entry = watched_.erase(entry);
            } else {
                next = std::min(next, entry->second.deadline);
                ++entry;
            }
        }
        // Nothing is watched, so only a notification ends the wait.
        if (next == std::chrono::steady_clock::time_point::max()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, next);
        }
    }
    return stopping_;
}

}  // namespace Tavrin::Protocol
