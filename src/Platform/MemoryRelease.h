#pragma once

namespace Tavrin::Platform {

/// Gives the heap memory the allocator holds free back to the system, where the allocator can (glibc's
/// malloc_trim); nothing elsewhere. Takes a while on a large heap: call it after bursts, not often.
void ReturnFreeMemory() noexcept;

/// Makes the allocator give large blocks back to the system as they are freed, where it can (glibc:
/// blocks from 1 MiB up get their own mappings, and an arena's free top is returned past 8 MiB), in place
/// of thresholds that grow with the largest block freed so far, after which such blocks stay in the
/// arenas and no trim returns an arena's top. Once, at start-up, before threads allocate.
void ReturnLargeBlocksWhenFreed() noexcept;

}  // namespace Tavrin::Platform
