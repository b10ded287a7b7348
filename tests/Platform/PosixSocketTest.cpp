/*
 * Checks the socket helpers on real descriptors. Local socket pairs serve for sending, receiving,
 * waiting and shutdown, and a loopback TCP listener serves for accepting connections. The helpers
 * return errno values in their results, which the tests compare directly or classify as a lost
 * connection or as one that would block. Options and flags are read back with getsockopt and
 * fcntl, so the state of the kernel is what gets checked.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/AddressResolver.h"
#include "Platform/PosixSocket.h"

namespace Tavrin::Platform {
namespace {

struct Pair {
    UniqueFd a;
    UniqueFd b;
};

// Returns two connected stream sockets, so a test can act as both ends without an address or a
// second thread.
Pair MakePair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The default action of SIGPIPE ends the process; a send must report the broken connection instead.
TEST(PosixSocket, SendToAClosedPeerReportsEpipeWithoutSigpipe) {
    Pair pair = MakePair();
    pair.b.Reset();
    const IoResult result = Send(pair.a.Get(), "x", 1);
    EXPECT_EQ(result.error, EPIPE);
    EXPECT_TRUE(IsConnectionLost(result.error));
}

TEST(PosixSocket, WaitReadyReportsReadinessOrTheTimeOut) {
    Pair pair = MakePair();
    // The flag chooses the direction: false waits for something to read, true for room to write. A
    // time-out of 0 polls once, and a new pair has room but no data.
    EXPECT_EQ(WaitReady(pair.a.Get(), false, 0), ETIMEDOUT);
    EXPECT_EQ(WaitReady(pair.a.Get(), true, 0), 0);
    ASSERT_EQ(write(pair.b.Get(), "x", 1), 1);
    EXPECT_EQ(WaitReady(pair.a.Get(), false, 0), 0);
    pair.b.Reset();
    char byte = 0;
    // Takes the byte still queued after the close. Otherwise the next wait could end because of
    // that byte and not because the peer left.
    ASSERT_EQ(read(pair.a.Get(), &byte, 1), 1);
    // A peer that left: a read would report it, so the wait ends.
    EXPECT_EQ(WaitReady(pair.a.Get(), false, -1), 0);
}

TEST(PosixSocket, ReuseAddressIsSetAsAnInt) {
    SocketResult socket = OpenStreamSocket(AF_INET);
    ASSERT_EQ(socket.error, 0);
    for (const bool on : {true, false}) {
        ASSERT_EQ(SetReuseAddress(socket.fd.Get(), on), 0);
        int value = -1;
        socklen_t length = sizeof value;
        ASSERT_EQ(getsockopt(socket.fd.Get(), SOL_SOCKET, SO_REUSEADDR, &value, &length), 0);
        // Compared as on or off, since a system may report an enabled option as some other nonzero
        // number.
        EXPECT_EQ(value != 0, on);
    }
}

TEST(PosixSocket, NonBlockingReceiveWithNothingQueuedWouldBlock) {
    Pair pair = MakePair();
    ASSERT_EQ(SetNonBlocking(pair.a.Get(), true), 0);
    EXPECT_NE(fcntl(pair.a.Get(), F_GETFL) & O_NONBLOCK, 0);
    char buffer[4];
    // The last argument of Receive asks for a peek, which leaves the data queued.
    const IoResult empty = Receive(pair.a.Get(), buffer, sizeof buffer, false);
    EXPECT_TRUE(IsWouldBlock(empty.error));
    EXPECT_FALSE(IsConnectionLost(empty.error));

    ASSERT_EQ(Send(pair.b.Get(), "ab", 2).bytes, 2u);
    EXPECT_EQ(Receive(pair.a.Get(), buffer, sizeof buffer, true).bytes, 2u);
    EXPECT_EQ(Receive(pair.a.Get(), buffer, sizeof buffer, false).bytes, 2u) << "a peek leaves the bytes";
    pair.b.Reset();
    // With the queue empty and the peer closed, the result is 0 bytes without an error, which
    // tells it apart from the would-block case above.
    const IoResult end = Receive(pair.a.Get(), buffer, sizeof buffer, false);
    EXPECT_EQ(end.error, 0);
    EXPECT_EQ(end.bytes, 0u) << "an orderly close reads as 0 bytes";

    ASSERT_EQ(SetNonBlocking(pair.a.Get(), false), 0);
    EXPECT_EQ(fcntl(pair.a.Get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(PosixSocket, AcceptedConnectionsTakeTheRequestedMode) {
    // Port 0 lets the system pick a free port, so the real one has to be read back with
    // LocalAddress after binding.
    const ResolveResult loopback = ResolveFirst("127.0.0.1", "0", ResolveFamily::kIPv4);
    ASSERT_EQ(loopback.failure, ResolveFailure::kNone);
    SocketResult listener = OpenStreamSocket(AF_INET);
    ASSERT_EQ(BindSocket(listener.fd.Get(), loopback.address), 0);
    ASSERT_EQ(ListenSocket(listener.fd.Get(), 8), 0);
    const AddressResult bound = LocalAddress(listener.fd.Get());
    ASSERT_EQ(bound.error, 0);
    for (const bool non_blocking : {false, true}) {
        SCOPED_TRACE(non_blocking);
        SocketResult client = OpenStreamSocket(AF_INET);
        // Connecting can finish before the accept, because the listening socket queues the
        // connection; one thread is therefore enough.
        ASSERT_EQ(ConnectSocket(client.fd.Get(), bound.address), 0);
        SocketResult accepted = AcceptConnection(listener.fd.Get(), non_blocking);
        ASSERT_EQ(accepted.error, 0);
        EXPECT_EQ((fcntl(accepted.fd.Get(), F_GETFL) & O_NONBLOCK) != 0, non_blocking);
        int no_delay = 0;
        socklen_t length = sizeof no_delay;
        ASSERT_EQ(getsockopt(accepted.fd.Get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
        EXPECT_NE(no_delay, 0) << "replies leave at once";
        const AddressResult peer = PeerAddress(accepted.fd.Get());
        ASSERT_EQ(peer.error, 0);
        EXPECT_EQ(NumericHostText(peer.address), "127.0.0.1");
        // The port the listener's side sees must be the client's own local port, which proves that
        // this is the connection just made.
        EXPECT_EQ(PortOf(peer.address), PortOf(LocalAddress(client.fd.Get()).address));
    }
}

// Shutting down ends the connection for the peer and wakes a thread blocked on it, while the
// descriptor itself stays open until closed.
TEST(PosixSocket, ShutdownEndsTheConnectionButKeepsTheDescriptor) {
    Pair pair = MakePair();
    // Shuts down both directions of one end: the peer and the end itself then read 0 bytes, and a
    // send from it fails with EPIPE.
    ASSERT_EQ(ShutdownSocket(pair.a.Get()), 0);
    char buffer[1];
    EXPECT_EQ(Receive(pair.b.Get(), buffer, 1, false).bytes, 0u);
    EXPECT_EQ(Receive(pair.a.Get(), buffer, 1, false).bytes, 0u);
    EXPECT_EQ(Send(pair.a.Get(), "x", 1).error, EPIPE);
    // F_GETFD fails on a closed descriptor, so any other answer shows that it is still open.
    EXPECT_NE(fcntl(pair.a.Get(), F_GETFD), -1);
    EXPECT_EQ(WaitWritable(pair.a.Get()), 0) << "a wait for room ends on a shut-down socket";
}

}  // namespace
}  // namespace Tavrin::Platform
