/*
 * Turns the caller's descriptors into a poll set, waits once and writes the findings back by
 * index. The caller's two request flags choose the events, and hang_up_only wins when both are
 * set.
 */
#include "Platform/SocketPoll.h"

#include <poll.h>

#include <cerrno>

namespace Tavrin::Platform {

PollResult PollReadable(std::vector<PollDescriptor>& descriptors, int timeout_ms) {
    std::vector<pollfd> entries;
    entries.reserve(descriptors.size());
    for (PollDescriptor& descriptor : descriptors) {
        // Cleared before the wait, so a failed poll leaves no results from an earlier call behind.
        descriptor.readable = false;
        descriptor.invalid = false;
        const short events = descriptor.hang_up_only ? POLLRDHUP
                             : descriptor.also_writable ? POLLIN | POLLOUT
                                                        : POLLIN;
        entries.push_back({descriptor.fd, events, 0});
    }
    PollResult result;
    const int ready = poll(entries.data(), entries.size(), timeout_ms < 0 ? -1 : timeout_ms);
    if (ready < 0) {
        result.error = errno;
        return result;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const short events = entries[i].revents;
        descriptors[i].invalid = (events & POLLNVAL) != 0;
        // poll reports POLLHUP and POLLERR unasked, so they appear here but not in the request.
        // With hang_up_only, waiting data alone does not make a descriptor readable.
        const short wanted = descriptors[i].hang_up_only    ? POLLRDHUP | POLLHUP | POLLERR
                             : descriptors[i].also_writable ? POLLIN | POLLOUT | POLLHUP | POLLERR
                                                            : POLLIN | POLLHUP | POLLERR;
        descriptors[i].readable = !descriptors[i].invalid && (events & wanted) != 0;
    }
    result.ready = ready;
    return result;
}

}  // namespace Tavrin::Platform
