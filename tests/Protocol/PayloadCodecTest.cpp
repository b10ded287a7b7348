/*
 * Pins the byte form of the payload types in protocol versions 2, 3 and 4, and checks that reading
 * those bytes gives the same values back or fails with the expected error key. Messages are put
 * together from hex, or built as objects and serialized, and then read through a server-side or
 * client-side codec. A codec keeps its string encoding between messages, and a handshake payload
 * changes it while the message is still being read, so the order of payloads and of reads matters.
 * One test works on payload objects alone, without any bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BKPCancel.h"
#include "Protocol/BKPClientHandshake.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPGetStatus.h"
#include "Protocol/BKPProtoError.h"
#include "Protocol/BKPSecurityToken.h"
#include "Protocol/BKPServerHandshake.h"
#include "Protocol/BKPStatus.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RecordTestSupport.h"
#include "Protocol/SerializationContext.h"

namespace Tavrin::Protocol {
namespace {

using Client::ClientCodec;
using Support::tavrin_wstring;
using Testing::Bytes;
using Testing::Hex;
using Testing::KeyOf;
using Testing::NewMessage;
using Testing::PayloadAs;
using Testing::ServerSide;
using Testing::ToHex;

constexpr MessageHeader::VersionBytes kV4{4, 3, 6};
constexpr MessageHeader::VersionBytes kV3{3, 3, 4};
constexpr MessageHeader::VersionBytes kV2 = Testing::kVersion2;

// A message of the version: the header with the payload length, then the payload bytes.
Bytes Message(const MessageHeader::VersionBytes& version, const Bytes& payloads) {
    Bytes wire = {version[0], version[1], version[2], 0, 0, 0, 42, 1, 0, 0, 1, 0};
    const std::uint64_t length = payloads.size();
    // Writes the length high byte first: 18 bytes of payload give seven zero bytes and then 0x12.
    // Together with the 12 bytes above this makes the 20-byte header.
    for (int i = 7; i >= 0; --i) {
        wire.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    }
    wire.insert(wire.end(), payloads.begin(), payloads.end());
    return wire;
}

// Needs a wire of at least the 20 header bytes; with a shorter one the range would start past its
// end.
Bytes PayloadBytes(const Bytes& wire) { return Bytes(wire.begin() + MessageHeader::kWireLength, wire.end()); }

// The handle comes first here, but Testing::Describe prints the type first: handle 7 with type 2
// shows as "RKPTransact; 2; 7".
std::unique_ptr<RKPTransact> Transact(std::uint32_t handle, std::int32_t type) {
    auto request = std::make_unique<RKPTransact>();
    request->SetHandle(handle);
    request->SetTransactType(type);
    return request;
}

// GoogleTest builds a new fixture for each test, so no encoding carries over from one test to the
// next. Within a test, server_ keeps what an earlier read has set.
class PayloadCodec : public ::testing::Test {
protected:
    // The wire form of the payload in the version, written with the serializer the server registers,
    // and checked against the serializer's own measure.
    Bytes Write(const MessageHeader::VersionBytes& version, std::unique_ptr<AbstractBKPPayload> payload) {
        // The message takes ownership below, but the payload object itself stays where it is, so
        // this reference holds as long as message lives.
        const AbstractBKPPayload& kept = *payload;
        std::unique_ptr<BKPMessage> message = NewMessage(version);
        message->AddPayload(std::move(payload));
        const Bytes wire = server_.Write(*message);
        const MsgSerializer& serializer = MessagesVersionRegistry::GetInstance()
                                              ->GetVersionContext(version[0], version[1], version[2])
                                              .GetSerializer();
        Client::HeapBufferManager pool;
        BufferDescriptorPtr first;
        pool.GetBuffer(first);
        SerializationContext context(first, server_.GetWriteCodec());
        // The measure leaves out the header, so it is compared with the wire less 20 bytes: a
        // cancel is 25 bytes on the wire and measures 5.
        EXPECT_EQ(kept.GetLength(serializer, context), wire.size() - MessageHeader::kWireLength);
        return PayloadBytes(wire);
    }

    ServerSide server_;
};

TEST_F(PayloadCodec, WritesEachPayloadInEachVersion) {
    struct Case {
        const char* name;
        MessageHeader::VersionBytes version;
        std::function<std::unique_ptr<AbstractBKPPayload>()> make;
        const char* bytes;
    };
    const Bytes token = {0xAA, 0xBB, 0xCC};
    Client::HeapBufferManager pool;
    BufferDescriptorPtr token_chain;
    pool.GetBuffer(token_chain);
    // The tokens made below hold a position in this chain, so the pool and the chain have to live
    // as long as the cases do.
    BufferDescriptorWriter(token_chain).WriteBytes(reinterpret_cast<const std::byte*>(token.data()), 3);
    const auto make_token = [&] {
        return std::make_unique<BKPSecurityToken>(1, 3, BufferPosition(token_chain, 0));
    };
    // One set of values shows what each version drops or widens. Version 2 writes the three
    // encodings in one byte each, version 3 in two, and version 4 adds the last value as four
    // bytes, which makes 9, 12 and 16 bytes.
    const auto server_handshake = [] {
        return std::make_unique<BKPServerHandshake>(true, 1, 0, 5, 4096, 0x80000000);
    };
    // Version 2 writes encoding 9 as ff, while version 3 writes 300 as 01 2c, which is 256 + 44.
    // The text "ab" is a byte 01, a length of 4 counted in bytes and not in characters, and two
    // UTF-16LE units. Before version 4 a token writes nothing, not even its type byte.
    const std::vector<Case> cases = {
        {"empty action", kV4, [] { return std::make_unique<BKPAction>(); }, "01 00 00 00 00 00 00 00 00"},
        {"cancel 7", kV4, [] { return std::make_unique<BKPCancel>(7); }, "02 00 00 00 07"},
        {"get status 7", kV3, [] { return std::make_unique<BKPGetStatus>(7); }, "03 00 00 00 07"},
        {"proto error without text", kV4, [] { return std::make_unique<BKPProtoError>(); },
         "04 00 00 00 00 00"},
        {"proto error", kV2, [] { return std::make_unique<BKPProtoError>(5, tavrin_wstring(u"ab")); },
         "04 00 00 00 05 01 00 00 00 04 61 00 62 00"},
        {"status 2", kV4, [] { return std::make_unique<BKPStatus>(2); }, "05 00 00 00 02"},
        {"empty done", kV3, [] { return std::make_unique<BKPDone>(); }, "06 00 00 00 00 00 00 00 00"},
        {"client handshake v2", kV2, [] { return std::make_unique<BKPClientHandshake>(0); }, "07 00"},
        {"client handshake v3", kV3, [] { return std::make_unique<BKPClientHandshake>(0); }, "07 00 00"},
        {"client handshake v4", kV4, [] { return std::make_unique<BKPClientHandshake>(0); }, "07 00 00"},
        {"client handshake v2 encoding 9", kV2, [] { return std::make_unique<BKPClientHandshake>(9); },
         "07 ff"},
        {"client handshake v3 encoding 300", kV3, [] { return std::make_unique<BKPClientHandshake>(300); },
         "07 01 2c"},
        {"server handshake v2", kV2, server_handshake, "08 01 01 00 05 00 00 10 00"},
        {"server handshake v3", kV3, server_handshake, "08 01 00 01 00 00 00 05 00 00 10 00"},
        {"server handshake v4", kV4, server_handshake, "08 01 00 01 00 00 00 05 00 00 10 00 80 00 00 00"},
        {"security token v4", kV4, make_token, "09 01 00 00 00 03 aa bb cc"},
        {"security token v3", kV3, make_token, ""},
        {"security token v2", kV2, make_token, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToHex(Write(c.version, c.make())), ToHex(Hex(c.bytes)));
    }
}

TEST_F(PayloadCodec, ReadsEachPayloadBack) {
    // The error text stands ahead of both handshakes, so it is read in the encoding the codec
    // starts with. Its code, 00 00 13 88, is 0x1388 or 5000.
    const Bytes wire = Message(kV4, Hex("01 00 00 00 00 00 00 00 00"
                                        "02 00 00 00 07"
                                        "03 ff ff ff ff"
                                        "04 00 00 13 88 01 00 00 00 04 61 00 62 00"
                                        "05 00 00 00 03"
                                        "08 00 00 01 00 00 00 05 00 00 10 00 80 00 00 01"
                                        "09 04 00 00 00 02 de ad"
                                        "07 00 00"));
    // Blocks of 5 bytes make fields cross block borders: the header fills four blocks, and the
    // action's 8-byte count starts one byte into the fifth and ends in the sixth.
    const std::unique_ptr<BKPMessage> message = server_.Read(wire, 5);
    ASSERT_EQ(message->GetPayloadCount(), 8u);
    EXPECT_EQ(PayloadAs<BKPAction>(*message, 0).GetRequestCount(), 0u);
    EXPECT_EQ(PayloadAs<BKPCancel>(*message, 1).GetValue(), 7u);
    EXPECT_EQ(PayloadAs<BKPGetStatus>(*message, 2).GetValue(), 0xFFFFFFFFu);
    EXPECT_EQ(PayloadAs<BKPProtoError>(*message, 3).GetCode(), 5000u);
    EXPECT_EQ(PayloadAs<BKPProtoError>(*message, 3).GetMessage(), tavrin_wstring(u"ab"));
    EXPECT_EQ(PayloadAs<BKPStatus>(*message, 4).GetStatus(), 3u);
    const auto& handshake = PayloadAs<BKPServerHandshake>(*message, 5);
    EXPECT_FALSE(handshake.GetFlag());
    EXPECT_EQ(handshake.GetStringEncoding(), 1);
    EXPECT_EQ(handshake.GetSqlCharEncoding(), 0);
    EXPECT_EQ(handshake.GetDataCharEncoding(), 5);
    EXPECT_EQ(handshake.GetChunkSize(), 4096u);
    EXPECT_EQ(handshake.GetDriverValue(), 0x80000001u);
    const auto& token = PayloadAs<BKPSecurityToken>(*message, 6);
    EXPECT_EQ(token.GetState(), 4);
    // The token still reads its bytes from the received blocks.
    EXPECT_EQ(Client::BytesAt(token.GetToken().position, token.GetToken().length), (Bytes{0xde, 0xad}));
    EXPECT_EQ(PayloadAs<BKPClientHandshake>(*message, 7).GetEncoding(), 0);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(dynamic_cast<BKPDispatchablePayload&>(*message->GetPayloads()[i]).GetTypeId(),
                  (Bytes{1, 2, 3, 4, 5, 8, 9, 7}[i]));
    }
}

TEST_F(PayloadCodec, BeforeVersion4AServerHandshakeHasNoDriverValueAndATokenNoBody) {
    for (const MessageHeader::VersionBytes& version : {kV3, kV2}) {
        SCOPED_TRACE(version[0]);
        const Bytes handshake =
            version == kV3 ? Hex("08 01 00 01 00 00 00 05 00 00 10 00") : Hex("08 01 01 00 05 00 00 10 00");
        Bytes payloads = handshake;
        // A token type byte with nothing after it, then a cancel.
        for (const std::uint8_t byte : Hex("09 02 00 00 00 07")) {
            payloads.push_back(byte);
        }
        // Were a token body expected here, the reader would take the cancel's bytes for it, with
        // 02 as the state and 00 00 00 07 as a length of 7, and run past the end of the message.
        const std::unique_ptr<BKPMessage> message = server_.Read(Message(version, payloads));
        // The token leaves no payload object behind, so only the handshake and the cancel are
        // counted.
        ASSERT_EQ(message->GetPayloadCount(), 2u);
        EXPECT_EQ(PayloadAs<BKPServerHandshake>(*message, 0).GetDriverValue(), 0u);
        EXPECT_EQ(PayloadAs<BKPServerHandshake>(*message, 0).GetChunkSize(), 4096u);
        EXPECT_EQ(PayloadAs<BKPCancel>(*message, 1).GetValue(), 7u);
    }
}

TEST_F(PayloadCodec, AVersion4TokenOfAHundredBytesIs106Bytes) {
    ClientCodec client(kV4);
    const Bytes token_bytes = Testing::Sequence(100);
    const WireBlock token = client.WriteBlock(token_bytes);
    std::unique_ptr<BKPMessage> message = client.NewMessage(1);
    message->AddPayload(std::make_unique<BKPSecurityToken>(1, token.length, token.position));
    const Bytes wire = client.Write(*message);
    // One type byte, one state byte, four bytes of length and 100 of token make the 106.
    ASSERT_EQ(wire.size(), 20u + 106u);
    EXPECT_EQ(Bytes(wire.begin() + 20, wire.begin() + 26), Hex("09 01 00 00 00 64"));
    // The 126 bytes arrive as 18 blocks of 7, so the token lies across many of them and BytesAt
    // has to gather it along the chain.
    const std::unique_ptr<BKPMessage> read = server_.Read(wire, 7);
    const auto& read_token = PayloadAs<BKPSecurityToken>(*read, 0);
    EXPECT_EQ(read_token.GetState(), 1);
    EXPECT_EQ(Client::BytesAt(read_token.GetToken().position, read_token.GetToken().length), token_bytes);
}

TEST_F(PayloadCodec, RefusesAStatusOutsideOneToThree) {
    for (const std::uint8_t status : {0, 1, 2, 3, 4, 255}) {
        SCOPED_TRACE(static_cast<int>(status));
        const Bytes wire = Message(kV4, Bytes{5, 0, 0, 0, status});
        // KeyOf gives an empty string when the call does not throw. 0 and 4 are the values just
        // outside the range.
        EXPECT_EQ(KeyOf([&] { server_.Read(wire); }), status >= 1 && status <= 3 ? "" : "EnumOutOfRange");
    }
}

TEST_F(PayloadCodec, RefusesAnEncodingOutsideTheRegistry) {
    struct Case {
        MessageHeader::VersionBytes version;
        const char* payload;
        const char* key;
    };
    // In version 3 the accepted and the refused value lie side by side: 0x5d is 93 and passes,
    // 0x5e is 94 and fails. The ff that the version 2 writer puts for encoding 9 is refused on
    // reading. In the server handshake the second encoding, 0x60 or 96, is the one refused.
    const Case cases[] = {
        {kV2, "07 ff", "EncodingNotRecog"},
        {kV2, "07 06", ""},
        {kV3, "07 00 5e", "EncodingNotRecog"},
        {kV3, "07 00 5d", ""},
        {kV4, "07 ff ff", "EncodingNotRecog"},
        {kV4, "07 00 00", ""},
        {kV4, "08 01 00 01 00 60 00 05 00 00 10 00 00 00 00 00", "EncodingNotRecog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(KeyOf([&] { server_.Read(Message(c.version, Hex(c.payload))); }), c.key);
    }
}

TEST_F(PayloadCodec, AClientHandshakeSwitchesTheEncodingOfTheRestOfTheMessage) {
    // The client writes UTF-8 from its handshake on; the server reads the text that follows in UTF-8.
    ClientCodec client(kV4, Support::kEncodingUtf8);
    std::unique_ptr<BKPMessage> message = client.NewMessage(1);
    // The handshake has to come ahead of the action; behind it, the switch would come too late for
    // the statement text.
    message->AddPayload(std::make_unique<BKPClientHandshake>(Support::kEncodingUtf8));
    auto action = std::make_unique<BKPAction>();
    auto prepare = std::make_unique<RKPPrepareSQL>();
    prepare->SetHandle(3);
    prepare->SetStatementText(tavrin_wstring(u"select \u00e9"));
    action->AddRequest(std::move(prepare));
    message->AddPayload(std::move(action));
    const Bytes wire = client.Write(*message);
    // The length is 9 bytes: seven for "select " and two, c3 a9, for the last letter. In UTF-16LE
    // the same 8 characters would take 16.
    EXPECT_NE(ToHex(wire).find("01 00 00 00 09 73 65 6c 65 63 74 20 c3 a9"), std::string::npos);

    ASSERT_EQ(server_.GetReadCodec().GetEncoding(), Support::kEncodingUtf16Le);
    const std::unique_ptr<BKPMessage> read = server_.Read(wire);
    EXPECT_EQ(server_.GetReadCodec().GetEncoding(), Support::kEncodingUtf8);
    const auto& read_action = PayloadAs<BKPAction>(*read, 1);
    EXPECT_EQ(dynamic_cast<const RKPPrepareSQL&>(*read_action.GetRequests().at(0)).GetStatementText(),
              tavrin_wstring(u"select \u00e9"));
}

TEST_F(PayloadCodec, AServerHandshakeSwitchesTheReaderToThePeersEncoding) {
    ClientCodec client(kV4);
    // The client starts in an encoding the server does not write, so the text comes out right only
    // if the handshake ahead of it switches the codec first.
    client.GetReadCodec().SetEncoding(Support::kEncodingUtf8);
    std::unique_ptr<BKPMessage> reply = NewMessage(kV4);
    reply->AddPayload(std::make_unique<BKPServerHandshake>(true, Support::kEncodingUtf16Le, 0, 0, 100, 0));
    reply->AddPayload(std::make_unique<BKPProtoError>(1, tavrin_wstring(u"\u00e9t\u00e9")));
    const std::unique_ptr<BKPMessage> read = client.Read(server_.Write(*reply));
    EXPECT_EQ(client.GetReadCodec().GetEncoding(), Support::kEncodingUtf16Le);
    EXPECT_EQ(PayloadAs<BKPProtoError>(*read, 1).GetMessage(), tavrin_wstring(u"\u00e9t\u00e9"));
}

// The records of an action lie within its byte count: a record that claims more than the count, or a
// count that leaves bytes after the last record, fails at that record. Without the bound the reader
// would take the next payload's bytes as the rest of the record and misread everything after it.
TEST_F(PayloadCodec, TheRecordsOfAnActionEndExactlyAtItsByteCount) {
    struct Case {
        const char* name;
        const char* payloads;
        const char* key;
        // Looked at only when the read succeeds; the failing cases hold 0.
        std::size_t payload_count;
    };
    // A transact record takes 9 bytes: 4 of record type, 4 of handle, 1 of transact type. So 0x12,
    // or 18, holds exactly two, while 8 cuts one short, and the cancel's 02 behind it could pass
    // for the missing byte. In the string case the count of 13 ends right after the text length of
    // 6, and the two cancels behind it have bytes enough to be taken as text. The count of 2^64 -
    // 1 would wrap around if it were simply added to a position.
    const Case cases[] = {
        {"two transacts, then a cancel",
         "01 00 00 00 00 00 00 00 12  00 00 00 09 00 00 00 07 02  00 00 00 09 00 00 00 08 01  02 00 00 00 07",
         "", 2},
        {"a transact without its type byte, then a cancel",
         "01 00 00 00 00 00 00 00 08  00 00 00 09 00 00 00 07  02 00 00 00 07", "UnexpectedBufferEnd", 0},
        {"a byte after the last record, then a cancel",
         "01 00 00 00 00 00 00 00 0a  00 00 00 09 00 00 00 07 02  00  02 00 00 00 07", "UnexpectedBufferEnd",
         0},
        {"three bytes after the last record",
         "01 00 00 00 00 00 00 00 0c  00 00 00 09 00 00 00 07 02  00 00 00", "UnexpectedBufferEnd", 0},
        {"a count beyond the message", "01 00 00 00 00 00 00 00 0a  00 00 00 09 00 00 00 07 02",
         "UnexpectedBufferEnd", 0},
        {"a count of 2^64 - 1", "01 ff ff ff ff ff ff ff ff  00 00 00 09 00 00 00 07 02",
         "UnexpectedBufferEnd", 0},
        {"a string that runs past the count",
         "01 00 00 00 00 00 00 00 0d  00 00 00 05 00 00 00 03 01 00 00 00 06  02 00 00 00 07  02 00 00 00 08",
         "UnexpectedBufferEnd", 0},
        {"request type 0", "01 00 00 00 00 00 00 00 04  00 00 00 00", "NoRequestDeserializer", 0},
        {"request type 15", "01 00 00 00 00 00 00 00 04  00 00 00 0f", "NoRequestDeserializer", 0},
        {"an empty done is read", "06 00 00 00 00 00 00 00 00", "", 1},
        {"no response reader on the server", "06 00 00 00 00 00 00 00 08  00 00 00 02 00 00 00 00",
         "NoResponseDeserializer", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BKPMessage> message;
        EXPECT_EQ(KeyOf([&] { message = server_.Read(Message(kV4, Hex(c.payloads))); }), c.key);
        if (message) {
            EXPECT_EQ(message->GetPayloadCount(), c.payload_count);
        }
    }
}

TEST_F(PayloadCodec, ReadsTheRequestsOfAnActionInOrder) {
    const std::unique_ptr<BKPMessage> message =
        server_.Read(Message(kV4, Hex("01 00 00 00 00 00 00 00 12  00 00 00 09 00 00 00 07 02  00 00 00 09 "
                                      "00 00 00 08 01  02 00 00 00 07")));
    const auto& action = PayloadAs<BKPAction>(*message, 0);
    ASSERT_EQ(action.GetRequestCount(), 2u);
    EXPECT_EQ(Testing::Describe(*action.GetRequests()[0]), "RKPTransact; 2; 7");
    EXPECT_EQ(Testing::Describe(*action.GetRequests()[1]), "RKPTransact; 1; 8");
    // The cancel reads correctly only if the reader stopped at the last of the action's 18 bytes.
    EXPECT_EQ(PayloadAs<BKPCancel>(*message, 1).GetValue(), 7u);
}

// Every cut of a message holding each kind of payload, with the header's length cut to match, in
// chains of small blocks: a cut between payloads leaves the payloads before it, any other cut fails
// with "UnexpectedBufferEnd" and never reads past the bytes there are.
TEST_F(PayloadCodec, EveryTruncationFailsCleanly) {
    const Bytes payloads =
        Hex("01 00 00 00 00 00 00 00 09  00 00 00 09 00 00 00 07 02"
            "02 00 00 00 07"
            "03 00 00 00 07"
            "04 00 00 00 05 01 00 00 00 04 61 00 62 00"
            "05 00 00 00 03"
            "06 00 00 00 00 00 00 00 00"
            "07 00 00"
            "08 01 00 01 00 00 00 05 00 00 10 00 00 00 00 00"
            "09 01 00 00 00 02 aa bb");
    // Running sums of the payload sizes 18, 5, 5, 14, 5, 9, 3, 16 and 8. The index of a boundary
    // is thus the number of whole payloads before it: 42 stands at index 4, and a cut there leaves
    // four.
    const std::vector<std::size_t> boundaries = {0, 18, 23, 28, 42, 47, 56, 59, 75, 83};
    // Blocks of 1 byte split each multi-byte value, while 4096 holds the whole message, at most
    // 103 bytes, in one block.
    for (const std::size_t block_size : {1u, 3u, 4096u}) {
        for (std::size_t cut = 0; cut <= payloads.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "block size " << block_size << ", cut " << cut);
            // A handshake read in an earlier round switched the connection's codec.
            server_.GetReadCodec().SetEncoding(Support::kEncodingUtf16Le);
            // Message writes the length of the cut payloads into the header, so the failure comes
            // from a payload that ends early and not from a message shorter than it claims.
            const Bytes wire =
                Message(kV4, Bytes(payloads.begin(), payloads.begin() + static_cast<std::ptrdiff_t>(cut)));
            std::unique_ptr<BKPMessage> message;
            const auto boundary = std::find(boundaries.begin(), boundaries.end(), cut);
            if (boundary != boundaries.end()) {
                ASSERT_EQ(KeyOf([&] { message = server_.Read(wire, block_size); }), "");
                EXPECT_EQ(message->GetPayloadCount(),
                          static_cast<std::size_t>(boundary - boundaries.begin()));
            } else {
                EXPECT_EQ(KeyOf([&] { server_.Read(wire, block_size); }), "UnexpectedBufferEnd");
            }
        }
    }
}

TEST_F(PayloadCodec, AnActionGivesUpACancelledRequestAndADoneItsResponses) {
    BKPAction action;
    action.AddRequest(Transact(1, 1));
    action.AddRequest(Transact(2, 2));
    action.AddRequest(Transact(3, 3));
    // RemoveRequest goes by index, not by handle, and hands ownership to the caller. The requests
    // behind it move down, so index 1 then holds the third request, and index 2 is past the end
    // and gives null.
    const std::unique_ptr<RequestDispatchable> removed = action.RemoveRequest(1);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(Testing::Describe(*removed), "RKPTransact; 2; 2");
    ASSERT_EQ(action.GetRequestCount(), 2u);
    EXPECT_EQ(Testing::Describe(*action.GetRequests()[1]), "RKPTransact; 3; 3");
    EXPECT_EQ(action.RemoveRequest(2), nullptr);

    BKPDone done;
    done.AddResponse(std::make_unique<RKPOk>(StringList{tavrin_wstring(u"a")}));
    done.AddResponse(std::make_unique<RKPOk>(StringList{}));
    BKPDone::ResponseList taken;
    taken.push_back(std::make_unique<RKPOk>(StringList{tavrin_wstring(u"before")}));
    // Appends to what the list already holds and leaves the done empty: one entry from before and
    // two taken make three, with the first one taken at index 1.
    done.TakeResponses(taken);
    EXPECT_EQ(done.GetResponseCount(), 0u);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(Testing::Describe(*taken[1]), "RKPOk; [\"a\"]");
}

}  // namespace
}  // namespace Tavrin::Protocol
