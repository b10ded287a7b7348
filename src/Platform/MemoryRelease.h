#pragma once

namespace Tavrin::Platform {

/// Gives the heap memory the allocator holds free back to the system, where the allocator can (glibc's
/// malloc_trim); nothing elsewhere. Takes a while on a large heap: call it after bursts, not often.
void ReturnFreeMemory() noexcept;

}  // namespace Tavrin::Platform
