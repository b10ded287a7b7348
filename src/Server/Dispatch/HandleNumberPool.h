#pragma once

#include <cstdint>
#include <deque>
#include <limits>

#include "Support/CriticalSection.h"

namespace Tavrin::Server {

/// Hands out the numbers of one kind of handle: from 1 upwards, a released number again before any new
/// one, oldest released first. 0 is never handed out, so it can stand for "no handle" on the wire.
/// Safe from any thread.
class HandleNumberPool {
public:
    static constexpr std::uint32_t kMaxHandle = std::numeric_limits<std::uint32_t>::max();

    /// The largest number handed out is limit; tests give a small one.
    explicit HandleNumberPool(std::uint32_t limit = kMaxHandle);
    HandleNumberPool(const HandleNumberPool&) = delete;
    HandleNumberPool& operator=(const HandleNumberPool&) = delete;

    /// Throws SupportException "CannotGenerateHandle" once every number up to the limit is in use.
    std::uint32_t Acquire();
    /// Makes a number that Acquire handed out available again; its owner releases it once. Numbers that
    /// were never handed out (0, above the counter) are ignored.
    void Release(std::uint32_t number);

private:
    const std::uint32_t limit_;
    std::uint32_t counter_ = 0;
    std::deque<std::uint32_t> released_;
    Support::CriticalSection lock_;
};

}  // namespace Tavrin::Server
