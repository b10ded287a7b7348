#pragma once

// Gives the heap's free memory back to the system, away from the select thread. The allocator's trim walks
// each arena under that arena's lock: on a large, fragmented heap it takes tens to hundreds of
// milliseconds, and meanwhile any thread that allocates from the arena being walked waits for it. The
// select thread only asks; the trim runs at most once per interval, only when the gate says nothing is
// being received or closed, on a thread started for that trim. A stop does not wait for a trim under way:
// the trim's thread holds nothing of this object's owner and ends by itself.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/MemoryRelease.h"
#include "Support/Thread.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class MemoryReturn final : public Support::Thread {
public:
    /// The least time from one trim to the next.
    static constexpr std::chrono::seconds kInterval = Platform::kReturnFreeMemoryInterval;
    /// How often an asked trim that the gate holds back is looked at again.
    static constexpr std::chrono::milliseconds kGateWait{100};

    /// Whether a trim may run now (nothing held that a trim would delay); any thread.
    using Gate = std::function<bool()>;
    /// The trim itself; the allocator's by default, tests give their own. It may outlive this object.
    using Release = std::function<void()>;

    /// The logger outlives the object.
    MemoryReturn(Support::ILogger& logger, Gate gate, std::chrono::milliseconds interval = kInterval);
    /// Stops and joins the thread; a trim under way goes on on its own thread.
    ~MemoryReturn() override;

    /// Asks for a trim; what it is for goes into its log line. Starts the thread on the first ask. Never
    /// waits for the trim; a trim asked for while one is pending is one trim.
    void Ask(const std::string& reason);
    /// Replaces the trim. Before the first Ask.
    void SetRelease(Release release);
    /// Trims done so far.
    std::uint32_t GetTrimCount() const;

protected:
    // Thread
    void DoExecute() override;
    void DoStop() override;

private:
    /// What the trim's thread and this object share: the trim's end, or the stop that no longer waits.
    struct Trim {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool abandoned = false;
    };

    /// Runs the trim on a thread of its own and waits for its end or the stop; whether it ended.
    bool RunTrim(const Release& release);

    Support::ILogger& logger_;
    const Gate gate_;
    const std::chrono::milliseconds interval_;
    Release release_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool started_ = false;
    bool stopping_ = false;
    std::string reason_;
    std::uint32_t trims_ = 0;
    std::chrono::steady_clock::time_point last_trim_{};
    // The trim under way, if any.
    std::shared_ptr<Trim> trim_;
};

}  // namespace Tavrin::Server
