#pragma once

// Readiness of many descriptors through poll(). Unlike an fd_set, a poll set has no ceiling on
// descriptor numbers, so a process with more than 1,024 open files can still watch any of them.

#include <vector>

namespace Tavrin::Platform {

/// One watched descriptor and what the wait found for it.
struct PollDescriptor {
    int fd = -1;
    /// Data to read, a connection to accept, or a hang-up or error that a read will report; with
    /// also_writable, room to send as well.
    bool readable = false;
    /// The number is not an open descriptor of the process.
    bool invalid = false;
    /// Set by the caller when the reader's next step must send first: the descriptor is then readable
    /// as soon as it takes bytes, too.
    bool also_writable = false;
    /// Set by the caller for a descriptor whose data is not to be read now: readable then means only that
    /// the peer has ended its side, or the connection broke.
    bool hang_up_only = false;
};

struct PollResult {
    /// How many descriptors are readable or invalid.
    int ready = 0;
    int error = 0;
};

/// Waits up to timeout_ms (a negative value: without limit) until a descriptor is readable (as its
/// also_writable asks) or invalid.
/// A wait interrupted by a signal returns ready 0 and error EINTR, so that the caller can recompute its
/// time-out. Negative descriptor numbers are skipped.
PollResult PollReadable(std::vector<PollDescriptor>& descriptors, int timeout_ms);

}  // namespace Tavrin::Platform
