#pragma once

// Counting of the memory that an embedded library (SQLite, which runs inside the server's process) takes
// through the allocator the server gives it. Each block carries a header with its size and the share it was
// charged to, so that it is given back to that share on whichever thread frees it. A thread serving a
// client charges the client's share, on the client's tally of Resource::kSqliteBytes and through it on the
// server's, and an allocation over either bound fails; a thread serving no client (start-up, the driver
// manager, a teardown) charges the server's tally over any bound. No lock is taken: the counts are atomics.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Support/ResourceBounds.h"

namespace Tavrin::Support {

/// The bound of the library's memory that refused an allocation: a level's, or the client's ceiling while
/// one of its statements was prepared (ResourceBounds::GetSqlitePrepareBytes).
struct SqliteBound {
    BoundLevel level = BoundLevel::kClient;
    bool preparing = false;
};

/// What refused the allocation: the bound's figure and the setting that names it.
BoundRefusal RefusalOf(SqliteBound bound, const ResourceBounds& bounds = ResourceBounds::Process());

/// One client's share of the library's memory: what the client's threads allocate counts on its tally. It
/// lives while its holder keeps it and while any block charged to it is allocated, so a block freed after
/// its client left still finds it. Any thread.
class MemoryShare {
public:
    MemoryShare(const MemoryShare&) = delete;
    MemoryShare& operator=(const MemoryShare&) = delete;

    /// The tally the share's blocks count on.
    ResourceTally& GetTally() const { return *tally_; }
    /// The bytes charged for the share's blocks allocated now (CountedMemory::CostOf).
    std::uint64_t GetBytes() const { return bytes_.load(std::memory_order_relaxed); }
    /// How many allocations of any thread counting on the share a bound refused, and the last bound that
    /// did (the narrowest that was full): kept on the share, so that a failure raised after the call that
    /// met the refusal (a read's, at the next read) still finds it.
    std::uint64_t GetBoundRefusals() const { return bound_refusals_.load(std::memory_order_acquire); }
    SqliteBound GetLastRefusingBound() const { return last_bound_.load(std::memory_order_relaxed); }
    void NoteBoundRefusal(SqliteBound bound) noexcept {
        last_bound_.store(bound, std::memory_order_relaxed);
        bound_refusals_.fetch_add(1, std::memory_order_release);
    }
    /// Whether a refusal was counted since the last call (since the share began, for the first), each told
    /// once: with the failure of the call that met it, though another thread met it for that call (a fetch
    /// made ahead of the reader) before the call began.
    bool TakeUntoldRefusals() noexcept {
        const std::uint64_t counted = GetBoundRefusals();
        return told_refusals_.exchange(counted, std::memory_order_acq_rel) != counted;
    }

private:
    friend class MemoryShareHolder;
    friend struct MemoryShareAccess;

    explicit MemoryShare(std::shared_ptr<ResourceTally> tally) : tally_(std::move(tally)) {}
    ~MemoryShare() = default;
    void Hold() noexcept { holds_.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept;

    const std::shared_ptr<ResourceTally> tally_;
    // One for each holder and one for each allocated block.
    std::atomic<std::uint64_t> holds_{1};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> bound_refusals_{0};
    std::atomic<std::uint64_t> told_refusals_{0};
    std::atomic<SqliteBound> last_bound_{SqliteBound{}};
};

/// Holds a share; copies hold it too. Empty: no share (a thread so scoped serves no client).
class MemoryShareHolder {
public:
    MemoryShareHolder() = default;
    /// A new share over the tally (a client's); null tally: empty.
    explicit MemoryShareHolder(std::shared_ptr<ResourceTally> tally);
    /// Holds a share someone else holds (null: empty).
    static MemoryShareHolder Of(MemoryShare* share) noexcept;
    MemoryShareHolder(const MemoryShareHolder& other) noexcept;
    MemoryShareHolder& operator=(const MemoryShareHolder& other) noexcept;
    MemoryShareHolder(MemoryShareHolder&& other) noexcept;
    MemoryShareHolder& operator=(MemoryShareHolder&& other) noexcept;
    ~MemoryShareHolder();

