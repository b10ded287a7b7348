// The reply path over a real connection. Kept apart from the other reply tests: the socket helpers and
// the buffer helpers both name something Bytes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "Protocol/AbstractBufferDescriptorManager.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/MessagesCodecFactory.h"
#include "Protocol/MessagesDispatchableContext.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/SocketTestSupport.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"

namespace Tavrin::Protocol {
namespace {

using Client::ClientCodec;

// Sets up both static instances the reply path depends on, the buffer manager and the version
// registry. The registry holds only 4.3.6, the version client_ uses, with codecs from
// MessagesCodecFactory, so real payloads travel here and not test ones.
class LoopbackReply : public ::testing::Test {
protected:
    void SetUp() override {
        AbstractBufferDescriptorManager::SetInstance(std::make_unique<Client::HeapBufferManager>(256));
        auto registry = std::make_unique<MessagesVersionRegistry>(MessageHeader::VersionBytes{4, 3, 6});
        registry->RegisterVersionContext(std::make_unique<MessagesVersionContext>(
            4, 3, 6, MessagesCodecFactory::CreateSerializer(4, 3, nullptr),
            MessagesCodecFactory::CreateDeserializer(4, 3, nullptr)));
        MessagesVersionRegistry::SetInstance(std::move(registry));
    }
    // Undoes SetUp in reverse order: the registry goes first and the buffer manager last.
    void TearDown() override {
        MessagesVersionRegistry::SetInstance(nullptr);
        AbstractBufferDescriptorManager::DestroyInstance();
    }

    // Builds a new message on each call, because a context takes ownership of the message it
    // sends. Two calls with the same size give equal contents, a handle 9 and data_bytes bytes of
    // value 7, so one can be serialized as the expectation while the other is sent.
    std::unique_ptr<BKPMessage> Reply(std::uint32_t data_bytes) {
        std::unique_ptr<BKPMessage> reply = client_.NewMessage(42);
        auto done = std::make_unique<BKPDone>();
        done->AddResponse(std::make_unique<RKPHandle>(StringList{}, 9));
        done->AddResponse(std::make_unique<RKPData>(StringList{}, ByteList{},
                                                    client_.WriteBlock(Client::Bytes(data_bytes, 7))));
        reply->AddPayload(std::move(done));
        return reply;
    }

