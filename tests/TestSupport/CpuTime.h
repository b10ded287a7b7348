#pragma once

// Processor time, a bound on work that holds on a loaded machine where the time that passes does not.

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace Tavrin::Testing {

/// The processor time of the calling thread.
inline std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

/// The processor time (user and system) of the process so far; zero when it cannot be read.
inline std::chrono::milliseconds ProcessCpuTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return std::chrono::milliseconds(0);
    }
    // The fields after the command name, which ends at the last parenthesis: utime and stime are the 12th
    // and 13th of them.
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    long long ticks = 0;
    for (int index = 1; index <= 13 && fields >> field; ++index) {
        if (index >= 12) {
            ticks += std::stoll(field);
        }
    }
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

}  // namespace Tavrin::Testing
