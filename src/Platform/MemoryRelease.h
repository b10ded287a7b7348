#pragma once

#include <chrono>

namespace Tavrin::Platform {

/// Gives the heap memory the allocator holds free back to the system, where the allocator can (glibc's
/// malloc_trim, which walks every arena of the heap under that arena's lock); nothing elsewhere. Takes tens
/// to hundreds of milliseconds on a large heap, while a thread that allocates from the arena being walked
/// waits: callers space their asks (kReturnFreeMemoryInterval, or a spacing of their own).
void ReturnFreeMemory() noexcept;

/// The least time from one ReturnFreeMemory of a caller to its next: the heap's free memory only grows
/// meanwhile, and each walk takes tens to hundreds of milliseconds on a large heap.
inline constexpr std::chrono::seconds kReturnFreeMemoryInterval{5};

/// Makes the allocator give large blocks back to the system as they are freed, where it can (glibc:
/// blocks from 1 MiB up get their own mappings, and an arena's free top is returned past 8 MiB), in place
/// of thresholds that grow with the largest block freed so far, after which such blocks stay in the
/// arenas and no trim returns an arena's top. Once, at start-up, before threads allocate.
void ReturnLargeBlocksWhenFreed() noexcept;

}  // namespace Tavrin::Platform
