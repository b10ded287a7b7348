#pragma once

// What one thread takes from the process's allocator while a watch is in place: for code that allocates
// through malloc without a hook of its own (an ODBC driver and the libraries it calls). In a plain build the
// program defines malloc, free and their kin, forwarding to glibc's own (its documented way to replace the
// allocator), and counts what glibc holds for the block (its usable size and size word) where the calling
// thread has a watch; under a sanitizer, whose allocator the program cannot replace, the sanitizer's
// allocation hooks count the size it reports. A thread without a watch pays one check of a thread-local
// pointer for each call.
//
// A watch may name an owner (AllocationOwner): each block allocated under it carries the owner's tag (in a
// header of 16 bytes before the block in a plain build, in a table of the blocks' addresses under a
// sanitizer), and its free, on any thread and in a watch or not, gives its bytes back to that owner: to the
// sink of a watch of the same owner on the freeing thread, else to the owner itself. A block of an owner
// that has gone is freed uncounted.

#include <cstddef>
#include <cstdint>

struct dl_phdr_info;

namespace Tavrin::Platform {

/// Where a watch's counts go. Called on the watching thread from inside the allocator: an implementation
/// neither allocates nor frees (what it does is not counted), takes no lock that an allocating thread may
/// hold, and does not wait.
class AllocationSink {
public:
    /// The bytes allocated minus the bytes freed since the last call (negative: more was freed), in
    /// amounts of at least AllocationWatch::kStep either way, and the rest when the watch ends.
    virtual void Counted(std::int64_t bytes) noexcept = 0;
    /// A block of bytes that the refusable code asked for under the watch failed (AllocationOwner::
    /// WouldPass, or a failure a test asked for: AllocationWatch::FailRefusable). Same rules as Counted.
    virtual void Refused(std::int64_t bytes) noexcept;

protected:
    ~AllocationSink() = default;
};

/// Who holds the blocks allocated in its watches until they are freed. It takes one of a fixed number of
/// slots (AllocationOwner::kSlots); an owner made when none is free tags nothing, and its watches count as
/// watches without an owner.
class AllocationOwner {
public:
    static constexpr std::uint32_t kSlots = 1 << 16;

    AllocationOwner() noexcept;
    /// Retires the owner (see Retire).
    virtual ~AllocationOwner();
    AllocationOwner(const AllocationOwner&) = delete;
    AllocationOwner& operator=(const AllocationOwner&) = delete;

    /// A block of this owner's changed outside a watch of it (freed: negative; grown by realloc: positive).
    /// Any thread, from inside the allocator, under the same rules as AllocationSink::Counted.
    virtual void OwnedChanged(std::int64_t bytes) noexcept = 0;
    /// Whether bytes more would take the owner past its bound, for a block that the refusable code
    /// (AllocationWatch::CountTwiceFrom) asks for, large when of AllocationWatch::kRefuseFrom or more: the
    /// block then fails. On the thread of a watch of the owner, from inside the allocator, under the same
    /// rules as AllocationSink::Counted. None by default.
    virtual bool WouldPass(std::int64_t bytes, bool large) const noexcept;

protected:
    /// From then on the owner's blocks count nowhere, and no OwnedChanged runs or starts once it returns:
    /// a derived owner calls it first in its destructor. Waits for calls under way.
    void Retire() noexcept;

private:
    friend class AllocationWatch;
    // Slot and generation; 0 without a slot.
    std::uint64_t tag_;
};

/// While it lives, what the calling thread allocates counts on the sink, at what the allocator holds for
/// each block. Watches nest: the innermost counts. Without an owner, the thread's frees of blocks of no
/// owner count on the sink too, and a block freed on another thread or outside every watch counts nowhere;
/// with one, the frees of the owner's blocks count, wherever they happen (see above).
class AllocationWatch {
public:
    /// The least amount handed to the sink at a time, so that the sink's work is rare.
    static constexpr std::int64_t kStep = 64 * 1024;

    explicit AllocationWatch(AllocationSink& sink, const AllocationOwner* owner = nullptr) noexcept;
    /// Hands the rest to the sink.
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    /// Blocks that code in [begin, end) allocates through malloc under a watch with an owner count twice
    /// what the allocator holds for them, until they are freed or grown: for a library whose blocks
    /// another copies whole before it frees them (libpq's results, which PostgreSQL's driver copies), so
    /// that a bound meets the peak of the two copies while the first is still being read. One range for
    /// the process, replaced by the next; in a plain build (under a sanitizer they count once).
    ///
    /// Such code is the refusable code too, in every build: a block or a growth that it asks for through
    /// malloc or realloc under a watch with an owner, and that would take the owner past its bound
    /// (AllocationOwner::WouldPass), fails (malloc and realloc answer null, realloc leaving the block as it
    /// was), and the watch's sink is told (AllocationSink::Refused): the process never holds the bytes. Such
    /// code must handle the failure (libpq does: it reports an out-of-memory error on the result, drops a
    /// notification, or drops the connection when its input buffer cannot grow). Under a sanitizer, whose
    /// allocator cannot be refused from its hooks, the library's imports of malloc and realloc are pointed
    /// at functions that can (RefuseThroughImports).
    ///
    /// In a plain build a block of such code that holds a PostgreSQL notification (PGnotify, the channel's
    /// name and payload after it) counts once: nothing copies it. It is told apart by its contents at the
    /// thread's next call of the allocator, once libpq filled it.
    static void CountTwiceFrom(const void* begin, const void* end) noexcept;
    static constexpr std::int64_t kRefuseFrom = 1024 * 1024;
    /// Under a sanitizer: the library's imports of malloc and realloc (its relocations of them) go through
    /// functions that refuse as above; the library should be the one CountTwiceFrom names. Nothing in a
    /// plain build, whose allocator sees every call.
    static void RefuseThroughImports(const dl_phdr_info& library) noexcept;
    /// For tests: from now on, the nth block or growth (1 the first) that the refusable code asks for under
    /// a watch with an owner fails as if refused, its sink told; 0 fails none. Counting starts again.
    static void FailRefusable(std::uint64_t nth) noexcept;
    /// For tests: the blocks and growths the refusable code asked for since FailRefusable armed a failure.
    static std::uint64_t RefusableAsked() noexcept;

    /// Whether the program's allocations can be seen: its own allocator is in place, or a sanitizer's
    /// hooks are. False in a program that does not link the replacement (its watches count nothing).
    static bool IsAvailable() noexcept;

private:
    AllocationSink* const previous_sink_;
    const std::int64_t previous_pending_;
    const std::uint64_t previous_tag_;
};

}  // namespace Tavrin::Platform
