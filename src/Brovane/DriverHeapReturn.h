#pragma once

#include <chrono>
#include <cstdint>

namespace Tavrin::Brovane {

/// Gives the heap's free memory back to the system once statements' drivers have freed large results (one,
/// or many smaller ones that add up, each left in the arena of the worker that read it), on a thread of its
/// own: no worker waits for the walk of the heap, and the walk runs right after the frees,
/// not later inside another read. Asks that come while a walk runs make one more walk after it, no sooner
/// than kSpacing after the last one began, so that workers allocating meanwhile meet a walk at most so often.
class DriverHeapReturn {
public:
    /// From this many bytes freed since the last ask a walk is asked for.
    static constexpr std::uint64_t kFreedBytes = std::uint64_t{32} << 20;
    /// The least time from the start of one walk to the start of the next.
    static constexpr std::chrono::milliseconds kSpacing{1000};

    /// After the driver freed bytes of a statement's result. Never waits for the walk; never throws (a
    /// thread that cannot be started leaves the memory to the server's other returns).
    static void Freed(std::uint64_t bytes) noexcept;

    /// What gives the memory back: the allocator's trim by default (Platform::ReturnFreeMemory); tests give
    /// their own. Runs on the returning thread.
    using Release = void (*)();
    static void SetRelease(Release release) noexcept;
    /// Walks done so far.
    static std::uint64_t GetReturnCount() noexcept;
};

}  // namespace Tavrin::Brovane
