#pragma once

#include "Platform/UniqueFd.h"

namespace Tavrin::Platform {

/// A descriptor that another thread makes readable to end a poll() early (an eventfd). Signals add up
/// until drained; a signal before the wait still ends the next wait.
class WakeupEvent {
public:
    WakeupEvent() = default;
    WakeupEvent(const WakeupEvent&) = delete;
    WakeupEvent& operator=(const WakeupEvent&) = delete;

    /// Creates the descriptor; 0 or the errno value. Called once, before any other operation.
    [[nodiscard]] int Init() noexcept;
    int GetFd() const noexcept { return fd_.Get(); }
    /// Makes the descriptor readable. Async-signal-safe; never blocks.
    void Signal() noexcept;
    /// Makes it unreadable again, taking every signal given so far.
    void Drain() noexcept;

private:
    UniqueFd fd_;
};

}  // namespace Tavrin::Platform
