#include "Platform/SystemInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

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

bool HasFreeDescriptors(unsigned count) {
    rlimit current{};
    if (getrlimit(RLIMIT_NOFILE, &current) != 0 || current.rlim_cur == RLIM_INFINITY ||
        current.rlim_cur <= count || current.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
        return true;
    }
    const int limit = static_cast<int>(current.rlim_cur);
    const int lowest = limit - static_cast<int>(count);
    // Descriptors are handed out lowest first: with the lowest of the top numbers free, so are the others
    // as a rule.
    const int probe = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, lowest);
    if (probe >= 0) {
        close(probe);
        if (probe == lowest) {
            return true;
        }
    } else if (errno != EMFILE && errno != EINVAL && errno != EBADF) {  // EBADF: standard error closed
        return true;
    }
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        return false;
    }
    int open = -1;  // the directory's own descriptor is among them
    while (readdir(directory) != nullptr) {
        ++open;
    }
    closedir(directory);
    open -= 2;  // "." and ".."
    return limit - open >= static_cast<int>(count);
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
