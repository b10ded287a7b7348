#pragma once

// The memory behind CountedMemory's blocks: one pool for the whole process that every thread takes from and
// gives back to, and that hands what is freed back to the system, so that what the process holds follows
// what its blocks hold now rather than the sum of each thread's past peaks (as with malloc's per-thread
// arenas).
//
// A small block (32 KiB or less) comes from a span of 64 KiB that holds blocks of one size class; the spans
// sit in regions of 4 MiB reserved from the system. Threads are spread over shards, each with a lock and
// spans of its own for each class, so that threads allocating at once seldom wait for each other; each
// thread keeps a few of the blocks it freed (at most 16 and 8 KiB of a class of up to 8 KiB) for its next
// allocations, which then take no lock. A block freed on any thread goes back to its span's shard (through
// that thread's few). A larger block is mapped on its own in whole pages and unmapped when freed.
//
// What the pool keeps beyond its allocated blocks, and nothing more:
// - kWarmSpans empty spans (2 MiB) with their pages, for the next span taken; every other span goes back to
//   the system (its pages handed back) as soon as its last block is freed;
// - the blocks each thread keeps (above), until the thread ends or calls GiveBackIdleMemory, which a worker
//   does whenever it has no work;
// - the regions' address space (never unmapped; its pages are not resident unless a span holds blocks or is
//   warm), and one page of span records for each region.

#include <cstddef>
#include <cstdint>

namespace Tavrin::Support::PooledMemory {

/// The largest block served from a span; larger ones are mapped on their own.
inline constexpr std::size_t kMaxSpanBlockBytes = 32 * 1024;
/// A span's bytes.
inline constexpr std::size_t kSpanBytes = 64 * 1024;
/// The empty spans the pool keeps without handing their pages back.
inline constexpr std::size_t kWarmSpans = 32;
/// A region of spans reserved from the system, and the records of its spans, resident while it is.
inline constexpr std::size_t kRegionBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kRecordBytes = 4096;

/// What the pool holds for a block of bytes (0 < bytes): a small block its class's share of its span (the
/// class's size, rounded up so that the span's blocks take it whole), a larger one whole pages.
std::uint64_t HeldFor(std::size_t bytes) noexcept;
/// A block of bytes aligned to 16 bytes; null when bytes is 0 or the system has no memory. Any thread.
void* Take(std::size_t bytes) noexcept;
/// Gives back a block of Take(bytes), on any thread.
void Give(void* block, std::size_t bytes) noexcept;
/// The block of Take(old_bytes) with its contents (up to the smaller size) in a block of bytes (0 < bytes);
/// null when the system has no memory, the old block then unchanged.
void* Resize(void* block, std::size_t old_bytes, std::size_t bytes) noexcept;

/// Gives back the blocks the calling thread keeps for its next allocations, so that their spans, once
/// empty, go back to the system too: for a thread that goes idle. Any thread; cheap when it keeps none.
void GiveBackIdleMemory() noexcept;

/// The pool's pages the system holds now: its regions' resident pages (mincore) and its mapped blocks. Walks
/// every region: for figures and tests.
std::uint64_t ResidentBytes() noexcept;

/// The pool's figures.
struct Figures {
    /// The regions reserved from the system (address space, resident or not).
    std::uint64_t reserved_bytes = 0;
    /// The spans in the shards' hands (whether their blocks are allocated or not) and the warm ones.
    std::uint64_t span_bytes = 0;
    /// The warm spans among them.
    std::uint64_t warm_bytes = 0;
    /// The blocks mapped on their own.
    std::uint64_t mapped_bytes = 0;
};
Figures GetFigures() noexcept;

}  // namespace Tavrin::Support::PooledMemory
