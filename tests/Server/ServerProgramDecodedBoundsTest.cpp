// What a message makes the server program hold once it is read: the built TavrinServer run as a child
// process on SQLite, sent requests whose lists and maps of strings hold far more elements than any client
// needs, each a few bytes on the wire and a string object in memory.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPMetaPrepared.h"
#include "ServerProgramSupport.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Testing::Bystander;
using Testing::ErrorTexts;
using Testing::HandleOf;
using Testing::kMiB;
using Testing::LoggedInHandle;
using Testing::One;
using Testing::OnlyResponse;
using Testing::ResetPeak;
using Testing::RunningServer;
using Testing::StatusKiB;

using Bytes = std::vector<std::uint8_t>;

void PutU32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void PutU64(Bytes& bytes, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// One message of version 4.3.6 holding one action with the records.
Bytes Message(const Bytes& records) {
    Bytes bytes = {4, 3, 6, 0, 0, 0, 99, 1, 0, 0, 1, 0};
    PutU64(bytes, 1 + 8 + records.size());
    bytes.push_back(1);
    PutU64(bytes, records.size());
    bytes.insert(bytes.end(), records.begin(), records.end());
    return bytes;
}

// A catalog request for the tables on the statement, with that many empty restriction strings.
Bytes CatalogRequest(std::uint32_t statement, std::uint32_t restrictions) {
    Bytes records;
    records.reserve(32 + std::size_t{5} * restrictions);
    PutU32(records, 6);
    PutU32(records, statement);
    // The map: key 1, the table id 0 as text in UTF-16LE.
    PutU32(records, 1);
    PutU32(records, 1);
    records.insert(records.end(), {1, 0, 0, 0, 2, '0', 0});
    PutU32(records, restrictions);
    for (std::uint32_t i = 0; i < restrictions; ++i) {
        records.insert(records.end(), {1, 0, 0, 0, 0});
    }
    return Message(records);
}

// A login with that many settings, each an empty name and an empty value.
Bytes LoginWithEmptySettings(std::uint32_t settings) {
    Bytes records;
    records.reserve(16 + std::size_t{10} * settings);
    PutU32(records, 1);
    PutU32(records, 0);
    PutU32(records, settings);
    for (std::uint32_t i = 0; i < settings; ++i) {
        records.insert(records.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    }
    records.push_back(1);
    return Message(records);
}

// A logged-in client's catalog request of two million empty restrictions (10 MB on the wire) is answered
// with the error that names the count and the bound, while another client is served, and the server's peak
// resident size grows by no more than a small multiple of the message; at the bound the request is prepared,
// and one over it refused the same way. The connection serves on.
TEST(ServerProgramDecodedBounds, ACatalogRequestOfMillionsOfRestrictionsIsRefusedWithItsCount) {
    RunningServer server({}, "Info", Testing::SmallQuarantine());
    ASSERT_TRUE(server.WaitUntilListening());
    const pid_t pid = server.process->Pid();
    ClientConnection client(server.port);
    const std::uint32_t connection = LoggedInHandle(client);
    ASSERT_NE(connection, 0u);
    auto create = std::make_unique<Protocol::RKPCreate>();
    create->SetHandle(connection);
    create->SetHandleType(Protocol::kHandleTypeStatement);
    const std::uint32_t statement = HandleOf(client.Exchange(One(std::move(create))).get());
    ASSERT_NE(statement, 0u);
    Bystander bystander(server.port);

    struct Case {
        std::uint32_t restrictions;
        bool prepared;
    };
    for (const Case c : {Case{1024, true}, Case{1025, false}, Case{2'000'000, false}, Case{0, true}}) {
        SCOPED_TRACE(c.restrictions);
        const Bytes message = CatalogRequest(statement, c.restrictions);
        const std::uint64_t answers_before = bystander.Answers();
        const std::uint64_t idle = StatusKiB(pid, "VmRSS:");
        ResetPeak(pid);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.Send(message));
        std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_NE(reply, nullptr);
        const std::uint64_t grown =
            (StatusKiB(pid, "VmHWM:") - std::min(idle, StatusKiB(pid, "VmHWM:"))) * 1024;
        RecordProperty("restrictions_" + std::to_string(c.restrictions) + "_ms",
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        RecordProperty("restrictions_" + std::to_string(c.restrictions) + "_grown_bytes",
                       std::to_string(grown));
        if (c.prepared) {
            EXPECT_NE(dynamic_cast<const Protocol::RKPMetaPrepared*>(OnlyResponse(reply.get())), nullptr)
                << ErrorTexts(reply.get());
        } else {
            EXPECT_NE(ErrorTexts(reply.get())
                          .find("The restriction list of the request holds " +
                                std::to_string(c.restrictions) + " elements; at most 1024 are served."),
                      std::string::npos)
                << ErrorTexts(reply.get());
        }
        EXPECT_LE(grown, 8 * message.size() + 64 * kMiB);
        if (c.restrictions > 1'000'000) {
            // Served while the large request was sent, read and answered.
            EXPECT_GT(bystander.Answers(), answers_before);
        }
    }
    EXPECT_GT(bystander.Stop(), 0u);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

// A login of a hundred thousand settings, each an empty name and value (1 MB on the wire, within what a
// connection may send before it has logged in), is refused with the count and the bound; the connection
// then logs in as usual, and another client is served meanwhile.
TEST(ServerProgramDecodedBounds, ALoginOfManySettingsIsRefusedWithItsCount) {
    RunningServer server({}, "Info", Testing::SmallQuarantine());
    ASSERT_TRUE(server.WaitUntilListening());
    const pid_t pid = server.process->Pid();
    Bystander bystander(server.port);
    ClientConnection client(server.port);
    const Bytes message = LoginWithEmptySettings(100'000);
    ASSERT_LE(message.size() - 20, std::size_t{1} << 20);
    const std::uint64_t idle = StatusKiB(pid, "VmRSS:");
    ResetPeak(pid);
    ASSERT_TRUE(client.Send(message));
    std::unique_ptr<Protocol::BKPMessage> reply = client.ReadReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_NE(ErrorTexts(reply.get())
                  .find("The settings map of the request holds 100000 elements; at most 1024 are served."),
              std::string::npos)
        << ErrorTexts(reply.get());
    const std::uint64_t peak = StatusKiB(pid, "VmHWM:");
    EXPECT_LE((peak - std::min(idle, peak)) * 1024, 8 * message.size() + 64 * kMiB);
    EXPECT_NE(LoggedInHandle(client), 0u);
    EXPECT_GT(bystander.Stop(), 0u);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

}  // namespace
}  // namespace Tavrin::Server
