#include "Platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace Tavrin::Platform {

int LastErrorNumber() noexcept { return errno; }

std::optional<std::string> KnownErrorText(int error_number) {
    // strerror_r invents "Unknown error N" for numbers it lacks; strerrorname_np tells them apart.
    if (strerrorname_np(error_number) == nullptr) {
        return std::nullopt;
    }
    char buffer[256] = {};
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    return std::string(text);
}

}  // namespace Tavrin::Platform
