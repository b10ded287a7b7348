/*
 * Checks waiting for readable descriptors, with real socket pairs and with the wakeup event. Each
 * test fills a set, calls PollReadable and reads the flags it left in the entries beside the count
 * of ready ones. A timeout of 0 asks for the state now; the calls with -1 are made when something
 * is already due, so they do not hang.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "Platform/SocketPoll.h"
#include "Platform/UniqueFd.h"
#include "Platform/WakeupEvent.h"

namespace Tavrin::Platform {
namespace {

// Raises the soft limit to the wanted count and leaves the hard one alone, so no privilege is
// needed. Gives false if the hard limit is lower or a call fails. The new limit lasts for the rest
// of the process.
bool RaiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
        return true;
    }
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
        return false;
    }
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// An fd_set holds descriptors below 1,024 only; a poll set takes any number.
TEST(SocketPoll, WatchesDescriptorsAbove1023) {
    constexpr int kHigh = 1500;
    // The limit is one above the highest number allowed, so descriptor 1500 needs a limit of 1501.
    if (!RaiseDescriptorLimit(kHigh + 1)) {
        GTEST_SKIP() << "the hard limit of open descriptors is below " << kHigh + 1;
    }
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd writer(fds[1]);
    UniqueFd low(fds[0]);
    // dup2 gives the same socket a second number chosen here, which saves opening some 1,500
    // descriptors to reach it.
    ASSERT_EQ(dup2(low.Get(), kHigh), kHigh);
    UniqueFd high(kHigh);
    std::vector<PollDescriptor> set{{high.Get()}, {-1}};
    // Nothing has been written yet, so the flag must stay false; without this the later true would
    // prove little.
    EXPECT_EQ(PollReadable(set, 0).ready, 0);
    EXPECT_FALSE(set[0].readable);
    ASSERT_EQ(write(writer.Get(), "x", 1), 1);
    const PollResult result = PollReadable(set, -1);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.ready, 1);
    EXPECT_TRUE(set[0].readable);
    EXPECT_FALSE(set[1].readable || set[1].invalid) << "negative numbers are skipped";
}

TEST(SocketPoll, HangUpIsReadableAndAClosedNumberIsInvalid) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd open_end(fds[0]);
    // The other end is closed directly, as no UniqueFd owns it, and that hangs up the pair.
    close(fds[1]);
    int spare[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, spare), 0);
    // The number is kept after its socket is closed. Nothing may open a descriptor between here
    // and the poll, or the number would be in use again and no longer invalid.
    const int closed = spare[0];
    close(spare[0]);
    close(spare[1]);
    std::vector<PollDescriptor> set{{open_end.Get()}, {closed}};
    const PollResult result = PollReadable(set, -1);
    // The invalid entry counts as ready too, so a caller has to look at both flags and not take
    // the count as the number of readable sockets.
    EXPECT_EQ(result.ready, 2);
    EXPECT_TRUE(set[0].readable) << "the read then reports the end";
    EXPECT_FALSE(set[0].invalid);
    EXPECT_TRUE(set[1].invalid);
    EXPECT_FALSE(set[1].readable);
}

// The event's descriptor goes into the set like a socket's. Both signals come before the wait, so
// the event must remember them and not merely wake a thread that is already waiting.
TEST(WakeupEvent, SignalsEndAWaitUntilDrained) {
    WakeupEvent event;
    ASSERT_EQ(event.Init(), 0);
    std::vector<PollDescriptor> set{{event.GetFd()}};
    EXPECT_EQ(PollReadable(set, 0).ready, 0);
    event.Signal();
    event.Signal();
    EXPECT_EQ(PollReadable(set, -1).ready, 1) << "a signal given before the wait still ends it";
    event.Drain();
    EXPECT_EQ(PollReadable(set, 0).ready, 0) << "one drain takes every signal";
}

}  // namespace
}  // namespace Tavrin::Platform
