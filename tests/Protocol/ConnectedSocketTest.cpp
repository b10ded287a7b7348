/*
 * Runs listening and connected sockets against real loopback clients and checks what each
 * operation returns, throws and logs. A test creates a logger, then a ProtocolScope that installs
 * the process's socket protocol, then a listener; Connect pairs a client descriptor with the
 * socket accepted for it. The logger has to outlive the scope and the scope the sockets, which the
 * order of declaration ensures. Since TCP delivers in its own time, tests wait for bytes, for an
 * end or for a full buffer before they check a result that depends on it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/ConnectedSocket.h"
#include "Protocol/ISocket.h"
#include "Protocol/ListeningSocket.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/Selector.h"
#include "Protocol/SocketContextTcpIp.h"
#include "Protocol/SocketProtocolFactory.h"
#include "SocketTestSupport.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol {
namespace {

using namespace Testing;

// The key of the ErrorException that f throws, or "" when it throws none.
template <class F>
std::string KeyOf(F&& f) {
    // Only ErrorException is turned into a key; an exception of another type passes through and
    // fails the calling test.
    try {
        f();
    } catch (const Support::ErrorException& error) {
        return error.GetMessageKey().GetAsUTF8();
    }
    return "";
}

// The key of a ThreadInterruptException that f throws, or "" when it throws none of that class.
template <class F>
std::string InterruptKeyOf(F&& f) {
    // Handlers are tried in order, so the interrupt class stands ahead of the general one. The
    // prefix in the second handler keeps a key thrown with the wrong class from passing as the
    // expected one.
    try {
        f();
    } catch (const Support::ThreadInterruptException& error) {
        return error.GetMessageKey().GetAsUTF8();
    } catch (const Support::ErrorException& error) {
        return "other exception: " + error.GetMessageKey().GetAsUTF8();
    }
    return "";
}

// Both ends of one connection. Members are destroyed in reverse order, so the client end closes
// before the server's socket goes.
struct Connection {
    // Null when the accept passed over a connection that had already gone.
    std::unique_ptr<ISocket> server;
    Platform::UniqueFd client;
};

Connection Connect(ISocket& listening, const std::string& client_host) {
    Connection connection;
    // The client can connect before anyone accepts, because the kernel completes the handshake
    // into the listener's backlog. One thread can therefore do both steps, in this order;
    // accepting first on a blocking listener would wait for a client that never comes.
    connection.client = ConnectTo(client_host, BoundPort(listening.GetSocket()));
    connection.server = listening.Accept(0);
    return connection;
}

int Fd(const ISocket& socket) { return static_cast<int>(socket.GetSocket()); }

// Reads from the socket until count bytes arrived or it reports an end.
std::string ReadExactly(ISocket& socket, std::size_t count) {
    std::string bytes;
    std::vector<std::byte> buffer(count);
    while (bytes.size() < count) {
        // Asks only for the bytes still missing, so whatever follows them in the stream stays
        // unread for the next call.
        const std::int32_t got = socket.Read(std::span(buffer).first(count - bytes.size()));
        // Zero or a negative result ends the loop, and the caller then gets fewer than count
        // bytes; comparing with the full text exposes that.
        if (got <= 0) {
            break;
        }
        bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
    }
    return bytes;
}

TEST(Sockets, NeedALoggerAndAContext) {
    // The logger is declared before the scope so that it is destroyed after it.
    LockedLogger logger;
    ProtocolScope scope(logger);
    EXPECT_EQ(KeyOf([] {
                  ListeningSocket(nullptr, std::make_unique<SocketContextTcpIp>(AddressFamilyMode::kIPv4));
              }),
              "IllegalArgument");
    EXPECT_EQ(KeyOf([&] { ConnectedSocket(&logger, nullptr); }), "IllegalArgument");
}

TEST(Sockets, ServerSocketsNeitherConnectNorAcceptOnAConnection) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    auto listening = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kAny);
    Connection connection = Connect(*listening, "127.0.0.1");
    // A listening socket only accepts, and a socket that came from an accept does neither: its
    // connection already exists.
    EXPECT_EQ(KeyOf([&] { listening->Connect(0); }), "UnsupportedFunction");
    EXPECT_EQ(KeyOf([&] { connection.server->Connect(0); }), "UnsupportedFunction");
    EXPECT_EQ(KeyOf([&] { connection.server->Accept(0); }), "UnsupportedFunction");
}

// One listening socket per address family mode, on loopback: the mode it ends in, whether it takes
// IPv4 peers, and a full exchange with a client of the given family.
struct FamilyCase {
    const char* name;
    const char* listen_host;
    AddressFamilyMode requested;
    AddressFamilyMode resulting;
    const char* client_host;
    // The peer address as the socket and the log must show it, which for an IPv4 client of a
    // dual-stack socket is the plain dotted form.
    const char* remote_text;
    int ipv6_only;  // the socket's IPV6_V6ONLY, -1 for an IPv4 socket
};

class ListeningFamilies : public testing::TestWithParam<FamilyCase> {};

TEST_P(ListeningFamilies, AcceptPeekReadAndWrite) {
    const FamilyCase& c = GetParam();
    // The field also marks the dual-stack case, which listens on an IPv4 address but still needs
    // an IPv6 socket.
    if (c.ipv6_only != -1 && !Ipv6LoopbackAvailable()) {
        GTEST_SKIP() << "IPv6 loopback is not available on this machine";
    }
    LockedLogger logger;
    ProtocolScope scope(logger);
    // Port 0 lets the kernel choose a free port, which Connect reads back through BoundPort, so
    // the cases never collide on a fixed one.
    std::unique_ptr<ISocketContext> context =
        CreateSocketContext(c.listen_host, 0, true, false, true, false, c.requested);
    EXPECT_EQ(context->GetAddressFamilyMode(), c.resulting);
    ListeningSocket listening(&logger, std::move(context));
    if (c.ipv6_only != -1) {
        // Starts at a value the option cannot have, so that the comparison passes only if
        // getsockopt really filled it in.
        int value = -1;
        socklen_t length = sizeof value;
        ASSERT_EQ(getsockopt(Fd(listening), IPPROTO_IPV6, IPV6_V6ONLY, &value, &length), 0);
        EXPECT_EQ(value, c.ipv6_only);
    }
    int reuse = 0;
    socklen_t length = sizeof reuse;
    ASSERT_EQ(getsockopt(Fd(listening), SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
    EXPECT_EQ(reuse, 1);

    Connection connection = Connect(listening, c.client_host);
    ASSERT_NE(connection.server, nullptr);
    EXPECT_EQ(connection.server->GetRemoteIP(), c.remote_text);
    // The colon after the address ends it, so a longer address that merely begins with the same
    // text does not count as a match.
    EXPECT_EQ(logger.Count(Support::kLogInfo, std::string("Connection from: ") + c.remote_text + ":"), 1);

    SendAll(connection.client.Get(), "hello");
    // Peek returns what has arrived so far, which could be part of the text; waiting for all five
    // bytes makes the exact count below certain.
    WaitForBytes(Fd(*connection.server), 5);
    std::vector<std::byte> buffer(16);
    ASSERT_EQ(connection.server->Peek(buffer), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 5), "hello");
    EXPECT_EQ(ReadExactly(*connection.server, 5), "hello") << "a peek leaves the bytes in place";

    const std::string reply = "world";
    std::size_t sent = 0;
    while (sent < reply.size()) {
        // A write may accept only part of what it is given, so the loop continues from the first
        // byte not yet sent.
        sent += static_cast<std::size_t>(connection.server->Write(TextBytes(reply).subspan(sent)));
    }
    EXPECT_EQ(ReceiveExactly(connection.client.Get(), reply.size()), reply);
}

// The lambda at the end names each case after its first field, giving for example
// Loopback/ListeningFamilies.AcceptPeekReadAndWrite/IPv4. Such names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Loopback, ListeningFamilies,
    testing::Values(
        FamilyCase{"IPv4", "127.0.0.1", AddressFamilyMode::kAny, AddressFamilyMode::kIPv4, "127.0.0.1",
                   "127.0.0.1", -1},
        // Linux makes a socket bound to one IPv6 address IPv6-only, whatever was asked before the bind.
        FamilyCase{"IPv6AnyBecomesDualStack", "::1", AddressFamilyMode::kAny, AddressFamilyMode::kDualStack,
                   "::1", "::1", 1},
        FamilyCase{"IPv6Only", "::1", AddressFamilyMode::kIPv6Only, AddressFamilyMode::kIPv6Only, "::1",
                   "::1", 1},
        // An IPv4 client of a dual-stack socket arrives as ::ffff:127.0.0.1 and is shown in dotted form.
        FamilyCase{"DualStackTakesIPv4", "127.0.0.1", AddressFamilyMode::kDualStack,
                   AddressFamilyMode::kDualStack, "127.0.0.1", "127.0.0.1", 0}),
    [](const testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

// Where the system refuses dual stack the server listens twice: IPv6 only, and IPv4 on the same port.
TEST(ListeningSockets, IPv6OnlyAndIPv4ShareAPort) {
    if (!Ipv6LoopbackAvailable()) {
        GTEST_SKIP() << "IPv6 loopback is not available on this machine";
    }
    LockedLogger logger;
    ProtocolScope scope(logger);
    // The IPv4 port may be taken by another process; a few ports are tried.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Each attempt opens a new IPv6 listener and so gets another port from the kernel; the one
        // from a failed attempt is closed when the loop continues.
        auto ipv6 = ListenOn(logger, "::1", AddressFamilyMode::kIPv6Only);
        const std::uint16_t port = BoundPort(ipv6->GetSocket());
        std::unique_ptr<ISocketContext> ipv4_context;
        try {
            ipv4_context =
                CreateSocketContext("127.0.0.1", port, true, false, true, false, AddressFamilyMode::kIPv4);
        } catch (const CommunicationsException&) {
            continue;
        }
        ListeningSocket ipv4(&logger, std::move(ipv4_context));
        // Both clients use the same port number, so the address family alone decides which
        // listener gets them, and the remote addresses below confirm it.
        Connection over_ipv6 = Connect(*ipv6, "::1");
        Connection over_ipv4 = Connect(ipv4, "127.0.0.1");
        EXPECT_EQ(over_ipv6.server->GetRemoteIP(), "::1");
        EXPECT_EQ(over_ipv4.server->GetRemoteIP(), "127.0.0.1");
        // One port that works for both families settles the test; the failure after the loop is
        // reached only when all 20 attempts found the IPv4 port unavailable.
        return;
    }
    FAIL() << "no port was free for both families";
}

// How the peer ended the connection, and what each operation then reports.
enum class PeerEnd { kClose, kReset };
enum class Operation { kRead, kPeek, kWrite };

// One way for a connection to end combined with one operation on the server side. An orderly close
// is an ordinary result of 0, while a reset raises an interrupt and leaves a warning.
struct EndCase {
    const char* name;
    PeerEnd end;
    Operation operation;
    std::int32_t result;     // when nothing is thrown
    const char* interrupt;   // the ThreadInterruptException key, or ""
    const char* logged_key;  // the key of the warning logged, or ""
};

TEST(ConnectedSocket, OrderlyCloseReadsAsZeroAndResetAsIOError) {
    const EndCase kCases[] = {
        {"read after close", PeerEnd::kClose, Operation::kRead, 0, "", ""},
        {"peek after close", PeerEnd::kClose, Operation::kPeek, 0, "", ""},
        {"read after reset", PeerEnd::kReset, Operation::kRead, 0, "IOError", "ReadFailed"},
        {"peek after reset", PeerEnd::kReset, Operation::kPeek, 0, "IOError", "PeekFailed"},
        {"write after reset", PeerEnd::kReset, Operation::kWrite, 0, "IOError", "WriteFailed"},
    };
    LockedLogger logger;
    ProtocolScope scope(logger);
    auto listening = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    for (const EndCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Connection connection = Connect(*listening, "127.0.0.1");
        // The two ways of closing look different to the server: a plain close sends an end of
        // stream, a reset discards the connection and makes the next operation fail.
        if (c.end == PeerEnd::kReset) {
            ResetAndClose(connection.client);
        } else {
            connection.client.Reset();
        }
        // The end has to reach the server's socket first. Without the wait, a write could still
        // succeed on a connection whose reset was under way.
        WaitReadable(Fd(*connection.server));
        std::vector<std::byte> buffer(8);
        // No case expects this value, so a result that was never assigned cannot be mistaken for a
        // valid one.
        std::int32_t result = -100;
        const std::string key = InterruptKeyOf([&] {
            switch (c.operation) {
                case Operation::kRead:
                    result = connection.server->Read(buffer);
                    break;
                case Operation::kPeek:
                    result = connection.server->Peek(buffer);
                    break;
                case Operation::kWrite:
                    result = connection.server->Write(TextBytes("x"));
                    break;
            }
        });
        EXPECT_EQ(key, c.interrupt);
        // When the operation threw, result was never assigned, so it is compared only for calls
        // that returned.
        if (key.empty()) {
            EXPECT_EQ(result, c.result);
        }
        // One logger serves all the cases, and a count of exactly 1 holds because each logged key
        // occurs in just one of them.
        if (*c.logged_key != '\0') {
            EXPECT_EQ(logger.Count(Support::kLogWarning, std::string("Error (key: ") + c.logged_key + ")"),
                      1);
        }
    }
}

// A non-blocking connection that has nothing yet is idle, not broken: only an end or a failure is.
TEST(ConnectedSocket, NonBlockingReadWithNothingYetIsNotAFailure) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    // The last argument selects the listener's mode: false for blocking here, true for
    // non-blocking on the next line.
    auto blocking = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4, false);
    auto non_blocking = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4, true);
    Connection blocking_connection = Connect(*blocking, "127.0.0.1");
    EXPECT_EQ(fcntl(Fd(*blocking_connection.server), F_GETFL) & O_NONBLOCK, 0);

    Connection connection = Connect(*non_blocking, "127.0.0.1");
    // On Linux accept() does not hand O_NONBLOCK on to the new descriptor, so the mode has to be
    // set on each accepted socket.
    EXPECT_NE(fcntl(Fd(*connection.server), F_GETFL) & O_NONBLOCK, 0)
        << "accepted sockets keep the listener's mode";
    std::vector<std::byte> buffer(8);
    // An idle connection needs a result of its own, because 0 already means that the peer closed.
    EXPECT_EQ(connection.server->Read(buffer), kWouldBlock);
    EXPECT_EQ(connection.server->Peek(buffer), kWouldBlock);
    EXPECT_EQ(logger.Count(Support::kLogWarning, "Error"), 0);

    SendAll(connection.client.Get(), "abc");
    WaitForBytes(Fd(*connection.server), 3);
    EXPECT_EQ(connection.server->Read(buffer), 3);
    // The three bytes were consumed by the read before, so the connection is idle again, not at
    // its end.
    EXPECT_EQ(connection.server->Read(buffer), kWouldBlock);
    connection.client.Reset();
    WaitReadable(Fd(*connection.server));
    EXPECT_EQ(connection.server->Read(buffer), 0);
}

// A write on a non-blocking socket whose client reads slowly waits for room instead of failing.
TEST(ConnectedSocket, NonBlockingWriteWaitsForASlowReader) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    auto listening = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4, true);
    Connection connection = Connect(*listening, "127.0.0.1");
    // 16 MiB is meant to exceed what the socket buffers take in at once, so that the writer runs
    // out of room while the reader catches up.
    std::string payload(16u << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The first term repeats every 256 bytes; the second shifts the pattern by one per 4096
        // bytes. Byte 0 is 0 and byte 4096 is (28672 + 1) mod 256 = 1, so a block lost or swapped
        // with its neighbour shows up.
        payload[i] = static_cast<char>(i * 7 + i / 4096);
    }
    std::string received;
    // The reader must run alongside the writes: with nobody draining the connection, the loop
    // below would wait for room without end.
    std::thread reader([&] { received = ReceiveExactly(connection.client.Get(), payload.size()); });
    std::string key;
    std::size_t sent = 0;
    key = KeyOf([&] {
        while (sent < payload.size()) {
            const std::int32_t count = connection.server->Write(TextBytes(payload).subspan(sent));
            // A failed assertion leaves only the lambda, not the test; the check of sent after the
            // join then reports the shortfall.
            ASSERT_GT(count, 0);
            sent += static_cast<std::size_t>(count);
        }
    });
    // The reader thread fills received, so the join has to come before the comparison.
    reader.join();
    EXPECT_EQ(key, "");
    EXPECT_EQ(sent, payload.size());
    // Compared as a condition so that a mismatch does not print two strings of 16 MiB.
    EXPECT_TRUE(received == payload);
}

TEST(ConnectedSocket, WritingNothingFails) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    auto listening = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    Connection connection = Connect(*listening, "127.0.0.1");
    // An empty span is refused with an exception instead of returning 0.
    EXPECT_EQ(KeyOf([&] { connection.server->Write({}); }), "WriteFailed");
}

TEST(ConnectedSocket, ADisconnectedSocketRefusesWorkAndDisconnectsOnce) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    auto listening = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    Connection connection = Connect(*listening, "127.0.0.1");
    connection.server->Disconnect();
    EXPECT_EQ(ReceiveExactly(connection.client.Get(), 1), "") << "the client sees the end";
    std::vector<std::byte> buffer(4);
    // From here on every operation is refused by the socket's own state, before any result of the
    // connection could be reported.
    EXPECT_EQ(KeyOf([&] { connection.server->Read(buffer); }), "InvalidState");
    EXPECT_EQ(KeyOf([&] { connection.server->Peek(buffer); }), "InvalidState");
    EXPECT_EQ(KeyOf([&] { connection.server->Write(TextBytes("x")); }), "InvalidState");
    EXPECT_EQ(KeyOf([&] { connection.server->GetRemoteIP(); }), "InvalidState");
    // The second call must have no effect: the log still holds a single line for this peer.
    connection.server->Disconnect();
    EXPECT_EQ(logger.Count(Support::kLogInfo, "Disconnect of: 127.0.0.1:"), 1);
}

// The selector, the reader and a worker each hold the socket: a Disconnect ends the connection at once,
// but its descriptor number stays taken until the last of them lets go, so none of them can ever
// reach another connection that was given the same number.
TEST(ConnectedSocket, TheDescriptorIsClosedOnlyByTheLastHolder) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    auto listening = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    Connection connection = Connect(*listening, "127.0.0.1");
    // The number is noted now because the socket is moved into the selector below.
    const int fd = Fd(*connection.server);
    Selector selector(&logger, 10);
    // The selector takes over the sole ownership and returns a shared pointer. With the copy on
    // the next line there are three holders: the selector, shared and worker_copy.
    SharedSocketPtr shared = selector.AddSocket(std::move(connection.server));
    SharedSocketPtr worker_copy = shared;

    shared->Disconnect();
    EXPECT_EQ(ReceiveExactly(connection.client.Get(), 1), "") << "the peer sees the end at once";
    // The connection has ended but the descriptor has not been closed; these are two separate
    // steps.
    EXPECT_TRUE(IsOpenDescriptor(fd));
    // The kernel hands out the lowest free number, so a descriptor closed too early would soon be
    // reused by a new socket such as this one.
    Platform::UniqueFd newcomer(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_NE(newcomer.Get(), fd) << "a new descriptor never gets the number while it is held";

    // Gives up the selector's hold, and the next line gives up the test's own, which leaves the
    // worker's copy as the last.
    selector.RemoveSocket(shared);
    shared.reset();
    EXPECT_TRUE(IsOpenDescriptor(fd)) << "the worker still holds it";
    // A worker that finishes late gets an error from its own socket, so its reply cannot end up on
    // someone else's connection.
    EXPECT_EQ(KeyOf([&] { worker_copy->Write(TextBytes("late reply")); }), "InvalidState");
    worker_copy.reset();
    EXPECT_FALSE(IsOpenDescriptor(fd));
}

// A client that sends but never reads fills its connection's buffers, so a worker's reply to it waits.
// That wait holds only the connection's write lock: the select thread still reads that connection and
// every other one, other workers still write, and a Disconnect ends the waiting write.
TEST(ConnectedSocket, AWriteWaitingOnASilentClientHoldsUpNoReadAndNoOtherWrite) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    auto listening = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    Selector selector(&logger, 60000);
    Connection silent_connection = Connect(*listening, "127.0.0.1");
    Connection other_connection = Connect(*listening, "127.0.0.1");
    SharedSocketPtr silent = selector.AddSocket(std::move(silent_connection.server));
    SharedSocketPtr other = selector.AddSocket(std::move(other_connection.server));

    // 64 MiB is far more than the connection can buffer, so the worker is bound to get stuck
    // partway while the client reads nothing.
    const std::string reply(64u << 20, 'r');
    // Atomic because the test thread polls it while the worker runs. The key beside it is a plain
    // string, so it is read only after the join.
    std::atomic<bool> write_ended{false};
    std::string write_key;
    std::thread worker([&] {
        write_key = KeyOf([&] {
            std::size_t sent = 0;
            while (sent < reply.size()) {
                sent += static_cast<std::size_t>(silent->Write(TextBytes(reply).subspan(sent)));
            }
        });
        write_ended = true;
    });
    // Returns once the worker has filled the connection, so the steps below really run against a
    // waiting write.
    WaitUntilFull(Fd(*silent));
    ASSERT_FALSE(write_ended) << "the reply is larger than every buffer on the way";

    SendAll(silent_connection.client.Get(), "ping");
    SendAll(other_connection.client.Get(), "pong");
    // Both messages must have arrived before the single Select call, or it could return with just
    // one of the two sockets.
    WaitForBytes(Fd(*silent), 4);
    WaitForBytes(Fd(*other), 4);
    std::vector<SharedSocketPtr> ready;
    ASSERT_TRUE(selector.Select(ready));
    ASSERT_EQ(ready.size(), 2u);
    // Reads from the very socket whose write is waiting, which would hang if reading needed the
    // same lock.
    EXPECT_EQ(ReadExactly(*silent, 4), "ping");
    EXPECT_EQ(ReadExactly(*other, 4), "pong");
    ASSERT_GT(other->Write(TextBytes("answer")), 0);
    EXPECT_EQ(ReceiveExactly(other_connection.client.Get(), 6), "answer");
    // Still waiting: the reads and the other connection's write went through beside it, not after
    // it.
    EXPECT_FALSE(write_ended);

    // Nobody reads the silent client's data, so without this call the worker would not finish and
    // the join would hang.
    silent->Disconnect();
    worker.join();
    // Which key appears depends on timing: InvalidState if the write finds the socket already
    // disconnected, IOError if the failure comes from the send itself.
    EXPECT_TRUE(write_key == "InvalidState" || write_key == "IOError") << write_key;
}

TEST(SocketProtocol, OneProtocolPerProcess) {
    LockedLogger logger;
    EXPECT_EQ(KeyOf([] { CreateSocketProtocolTcpIp(nullptr); }), "IllegalArgument");
    // The protocol is process-wide state, so this also relies on earlier tests having removed
    // theirs, as ProtocolScope does when it ends.
    EXPECT_EQ(GetSocketProtocol(), nullptr);
    EXPECT_EQ(KeyOf([] {
                  CreateSocketContext("127.0.0.1", 0, true, false, true, false, AddressFamilyMode::kIPv4);
              }),
              "InvalidState");
    {
        ProtocolScope scope(logger);
        // The refused second creation leaves the first protocol in place, and the scope then
        // removes it as usual.
        EXPECT_EQ(KeyOf([&] { CreateSocketProtocolTcpIp(&logger); }), "ProtocolExists");
    }
    EXPECT_EQ(GetSocketProtocol(), nullptr);
    // Destroying when none is installed is allowed and does nothing.
    DestroySocketProtocol();
}

TEST(SocketProtocol, ContextCreationFailures) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    // Stays open for the whole test, because the case of the occupied port depends on it.
    auto taken = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    const std::uint16_t taken_port = BoundPort(taken->GetSocket());
    struct Case {
        const char* name;
        const char* host;
        std::uint16_t port;
        bool tls;
        AddressFamilyMode mode;
        const char* key;
        const char* parameter;
    };
    const Case kCases[] = {
        {"IPv6 host for an IPv4 context", "::1", 0, false, AddressFamilyMode::kIPv4,
         "GetAddrInfoFamilyNotSupported", "2"},
        {"port in use", "127.0.0.1", taken_port, false, AddressFamilyMode::kIPv4, "PortBindingFailed",
         nullptr},
        // It would carry its clients in the clear.
        {"a TLS context of a plain protocol", "127.0.0.1", 0, true, AddressFamilyMode::kIPv4, "SSLInvalidCTX",
         nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            CreateSocketContext(c.host, c.port, true, false, true, c.tls, c.mode);
            // Reached only if the call returned. An exception of a different class is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "no exception";
        } catch (const CommunicationsException& error) {
            EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), c.key);
            EXPECT_EQ(error.GetComponentId(), Support::kComponentCommunications);
            // A null parameter means the case makes no statement about the parameters, not that
            // there must be none.
            if (c.parameter != nullptr) {
                ASSERT_EQ(error.GetParameters().size(), 1u);
                EXPECT_EQ(error.GetParameters()[0].GetAsUTF8(), c.parameter);
            }
        }
    }
}

// A client that resets its connection while it waits in the backlog is passed over, not an accept error:
// Linux accepts it all the same, and only its peer's name is gone. The next client is served.
TEST(SocketProtocol, AConnectionResetInTheBacklogIsPassedOver) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    auto listening = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    // Connects without accepting, so the connection sits in the backlog when it is reset.
    Platform::UniqueFd gone = ConnectTo("127.0.0.1", BoundPort(listening->GetSocket()));
    ResetAndClose(gone);
    // Loopback hands the reset over within the close; the pause only keeps a slow machine out of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::unique_ptr<ISocket> accepted;
    EXPECT_EQ(KeyOf([&] { accepted = listening->Accept(0); }), "");
    // Neither an exception nor a socket: a caller has to check for null after an accept that did
    // not throw.
    EXPECT_EQ(accepted, nullptr);
    // Tells this null result apart from other outcomes; the successful accept further down sets it
    // back to false.
    EXPECT_TRUE(AbstractSocketProtocolTcpIp::LastAcceptPassedOver());
    EXPECT_EQ(logger.Count(Support::kLogInfo, "A pending connection went before it was accepted"), 1);

    Connection next = Connect(*listening, "127.0.0.1");
    ASSERT_NE(next.server, nullptr);
    EXPECT_FALSE(AbstractSocketProtocolTcpIp::LastAcceptPassedOver());
}

TEST(SocketProtocol, AcceptNeedsAListeningContext) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    // The fifth argument, true for the listening contexts above, is false here, so the context has
    // a socket but never starts to listen.
    ListeningSocket idle(
        &logger, CreateSocketContext("127.0.0.1", 0, true, false, false, false, AddressFamilyMode::kIPv4));
    EXPECT_EQ(KeyOf([&] { idle.Accept(0); }), "InvalidState");
    EXPECT_EQ(KeyOf([&] { GetSocketProtocol()->InitializeContext(nullptr, false, true); }),
              "IllegalArgument");
}

}  // namespace
}  // namespace Tavrin::Protocol
