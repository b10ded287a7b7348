#pragma once

#include <cstdint>
#include <string>

namespace Tavrin::Platform {

/// The text of an errno value (strerror_r); "<unknown>" when the system has none.
std::string ErrorText(int error_number);

/// The full path of the running executable, or an empty string when it cannot be read.
std::string ExecutablePath();

/// The process's bound on open descriptors (RLIMIT_NOFILE), an unlimited one as the largest number.
struct DescriptorLimit {
    /// What holds now.
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
    /// The soft limit before RaiseDescriptorLimit.
    std::uint64_t before = 0;
    /// errno of a failed getrlimit or setrlimit, else 0.
    int error = 0;
};

/// Raises the soft limit on open descriptors to the hard one (a service manager's soft limit is often
/// far below it) and tells what holds then.
DescriptorLimit RaiseDescriptorLimit();

/// How many descriptors can still be opened under the soft limit (LONG_MAX where none applies): counts the
/// open ones (/proc/self/fd, a walk as long as they are many), touching no descriptor number beyond those.
long FreeDescriptors();

/// How many processors the process may run on (its affinity), at least 1.
unsigned UsableProcessorCount();

}  // namespace Tavrin::Platform
