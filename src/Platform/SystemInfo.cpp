#include "Platform/SystemInfo.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace Tavrin::Platform {

std::string ErrorText(int error_number) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    if (text == nullptr || *text == '\0') {
        return "<unknown>";
    }
    return text;
}

std::string ExecutablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

DescriptorLimit RaiseDescriptorLimit() {
    const auto number = [](rlim_t value) {
        return value == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(value);
    };
    DescriptorLimit limit;
    rlimit current{};
    if (getrlimit(RLIMIT_NOFILE, &current) != 0) {
        limit.error = errno;
        return limit;
    }
    limit.before = number(current.rlim_cur);
    limit.hard = number(current.rlim_max);
    if (current.rlim_cur != current.rlim_max) {
        rlimit raised = current;
        raised.rlim_cur = current.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            current = raised;
        } else {
            limit.error = errno;
        }
    }
    limit.soft = number(current.rlim_cur);
    return limit;
}

long FreeDescriptors() {
    rlimit current{};
    if (getrlimit(RLIMIT_NOFILE, &current) != 0 || current.rlim_cur == RLIM_INFINITY ||
        current.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
        return LONG_MAX;
    }
    // Counted, never probed for: a descriptor made at a high number grows the kernel's descriptor table to
    // that size for the rest of the process's life.
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        // Not even the directory's descriptor was free; without /proc the accept tells instead.
        return errno == EMFILE || errno == ENFILE ? 0 : LONG_MAX;
    }
    long open = -1;  // the directory's own descriptor is among them
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') {
            ++open;
        }
    }
    closedir(directory);
    return std::max(static_cast<long>(current.rlim_cur) - open, 0L);
}

unsigned UsableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? static_cast<unsigned>(online) : 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace Tavrin::Platform
