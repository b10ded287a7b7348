#pragma once

#include <cstdint>

namespace Tavrin::Platform {

/// The kernel's id of the calling thread (gettid), the number log lines carry.
std::uint64_t CurrentThreadId();

}  // namespace Tavrin::Platform
