#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "Protocol/ISocket.h"
#include "Protocol/Selector.h"
#include "Support/ErrorException.h"
#include "Support/Semaphore.h"
#include "Support/Thread.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

/// Spaces out the passes of a thread whose selector wait keeps failing (a poll the system refuses):
/// retried at once, it would keep a processor busy and write log lines as fast as it fails. After each
/// failure in a row the thread pauses, kFirstPause after the first and twice as long after each further
/// one, up to kLongestPause. The failure is logged the first time and then each time the count of
/// failures in a row doubles; once a wait works again, how many failed is logged.
class SelectPacing {
public:
    /// Pauses the thread for up to the given time; the default one ends early at Wake.
    using Pause = std::function<void(std::chrono::milliseconds)>;
    static constexpr std::chrono::milliseconds kFirstPause{10};
    static constexpr std::chrono::milliseconds kLongestPause{1000};

    /// Logs under the namespace and class of the thread; the logger outlives the pacing. pause replaces
    /// the default one (empty: that one).
    SelectPacing(Support::ILogger& logger, const char* ns, const char* cls, Pause pause = {});
    SelectPacing(const SelectPacing&) = delete;
    SelectPacing& operator=(const SelectPacing&) = delete;

    /// After a wait that failed: logs as said above, then pauses. The thread's own only.
    void Failed(const Support::ErrorException& error);
    /// After a wait that worked. The thread's own only.
    void Succeeded();
    /// Ends the pause under way, or the next one: a stopping thread is not held. Any thread.
    void Wake();

private:
    Support::ILogger& logger_;
    const char* ns_;
    const char* cls_;
    Pause pause_;
    Support::Semaphore wake_;
    std::uint32_t failures_ = 0;
};

/// One pass of a thread that waits on a selector: one wait, then serve for each socket it found ready,
/// for as long as the thread runs. A wait that fails goes to the pacing, which pauses before the next.
template <typename Serve>
void ServeReadySockets(Protocol::Selector& selector, const Support::Thread& thread, SelectPacing& pacing,
                       Serve&& serve) {
    std::vector<Protocol::SharedSocketPtr> ready;
    bool any = false;
    try {
        any = selector.Select(ready);
    } catch (const Support::ErrorException& error) {
        pacing.Failed(error);
        return;
    }
    pacing.Succeeded();
    if (!any) {
        return;
    }
    for (const Protocol::SharedSocketPtr& socket : ready) {
        if (!thread.IsRunning()) {
            break;
        }
        serve(socket);
    }
}

}  // namespace Tavrin::Server
