// What serving a message makes the server program hold, answer and log: the built TavrinServer run as a
// child process on SQLite, sent messages of many small payloads, before and after login, by several
// connections at once, while a logged-in bystander is served.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RecordTypes.h"
#include "Server/Dispatch/DataResponseWriter.h"
#include "ServerProgramSupport.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Testing::Bystander;
using Testing::CountOfLinesWith;
using Testing::kMiB;
using Testing::LogFile;
using Testing::PeakGrowth;
using Testing::LoggedInHandle;
using Testing::LogLines;
using Testing::One;
using Testing::RunningServer;
using Testing::SmallQuarantine;
using Testing::StatusKiB;

using Bytes = std::vector<std::uint8_t>;

// Long enough for any answer of these cases on a loaded machine under the sanitizers, short enough that a
// server that keeps serving a message it should have refused fails the case instead of hanging.
constexpr int kReadLimitSeconds = 30;

void PutBigEndian(Bytes& bytes, std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A message of version 4.3.6 holding the payload count times.
Bytes MessageOf(const Bytes& payload, std::size_t count, std::uint32_t message_id = 99) {
    Bytes bytes = {4, 3, 6};
    PutBigEndian(bytes, message_id, 4);
    bytes.insert(bytes.end(), {1, 0, 0, 1, 0});
    PutBigEndian(bytes, payload.size() * count, 8);
    bytes.reserve(bytes.size() + payload.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    return bytes;
}

Bytes Token(std::uint8_t state) { return {9, state, 0, 0, 0, 0}; }

// The most payloads of that many bytes in what a connection may send before it has logged in.
std::size_t FillingBeforeLogin(std::size_t payload_bytes) { return kMiB / payload_bytes; }

std::uint64_t FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::vector<int> PayloadTypes(const Protocol::BKPMessage& reply) {
    std::vector<int> types;
    for (const auto& payload : reply.GetPayloads()) {
        const auto* dispatchable = dynamic_cast<const Protocol::BKPDispatchablePayload*>(payload.get());
        types.push_back(dispatchable != nullptr ? dispatchable->GetTypeId() : -1);
    }
    return types;
}

// Twelve connections that have not logged in each send, at once, a mebibyte of security-token payloads of
// one state (two connections per state): each is refused with its connection, the server's peak grows by a
// small multiple of the bytes sent, and a logged-in client is served throughout; a client logs in after.
TEST(ServerProgramServedBounds, TokenPayloadsBeforeLoginFromManyConnectionsHoldLittle) {
    RunningServer server({}, "Info", SmallQuarantine());
    ASSERT_TRUE(server.WaitUntilListening());
    Bystander bystander(server.port);
    const std::uint64_t answers_before = bystander.Answers();
    const PeakGrowth growth(server.process->Pid());
    const std::uint8_t states[] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<int> dropped{0};
    std::vector<std::thread> senders;
    for (const std::uint8_t state : states) {
        senders.emplace_back([&, state] {
            ClientConnection client("127.0.0.1", server.port, kReadLimitSeconds);
            const Bytes message = MessageOf(Token(state), FillingBeforeLogin(6));
            sent += message.size();
            client.Send(message);
            if (client.WaitForClose()) {
                ++dropped;
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(dropped, 12);
    EXPECT_LE(growth.Bytes(), 8 * sent + 64 * kMiB);
    ClientConnection after(server.port);
    EXPECT_NE(LoggedInHandle(after), 0u);
    EXPECT_GT(bystander.Stop(), answers_before);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    // A line naming what its message would have held, for the 1st, 2nd, 4th and 8th connection of the
    // address: each connection before login is a new one, and the address counts them all.
    const std::vector<std::string> lines = LogLines(server.logs);
    EXPECT_EQ(CountOfLinesWith(lines, "The records of the message would hold "), 4u);
    EXPECT_EQ(CountOfLinesWith(lines, "(8 such lines for the client at \"127.0.0.1\" before login"), 1u);
}

// Before login, a message answers one step of the security exchange, and its token answers count against
// its allowance: two requests for the driver's text get two answers, a message of thousands of them (small
// enough to be read) is served no further once their answers pass it, and its connection is dropped.
TEST(ServerProgramServedBounds, TokenAnswersCountAgainstTheMessagesAllowance) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    {
        ClientConnection client("127.0.0.1", server.port, kReadLimitSeconds);
        ASSERT_TRUE(client.Send(MessageOf(Token(4), 2)));
        std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(PayloadTypes(*reply),
                  (std::vector<int>{Protocol::kPayloadSecurityToken, Protocol::kPayloadSecurityToken}));
        // Two steps of the exchange in one message: every token is answered, the second with the error.
        ASSERT_TRUE(client.Send(MessageOf(Token(0), 2, 100)));
        reply = client.ReadReply();
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->GetPayloadCount(), 2u);
        EXPECT_NE(LoggedInHandle(client), 0u);
    }
    {
        ClientConnection client("127.0.0.1", server.port, kReadLimitSeconds);
        ASSERT_TRUE(client.Send(MessageOf(Token(4), 10'000)));
        EXPECT_TRUE(client.WaitForClose());
        EXPECT_FALSE(client.TimedOut());
    }
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    const std::vector<std::string> lines = LogLines(server.logs);
    EXPECT_EQ(CountOfLinesWith(lines, "whose message is served no further: [Tavrin]["), 1u);
    EXPECT_EQ(CountOfLinesWith(lines, "Serving the message would hold "), 1u);
}

// Payloads the server serves no client with (a protocol error, a status, a done payload, a server handshake)
// are answered with one error per message however many it holds, after login and before: the server's peak
// grows by a small multiple of the bytes, a bystander is served meanwhile, and the connection serves on.
TEST(ServerProgramServedBounds, UnservedPayloadsAreAnsweredWithOneErrorPerMessage) {
    RunningServer server({}, "Info", SmallQuarantine());
    ASSERT_TRUE(server.WaitUntilListening());
    Bystander bystander(server.port);
    struct Case {
        const char* name;
        Bytes payload;
        std::uint64_t bytes;
        bool logged_in;
    };
    const Bytes status = {5, 0, 0, 0, 1};
    const Case cases[] = {
        {"status payloads", status, 8'000'000, true},
        {"protocol errors", {4, 0, 0, 0, 0, 0}, 2'000'000, true},
        {"empty done payloads", {6, 0, 0, 0, 0, 0, 0, 0, 0}, 2'000'000, true},
        {"server handshakes", {8, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0x10, 0, 0, 0, 0, 0}, 2'000'000, true},
        {"status payloads before login", status, kMiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConnection client("127.0.0.1", server.port, kReadLimitSeconds);
        if (c.logged_in) {
            ASSERT_NE(LoggedInHandle(client), 0u);
        }
        const Bytes message = MessageOf(c.payload, c.bytes / c.payload.size());
        const std::uint64_t answers_before = bystander.Answers();
        const PeakGrowth growth(server.process->Pid());
        ASSERT_TRUE(client.Send(message));
        std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(PayloadTypes(*reply), std::vector<int>{Protocol::kPayloadProtoError});
        EXPECT_LE(growth.Bytes(), 8 * message.size() + 64 * kMiB);
        if (c.logged_in) {
            EXPECT_GT(bystander.Answers(), answers_before);
        }
        EXPECT_NE(LoggedInHandle(client), 0u);
    }
    EXPECT_GT(bystander.Stop(), 0u);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

// A logged-in client's message of empty actions is answered, one done each, while what the dones hold fits
// its allowance: a thousand are. Ten thousand would build more done payloads than the allowance holds and are
// refused with their connection; 8 MB of them (some 900,000 payloads) are refused as they are read, before
// one is served. The peak stays a small multiple of the bytes and a bystander is served.
TEST(ServerProgramServedBounds, EmptyActionsInBulkAreRefusedWithTheirConnection) {
    RunningServer server({}, "Info", SmallQuarantine());
    ASSERT_TRUE(server.WaitUntilListening());
    Bystander bystander(server.port);
    const Bytes empty_action = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        std::size_t actions;
        bool refused;
        bool long_read;  // long enough in the reading for the bystander to be answered meanwhile
    };
    for (const Case c : {Case{1'000, false, false}, Case{10'000, true, false},
                         Case{8'000'000 / empty_action.size(), true, true}}) {
        SCOPED_TRACE(std::to_string(c.actions) + " empty actions");
        ClientConnection client("127.0.0.1", server.port, kReadLimitSeconds);
        ASSERT_NE(LoggedInHandle(client), 0u);
        const Bytes message = MessageOf(empty_action, c.actions);
        const std::uint64_t answers_before = bystander.Answers();
        const PeakGrowth growth(server.process->Pid());
        ASSERT_TRUE(client.Send(message));
        if (!c.refused) {
            std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
            ASSERT_NE(reply, nullptr);
            EXPECT_EQ(PayloadTypes(*reply), std::vector<int>(c.actions, Protocol::kPayloadDone));
            continue;
        }
        EXPECT_TRUE(client.WaitForClose());
        EXPECT_FALSE(client.TimedOut());
        EXPECT_LE(growth.Bytes(), 8 * message.size() + 64 * kMiB);
        if (c.long_read) {
            EXPECT_GT(bystander.Answers(), answers_before);
        }
    }
    EXPECT_GT(bystander.Stop(), 0u);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    const std::vector<std::string> lines = LogLines(server.logs);
    EXPECT_EQ(CountOfLinesWith(lines, "whose message is served no further: "), 1u);
    EXPECT_EQ(CountOfLinesWith(lines, "The records of the message would hold "), 1u);
}

// A request naming a statement that does not exist fails with an error answer.
std::unique_ptr<Protocol::RequestDispatchable> FailingRead() {
    auto read = std::make_unique<Protocol::RKPReadData>();
    read->SetHandle(999'999);
    read->SetReadType(Protocol::kReadRows);
    read->SetOptions({{1, 1}});
    return read;
}
std::unique_ptr<Protocol::RequestDispatchable> FailingExecute() {
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(999'999);
    return execute;
}

// Each answer counts against the message's allowance once, where it joins a reply: a read that fails takes
// back only what it added, so one action of many failing reads is answered whole, as many failing executes
// are; and a reply begun at a read's chunk break counts as the first does, so the failing requests after
// that break are refused as the same requests alone are, and answered where those are.
TEST(ServerProgramServedBounds, EachAnswerCountsOnceWhereItJoinsAReply) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    struct Case {
        const char* name;
        bool behind_read;  // after a read of rows whose data take two replies, in the same action
        std::size_t reads;
        std::size_t executes;
        bool answered;
    };
    const Case cases[] = {
        {"240 failing reads", false, 240, 0, true},
        {"1,000 failing reads", false, 1'000, 0, true},
        {"1,000 failing executes", false, 0, 1'000, true},
        {"1,000 failing executes behind a read of two chunks", true, 0, 1'000, true},
        {"5,000 failing executes", false, 0, 5'000, false},
        {"5,000 failing executes behind a read of two chunks", true, 0, 5'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConnection client("127.0.0.1", server.port, kReadLimitSeconds);
        const std::uint32_t connection = LoggedInHandle(client);
        ASSERT_NE(connection, 0u);
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests;
        if (c.behind_read) {
            // 10,000 rows of an integer, far more than a chunk of 8,192 bytes: read for one chunk break,
            // their data take two replies.
            auto create = std::make_unique<Protocol::RKPCreate>();
            create->SetHandle(connection);
            create->SetHandleType(Protocol::kHandleTypeStatement);
            const std::uint32_t statement = Testing::HandleOf(client.Exchange(One(std::move(create))).get());
            ASSERT_NE(statement, 0u);
            auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
            prepare->SetHandle(statement);
            prepare->SetStatementText(Support::tavrin_wstring(
                "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 10000) "
                "SELECT i AS v FROM r"));
            ASSERT_EQ(Testing::ErrorTexts(client.Exchange(One(std::move(prepare))).get()), "");
            auto execute = std::make_unique<Protocol::RKPExecute>();
            execute->SetHandle(statement);
            ASSERT_EQ(Testing::ErrorTexts(client.Exchange(One(std::move(execute))).get()), "");
            auto read = std::make_unique<Protocol::RKPReadData>();
            read->SetHandle(statement);
            read->SetReadType(Protocol::kReadRows);
            read->SetOptions({{1, 1}});
            requests.push_back(std::move(read));
        }
        for (std::size_t i = 0; i < c.reads; ++i) {
            requests.push_back(FailingRead());
        }
        for (std::size_t i = 0; i < c.executes; ++i) {
            requests.push_back(FailingExecute());
        }
        ASSERT_TRUE(client.Send(client.Encode(std::move(requests))));
        // The replies until the connection ends or a reply answers the last request.
        std::size_t errors = 0;
        std::size_t replies = 0;
        bool ended = false;
        while (!ended) {
            std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
            if (reply == nullptr) {
                break;
            }
            ++replies;
            for (const Protocol::IResponse* response : ClientConnection::Responses(*reply)) {
                errors += dynamic_cast<const Protocol::RKPError*>(response) != nullptr ? 1 : 0;
            }
            const auto types = PayloadTypes(*reply);
            const auto* done = dynamic_cast<const Protocol::BKPDone*>(reply->GetLastPayload());
            const auto* data = done != nullptr && done->GetResponseCount() > 0
                                   ? dynamic_cast<const Protocol::RKPData*>(done->GetResponses().back().get())
                                   : nullptr;
            // A reply that ends with a chunk break has a next one.
            ended = types.empty() || data == nullptr || data->GetCodes().empty() ||
                    data->GetCodes().back() != kChunkBreak;
        }
        if (c.answered) {
            EXPECT_EQ(errors, c.reads + c.executes);
            EXPECT_EQ(replies, c.behind_read ? 2u : 1u);
            EXPECT_NE(LoggedInHandle(client), 0u) << "the connection serves on";
        } else {
            EXPECT_EQ(errors, 0u);
            EXPECT_EQ(replies, c.behind_read ? 1u : 0u) << "only the chunk sent before the refusal";
            EXPECT_TRUE(client.WaitForClose());
            EXPECT_FALSE(client.TimedOut());
        }
    }
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    EXPECT_EQ(CountOfLinesWith(LogLines(server.logs), "Serving the message would hold "), 2u);
}

// Thousands of small failing messages, before login and after, and messages of many failing payloads grow
// the log by a bounded amount: the first failure of a connection is logged in full, later ones only at each
// power of two with their count, and a message's payloads past the first failing one add nothing.
TEST(ServerProgramServedBounds, AFloodOfFailingMessagesGrowsTheLogByABoundedAmount) {
    RunningServer server;
    ASSERT_TRUE(server.WaitUntilListening());
    const std::string log = LogFile(server.logs);
    const std::uint64_t before = FileSize(log);
    constexpr std::size_t kMessages = 1'024;
    std::uint64_t sent = 0;
    for (const bool log_in : {false, true}) {
        SCOPED_TRACE(log_in);
        ClientConnection client("127.0.0.1", server.port, kReadLimitSeconds);
        if (log_in) {
            ASSERT_NE(LoggedInHandle(client), 0u);
        }
        // A status payload, then a token of a state the server never takes.
        for (std::size_t i = 0; i < kMessages; ++i) {
            const Bytes message =
                MessageOf(i % 2 == 0 ? Bytes{5, 0, 0, 0, 1} : Token(3), 3, static_cast<std::uint32_t>(i + 1));
            sent += message.size();
            ASSERT_TRUE(client.Send(message));
            std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
            ASSERT_NE(reply, nullptr);
            ASSERT_GE(reply->GetPayloadCount(), 1u);
            ASSERT_EQ(PayloadTypes(*reply)[0], Protocol::kPayloadProtoError);
        }
    }
    // One message of many failing payloads: of status payloads, answered once; of tokens of a state the
    // server never takes, whose answers pass the message's allowance, dropped.
    {
        ClientConnection client("127.0.0.1", server.port, kReadLimitSeconds);
        const Bytes statuses = MessageOf({5, 0, 0, 0, 1}, 200'000);
        sent += statuses.size();
        ASSERT_TRUE(client.Send(statuses));
        std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->GetPayloadCount(), 1u);
        const Bytes tokens = MessageOf(Token(3), 10'000, 2);
        sent += tokens.size();
        ASSERT_TRUE(client.Send(tokens));
        EXPECT_TRUE(client.WaitForClose());
    }
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    const std::uint64_t grown = FileSize(log) - before;
    // Eleven lines for the logged-in connection, fewer for the others, whose lines before login the
    // address counts too, against some 1.1 MB sent.
    EXPECT_LE(grown, 16 * 1024u) << "after " << sent << " bytes sent";
    const std::vector<std::string> lines = LogLines(server.logs);
    EXPECT_EQ(CountOfLinesWith(lines, "(failure 1024 of the connection;"), 1u);
    EXPECT_GE(CountOfLinesWith(lines, " such lines for the client at \"127.0.0.1\" before login"), 1u);
}

}  // namespace
}  // namespace Tavrin::Server