    Support::Platform platform_{false};
    Testing::LockedLogger logger_;
    ClientCodec client_{{4, 3, 6}};
    PrimitiveCodec write_codec_;
    PrimitiveCodec read_codec_;
};

// The reply goes out whole and the client reads it; once the peer has reset the connection, the send
// fails and the connection is dropped.
TEST_F(LoopbackReply, SendsTheWholeReplyAndDropsABrokenConnection) {
    Testing::ProtocolScope scope(logger_);
    const std::unique_ptr<ISocket> listening =
        Testing::ListenOn(logger_, "127.0.0.1", AddressFamilyMode::kIPv4);
    Platform::UniqueFd client = Testing::ConnectTo("127.0.0.1", Testing::BoundPort(listening->GetSocket()));
    const SharedSocketPtr socket(listening->Accept(0));
    // The reply as the server's serializer writes it.
    const std::unique_ptr<BKPMessage> copy = Reply(3000);
    Client::HeapBufferManager pool;
    BufferDescriptorPtr chain;
    pool.GetBuffer(chain);
    // Serializes the twin reply without a socket. What arrives at the client must equal these
    // bytes exactly, header included.
    const std::uint64_t total =
        MessagesVersionRegistry::GetInstance()->GetVersionContext(4, 3, 6).GetSerializer().SerializeMessage(
            *copy, chain, write_codec_);
    const Client::Bytes expected =
        Client::BytesAt(BufferPosition(chain, 0), static_cast<std::uint32_t>(total));
    {
        MessagesDispatchableContext context(&logger_, socket, write_codec_, read_codec_);
        context.SetCurrentMessage(Reply(3000));
        EXPECT_TRUE(context.SendCurrentMessage());
    }
    const std::string received = Testing::ReceiveExactly(client.Get(), expected.size());
    const Client::Bytes received_bytes(received.begin(), received.end());
    EXPECT_EQ(received_bytes, expected);
    const std::unique_ptr<BKPMessage> read = client_.Read(received_bytes);
    EXPECT_EQ(read->GetPayloadCount(), 1u);

    // The reset must have reached the server's socket before the next send. Waiting until that
    // socket is readable ensures this, as a reset makes a socket readable; without the wait the
    // send could race with it.
    Testing::ResetAndClose(client);
    Testing::WaitReadable(static_cast<int>(socket->GetSocket()));
    MessagesDispatchableContext context(&logger_, socket, write_codec_, read_codec_);
    context.SetCurrentMessage(Reply(1 << 20));
    // A broken connection may show itself as a false result or as an ErrorException. Both count as
    // a failed send, so the test does not depend on which one occurs.
    bool sent = true;
    try {
        sent = context.SendCurrentMessage();
    } catch (const Support::ErrorException&) {
        sent = false;
    }
    EXPECT_FALSE(sent);
    std::vector<std::byte> byte(1);
    EXPECT_ANY_THROW(socket->Write(byte)) << "the connection was dropped";
}

// Two workers answer on one connection at once (a cancel is answered beside the connection's own
// worker): each reply reaches the client whole, never mixed with the other's bytes.
TEST_F(LoopbackReply, RepliesOfTwoThreadsOnOneConnectionNeverInterleave) {
    Testing::ProtocolScope scope(logger_);
    const std::unique_ptr<ISocket> listening =
        Testing::ListenOn(logger_, "127.0.0.1", AddressFamilyMode::kIPv4);
    Platform::UniqueFd client = Testing::ConnectTo("127.0.0.1", Testing::BoundPort(listening->GetSocket()));
    const SharedSocketPtr socket(listening->Accept(0));
    // Each thread sends 20 replies of 100,000 data bytes, about 4 MB in all, so both threads have
    // many chances to write at the same moment.
    constexpr int kReplies = 20;
    constexpr std::uint32_t kDataBytes = 100000;
    // The fill value is both the message id and the value of each data byte, which lets the reader
    // tell whose bytes it got. Each thread has its own ClientCodec, and each reply its own
    // context; the socket and the two primitive codecs are shared.
    const auto sender = [&](std::uint8_t fill) {
        ClientCodec codec{{4, 3, 6}};
        for (int count = 0; count < kReplies; ++count) {
            MessagesDispatchableContext context(&logger_, socket, write_codec_, read_codec_);
            std::unique_ptr<BKPMessage> reply = codec.NewMessage(fill);
            auto done = std::make_unique<BKPDone>();
            done->AddResponse(std::make_unique<RKPData>(StringList{}, ByteList{},
                                                        codec.WriteBlock(Client::Bytes(kDataBytes, fill))));
            reply->AddPayload(std::move(done));
            context.SetCurrentMessage(std::move(reply));
            EXPECT_TRUE(context.SendCurrentMessage());
        }
    };
    // Joined however the test ends; a failed test first ends the connection so that the senders return.
    struct Senders {
        // Declared after the sockets and the sender, so it is destroyed before them and the
        // threads cannot outlive what they refer to. Disconnecting comes before joining: a sender
        // blocked because nobody reads any more would otherwise keep join waiting. When the test
        // passes, all replies have been read by then.
        SharedSocketPtr socket;
        std::vector<std::thread> threads;
        ~Senders() {
            socket->Disconnect();
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
    } senders{socket, {}};
    senders.threads.emplace_back(sender, std::uint8_t{1});
    senders.threads.emplace_back(sender, std::uint8_t{2});
    // Indexed by message id, so entry 0 stays unused.
    int seen[3] = {0, 0, 0};
    for (int count = 0; count < 2 * kReplies; ++count) {
        const std::string header = Testing::ReceiveExactly(client.Get(), MessageHeader::kWireLength);
        ASSERT_EQ(header.size(), MessageHeader::kWireLength);
        std::uint64_t payload_length = 0;
        for (std::size_t index = 12; index < 20; ++index) {
            // Rebuilds the length with the high byte first. The cast stops a char above 127 from
            // being sign-extended into the higher bits. For final bytes 1, 134, 160 the value
            // grows from 1 to 390 to 100,000.
            payload_length = payload_length << 8 | static_cast<std::uint8_t>(header[index]);
        }
        // If replies were mixed, these bytes could be data and give a huge length. Stopping here
        // avoids waiting for bytes that will not come.
        ASSERT_LT(payload_length, 2u * kDataBytes);
        const std::string payload = Testing::ReceiveExactly(client.Get(), payload_length);
        Client::Bytes bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        const std::unique_ptr<BKPMessage> read = client_.Read(bytes);
        const std::uint32_t sender_id = read->GetHeader().GetMessageId();
        // Also guards the array index in the next step.
        ASSERT_TRUE(sender_id == 1 || sender_id == 2);
        ++seen[sender_id];
        const auto* done = dynamic_cast<const BKPDone*>(read->GetFirstPayload());
        ASSERT_NE(done, nullptr);
        const auto* data = dynamic_cast<const RKPData*>(done->GetResponses().front().get());
        ASSERT_NE(data, nullptr);
        // Every byte must carry the id from the header; a single byte from the other thread's
        // reply breaks the comparison.
        EXPECT_EQ(Client::BytesAt(data->GetDataBlock().position, data->GetDataBlock().length),
                  Client::Bytes(kDataBytes, static_cast<std::uint8_t>(sender_id)));
    }
    // Together the two counts show that no reply was lost or credited to the other sender.
    EXPECT_EQ(seen[1], kReplies);
    EXPECT_EQ(seen[2], kReplies);
}

}  // namespace
}  // namespace Tavrin::Protocol
