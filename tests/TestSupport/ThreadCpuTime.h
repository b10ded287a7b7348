#pragma once

// The processor time of the calling thread: a bound on work a thread does itself, which holds on a loaded
// machine where the time that passes does not.

#include <time.h>

#include <chrono>

namespace Tavrin::Testing {

inline std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace Tavrin::Testing
