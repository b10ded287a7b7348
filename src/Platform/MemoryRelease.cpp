#include "Platform/MemoryRelease.h"

// Any C library header defines __GLIBC__ on glibc: the check below needs one included before it, or the
// function compiles to nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Tavrin::Platform {

void ReturnFreeMemory() noexcept {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

void ReturnLargeBlocksWhenFreed() noexcept {
#if defined(__GLIBC__)
    // Setting either threshold turns off the growth of both.
    (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

}  // namespace Tavrin::Platform
