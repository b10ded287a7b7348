/*
 * Checks how a context sends the reply it holds over a socket, and what happens to the connection,
 * the log and the caller when that fails. The fixture builds a reply and hands it over with
 * SetCurrentMessage; SendCurrentMessage then serializes it into pool buffers and writes them to a
 * scripted socket. The socket records what it was offered and what it took, and the tests compare
 * that with the server's own serialization of an equal reply. The buffer pool is one shared
 * instance, so it must be set before a reply is sent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RecordTestSupport.h"
#include "Support/RecordingLogger.h"

namespace Tavrin::Protocol {
namespace {

using Support::tavrin_wstring;
using Testing::Bytes;
using Testing::KeyOf;

// A socket whose writes take at most a number of bytes each, and which can be told to take nothing
// (or fail) from a given write on: a real socket cannot be made to return 0 on demand.
class ScriptedSocket final : public ISocket {
public:
    enum class Failure { kNone, kZero, kNegative, kThrow };

    // One mebibyte is more than the largest reply here, so by default a write is taken whole.
    std::size_t max_per_write = 1 << 20;
    // Compared for equality with a count from 0, so -1 matches no write, and a write after the
    // failing one would succeed again.
    int fail_at_write = -1;  // the index of the first write that fails
    Failure failure = Failure::kNone;
    Bytes written;
    // Holds the bytes offered, not the bytes taken, and has an entry for a failing write too.
    std::vector<std::size_t> write_sizes;
    int disconnects = 0;

    SocketDescriptor GetSocket() const override { return 5; }
    std::unique_ptr<ISocket> Accept(std::uint32_t) override { return nullptr; }
    bool Connect(std::uint32_t) override { return true; }
    void Disconnect() override { ++disconnects; }
    std::int32_t Peek(std::span<std::byte>) override { return 0; }
    std::int32_t Read(std::span<std::byte>) override { return 0; }
    std::int32_t Write(std::span<const std::byte> data) override {
        const int index = static_cast<int>(write_sizes.size());
        write_sizes.push_back(data.size());
        if (index == fail_at_write) {
            switch (failure) {
                case Failure::kZero:
                    return 0;
                case Failure::kNegative:
                    return -1;
                case Failure::kThrow:
                    throw CommunicationsException("WriteFailed");
                case Failure::kNone:
                    break;
            }
        }
        // A short write is a success that reports less than it was given: of 40 bytes offered
        // under a limit of 7 it keeps the first 7, and the caller has to offer the other 33 again.
        const std::size_t take = std::min(data.size(), max_per_write);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        written.insert(written.end(), bytes, bytes + take);
        return static_cast<std::int32_t>(take);
    }
    std::string GetRemoteIP() const override { return "127.0.0.1"; }
};

class DispatchContext : public ::testing::Test {
protected:
    void SetUp() override {
        AbstractBufferDescriptorManager::SetInstance(std::make_unique<Client::HeapBufferManager>(64));
    }
    // Runs after the contexts and messages local to the test body are gone, so none of those
    // outlives the pool. One test destroys the pool itself, which makes this the second call
    // there.
    void TearDown() override { AbstractBufferDescriptorManager::DestroyInstance(); }

    // A reply of a handshake and a done with a handle and 300 bytes of data: several blocks of the pool.
    std::unique_ptr<BKPMessage> Reply() {
        std::unique_ptr<BKPMessage> reply = Testing::NewMessage({4, 3, 6});
        reply->AddPayload(std::make_unique<BKPServerHandshake>(true, 1, 0, 0, 4096, 0));
        auto done = std::make_unique<BKPDone>();
        done->AddResponse(std::make_unique<RKPHandle>(StringList{tavrin_wstring(u"note")}, 9));
        done->AddResponse(std::make_unique<RKPData>(StringList{}, ByteList{1, 1, 2},
                                                    client_.WriteBlock(Testing::Sequence(300))));
        reply->AddPayload(std::move(done));
        return reply;
    }
    Bytes ExpectedReplyBytes() {
        std::unique_ptr<BKPMessage> reply = Reply();
        return server_.Write(*reply);
    }
    // The socket goes in at construction, so the tests that swap socket_ do it before this call.
    MessagesDispatchableContext MakeContext() {
        return MessagesDispatchableContext(&logger_, socket_, server_.GetWriteCodec(),
                                           server_.GetReadCodec());
    }
    // Matches the whole text and counts over the whole test, entries of an earlier context
    // included.
    int Logged(const std::string& text) const {
        return static_cast<int>(std::count_if(logger_.entries.begin(), logger_.entries.end(),
                                              [&](const auto& entry) { return entry.message == text; }));
    }

    Testing::ServerSide server_;
    Client::ClientCodec client_{{4, 3, 6}};
    Support::Fakes::RecordingLogger logger_;
    std::shared_ptr<ScriptedSocket> socket_ = std::make_shared<ScriptedSocket>();
};

TEST_F(DispatchContext, WithoutAReplyThereIsNothingToSend) {
    MessagesDispatchableContext context = MakeContext();
    EXPECT_EQ(context.GetCurrentMessage(), nullptr);
    // Having nothing to send counts as success.
    EXPECT_TRUE(context.SendCurrentMessage());
    EXPECT_TRUE(socket_->write_sizes.empty());
}

TEST_F(DispatchContext, AHeaderOnlyReplyIsOneWriteOfTwentyBytes) {
    MessagesDispatchableContext context = MakeContext();
    context.SetCurrentMessage(Testing::NewMessage({4, 3, 6}));
    EXPECT_TRUE(context.SendCurrentMessage());
    EXPECT_EQ(socket_->write_sizes, std::vector<std::size_t>{20});
    EXPECT_EQ(socket_->disconnects, 0);
}

TEST_F(DispatchContext, WritesEveryByteThroughShortWrites) {
    const Bytes expected = ExpectedReplyBytes();
    // A limit of 1 makes the sender come back after each byte, and 7 divides neither the 20-byte
    // header nor the 300 bytes of data evenly. A sender that moved on by what it offered, not by
    // what was taken, would leave gaps in written.
    for (const std::size_t max_per_write : {1u, 7u, 1000u}) {
        SCOPED_TRACE(max_per_write);
        socket_ = std::make_shared<ScriptedSocket>();
        socket_->max_per_write = max_per_write;
        MessagesDispatchableContext context = MakeContext();
        context.SetCurrentMessage(Reply());
        EXPECT_TRUE(context.SendCurrentMessage());
        EXPECT_EQ(socket_->written, expected);
        EXPECT_EQ(socket_->disconnects, 0);
    }
    // And the client reads it.
    const std::unique_ptr<BKPMessage> read = client_.Read(socket_->written);
    EXPECT_EQ(Testing::Describe(*Testing::PayloadAs<BKPDone>(*read, 1).GetResponses().at(0)),
              "RKPHandle; [\"note\"]; 9");
}

// Each write is a system call that wakes the peer: a reply spread over several blocks goes out in one
// write, up to 64 KiB; a larger one block by block. The bytes are the serializer's either way.
TEST_F(DispatchContext, AReplyOfSeveralBlocksGoesOutInOneWriteUpToSixtyFourKibibytes) {
    // The limit is 65,536 bytes for the whole message. 60,000 bytes of data leave 5,536 for the
    // header and the records around them; 70,000 are past it before anything is added.
    for (const std::size_t data_size : {300u, 60000u, 70000u}) {
        SCOPED_TRACE(data_size);
        // A message is moved into the context that sends it, so the expected bytes need a second
        // one built the same way.
        const auto make = [&] {
            std::unique_ptr<BKPMessage> reply = Testing::NewMessage({4, 3, 6});
            auto done = std::make_unique<BKPDone>();
            done->AddResponse(std::make_unique<RKPData>(StringList{}, ByteList{1, 1, 2},
                                                        client_.WriteBlock(Testing::Sequence(data_size))));
            reply->AddPayload(std::move(done));
            return reply;
        };
        const Bytes expected = server_.Write(*make());
        socket_ = std::make_shared<ScriptedSocket>();
        MessagesDispatchableContext context = MakeContext();
        context.SetCurrentMessage(make());
        EXPECT_TRUE(context.SendCurrentMessage());
        EXPECT_EQ(socket_->written, expected);
        if (expected.size() <= 64 * 1024) {
            EXPECT_EQ(socket_->write_sizes, std::vector<std::size_t>{expected.size()});
        } else {
            EXPECT_GT(socket_->write_sizes.size(), 1u);
        }
    }
}

// A write that takes nothing loses the rest of the reply: the send fails and the connection goes, so
// the peer never reads a reply with a hole in it as if it were whole.
TEST_F(DispatchContext, AWriteThatTakesNothingFailsTheSendAndDropsTheConnection) {
    for (const auto failure : {ScriptedSocket::Failure::kZero, ScriptedSocket::Failure::kNegative}) {
        // At 0 nothing has gone out yet. At 2 the peer already holds two writes of 16 bytes: the
        // 20-byte header and 12 bytes of payload, a reply cut in the middle.
        for (const int fail_at : {0, 2}) {
            SCOPED_TRACE(testing::Message()
                         << "failure " << static_cast<int>(failure) << " at write " << fail_at);
            socket_ = std::make_shared<ScriptedSocket>();
            // Without this limit the reply would leave in a single write, and a failure set for
            // index 2 would not be reached.
            socket_->max_per_write = 16;
            socket_->failure = failure;
            socket_->fail_at_write = fail_at;
            MessagesDispatchableContext context = MakeContext();
            context.SetCurrentMessage(Reply());
            EXPECT_FALSE(context.SendCurrentMessage());
            EXPECT_EQ(socket_->disconnects, 1);
            // The failing write is recorded too, so a failure at index 2 gives 3 entries; a fourth
            // would mean that the sender went on after it.
            EXPECT_EQ(socket_->write_sizes.size(), static_cast<std::size_t>(fail_at + 1))
                << "nothing after the failure";
        }
    }
}

TEST_F(DispatchContext, ASocketExceptionDropsTheConnectionAndPassesOn) {
    socket_->failure = ScriptedSocket::Failure::kThrow;
    socket_->fail_at_write = 0;
    MessagesDispatchableContext context = MakeContext();
    context.SetCurrentMessage(Reply());
    // A write that returns 0 or -1 makes the send return false, but an exception from the socket
    // still reaches the caller after the connection is dropped.
    EXPECT_EQ(KeyOf([&] { context.SendCurrentMessage(); }), "WriteFailed");
    EXPECT_EQ(socket_->disconnects, 1);
}

TEST_F(DispatchContext, AReplyThatCannotBeSerializedIsNotSent) {
    MessagesDispatchableContext context = MakeContext();
    std::unique_ptr<BKPMessage> reply = Testing::NewMessage({4, 3, 6});
    auto done = std::make_unique<BKPDone>();
    // A null response makes serialization fail before the first write, so the peer gets no bytes
    // at all, yet the connection is dropped all the same.
    done->AddResponse(nullptr);
    reply->AddPayload(std::move(done));
    context.SetCurrentMessage(std::move(reply));
    EXPECT_FALSE(context.SendCurrentMessage());
    EXPECT_TRUE(socket_->write_sizes.empty());
    EXPECT_EQ(socket_->disconnects, 1);
    EXPECT_EQ(Logged("Error occurred during response message (ID: 42) serialization"), 1);

    // Without a buffer pool there is nothing to serialize into.
    AbstractBufferDescriptorManager::DestroyInstance();
    // Even a header-only message needs a buffer. The new context shares the logger, so the count
    // below goes from 1 to 2.
    MessagesDispatchableContext without_pool = MakeContext();
    without_pool.SetCurrentMessage(Testing::NewMessage({4, 3, 6}));
    EXPECT_FALSE(without_pool.SendCurrentMessage());
    EXPECT_EQ(Logged("Error occurred during response message (ID: 42) serialization"), 2);
}

TEST_F(DispatchContext, AReplyOfAVersionNotServedIsRefused) {
    MessagesDispatchableContext context = MakeContext();
    context.SetCurrentMessage(Testing::NewMessage({4, 3, 4}));
    // Unlike a failed serialization, which returns false, an unserved version reaches the caller
    // as an exception.
    EXPECT_EQ(KeyOf([&] { context.SendCurrentMessage(); }), "UnsupportedVersion");
    EXPECT_TRUE(socket_->write_sizes.empty());
    EXPECT_EQ(socket_->disconnects, 1);
}

TEST_F(DispatchContext, ReplacingTheReplySendsTheOneBefore) {
    MessagesDispatchableContext context = MakeContext();
    context.SetCurrentMessage(Testing::NewMessage({4, 3, 6}));
    EXPECT_TRUE(socket_->write_sizes.empty());
    // Setting a reply sends the one already held. The first call found none, so nothing was
    // written; this one sends the 20-byte message and leaves the reply with two payloads waiting.
    context.SetCurrentMessage(Reply());
    EXPECT_EQ(socket_->write_sizes, std::vector<std::size_t>{20});
    EXPECT_EQ(context.GetCurrentMessage()->GetPayloadCount(), 2u);

    // A failed send is logged, and the reply replaced all the same.
    socket_->failure = ScriptedSocket::Failure::kZero;
    // Index 0 was the 20-byte write above, so the failure hits the first write of the two-payload
    // reply.
    socket_->fail_at_write = 1;
    context.SetCurrentMessage(Testing::NewMessage({3, 3, 4}));
    EXPECT_EQ(Logged("SendCurrentMessage Failed"), 1);
    EXPECT_EQ(context.GetCurrentMessage()->GetHeader().GetVersionBytes(),
              (MessageHeader::VersionBytes{3, 3, 4}));

    // A send that throws replaces the reply too, and the exception passes on.
    context.SetCurrentMessage(Testing::NewMessage({4, 3, 4}));
    // The exception comes from sending the 4.3.4 message, not from the 4.3.5 one being set.
    EXPECT_EQ(KeyOf([&] {
                  context.SetCurrentMessage(Testing::NewMessage({4, 3, 5}));
              }),
              "UnsupportedVersion");
    EXPECT_EQ(context.GetCurrentMessage()->GetHeader().GetVersionBytes(),
              (MessageHeader::VersionBytes{4, 3, 5}));
}

TEST_F(DispatchContext, KeepsTheHandleCreatedInTheActionAndSetsTheConnectionsEncoding) {
    MessagesDispatchableContext context = MakeContext();
    // 99 differs from the handle set later, so the check for 12 shows that the call wrote its
    // argument.
    std::uint32_t handle = 99;
    EXPECT_FALSE(context.GetCreatedHandle(handle));
    context.SetCreatedHandle(12, kHandleTypeStatement);
    EXPECT_TRUE(context.GetCreatedHandle(handle));
    EXPECT_EQ(handle, 12u);
    EXPECT_EQ(context.GetCreatedHandleType(), kHandleTypeStatement);

    // The context works on the codecs of server_, so the change shows there, and only on the
    // reading side.
    context.SetEncoding(Support::kEncodingUtf8);
    EXPECT_EQ(server_.GetReadCodec().GetEncoding(), Support::kEncodingUtf8);
    EXPECT_EQ(server_.GetWriteCodec().GetEncoding(), Support::kEncodingUtf16Le) << "replies stay UTF-16LE";
}

}  // namespace
}  // namespace Tavrin::Protocol
