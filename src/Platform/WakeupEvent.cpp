#include "Platform/WakeupEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace Tavrin::Platform {

int WakeupEvent::Init() noexcept {
    if (fd_.IsValid()) {
        return EBUSY;
    }
    fd_ = UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return fd_.IsValid() ? 0 : errno;
}

void WakeupEvent::Signal() noexcept {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is still readable, which is all a signal has to achieve.
    while (write(fd_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeupEvent::Drain() noexcept {
    std::uint64_t count = 0;
    while (read(fd_.Get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace Tavrin::Platform
