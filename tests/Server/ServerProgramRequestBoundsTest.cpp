// What serving one request makes the server program hold: the built TavrinServer run as a child process on
// SQLite, sent requests whose keys or pieces are each a few bytes on the wire and an object, an error or a
// text once served.

#include <gtest/gtest.h>
#include <sql.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "ClientCodec/ParameterBlock.h"
#include "DirectOdbcRead.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPWriteData.h"
#include "ServerProgramSupport.h"

namespace Tavrin::Server {
namespace {

using Protocol::Client::ClientConnection;
using Protocol::Client::ParameterBlock;
using Testing::Bystander;
using Testing::ErrorTexts;
using Testing::HandleOf;
using Testing::kMiB;
using Testing::LoggedInHandle;
using Testing::One;
using Testing::OnlyResponse;
using Testing::PeakGrowth;
using Testing::RunningServer;
using Testing::SmallQuarantine;
using Testing::StatusKiB;

using RequestList = std::vector<std::unique_ptr<Protocol::RequestDispatchable>>;

bool IsOk(Protocol::BKPMessage* reply) {
    return dynamic_cast<const Protocol::RKPOk*>(OnlyResponse(reply)) != nullptr;
}

// A logged-in client with a statement; its reads wait as long as the read limit given.
struct Session {
    explicit Session(std::uint16_t port, int read_limit_seconds = 60) : client("127.0.0.1", port, read_limit_seconds) {
        connection = LoggedInHandle(client);
        auto create = std::make_unique<Protocol::RKPCreate>();
        create->SetHandle(connection);
        create->SetHandleType(Protocol::kHandleTypeStatement);
        statement = HandleOf(client.Exchange(One(std::move(create))).get());
    }
    ClientConnection client;
    std::uint32_t connection = 0;
    std::uint32_t statement = 0;
};

// A set of the statement's keys, each without a value (the block is empty): every key fails.
std::unique_ptr<Protocol::RKPSetAttr> SetWithoutValues(ClientConnection& client, std::uint32_t statement,
                                                       std::uint32_t keys) {
    auto set = std::make_unique<Protocol::RKPSetAttr>();
    set->SetHandle(statement);
    set->SetHandleType(Protocol::kHandleTypeStatement);
    set->SetAttributeKeys(Protocol::UInt32List(keys, 2));
    set->SetValueOffsets(Protocol::UInt32List(keys, 0));
    set->SetValueBuffer(client.Codec().WriteBlock({}));
    return set;
}

// A set-attribute request of a million keys without values (8 MB on the wire) is refused whole, as a
// get-attribute of as many keys is, before a value is read or an error posted, holding no more than a small
// multiple of its bytes while another client is served; a set at the bound of keys, every key of it
// failing, is answered with an error per key; the connection serves on. A message of many such sets, whose
// answers pass the message's allowance, ends with its connection, holding little.
TEST(ServerProgramRequestBounds, SetAttributeKeysAreBoundAsAGetsAre) {
    RunningServer server({}, "Info", SmallQuarantine());
    ASSERT_TRUE(server.WaitUntilListening());
    const pid_t pid = server.process->Pid();
    Session session(server.port);
    ASSERT_NE(session.statement, 0u);
    Bystander bystander(server.port);

    struct Case {
        const char* what;
        std::uint32_t requests;
        std::uint32_t keys;
    };
    for (const Case c : {Case{"one request of a million keys", 1, 1'000'000},
                         Case{"a request at the bound of keys", 1, 1024}}) {
        SCOPED_TRACE(c.what);
        RequestList requests;
        for (std::uint32_t i = 0; i < c.requests; ++i) {
            requests.push_back(SetWithoutValues(session.client, session.statement, c.keys));
        }
        const Protocol::Client::Bytes message = session.client.Encode(std::move(requests));
        const std::uint64_t answers_before = bystander.Answers();
        const PeakGrowth growth(pid);
        ASSERT_TRUE(session.client.Send(message));
        std::unique_ptr<Protocol::BKPMessage> reply = session.client.ReadReply();
        ASSERT_NE(reply, nullptr);
        const std::vector<const Protocol::IResponse*> responses = ClientConnection::Responses(*reply);
        ASSERT_EQ(responses.size(), c.requests);
        const auto* error = dynamic_cast<const Protocol::RKPError*>(responses.back());
        ASSERT_NE(error, nullptr);
        if (c.keys > 1024) {
            ASSERT_EQ(error->GetDiagnostics().size(), 1u);
            EXPECT_NE(error->GetDiagnostics()[0].GetAsUTF8().find("Error: 7125 "), std::string::npos)
                << error->GetDiagnostics()[0].GetAsUTF8();
        } else {
            EXPECT_EQ(error->GetDiagnostics().size(), c.keys);
        }
        if (c.keys > 1024) {
            RecordProperty("set_keys_grown_bytes", std::to_string(growth.Bytes()));
            EXPECT_LE(growth.Bytes(), 8 * message.size() + 64 * kMiB);
            EXPECT_GT(bystander.Answers(), answers_before);
        }
    }
    // The connection serves on.
    EXPECT_NE(ErrorTexts(session.client.Exchange(One(SetWithoutValues(session.client, session.statement, 1)))
                             .get()),
              "");

    // 977 sets of 1024 failing keys (8 MB): their error texts count against the message's allowance as
    // they are built, and the message is served no further once past it.
    {
        Session flooding(server.port, 30);
        ASSERT_NE(flooding.statement, 0u);
        RequestList requests;
        for (int i = 0; i < 977; ++i) {
            requests.push_back(SetWithoutValues(flooding.client, flooding.statement, 1024));
        }
        const Protocol::Client::Bytes message = flooding.client.Encode(std::move(requests));
        const std::uint64_t answers_before = bystander.Answers();
        const PeakGrowth growth(pid);
        ASSERT_TRUE(flooding.client.Send(message));
        EXPECT_EQ(flooding.client.ReadReply(), nullptr);
        RecordProperty("failing_sets_grown_bytes", std::to_string(growth.Bytes()));
        EXPECT_LE(growth.Bytes(), 8 * message.size() + 64 * kMiB);
        EXPECT_GT(bystander.Answers(), answers_before);
    }
    EXPECT_GT(bystander.Stop(), 0u);
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

// A write of a value's pieces, pushed at once: the first piece with the value's total, then the others.
std::unique_ptr<Protocol::RKPWriteData> PushedPieces(ClientConnection& client, std::uint32_t statement,
                                                     std::uint32_t pieces) {
    Protocol::UInt32List triples;
    triples.reserve(std::size_t{3} * pieces);
    ParameterBlock block;
    block.U32(pieces);
    for (std::uint32_t i = 0; i < pieces; ++i) {
        triples.insert(triples.end(), {1, 1, i == 0 ? 5u : 6u});
        block.Sized("p");
    }
    auto write = std::make_unique<Protocol::RKPWriteData>();
    write->SetHandle(statement);
    write->SetWriteType(Protocol::kWriteParameterData);
    write->SetFlag(false);
    write->SetDataDescriptors(std::move(triples));
    write->SetDataBuffer(client.Codec().WriteBlock(block.GetBytes()));
    return write;
}

// Prepares the insert of one value pushed at execution.
void PrepareInsert(Session& session) {
    auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
    prepare->SetHandle(session.statement);
    prepare->SetStatementText(Support::tavrin_wstring("INSERT INTO t VALUES (?)"));
    ASSERT_EQ(ErrorTexts(session.client.Exchange(One(std::move(prepare))).get()), "");
    auto count = std::make_unique<Protocol::RKPWriteData>();
    count->SetHandle(session.statement);
    count->SetWriteType(Protocol::kWriteValue);
    count->SetDataBuffer(session.client.Codec().WriteBlock(ParameterBlock().U32(1).GetBytes()));
    auto announce = std::make_unique<Protocol::RKPWriteData>();
    announce->SetHandle(session.statement);
    announce->SetWriteType(Protocol::kWriteParameterData);
    announce->SetFlag(true);
    announce->SetDataDescriptors({1, 1, 7});
    announce->SetDataBuffer(session.client.Codec().WriteBlock({}));
    RequestList requests;
    requests.push_back(std::move(count));
    requests.push_back(std::move(announce));
    std::unique_ptr<Protocol::BKPMessage> reply = session.client.Exchange(std::move(requests));
    ASSERT_NE(reply, nullptr);
    for (const Protocol::IResponse* response : ClientConnection::Responses(*reply)) {
        EXPECT_NE(dynamic_cast<const Protocol::RKPOk*>(response), nullptr);
    }
}

// 200,000 one-byte pieces of one value pushed in one request (3.4 MB on the wire; built all at once they
// would hold some 80 MiB) are read, checked and pushed one at a time: the server holds no more than a small
// multiple of the message while another client is served. A value pushed in ten thousand pieces by another
// client is stored whole.
TEST(ServerProgramRequestBounds, PushedPiecesAreMadeOneAtATime) {
    constexpr std::uint32_t kPieces = 200'000;
    RunningServer server({}, "Info", SmallQuarantine());
    ASSERT_TRUE(server.WaitUntilListening());
    server.data_source.RunSql("CREATE TABLE t (v TEXT)");
    const pid_t pid = server.process->Pid();
    // Only a guard against a hung server: under the sanitizers the pieces take some seconds.
    Session session(server.port, 300);
    ASSERT_NE(session.statement, 0u);
    PrepareInsert(session);
    Bystander bystander(server.port);
    const Protocol::Client::Bytes message =
        session.client.Encode(One(PushedPieces(session.client, session.statement, kPieces)));
    const std::uint64_t answers_before = bystander.Answers();
    const PeakGrowth growth(pid);
    ASSERT_TRUE(session.client.Send(message));
    std::unique_ptr<Protocol::BKPMessage> reply = session.client.ReadReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(IsOk(reply.get())) << ErrorTexts(reply.get());
    RecordProperty("pushed_grown_bytes", std::to_string(growth.Bytes()));
    EXPECT_LE(growth.Bytes(), 8 * message.size() + 40 * kMiB);
    EXPECT_GT(bystander.Answers(), answers_before);
    EXPECT_GT(bystander.Stop(), 0u);

    Session honest(server.port);
    ASSERT_NE(honest.statement, 0u);
    PrepareInsert(honest);
    ASSERT_TRUE(IsOk(honest.client.Exchange(One(PushedPieces(honest.client, honest.statement, 10'000))).get()));
    auto execute = std::make_unique<Protocol::RKPExecute>();
    execute->SetHandle(honest.statement);
    EXPECT_EQ(ErrorTexts(honest.client.Exchange(One(std::move(execute))).get()), "");
    const Testing::Table stored =
        Testing::ReadDirect(server.data_source.ConnectionString(), "SELECT v FROM t", {SQL_VARCHAR});
    ASSERT_EQ(stored.rows.size(), 1u);
    EXPECT_EQ(stored.rows[0][0], Testing::Cell(std::string(10'000, 'p')));
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

// Under a parameter-byte bound that their cost does not fit, the same request is refused before a piece is
// made; a value of a few pieces still goes through.
TEST(ServerProgramRequestBounds, PushedPiecesOverTheParameterByteBoundAreRefusedBeforeAnyIsMade) {
    constexpr std::uint32_t kPieces = 400'000;
    // 64 bytes of each piece's entry besides its byte: 26 MB, over a bound of 16 MiB.
    RunningServer server({"-MaxParameterBytesPerConnection", std::to_string(16 * kMiB)});
    ASSERT_TRUE(server.WaitUntilListening());
    server.data_source.RunSql("CREATE TABLE t (v TEXT)");
    const pid_t pid = server.process->Pid();
    Session session(server.port);
    ASSERT_NE(session.statement, 0u);
    PrepareInsert(session);
    const Protocol::Client::Bytes message = session.client.Encode(One(PushedPieces(session.client,
                                                                                    session.statement, kPieces)));
    const PeakGrowth growth(pid);
    ASSERT_TRUE(session.client.Send(message));
    std::unique_ptr<Protocol::BKPMessage> reply = session.client.ReadReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_NE(ErrorTexts(reply.get()).find("Error: 7362 "), std::string::npos)
        << ErrorTexts(reply.get());
    EXPECT_LE(growth.Bytes(), 8 * message.size() + 64 * kMiB);
    // A value in a few pieces still goes through.
    ASSERT_TRUE(IsOk(session.client.Exchange(One(PushedPieces(session.client, session.statement, 3))).get()));
    server.process->Signal(SIGTERM);
    EXPECT_EQ(server.process->Wait(), 0);
}

}  // namespace
}  // namespace Tavrin::Server
