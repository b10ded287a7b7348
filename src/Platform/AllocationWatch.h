#pragma once

// What one thread takes from the process's allocator while a watch is in place: for code that allocates
// through malloc without a hook of its own (an ODBC driver and the libraries it calls). In a plain build the
// program defines malloc, free and their kin, forwarding to glibc's own (its documented way to replace the
// allocator), and counts what glibc holds for the block (its usable size and size word) where the calling
// thread has a watch; under a sanitizer, whose allocator the program cannot replace, the sanitizer's
// allocation hooks count the size it reports. A thread without a watch pays one check of a thread-local
// pointer for each call.

#include <cstddef>
#include <cstdint>

namespace Tavrin::Platform {

/// Where a watch's counts go. Called on the watching thread from inside the allocator: an implementation
/// neither allocates nor frees (what it does is not counted), takes no lock that an allocating thread may
/// hold, and does not wait.
class AllocationSink {
public:
    /// The bytes allocated minus the bytes freed since the last call (negative: more was freed), in
    /// amounts of at least AllocationWatch::kStep either way, and the rest when the watch ends.
    virtual void Counted(std::int64_t bytes) noexcept = 0;

protected:
    ~AllocationSink() = default;
};

/// While it lives, what the calling thread allocates and frees counts on the sink, at what the allocator
/// holds for each block. Watches nest: the innermost counts. A block freed on another thread, or outside
/// every watch, counts nowhere.
class AllocationWatch {
public:
    /// The least amount handed to the sink at a time, so that the sink's work is rare.
    static constexpr std::int64_t kStep = 64 * 1024;

    explicit AllocationWatch(AllocationSink& sink) noexcept;
    /// Hands the rest to the sink.
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    /// Whether the program's allocations can be seen: its own allocator is in place, or a sanitizer's
    /// hooks are. False in a program that does not link the replacement (its watches count nothing).
    static bool IsAvailable() noexcept;

private:
    AllocationSink* const previous_sink_;
    const std::int64_t previous_pending_;
};

}  // namespace Tavrin::Platform
