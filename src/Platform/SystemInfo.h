#pragma once

#include <string>

namespace Tavrin::Platform {

/// The text of an errno value (strerror_r); "<unknown>" when the system has none.
std::string ErrorText(int error_number);

/// The full path of the running executable, or an empty string when it cannot be read.
std::string ExecutablePath();

/// How many processors the process may run on (its affinity), at least 1.
unsigned UsableProcessorCount();

}  // namespace Tavrin::Platform
