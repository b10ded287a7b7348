/*
 * Asks the kernel at each call and widens the answer to 64 bits.
 */
#include "Platform/CurrentThread.h"

#include <unistd.h>

namespace Tavrin::Platform {

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(gettid()); }

}  // namespace Tavrin::Platform
