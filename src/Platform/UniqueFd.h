#pragma once

#include <utility>

namespace Tavrin::Platform {

/// Owns one file descriptor and closes it when destroyed. Move-only.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int Get() const noexcept { return fd_; }
    bool IsValid() const noexcept { return fd_ >= 0; }
    /// Closes the descriptor now; 0, or the errno of a failed close.
    int Reset() noexcept;

private:
    int fd_;
};

}  // namespace Tavrin::Platform
