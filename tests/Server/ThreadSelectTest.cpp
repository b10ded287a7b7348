/*
 * Drives the select thread's reader over real loopback connections. A client sends bytes in chosen
 * pieces, a pass reads them, and the test then looks at the workspace's task queue, the count of
 * partial messages, the blocks handed out, the bytes held and the log. ProcessRead is called on
 * the test's own thread, except in two tests that start the thread's loop. A dropped connection
 * leaves the selector, and its workspace is then fetched from the manager's closing ones. Limits
 * live in one bounds object that tests change while messages are held, and reader_ must name the
 * reader under test before a connection is made.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/SocketPoll.h"
#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BufferDescriptor.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/ListeningSocket.h"
#include "Protocol/MessagesCodecFactory.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgBufferDeserializerV4.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/Selector.h"
#include "Protocol/SocketProtocolFactory.h"
#include "RuntimeTestSupport.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Task.h"
#include "Server/ThreadSelect.h"
#include "Server/WorkspaceManager.h"

namespace Tavrin::Server {
namespace {

using Testing::Bytes;
using Testing::SetPayloadLength;
using Testing::TestClient;
using Testing::WaitUntil;

// Also what a held-back message lacks in the socket: its header is read before the reader decides,
// so size minus kHeader stays unread.
constexpr std::size_t kHeader = Protocol::MessageHeader::kWireLength;
// Small on purpose: a message of 150 executes is longer than two blocks, so ordinary test messages
// cross block boundaries.
constexpr std::uint32_t kBlockSize = 512;

/// The select thread's reading, one pass at a time on the test's thread, over real loopback
/// connections whose bytes the test sends in the pieces it wants.
class ThreadSelectTest : public ::testing::Test {
protected:
    // Both ends of one loopback connection. The server's end is shared, so a test can still ask
    // for its descriptor after the reader has dropped it.
    struct Connection {
        std::unique_ptr<TestClient> client;
        Protocol::SharedSocketPtr socket;
    };

    // Port 0 lets the system choose a free port, and getsockname then tells which one the clients
    // must connect to.
    void SetUp() override {
        listening_ = std::make_unique<Protocol::ListeningSocket>(
            &logger_, Protocol::CreateSocketContext("127.0.0.1", 0, true, true, true, false,
                                                    Protocol::AddressFamilyMode::kIPv4));
        // The address comes back in network byte order, hence the ntohs before the port is kept.
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(static_cast<int>(listening_->GetSocket()), reinterpret_cast<sockaddr*>(&address),
                    &length);
        port_ = ntohs(address.sin_port);
    }

    // Connects the client first, accepts its socket, files a workspace for it and then registers
    // it with reader_'s selector. With file_workspace false the connection is registered but has
    // no workspace. A test with a reader of its own must set reader_ before calling this.
    Connection Connect(bool file_workspace = true) {
        Connection connection;
        connection.client = std::make_unique<TestClient>(port_);
        pollfd entry{static_cast<int>(listening_->GetSocket()), POLLIN, 0};
        // Waits up to a minute for the pending connection, so that the accept below finds one.
        EXPECT_EQ(poll(&entry, 1, 60000), 1);
        connection.socket = Protocol::SharedSocketPtr(listening_->Accept(0));
        if (file_workspace) {
            EXPECT_TRUE(manager_.AddWorkspace(connection.socket));
        }
        // Registered last, so that a reader whose loop already runs would find the workspace in
        // place.
        reader_->GetSelector().AddSocket(connection.socket);
        return connection;
    }

    /// Waits until the server side is readable and holds count unread bytes, then runs one pass.
    void Pass(const Connection& connection, std::size_t count) {
        // The descriptor is asked directly with poll and FIONREAD, neither of which takes bytes
        // away from the reader.
        const int fd = static_cast<int>(connection.socket->GetSocket());
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, 60000), 1);
        // TCP may deliver one send in parts. Without this wait a pass could read less than the
        // test counts on. A count of 0 is met at once, which leaves the poll above to wait for the
        // peer's close.
        ASSERT_TRUE(WaitUntil([&] {
            int available = 0;
            ioctl(fd, FIONREAD, &available);
            return static_cast<std::size_t>(available) >= count;
        }));
        reader_->ProcessRead(connection.socket);
    }

    /// Passes, as the select loop would make them, until the socket holds no unread byte.
    void Drain(const Connection& connection, std::size_t count) {
        // The first pass waits for the bytes to arrive. Without it the loop could find an empty
        // socket and return before anything was read.
        Pass(connection, count);
        const int fd = static_cast<int>(connection.socket->GetSocket());
        // The limit turns a reader that stops reading, such as one that paused the connection,
        // into a failure rather than an endless loop.
        for (int passes = 0; passes < 100000; ++passes) {
            int available = 0;
            ioctl(fd, FIONREAD, &available);
            if (available == 0) {
                return;
            }
            reader_->ProcessRead(connection.socket);
        }
        ADD_FAILURE() << "the socket was never drained";
    }

    void Send(const Connection& connection, const Bytes& bytes, std::size_t from, std::size_t count) {
        // Sends the bytes from index from up to, but not including, from + count. The range must
        // lie within the message, as nothing here clips it.
        connection.client->Send(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(from + count)));
    }

    std::size_t TaskCount(const Connection& connection) {
        return manager_.GetWorkspace(connection.socket->GetSocket()).GetIncomingQueue().GetTaskCount();
    }

    std::unique_ptr<Task> TakeTask(const Connection& connection) {
        WorkspaceTaskQueue& queue = manager_.GetWorkspace(connection.socket->GetSocket()).GetIncomingQueue();
        // The queue is popped only while acquired. A null result means it could not be acquired,
        // and nothing was taken.
        if (!queue.TryAcquire()) {
            return nullptr;
        }
        std::unique_ptr<Task> task = queue.Pop();
        // Released at once, or the next TakeTask on this connection could not acquire the queue.
        queue.Release();
        return task;
    }

    /// The statement handles of the executes in the task's message.
    static std::vector<std::uint32_t> ExecutedHandles(Task& task) {
        std::vector<std::uint32_t> handles;
        // The reader hands over a message with its payloads still encoded, so they are decoded
        // here before they are looked at.
        task.GetMessage().DecodePayloads();
        for (const auto& payload : task.GetMessage().GetPayloads()) {
            if (auto* action = dynamic_cast<Protocol::BKPAction*>(payload.get())) {
                for (const auto& request : action->GetRequests()) {
                    if (auto* execute = dynamic_cast<Protocol::RKPExecute*>(request.get())) {
                        // Handles are kept in message order and other requests are skipped, so
                        // comparing the result checks order as well as content.
                        handles.push_back(execute->GetHandle());
                    }
                }
            }
        }
        return handles;
    }

    // Holds only in a test whose other connections are gone, as it wants no workspace at all. It
    // asks select_, not reader_, so tests with another reader check that reader's selector
    // themselves.
    bool IsDropped(const Connection& connection) {
        return !select_.GetSelector().IsRegistered(connection.socket->GetSocket()) &&
               manager_.GetWorkspaceCount() == 0;
    }

    Testing::SharedLogger logger_;
    Testing::ServerEnvironment environment_{logger_, kBlockSize};
    // The tests' own bounds, not the process-wide ones, so that limits set in one test end with
    // its fixture.
    Support::ResourceBounds bounds_;
    // From here on each member refers to ones above it: the registry to the bounds, the manager to
    // the registry, the reader to the manager. The order of declaration therefore is also what
    // keeps destruction right.
    HandleRegistry registry_{HandleNumberPool::kMaxHandle, bounds_};
    WorkspaceManager manager_{logger_, 16, registry_};
    ThreadSelect select_{logger_, std::make_unique<Protocol::Selector>(&logger_, 100), manager_};
    // The reader that Connect, Pass and Drain use.
    ThreadSelect* reader_ = &select_;
    std::unique_ptr<Protocol::ISocket> listening_;
    std::uint16_t port_ = 0;
};

TEST_F(ThreadSelectTest, AssemblesAMessageFromAnyFragments) {
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;  // the rest of the message follows as the last piece
    };
    // In the last case the pieces end after 0, 509, 514 and 1026 payload bytes, so single pieces
    // straddle the ends of 512-byte blocks. The one-byte case sends 200 single bytes and then the
    // remainder in one piece.
    const Case cases[] = {
        {"header in 7, 7 and 6 bytes", {7, 7, 6}},
        {"one byte at a time", std::vector<std::size_t>(200, 1)},
        {"header and one payload byte, then the rest", {kHeader + 1}},
        {"all at once", {}},
        {"across block boundaries", {kHeader, kBlockSize - 3, 5, kBlockSize}},
    };
    // One connection serves all the cases, so each also shows that the message before left no
    // state behind.
    Connection connection = Connect();
    TestClient& client = *connection.client;
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
    // Enough requests that the message spans several blocks.
    for (std::uint32_t handle = 1; handle <= 150; ++handle) {
        requests.push_back(Testing::Execute(handle));
    }
    const Bytes message = client.Message(3, std::move(requests));
    // More than 1024 bytes, so the message needs at least three blocks whatever the pieces.
    ASSERT_GT(message.size(), 2 * kBlockSize);
    std::vector<std::uint32_t> expected(150);
    for (std::uint32_t handle = 1; handle <= 150; ++handle) {
        expected[handle - 1] = handle;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t sent = 0;
        for (std::size_t piece : c.pieces) {
            // Cuts a piece down to what is left of the message, and the loop ends when nothing is.
            piece = std::min(piece, message.size() - sent);
            if (piece == 0) {
                break;
            }
            Send(connection, message, sent, piece);
            sent += piece;
            Drain(connection, piece);
            // Until the last byte the message is counted as partial and no task exists. With the
            // last byte the two change places.
            ASSERT_EQ(TaskCount(connection), sent == message.size() ? 1u : 0u);
            EXPECT_EQ(select_.GetPartialCount(), sent == message.size() ? 0u : 1u);
        }
        // With no pieces given, as in "all at once", this sends the whole message.
        if (sent < message.size()) {
            Send(connection, message, sent, message.size() - sent);
            Drain(connection, message.size() - sent);
        }
        std::unique_ptr<Task> task = TakeTask(connection);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->GetMessage().GetHeader().GetMessageId(), 3u);
        // Handles 1 to 150 in order show that no byte was lost, doubled or swapped where pieces or
        // blocks meet.
        EXPECT_EQ(ExecutedHandles(*task), expected);
        EXPECT_EQ(select_.GetPartialCount(), 0u);
    }
}

TEST_F(ThreadSelectTest, AMessageWithoutPayloadIsCompleteWithItsHeader) {
    Connection connection = Connect();
    std::unique_ptr<Protocol::BKPMessage> empty = connection.client->Codec().NewMessage(8);
    const Bytes bytes = connection.client->Codec().Write(*empty);
    // Nothing follows the header, so no later byte would wake the reader: it has to hand the
    // message on in the pass that read the header.
    ASSERT_EQ(bytes.size(), kHeader);
    connection.client->Send(bytes);
    Pass(connection, kHeader);
    std::unique_ptr<Task> task = TakeTask(connection);
    ASSERT_NE(task, nullptr);
    task->GetMessage().DecodePayloads();
    EXPECT_EQ(task->GetMessage().GetPayloadCount(), 0u);
}

TEST_F(ThreadSelectTest, MessagesArrivingTogetherBecomeOneTaskPerPass) {
    Connection connection = Connect();
    TestClient& client = *connection.client;
    Bytes both = client.Message(1, Testing::Requests(Testing::Execute(10)));
    const Bytes second = client.Message(2, Testing::Requests(Testing::Execute(20)));
    both.insert(both.end(), second.begin(), second.end());
    client.Send(both);
    // All bytes of both messages are there before this pass, yet it must stop at the end of the
    // first message.
    Pass(connection, both.size());
    EXPECT_EQ(TaskCount(connection), 1u);
    // Waits for the second message's full size, which can only be met if the first pass took none
    // of its bytes.
    Pass(connection, second.size());
    EXPECT_EQ(TaskCount(connection), 2u);
    std::unique_ptr<Task> first_task = TakeTask(connection);
    std::unique_ptr<Task> second_task = TakeTask(connection);
    ASSERT_NE(first_task, nullptr);
    ASSERT_NE(second_task, nullptr);
    // Popped in arrival order: handle 10 from the first message, 20 from the second.
    EXPECT_EQ(ExecutedHandles(*first_task), std::vector<std::uint32_t>{10});
    EXPECT_EQ(ExecutedHandles(*second_task), std::vector<std::uint32_t>{20});
}

// A header may announce as much as the server's bound (256 MiB); what the connection holds is what
// arrived, block by block.
TEST_F(ThreadSelectTest, AHalfReceivedMessageHoldsOnlyTheBlocksItsBytesArrivedIn) {
    Connection connection = Connect();
    // Without the login mark, the size announced below would be refused at the header.
    manager_.GetWorkspace(connection.socket->GetSocket()).MarkLoggedIn();
    Bytes header = connection.client->Codec().Write(*connection.client->Codec().NewMessage(4));
    // The payload length is the server's default bound less the header, so the whole message comes
    // to exactly the bound and is still accepted.
    SetPayloadLength(header, Support::Describe(Support::Resource::kMessageBytes).defaults.server - kHeader);
    ServerBufferDescriptorManager& pool = environment_.GetPool();
    // Only the difference is checked, so blocks already handed out for other uses do not count.
    const std::size_t before = pool.GetHandedOutCount();

    connection.client->Send(header);
    std::size_t received = kHeader;
    Pass(connection, kHeader);
    EXPECT_EQ(pool.GetHandedOutCount() - before, 1u);
    for (const std::size_t piece : {std::size_t{100}, std::size_t{kBlockSize}, std::size_t{5000}}) {
        // The zeros are never decoded, because the announced payload is far longer than what is
        // sent.
        connection.client->Send(Bytes(piece, 0));
        received += piece;
        Drain(connection, piece);
        // Received bytes, header included, divided by the block size and rounded up. After the
        // pieces of 100 and 512, kHeader + 612 bytes fill one block and part of a second, giving
        // 2.
        EXPECT_EQ(pool.GetHandedOutCount() - before, (received + kBlockSize - 1) / kBlockSize);
    }
    EXPECT_EQ(TaskCount(connection), 0u);
    EXPECT_EQ(select_.GetPartialCount(), 1u);
}

TEST_F(ThreadSelectTest, AMessageOverTheMaximumSizeDropsThatConnectionOnly) {
    Connection large = Connect();
    Connection other = Connect();
    Bytes header = large.client->Codec().Write(*large.client->Codec().NewMessage(5));
    // One byte over the maximum: 1073741825 against 1073741824, the two numbers the warning shows.
    SetPayloadLength(header, Protocol::MessageHeader::kMaxPayloadLength + 1);
    large.client->Send(header);
    // The header alone is enough for the refusal, so no payload is sent or waited for.
    Pass(large, kHeader);
    EXPECT_FALSE(select_.GetSelector().IsRegistered(large.socket->GetSocket()));
    // At Warning, with the client's address, as a read time-out is.
    EXPECT_EQ(logger_.Count(Support::kLogWarning,
                            "The client at \"127.0.0.1\" announced a message of 1073741825 payload bytes; "
                            "at most 1073741824 are accepted (MessageTooLarge); dropping the connection."),
              1);
    EXPECT_TRUE(large.client->WaitForClose());
    // Dropping the connection took its workspace out of the manager's active ones, and it is
    // fetched here to be closed.
    SocketWorkspace* closing = manager_.GetClosingWorkspace(0);
    ASSERT_NE(closing, nullptr);
    closing->Close(true);

    // The second connection was registered before the drop, and must still be read afterwards.
    const Bytes message = other.client->Message(6, Testing::Requests(Testing::Execute(1)));
    other.client->Send(message);
    Pass(other, message.size());
    EXPECT_EQ(TaskCount(other), 1u);
    EXPECT_TRUE(select_.GetSelector().IsRegistered(other.socket->GetSocket()));
}

TEST_F(ThreadSelectTest, BeforeALoginOnlyASmallMessageIsRead) {
    Connection stranger = Connect();
    Connection client = Connect();
    // Only this one is marked as logged in. Both then announce the same payload, so the mark alone
    // decides the outcome.
    manager_.GetWorkspace(client.socket->GetSocket()).MarkLoggedIn();
    for (Connection* connection : {&stranger, &client}) {
        Bytes header = connection->client->Codec().Write(*connection->client->Codec().NewMessage(7));
        // One byte over what is read before a login.
        SetPayloadLength(header, ThreadSelect::kMaxPayloadBeforeLogin + 1);
        connection->client->Send(header);
        Pass(*connection, kHeader);
    }
    // Exactly one warning for two equal headers: the stranger's.
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "(MessageTooLarge); dropping the connection."), 1);
    EXPECT_TRUE(stranger.client->WaitForClose());
    EXPECT_FALSE(select_.GetSelector().IsRegistered(stranger.socket->GetSocket()));
    EXPECT_TRUE(select_.GetSelector().IsRegistered(client.socket->GetSocket())) << "after a login it is read";
    EXPECT_EQ(select_.GetPartialCount(), 1u) << "only the logged-in client's message is under way";
}

TEST_F(ThreadSelectTest, AHeaderThatCannotBeDecodedDropsTheConnectionAfterOneErrorLine) {
    for (const Testing::RefusedHeader& c : Testing::RefusedHeaders()) {
        SCOPED_TRACE(c.name);
        Connection connection = Connect();
        Bytes message = connection.client->Message(7, Testing::Requests(Testing::Execute(1)));
        // A valid message with a single byte of its header replaced, so the refusal can only come
        // from that byte.
        message[c.offset] = c.value;
        // The logger is kept through all the cases, so counts are taken before sending and must
        // grow by exactly one.
        const int errors = logger_.Count(Support::kLogError, "");
        const int keyed = logger_.Count(Support::kLogError, c.key);
        connection.client->Send(message);
        Pass(connection, kHeader);
        EXPECT_TRUE(IsDropped(connection));
        EXPECT_EQ(logger_.Count(Support::kLogError, ""), errors + 1);
        EXPECT_EQ(logger_.Count(Support::kLogError, c.key), keyed + 1);
        EXPECT_TRUE(connection.client->WaitForClose()) << "the client is not left waiting";
        // Fetched and closed in each round, so that the next case does not get this one's
        // workspace.
        SocketWorkspace* closing = manager_.GetClosingWorkspace(0);
        ASSERT_NE(closing, nullptr);
        closing->Close(true);
    }
}

/// The current version's header reader failing with an error of no kind the server knows.
class HeaderFailingDeserializer : public Protocol::MsgBufferDeserializerV4 {
public:
    using MsgBufferDeserializerV4::MsgBufferDeserializerV4;

    // Throws a plain std::runtime_error, which is none of the protocol's exceptions, so the reader
    // needs a handler wider than those.
    Protocol::MessageHeader DeserializeMessageHeader(Protocol::DeserializationContext&) const override {
        throw std::runtime_error("header reader failed");
    }
};

TEST_F(ThreadSelectTest, AHeaderFailingWithAnotherKindOfErrorDropsTheConnection) {
    // Same version as the client's messages, with the usual serializer. The client can still
    // write, and only reading a header fails.
    auto registry =
        std::make_unique<Protocol::MessagesVersionRegistry>(Protocol::MessageHeader::VersionBytes{4, 3, 6});
    registry->RegisterVersionContext(std::make_unique<Protocol::MessagesVersionContext>(
        4, 3, 6, Protocol::MessagesCodecFactory::CreateSerializer(4, 3, &logger_),
        std::make_unique<HeaderFailingDeserializer>(&logger_)));
    // Has to come before the reader below is made, as a reader made earlier would keep the working
    // header reader.
    Protocol::MessagesVersionRegistry::SetInstance(std::move(registry));
    // Takes its header reader from the registry now installed.
    ThreadSelect failing{logger_, std::make_unique<Protocol::Selector>(&logger_, 100), manager_};
    // Set before Connect, which registers the socket with the selector of whichever reader is
    // named here.
    reader_ = &failing;

    Connection connection = Connect();
    const Bytes message = connection.client->Message(4, Testing::Requests(Testing::Execute(1)));
    const int errors = logger_.Count(Support::kLogError, "");
    const int discarded = logger_.Count(Support::kLogError, "Error deserializing message header");
    connection.client->Send(message);
    Pass(connection, kHeader);
    // Asked of failing's own selector, since IsDropped looks at select_, where this connection was
    // never registered.
    EXPECT_FALSE(failing.GetSelector().IsRegistered(connection.socket->GetSocket()));
    EXPECT_EQ(manager_.GetWorkspaceCount(), 0u);
    EXPECT_EQ(failing.GetPartialCount(), 0u) << "nothing partial stays";
    EXPECT_EQ(logger_.Count(Support::kLogError, ""), errors + 1);
    EXPECT_EQ(logger_.Count(Support::kLogError, "Error deserializing message header"), discarded + 1);
    EXPECT_TRUE(connection.client->WaitForClose()) << "the client is not left waiting";
    SocketWorkspace* closing = manager_.GetClosingWorkspace(60000);
    ASSERT_NE(closing, nullptr);
    closing->Close(true);
    // The local reader ends with this test, so the fixture's pointer goes back to the one that
    // outlives it.
    reader_ = &select_;
}

TEST_F(ThreadSelectTest, APeerClosingMidMessageLeavesNothingBehind) {
    Connection connection = Connect();
    const Bytes message =
        connection.client->Message(9, Testing::Requests(Testing::Execute(1), Testing::Execute(2)));
    // A whole header and three payload bytes: enough to begin a message, not enough to finish it.
    Send(connection, message, 0, kHeader + 3);
    Pass(connection, kHeader + 3);
    EXPECT_EQ(select_.GetPartialCount(), 1u);
    // Shows that blocks really are held at this point; otherwise the count of 0 at the end would
    // prove nothing.
    const std::size_t blocks = environment_.GetPool().GetHandedOutCount();
    EXPECT_GT(blocks, 0u);
    connection.client->Close();
    // A closed peer makes the socket readable with no bytes in it, which is why the count is 0.
    // The read then meets the end of the stream.
    Pass(connection, 0);
    EXPECT_EQ(select_.GetPartialCount(), 0u);
    EXPECT_TRUE(IsDropped(connection));
    EXPECT_EQ(environment_.GetPool().GetHandedOutCount(), 0u) << "the partial message's blocks went back";
    EXPECT_NE(manager_.GetClosingWorkspace(0), nullptr);
}

TEST_F(ThreadSelectTest, NothingToReadKeepsTheConnection) {
    Connection connection = Connect();
    // Called directly, because Pass would wait for bytes that never come. A read that finds
    // nothing must not be taken for the peer's close.
    select_.ProcessRead(connection.socket);
    EXPECT_TRUE(select_.GetSelector().IsRegistered(connection.socket->GetSocket()));
    EXPECT_EQ(manager_.GetWorkspaceCount(), 1u);
    EXPECT_EQ(select_.GetPartialCount(), 0u);
    EXPECT_EQ(environment_.GetPool().GetHandedOutCount(), 0u) << "an idle connection holds no block";
}

TEST_F(ThreadSelectTest, AHeaderOfAConnectionWithoutWorkspaceDropsTheConnection) {
    // The header cannot even be decoded: the connection has no workspace to take its strings' codec from.
    Connection connection = Connect(false);
    const Bytes message = connection.client->Message(1, Testing::Requests(Testing::Execute(1)));
    connection.client->Send(message);
    // The connection is registered, so the pass does run, and it fails on the workspace lookup
    // while the header is handled.
    Pass(connection, message.size());
    EXPECT_FALSE(select_.GetSelector().IsRegistered(connection.socket->GetSocket()));
    EXPECT_EQ(logger_.Count(Support::kLogError, kInvalidWorkspaceId), 1);
    EXPECT_TRUE(connection.client->WaitForClose());
}

// Reads as the fixture does, through a reader of bounds with a small one on what the server holds.
class ThreadSelectBoundTest : public ThreadSelectTest {
protected:
    // Chosen between one and two messages of 60 executes: one is at most 1000 bytes, two are more.
    // A message of 150 executes exceeds it alone.
    static constexpr std::uint64_t kServerBound = 1000;

    // The base and bounded_ are complete when this body runs, so the limit is set after the reader
    // was made, and its address can be taken. The client limit keeps its default, leaving the
    // server's as the only tight one.
    ThreadSelectBoundTest() {
        bounds_.SetLimits(Support::Resource::kMessageBytes,
                          {.client = Support::Describe(Support::Resource::kMessageBytes).defaults.client,
                           .server = kServerBound});
        reader_ = &bounded_;
    }

    /// A message of one execute per handle from 1 to count.
    static Bytes Executes(TestClient& client, std::uint32_t count) {
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
        for (std::uint32_t handle = 1; handle <= count; ++handle) {
            requests.push_back(Testing::Execute(handle));
        }
        return client.Message(1, std::move(requests));
    }

    // Shares the manager, and through it the bounds, with select_ but has a selector of its own.
    // It is destroyed before the base's members it refers to.
    ThreadSelect bounded_{logger_, std::make_unique<Protocol::Selector>(&logger_, 100), manager_,
                          std::chrono::seconds(60)};
};

TEST_F(ThreadSelectBoundTest, AMessageThatWouldTakeTheServerOverItsBoundWaitsUntilOthersAreServed) {
    Connection first = Connect();
    Connection second = Connect();
    const Bytes message = Executes(*first.client, 60);
    // Together these two conditions make the test: the first message fits alone, and the second
    // does not fit beside it.
    ASSERT_LE(message.size(), kServerBound);
    ASSERT_GT(2 * message.size(), kServerBound);
    first.client->Send(message);
    Drain(first, message.size());
    ASSERT_EQ(TaskCount(first), 1u);
    // The entire message is counted, header included, and stays counted while its task waits in
    // the queue.
    EXPECT_EQ(bounded_.GetHeldBytes(), message.size());
    // Holding the shared pointer lets the test read the same tally again after the message was
    // served.
    const std::shared_ptr<Support::ResourceTally> first_client =
        manager_.GetWorkspace(first.socket->GetSocket()).GetClientTally();
    EXPECT_EQ(first_client->Get(Support::Resource::kMessageBytes), message.size())
        << "counted on the tally its workspace made for the client";

    second.client->Send(message);
    // This pass reads the second message's header, learns its length and finds no room for it.
    Pass(second, message.size());
    const Protocol::SocketDescriptor id = second.socket->GetSocket();
    EXPECT_TRUE(bounded_.GetSelector().IsPaused(id)) << "read no further while the first is held";
    // A message held back adds nothing to the held bytes, so the count still is the first message
    // alone.
    EXPECT_EQ(bounded_.GetHeldBytes(), message.size());
    int unread = 0;
    ioctl(static_cast<int>(id), FIONREAD, &unread);
    EXPECT_EQ(static_cast<std::size_t>(unread), message.size() - kHeader) << "only its header was read";
    // Resuming while the first message is still held must change nothing: the check is made again
    // and fails again.
    bounded_.ResumePaused();
    EXPECT_TRUE(bounded_.GetSelector().IsPaused(id));

    // Destroying the task is what gives the bytes back; taking it from the queue alone is not
    // tested here.
    TakeTask(first).reset();  // served
    EXPECT_EQ(bounded_.GetHeldBytes(), 0u) << "a served message gives its bytes back";
    EXPECT_EQ(first_client->Get(Support::Resource::kMessageBytes), 0u);
    bounded_.ResumePaused();
    EXPECT_FALSE(bounded_.GetSelector().IsPaused(id));
    // The header was taken in the earlier pass, so only the payload is left to wait for.
    Drain(second, message.size() - kHeader);
    EXPECT_EQ(TaskCount(second), 1u);
    EXPECT_EQ(bounded_.GetHeldBytes(), message.size());
}

// The reader meets the bounds as they are when it checks: a server's bound raised while a message waits
// lets it in at the next resume, and a client's bound lowered holds that client's next messages back, but
// for the room kept for a cancel, while another client is read on.
TEST_F(ThreadSelectBoundTest, BoundsSetWhileMessagesAreHeldHoldForTheNextCheck) {
    Connection first = Connect();
    Connection second = Connect();
    const Bytes message = Executes(*first.client, 60);
    first.client->Send(message);
    Drain(first, message.size());
    second.client->Send(message);
    // With one message held and the server bound at 1000, the second waits. This is the state the
    // raised bound has to resolve.
    Pass(second, message.size());
    const Protocol::SocketDescriptor waiting = second.socket->GetSocket();
    ASSERT_TRUE(bounded_.GetSelector().IsPaused(waiting));

    // A bound of 2000 has room for two messages of at most 1000 bytes each. Setting it resumes
    // nothing by itself, hence the ResumePaused that follows.
    bounds_.SetLimits(Support::Resource::kMessageBytes, {.client = kServerBound, .server = 2 * kServerBound});
    bounded_.ResumePaused();
    EXPECT_FALSE(bounded_.GetSelector().IsPaused(waiting)) << "the raised bound has room for it";
    Drain(second, message.size() - kHeader);
    EXPECT_EQ(TaskCount(second), 1u);
    EXPECT_EQ(bounded_.GetHeldBytes(), 2 * message.size());

    bounds_.SetLimits(Support::Resource::kMessageBytes,
                      {.client = message.size(), .server = 2 * kServerBound});
    // Beyond the bound, one such message fits the room kept for a cancel, and a second does not.
    ASSERT_LE(message.size(), MessageReader::kCancelRoom);
    ASSERT_GT(2 * message.size(), MessageReader::kCancelRoom);
    const Protocol::SocketDescriptor queued = first.socket->GetSocket();
    // The first client's queue already holds one message, which is all its lowered bound allows,
    // so this one can enter only through the extra room.
    first.client->Send(message);
    Drain(first, message.size());
    EXPECT_FALSE(bounded_.GetSelector().IsPaused(queued));
    EXPECT_EQ(TaskCount(first), 2u) << "read within the room beyond the bound";
    first.client->Send(message);
    // Only the header is read. With one message already in the extra room, another would make
    // twice its size, more than kCancelRoom.
    Pass(first, message.size());
    EXPECT_TRUE(bounded_.GetSelector().IsPaused(queued)) << "its queue is at the lowered bound, its room taken";
    EXPECT_EQ(TaskCount(first), 2u);
    // Both queued messages are served, which empties the client's share and the room beyond it
    // before the resume.
    TakeTask(first).reset();  // served
    TakeTask(first).reset();
    bounded_.ResumePaused();
    EXPECT_FALSE(bounded_.GetSelector().IsPaused(queued));
    // The paused message goes on from its payload; its header is not sent or read again.
    Drain(first, message.size() - kHeader);
    EXPECT_EQ(TaskCount(first), 1u);
}

// The bound is a hard one: a message longer than it is refused as too large at its header, also with
// nothing else held, and its connection dropped; one within it is read when nothing else is held.
TEST_F(ThreadSelectBoundTest, AMessageLongerThanTheBoundIsRefusedAsTooLargeEvenWithNothingHeld) {
    Connection refused = Connect();
    // Too long for the bound even when nothing is held, so waiting could never make room for it.
    // That is why it is refused instead of paused.
    const Bytes longer = Executes(*refused.client, 150);
    ASSERT_GT(longer.size(), kServerBound);
    refused.client->Send(longer);
    Pass(refused, longer.size());
    EXPECT_FALSE(bounded_.GetSelector().IsRegistered(refused.socket->GetSocket()));
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "(MessageTooLarge); dropping the connection."), 1);
    // The refused message must leave nothing counted, or the one sent next could be held back
    // wrongly.
    EXPECT_EQ(bounded_.GetHeldBytes(), 0u);
    EXPECT_TRUE(refused.client->WaitForClose(std::chrono::seconds(3)));

    Connection connection = Connect();
    // At most 1000 bytes with nothing else held, so it is read without a pause.
    const Bytes within = Executes(*connection.client, 60);
    ASSERT_LE(within.size(), kServerBound);
    connection.client->Send(within);
    Drain(connection, within.size());
    EXPECT_EQ(TaskCount(connection), 1u);
}

// The select thread's own loop, without a back end: a client whose messages waiting for a worker are at its
// bound sends a small cancel and a large message behind it. The cancel is read within the room kept for
// it while the large message's payload stays unread, the connection left out of the waits; when the client
// goes, the connection is dropped at once, its end still watched.
TEST_F(ThreadSelectTest, APausedConnectionTakesACancelAndIsDroppedWhenItsClientGoes) {
    // Shorter than the usual wait, so that a connection dropped only by some long time-out fails
    // the test.
    constexpr std::chrono::seconds kWithin{5};
    ThreadSelect looping{logger_, std::make_unique<Protocol::Selector>(&logger_, 100), manager_};
    reader_ = &looping;
    Connection connection = Connect();
    // Logged in: only its client's going may end the connection, not the login time-out.
    manager_.GetWorkspace(connection.socket->GetSocket()).MarkLoggedIn();
    TestClient& client = *connection.client;
    const Bytes waiting = client.Message(1, Testing::Requests(Testing::Execute(1)));
    // Cancel and large message go out in one send, so the large one's header lies right behind the
    // cancel when that is read.
    Bytes cancel_and_large = client.Message(2, Testing::Requests(Testing::Cancel(1)));
    // Taken before the large message is appended, while the buffer still holds the cancel alone.
    const std::size_t cancel_size = cancel_and_large.size();
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> executes;
    for (std::uint32_t handle = 1; handle <= 150; ++handle) {
        executes.push_back(Testing::Execute(handle));
    }
    const Bytes large = client.Message(3, std::move(executes));
    cancel_and_large.insert(cancel_and_large.end(), large.begin(), large.end());
    // The client's bound is its first message: once that waits, the connection is at the bound.
    bounds_.SetLimits(Support::Resource::kMessageBytes,
                      {.client = waiting.size(),
                       .server = Support::Describe(Support::Resource::kMessageBytes).defaults.server});
    // The cancel must fit the extra room and the large message must not; otherwise the two would
    // not be treated differently.
    ASSERT_LE(cancel_size, MessageReader::kCancelRoom);
    ASSERT_GT(large.size(), MessageReader::kCancelRoom);

    // Started only after the connection is registered and the limits are set, so the loop never
    // sees a half-made setup.
    looping.Start();
    // Stops and joins the loop on each way out, also when a fatal assertion returns early.
    // Declared after looping, it runs before that reader is destroyed.
    struct StopLoop {
        ThreadSelect& thread;
        ~StopLoop() {
            thread.Stop();
            thread.Join();
        }
    } stop{looping};
    client.Send(waiting);
    // The first message must be queued before the next send, because it is what brings the client
    // to its bound.
    ASSERT_TRUE(WaitUntil([&] { return TaskCount(connection) == 1; }, kWithin));
    client.Send(cancel_and_large);
    const Protocol::SocketDescriptor id = connection.socket->GetSocket();
    // The second task is the cancel, taken in although the client already is at its bound.
    EXPECT_TRUE(WaitUntil([&] { return TaskCount(connection) == 2; }, kWithin))
        << "the cancel was not read beyond the bound";
    EXPECT_TRUE(WaitUntil([&] { return looping.GetSelector().IsPaused(id); }, kWithin))
        << "the large message was read beyond the bound";
    int unread = 0;
    ioctl(static_cast<int>(id), FIONREAD, &unread);
    // The cancel is gone from the socket and so is the large message's header, leaving exactly the
    // large payload.
    EXPECT_EQ(static_cast<std::size_t>(unread), large.size() - kHeader) << "only its header was read";

    // Nothing is served meanwhile (a served message would let the connection be read on).
    client.Close();
    // The peer's close has to be noticed with unread bytes still in the socket, so the reader
    // cannot depend on reading up to the end of the stream.
    ASSERT_TRUE(WaitUntil([&] { return !looping.GetSelector().IsRegistered(id); }, kWithin))
        << "the paused connection was kept after its client went";
    EXPECT_EQ(manager_.GetWorkspaceCount(), 0u);
    SocketWorkspace* closing = manager_.GetClosingWorkspace(5000);
    ASSERT_NE(closing, nullptr);
    // What it had queued: the request, then the cancel.
    WorkspaceTaskQueue& queue = closing->GetIncomingQueue();
    std::vector<std::uint32_t> queued;
    // If the queue cannot be acquired, the list stays empty and the comparison below fails.
    if (queue.TryAcquire()) {
        while (queue.GetTaskCount() != 0) {
            // Each popped task is destroyed at the end of this statement, which gives its bytes
            // back for the check on held bytes further down.
            queued.push_back(queue.Pop()->GetMessage().GetHeader().GetMessageId());
        }
        queue.Release();
    }
    // Message 3 is missing because its payload was never read.
    EXPECT_EQ(queued, (std::vector<std::uint32_t>{1, 2}));
    closing->Close(true);
    EXPECT_EQ(looping.GetHeldBytes(), 0u);
    reader_ = &select_;
}

TEST_F(ThreadSelectTest, AMessageThatCannotBeHandedToItsWorkspaceDropsTheConnection) {
    Connection connection = Connect();
    const Bytes message = connection.client->Message(1, Testing::Requests(Testing::Execute(1)));
    // The header goes alone, so that the reader starts the message while the workspace can still
    // be found.
    Send(connection, message, 0, kHeader);
    Pass(connection, kHeader);
    ASSERT_EQ(select_.GetPartialCount(), 1u) << "the header was taken in while the workspace was there";
    // The workspace goes while the payload is on its way: the complete message has nowhere to go.
    manager_.RemoveWorkspace(connection.socket->GetSocket());
    Send(connection, message, kHeader, message.size() - kHeader);
    // This pass completes the message, and only then does the reader look for the workspace to
    // hand it to.
    Pass(connection, message.size() - kHeader);
    EXPECT_FALSE(select_.GetSelector().IsRegistered(connection.socket->GetSocket()));
    // The lookup fails once, as the connection is dropped with the first failure.
    EXPECT_EQ(logger_.Count(Support::kLogError, kInvalidWorkspaceId), 1);
    EXPECT_EQ(select_.GetPartialCount(), 0u);
    // The blocks belonged to a complete message that reached no queue, so the reader had to give
    // them back itself.
    EXPECT_EQ(environment_.GetPool().GetHandedOutCount(), 0u) << "the lost message's blocks went back";
    EXPECT_TRUE(connection.client->WaitForClose()) << "the client is not left waiting for a reply";
}

// A pool that hands out a given number of blocks and then none, as a pool that cannot make more does.
// It owns its blocks, so a writer's next block comes from it too.
class RationedPool final : public Protocol::AbstractBufferDescriptorManager {
public:
    // The allowance counts blocks given over the pool's whole life: a returned block is not added
    // back to it.
    RationedPool(std::uint32_t block_size, int allowance)
        : AbstractBufferDescriptorManager(block_size), allowance_(allowance) {}
    // Gives a chain of blocks large enough for byte_count, or leaves out empty when the allowance
    // is too small. Nothing is handed out in part, and a refused request uses up no allowance.
    void AllocateBuffer(Protocol::BufferDescriptorPtr& out, std::uint32_t byte_count) override {
        out.Reset();
        // Rounds up to whole blocks, taking 0 bytes as 1. With blocks of 512, both 0 and 512 bytes
        // need one block and 513 need two.
        const int blocks = static_cast<int>((std::max<std::uint32_t>(byte_count, 1) + GetAllocationSize() - 1) /
                                            GetAllocationSize());
        if (allowance_ < blocks) {
            return;
        }
        allowance_ -= blocks;
        Protocol::BufferDescriptorPtr first(TakeBlock());
        Protocol::BufferDescriptor* last = first.Get();
        for (int made = 1; made < blocks; ++made) {
            Protocol::BufferDescriptorPtr next(TakeBlock());
            // The raw pointer is taken before the move, since next is empty afterwards. The block
            // lives on in the chain that first owns.
            Protocol::BufferDescriptor* added = next.Get();
            last->SetNext(std::move(next));
            last = added;
        }
        out = std::move(first);
    }
    // Deletes the block instead of keeping it for reuse, and counts it as returned so that a test
    // can see whether any is still out.
    void ReleaseBuffer(Protocol::BufferDescriptor* block) noexcept override {
        --handed_out_;
        Protocol::BufferDescriptor::Delete(block);
    }
    int GetHandedOutCount() const { return handed_out_; }

private:
    Protocol::BufferDescriptor* TakeBlock() {
        ++handed_out_;
        // The block is made with this pool as its manager, so its release comes back to
        // ReleaseBuffer and keeps the count even.
        return new Protocol::BufferDescriptor(GetAllocationSize(), this);
    }

    std::atomic<int> allowance_;
    std::atomic<int> handed_out_{0};
};

TEST_F(ThreadSelectTest, WithoutABlockForItsBytesAConnectionIsDroppedAndTheOthersServed) {
    struct Case {
        const char* name;
        int allowance;      // blocks the pool still gives
        const char* error;  // what the error line says
    };
    // With 0 blocks the read fails before the header has a place. With 1 the first 512 bytes fit,
    // and the failure comes when the message needs a second block.
    const Case cases[] = {
        {"none for a new message", 0, "No buffer to read a message into"},
        {"none for the rest of a message", 1, "UnexpectedBufferEnd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection starved = Connect();
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
        for (std::uint32_t handle = 1; handle <= 150; ++handle) {
            requests.push_back(Testing::Execute(handle));
        }
        const Bytes message = starved.client->Message(2, std::move(requests));
        // Longer than one block, or an allowance of 1 would be enough to read it.
        ASSERT_GT(message.size(), kBlockSize);
        // Installed once the client has written its message: the client's codec takes blocks too.
        auto owned = std::make_unique<RationedPool>(kBlockSize, c.allowance);
        // The reference is taken before ownership moves to the installed instance, so that the
        // count can be read later.
        RationedPool& pool = *owned;
        Protocol::AbstractBufferDescriptorManager::SetInstance(std::move(owned));
        const int errors = logger_.Count(Support::kLogError, c.error);
        starved.client->Send(message);
        Pass(starved, kBlockSize);
        // Passes as the select loop makes them while the connection is still registered.
        for (int passes = 0; passes < 10 && select_.GetSelector().IsRegistered(starved.socket->GetSocket());
             ++passes) {
            // One pass may only fill the block it has; asking for the next one, and so the
            // failure, can fall to a later pass.
            select_.ProcessRead(starved.socket);
        }
        ASSERT_TRUE(IsDropped(starved));
        EXPECT_EQ(logger_.Count(Support::kLogError, c.error), errors + 1);
        EXPECT_EQ(select_.GetPartialCount(), 0u);
        // Covers both cases: none was ever taken, or the one that was has been returned with the
        // drop.
        EXPECT_EQ(pool.GetHandedOutCount(), 0) << "the blocks taken went back";
        EXPECT_TRUE(starved.client->WaitForClose()) << "the client is not left waiting";
        SocketWorkspace* closing = manager_.GetClosingWorkspace(60000);
        ASSERT_NE(closing, nullptr);
        closing->Close(true);
    }
    // Blocks again: the next connection is served.
    Connection other = Connect();
    const Bytes message = other.client->Message(3, Testing::Requests(Testing::Execute(7)));
    Protocol::AbstractBufferDescriptorManager::SetInstance(std::make_unique<RationedPool>(kBlockSize, 100));
    other.client->Send(message);
    Pass(other, message.size());
    EXPECT_EQ(TaskCount(other), 1u);
}

// The select thread's own loop over a poll that fails a number of times in a row, as one the system
// refuses does, and then works again.
TEST_F(ThreadSelectTest, APollThatKeepsFailingIsRetriedAfterLongerAndLongerPausesAndLoggedSparingly) {
    constexpr int kFailures = 6;
    // Counted on the loop's thread and read on the test's, hence atomic; the mutex below guards
    // the list of pauses in the same way.
    std::atomic<int> polls{0};
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> pauses;
    auto selector = std::make_unique<Protocol::Selector>(
        &logger_, 100, [&polls](std::vector<Platform::PollDescriptor>& descriptors, std::int32_t timeout_ms) {
            // Counts before comparing, so calls 1 to 6 throw and the seventh is the first to reach
            // the real poll.
            if (++polls <= kFailures) {
                throw Protocol::CommunicationsException(Protocol::kSelectFailed);
            }
            return Protocol::RequireSocketProtocol().Select(descriptors, timeout_ms);
        });
    ThreadSelect looping{logger_, std::move(selector), manager_, ThreadSelect::kDefaultLoginTimeout, {},
                         [&](std::chrono::milliseconds pause) {
                             // Stands in for the sleep: the pause is written down and not waited,
                             // so the 630 ms they add up to cost the test nothing.
                             std::lock_guard lock(mutex);
                             pauses.push_back(pause);
                         }};
    reader_ = &looping;
    Connection connection = Connect();
    connection.client->Send(connection.client->Message(5, Testing::Requests(Testing::Execute(3))));
    looping.Start();
    // The message was sent before the loop started, so it can be read only by a poll that works
    // after the six failures.
    EXPECT_TRUE(WaitUntil([&] { return TaskCount(connection) == 1; }))
        << "the wait works again and the message is read";
    looping.Stop();
    // After the join the loop's thread is gone, and the list of pauses can be read without the
    // lock.
    looping.Join();
    EXPECT_GT(polls.load(), kFailures);
    using std::chrono::milliseconds;
    // Each pause doubles the one before: 10 ms after the first failure, 10 * 2^5 = 320 ms after
    // the sixth.
    EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(10), milliseconds(20), milliseconds(40),
                                                  milliseconds(80), milliseconds(160), milliseconds(320)}))
        << "a pause after each failed wait, none after one that worked";
    // The first failure, the second and the fourth.
    EXPECT_EQ(logger_.Count(Support::kLogError, Protocol::kSelectFailed), 3);
    // The failures between and after these two, the third, fifth and sixth, add no line of their
    // own.
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "failed 2 times in a row"), 1);
    EXPECT_EQ(logger_.Count(Support::kLogWarning, "failed 4 times in a row"), 1);
    // Written once, when the seventh wait succeeds, with the number of failures before it.
    EXPECT_EQ(logger_.Count(Support::kLogInfo, "works again after 6 failed waits"), 1);
    reader_ = &select_;
}

}  // namespace
}  // namespace Tavrin::Server
