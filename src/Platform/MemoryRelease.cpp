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

}  // namespace Tavrin::Platform
