/*
 * Tells what system call a thread of this process sits in, from the kernel's text file on it, and
 * lets a caller wait until that call is the one it looks for.
 */
#include "TestSupport/KernelWait.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace Tavrin::Testing {

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool KernelWait::IsPoll() const { return call == SYS_poll || call == SYS_ppoll; }

bool KernelWait::IsFutex() const { return call == SYS_futex; }

bool KernelWait::IsFutexWithin(const void* begin, std::size_t size) const {
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    // The end is excluded: for 40 bytes at 0x1000, 0x1027 matches and 0x1028 does not.
    return IsFutex() && first_argument >= start && first_argument < start + size;
}

std::optional<KernelWait> BlockedIn(pid_t thread) {
    // "running", or "-1 sp pc" when blocked outside a system call, or "number arg1 ... sp pc".
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string text;
    std::getline(file, text);
    std::istringstream fields(text);
    KernelWait wait;
    std::string first;
    // "running" does not parse as a number, nor does the empty text of a file that cannot be read;
    // -1 is caught by its sign.
    if (!(fields >> wait.call >> first) || wait.call < 0) {
        return std::nullopt;
    }
    wait.first_argument = static_cast<std::uintptr_t>(std::stoull(first, nullptr, 16));
    return wait;
}

bool WaitUntilBlocked(pid_t thread, const std::function<bool(const KernelWait&)>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int seen = 0;
    while (seen < 3) {
        const std::optional<KernelWait> wait = BlockedIn(thread);
        // One miss starts the count again: hit, hit, miss, hit, hit, hit takes six looks.
        seen = wait && condition(*wait) ? seen + 1 : 0;
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        if (seen < 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

}  // namespace Tavrin::Testing
