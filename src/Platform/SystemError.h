#pragma once

#include <optional>
#include <string>

namespace Tavrin::Platform {

/// The calling thread's last error (errno).
int LastErrorNumber() noexcept;

/// The system's message for an errno value (strerror_r), or nullopt when the system has no message
/// for that number.
std::optional<std::string> KnownErrorText(int error_number);

}  // namespace Tavrin::Platform
