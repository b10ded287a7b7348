/*
 * Checks how a TCP/IP socket context resolves a host and port, how it takes over a descriptor and
 * is cloned, and how the protocol object drives one as a client. The resolution tests open no
 * socket; the others work on real descriptors, with connections over loopback, and read the port
 * numbers back through BoundPort. Where a logger and a ProtocolScope are used, they are declared
 * before the contexts, so that reverse destruction ends the contexts first and the logger last.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/SocketContextTcpIp.h"
#include "Protocol/SocketProtocolFactory.h"
#include "SocketTestSupport.h"

namespace Tavrin::Protocol {
namespace {

using namespace Testing;

// Resolution alone, without a socket: the mode that results, the text and the port of the address.
TEST(SocketContextTcpIp, ResolvesForItsMode) {
    struct Case {
        const char* host;
        AddressFamilyMode mode;
        AddressFamilyMode resulting;
        const char* text;
    };
    const Case kCases[] = {
        {"127.0.0.1", AddressFamilyMode::kAny, AddressFamilyMode::kIPv4, "127.0.0.1"},
        {"::1", AddressFamilyMode::kAny, AddressFamilyMode::kDualStack, "::1"},
        // An IPv4 host in a dual-stack context is kept as a mapped address but shown in dotted form.
        {"127.0.0.1", AddressFamilyMode::kDualStack, AddressFamilyMode::kDualStack, "127.0.0.1"},
        // The empty host is every local address.
        {"", AddressFamilyMode::kIPv4, AddressFamilyMode::kIPv4, "0.0.0.0"},
        {"", AddressFamilyMode::kIPv6Only, AddressFamilyMode::kIPv6Only, "::"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("host '") + c.host + "'");
        SocketContextTcpIp context(c.mode);
        context.SetAddress(c.host, 4242);
        EXPECT_EQ(context.GetAddressFamilyMode(), c.resulting);
        EXPECT_EQ(context.GetAddressText(), c.text);
        EXPECT_EQ(context.GetPort(), 4242);
        EXPECT_EQ(context.GetHost(), c.host);
        EXPECT_FALSE(context.IsOpen());
        EXPECT_EQ(context.GetSocket(), kNoSocketDescriptor);
    }
}

TEST(SocketContextTcpIp, AFailedResolutionLeavesNoAddress) {
    SocketContextTcpIp context(AddressFamilyMode::kIPv4);
    // A resolution that succeeds comes first; without it, the empty text and port 0 below could
    // simply be the initial state.
    context.SetAddress("127.0.0.1", 1);
    EXPECT_THROW(context.SetAddress("::1", 1), CommunicationsException);
    EXPECT_EQ(context.GetAddressText(), "");
    EXPECT_EQ(context.GetPort(), 0);
    EXPECT_EQ(context.GetAddressFamily(), AF_UNSPEC);
}

// A clone is the context of an accepted connection: it shares the flags and the mode but owns only the
// descriptor it is given, and its address is the peer's.
TEST(SocketContextTcpIp, ACloneSharesTheStateButNotTheDescriptor) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    std::unique_ptr<ISocketContext> listening =
        CreateSocketContext("127.0.0.1", 0, true, true, true, false, AddressFamilyMode::kIPv4);
    std::unique_ptr<ISocketContext> clone = listening->Clone();
    auto& copy = dynamic_cast<SocketContextTcpIp&>(*clone);
    // Open while holding no descriptor: the flag is carried over by the clone, not worked out from
    // its own descriptor.
    EXPECT_TRUE(copy.IsOpen());
    EXPECT_TRUE(copy.GetReuseAddress());
    EXPECT_TRUE(copy.IsNonBlocking());
    EXPECT_EQ(copy.GetAddressFamilyMode(), AddressFamilyMode::kIPv4);
    EXPECT_EQ(copy.GetSocket(), kNoSocketDescriptor);
    EXPECT_EQ(copy.GetAddressText(), "");

    // The kernel queues the finished connection, so a single thread can connect first and accept
    // afterwards.
    Platform::UniqueFd client = ConnectTo("127.0.0.1", BoundPort(listening->GetSocket()));
    const int accepted = accept4(static_cast<int>(listening->GetSocket()), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    copy.SetSocket(Platform::UniqueFd(accepted));
    EXPECT_EQ(copy.GetAddressText(), "127.0.0.1");
    // The peer's port is the client's own local port, not the one listened on.
    EXPECT_EQ(copy.GetPort(), BoundPort(static_cast<SocketDescriptor>(client.Get())));
    // This also ends the object behind copy, which must not be used from here on.
    clone.reset();
    EXPECT_FALSE(IsOpenDescriptor(accepted)) << "the context closes the descriptor it owns";
    EXPECT_TRUE(IsOpenDescriptor(static_cast<int>(listening->GetSocket())));
}

TEST(SocketContextTcpIp, ADescriptorWithoutAPeerIsRefused) {
    SocketContextTcpIp context(AddressFamilyMode::kIPv4);
    Platform::UniqueFd unconnected(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Read before the move, which hands the descriptor over.
    const int fd = unconnected.Get();
    try {
        context.SetSocket(std::move(unconnected));
        ADD_FAILURE() << "no exception";
    } catch (const CommunicationsException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "InvalidSocket");
    }
    EXPECT_EQ(context.GetSocket(), static_cast<SocketDescriptor>(fd))
        << "kept, so that it is closed with the context";
}

// The connecting side of the protocol, which the server itself never uses.
TEST(SocketContextTcpIp, TheProtocolConnectsAClientContext) {
    LockedLogger logger;
    ProtocolScope scope(logger);
    auto listening = ListenOn(logger, "127.0.0.1", AddressFamilyMode::kIPv4);
    std::unique_ptr<ISocketContext> client = CreateSocketContext(
        "127.0.0.1", BoundPort(listening->GetSocket()), false, false, false, false, AddressFamilyMode::kIPv4);
    AbstractSocketProtocolTcpIp& protocol = *GetSocketProtocol();
    EXPECT_THROW(protocol.Write(client.get(), TextBytes("x")), CommunicationsException)
        << "not open before connecting";
    ASSERT_TRUE(protocol.Connect(client.get(), 0));
    std::unique_ptr<ISocket> server = listening->Accept(0);
    ASSERT_GT(protocol.Write(client.get(), TextBytes("hi")), 0);
    // TCP may deliver the two bytes separately; waiting for both lets the single Read be held to
    // exactly 2.
    WaitForBytes(static_cast<int>(server->GetSocket()), 2);
    std::vector<std::byte> buffer(2);
    EXPECT_EQ(server->Read(buffer), 2);
    // The text stops before the port, which differs from run to run.
    EXPECT_EQ(logger.Count(Support::kLogInfo, "Connected to: 127.0.0.1:"), 1);
    protocol.Disconnect(client.get());
}

}  // namespace
}  // namespace Tavrin::Protocol
