// The server program and messages whose payloads cannot be decoded: the built TavrinServer run as a child
// process, sent raw bytes by a logged-in client.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPExecute.h"
#include "ServerProgramSupport.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Testing::LoggedInHandle;
using Testing::LogLines;
using Testing::One;
using Testing::RunningServer;

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeader = Protocol::MessageHeader::kWireLength;
// After the header: the payload's kind (one byte), its records' length (eight bytes), the first record.
constexpr std::size_t kRecordsLength = kHeader + 1;
constexpr std::size_t kFirstRecord = kRecordsLength + 8;
// How long a refusal may take to drop the connection.
constexpr int kRefusalSeconds = 5;

void PutBigEndian(Bytes& bytes, std::size_t at, std::size_t width, std::uint64_t value) {
    for (std::size_t index = at + width; index-- > at;) {
        bytes[index] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// How a case breaks a message of one request, and the text of the error its log line ends with.
struct Case {
    const char* name;
    std::function<Bytes(ClientConnection&, std::uint32_t connection)> bytes;
    std::string text;
};

Bytes Execute(ClientConnection& client) {
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(7);
    return client.Encode(One(std::move(execute)));
}

// An action of that many requests to destroy statement 1, each nine bytes on the wire.
Bytes ManyDestroys(ClientConnection& client, std::size_t count) {
    Bytes bytes = Execute(client);
    bytes.resize(kFirstRecord);
    for (std::size_t i = 0; i < count; ++i) {
        bytes.insert(bytes.end(), {0, 0, 0, 3, 0, 0, 0, 1, 2});
    }
    PutBigEndian(bytes, kRecordsLength, 8, bytes.size() - kFirstRecord);
    PutBigEndian(bytes, kHeader - 8, 8, bytes.size() - kHeader);
    return bytes;
}

// A message whose payload, or a record in it, cannot be decoded drops its connection, and the log line names
// the client by address and port, as that of a header that cannot be read does; another client is served on.
TEST(ServerProgramMalformedMessage, AMessageThatCannotBeDecodedIsLoggedWithTheClientsAddressAndPort) {
    const Case cases[] = {
        {"a record type out of range",
         [](ClientConnection& client, std::uint32_t) {
             Bytes bytes = Execute(client);
             PutBigEndian(bytes, kFirstRecord, 4, 0xFF);
             return bytes;
         },
         "No request reader is registered for the request type 255."},
        {"an enumeration out of range",
         [](ClientConnection& client, std::uint32_t connection) {
             auto create = std::make_unique<Protocol::RKPCreate>();
             create->SetHandle(connection);
             create->SetHandleType(Protocol::kHandleTypeStatement);
             Bytes bytes = client.Encode(One(std::move(create)));
             // The record's kind, the handle, then the handle's type: its last byte.
             EXPECT_EQ(bytes.size(), kFirstRecord + 4 + 4 + 1);
             bytes.back() = 0x7F;
             return bytes;
         },
         "A value of the message is outside its allowed range."},
        {"a record body that ends early",
         [](ClientConnection& client, std::uint32_t) {
             Bytes bytes = Execute(client);
             // The record's kind and two bytes of its four-byte handle; records and payload end there.
             bytes.resize(kFirstRecord + 4 + 2);
             PutBigEndian(bytes, kRecordsLength, 8, 4 + 2);
             PutBigEndian(bytes, kHeader - 8, 8, bytes.size() - kHeader);
             return bytes;
         },
         "The message ended before all of its data was read."},
        {"a payload type out of range",
         [](ClientConnection& client, std::uint32_t) {
             Bytes bytes = Execute(client);
             bytes[kHeader] = 0x7F;
             return bytes;
         },
         "The message holds a payload of an unknown type."},
        {"requests that would hold more than the message's allowance",
         [](ClientConnection& client, std::uint32_t) { return ManyDestroys(client, 200'000); },
         // The message is 1800029 bytes long: 1 MiB and four times that.
         "; a message of 1800029 bytes may hold at most " + std::to_string((1 << 20) + 4 * 1800029) + "."},
    };
    RunningServer server({}, "Error");
    ASSERT_TRUE(server.WaitUntilListening());
    ClientConnection staying(server.port);
    ASSERT_NE(LoggedInHandle(staying), 0u);
    // Per case: the client's part of its line, and the error's text the line ends with.
    std::vector<std::pair<std::string, std::string>> expected;
    for (const Case& malformed : cases) {
        SCOPED_TRACE(malformed.name);
        // A read limit of seconds: a server that served a message it should refuse, and answered it, would
        // leave the connection open, and the wait below fails then instead of waiting out a minute.
        ClientConnection client("127.0.0.1", server.port, kRefusalSeconds);
        const std::uint32_t connection = LoggedInHandle(client);
        ASSERT_NE(connection, 0u);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ASSERT_EQ(getsockname(client.NativeHandle(), reinterpret_cast<sockaddr*>(&local), &length), 0);
        ASSERT_TRUE(client.Send(malformed.bytes(client, connection)));
        EXPECT_TRUE(client.WaitForClose());
        EXPECT_FALSE(client.TimedOut());
        expected.emplace_back(" - Dropping the connection of the client at \"127.0.0.1\" port " +
                                  std::to_string(ntohs(local.sin_port)) +
                                  ", whose message cannot be decoded: [Tavrin][",
                              malformed.text);
    }
    EXPECT_NE(LoggedInHandle(staying), 0u);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
    const std::vector<std::string> lines = LogLines(server.logs);
    for (const auto& [client, text] : expected) {
        std::size_t told = 0;
        for (const std::string& line : lines) {
            if (line.rfind("ERROR ThreadWork::CheckForCancel: Socket ", 0) == 0 &&
                line.find(client) != std::string::npos && line.ends_with(text)) {
                ++told;
            }
        }
        EXPECT_EQ(told, 1u) << client << text << "\n" << server.logs.ReadFile("bvn_driver.log");
    }
}

}  // namespace
}  // namespace Tavrin::Server
