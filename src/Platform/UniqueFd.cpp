#include "Platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace Tavrin::Platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() { Reset(); }

int UniqueFd::Reset() noexcept {
    if (fd_ < 0) {
        return 0;
    }
    // close() is not retried on EINTR: on Linux the descriptor is released either way.
    const int result = close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
    return result == EINTR ? 0 : result;
}

}  // namespace Tavrin::Platform