    MemoryShare* Get() const { return share_; }

private:
    MemoryShare* share_ = nullptr;
};

/// Makes the library's allocations of the calling thread count on a share while the scope lives; scopes
/// nest, the inner one counting. A cancel of the work under way reaches the scope from another thread
/// (Refuse): from then on every allocation of the thread under this scope fails, so that the library call
/// under way ends with the library's out-of-memory error and gives back what it took.
class MemoryShareScope {
public:
    /// share may be null: the thread serves no client while the scope lives.
    explicit MemoryShareScope(MemoryShare* share) noexcept;
    ~MemoryShareScope();
    MemoryShareScope(const MemoryShareScope&) = delete;
    MemoryShareScope& operator=(const MemoryShareScope&) = delete;

    /// The innermost scope of the calling thread; null outside every scope.
    static MemoryShareScope* Current() noexcept;

    MemoryShare* GetShare() const { return share_; }
    /// Any thread, while the scope lives: the scope's allocations fail from now on.
    void Refuse() noexcept { refused_.store(true, std::memory_order_relaxed); }
    /// The scope's allocations are served again.
    void Allow() noexcept { refused_.store(false, std::memory_order_relaxed); }
    bool IsRefused() const { return refused_.load(std::memory_order_relaxed); }

private:
    MemoryShare* const share_;
    MemoryShareScope* const previous_;
    std::atomic<bool> refused_{false};
};

/// While the scope lives, the calling thread's allocations under a client's share meet the client's ceiling
/// for a prepare as well (ResourceBounds::GetSqlitePrepareBytes), counted on all the share holds; an
/// allocation past it fails as one past the share does. Scopes nest.
class MemoryPrepareScope {
public:
    MemoryPrepareScope() noexcept;
    ~MemoryPrepareScope();
    MemoryPrepareScope(const MemoryPrepareScope&) = delete;
    MemoryPrepareScope& operator=(const MemoryPrepareScope&) = delete;

private:
    const bool previous_;
};

/// The allocator given to the library: malloc-like, each block charged as above, at what the process's pool
/// (PooledMemory, shared by every thread and handing freed memory back to the system) holds for it (CostOf).
/// Blocks are aligned to 16 bytes. Built under AddressSanitizer, the blocks come from the sanitizer's malloc
/// instead (charged the same), so that it reports a write past a block of the library's, a use after it was
/// freed and a second free as it does for the server's own blocks.
namespace CountedMemory {
/// Whether the blocks come from the sanitizer's malloc rather than the pool (a build under AddressSanitizer).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kFromSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kFromSanitizer = true;
#else
inline constexpr bool kFromSanitizer = false;
#endif
#else
inline constexpr bool kFromSanitizer = false;
#endif
/// The header before each block.
inline constexpr std::size_t kHeaderBytes = 16;
/// What a block of bytes is charged: what the pool holds for it and its header (its size class's share of a
/// span of 64 KiB up to 32 KiB, whole pages past that).
std::uint64_t CostOf(std::size_t bytes) noexcept;
/// Null when bytes is 0, when a bound refuses the block, when the thread's scope is refused, or when the
/// system has no memory.
void* Allocate(std::size_t bytes) noexcept;
/// Gives the block back to the share it was charged to. Null: nothing.
void Free(void* block) noexcept;
/// The block's contents moved to a block of the new size. A block of the calling thread's share is charged
/// its growth alone (a shrink gives back the difference); a block of another share is charged whole to the
/// thread's and given back to its own. Null when refused as Allocate is; the old block then stays as it was.
void* Reallocate(void* block, std::size_t bytes) noexcept;
/// The size asked for the block.
std::size_t SizeOf(const void* block) noexcept;
/// The bytes allocated now by threads serving no client, headers included.
std::uint64_t UnsharedBytes() noexcept;
}  // namespace CountedMemory

}  // namespace Tavrin::Support
