/*
 * Checks request records in both directions: what the client codec writes and what the server's
 * reader makes of it. One group sends a full set of requests across and compares their text
 * descriptions; another pins the exact bytes of single records; the rest mostly feed hand-built
 * bytes to the reader to see which input is accepted, refused as a whole message, or refused for
 * one request. Errors are compared by message key, where an empty key means that nothing was
 * thrown. The server end, with its process-wide registry, has to exist before a message is read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "Protocol/BKPAction.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/MsgSerializer.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPRequestBufferDeserializer.h"
#include "Protocol/RKPRequestBufferDeserializerV3.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPWriteData.h"
#include "Protocol/RecordTestSupport.h"
#include "Protocol/SerializationContext.h"
#include "Support/AttributeData.h"

namespace Tavrin::Protocol {
namespace {

using Client::ClientCodec;
using Support::AttributeData;
using Support::tavrin_wstring;
using Testing::Bytes;
using Testing::Describe;
using Testing::Hex;
using Testing::KeyOf;
using Testing::PayloadAs;
using Testing::ServerSide;
using Testing::ToHex;

using RequestPtr = std::unique_ptr<RequestDispatchable>;

// One request of each class, every field set to a value that no other field has, so that a field read
// into the wrong place shows.
std::vector<RequestPtr> EveryRequest(ClientCodec& client) {
    // The records go in by type id, from 1 for login to 14 for cancel, and their handles run from
    // 11 to 24. The client is needed because attribute values and data are written into blocks
    // through it instead of being set as plain values.
    std::vector<RequestPtr> requests;
    auto login = std::make_unique<RKPLogin>();
    login->SetHandle(11);
    // The accented letter makes byte and character counts differ: that value has 5 characters but
    // 6 bytes in UTF-8. The null key beside an empty value checks that the two stay apart after
    // reading.
    login->SetSettings({{tavrin_wstring(u"DSN"), tavrin_wstring(u"sales")},
                        {tavrin_wstring(u"UID"), tavrin_wstring(u"\u00e9mile")},
                        {tavrin_wstring(), tavrin_wstring(u"")}});
    // A fresh login has this flag true, so false shows that the byte really travels.
    login->SetConnectFlag(false);
    requests.push_back(std::move(login));
    auto create = std::make_unique<RKPCreate>();
    create->SetHandleType(kHandleTypeStatement);
    create->SetHandle(12);
    requests.push_back(std::move(create));
    auto destroy = std::make_unique<RKPDestroy>();
    destroy->SetHandle(13);
    destroy->SetHandleType(kHandleTypeConnection);
    requests.push_back(std::move(destroy));
    auto translate = std::make_unique<RKPTranslate>();
    translate->SetText(tavrin_wstring(u"{fn NOW()}"));
    // No translate type is set, so the record carries the default, kTranslateNative.
    translate->SetHandle(14);
    requests.push_back(std::move(translate));
    auto prepare = std::make_unique<RKPPrepareSQL>();
    prepare->SetHandle(15);
    prepare->SetStatementText(tavrin_wstring(u"select * from t where a = ?"));
    requests.push_back(std::move(prepare));
    auto meta = std::make_unique<RKPPrepareMeta>();
    meta->SetHandle(16);
    // 0xFFFFFFFF is the largest key that a four-byte field can hold, here paired with a null
    // value.
    meta->SetMetadataMap(
        {{1, tavrin_wstring(u"5")}, {4, tavrin_wstring(u"1")}, {0xFFFFFFFF, tavrin_wstring()}});
    meta->SetRestrictions({tavrin_wstring(u"cat"), tavrin_wstring(), tavrin_wstring(u"")});
    requests.push_back(std::move(meta));
    auto execute = std::make_unique<RKPExecute>();
    execute->SetHandle(17);
    requests.push_back(std::move(execute));
    auto cursor = std::make_unique<RKPCursor>();
    // Values take eight bytes on the wire, so the largest one fills them all and would show a
    // truncation.
    cursor->SetOptions({{1, 2}, {2, 1}, {3, 0xFFFFFFFFFFFFFFFF}});
    cursor->SetHandle(18);
    cursor->SetText(tavrin_wstring(u"c1"));
    requests.push_back(std::move(cursor));
    auto transact = std::make_unique<RKPTransact>();
    transact->SetTransactType(kTransactBegin);
    transact->SetHandle(19);
    requests.push_back(std::move(transact));
    auto get = std::make_unique<RKPGetAttr>();
    get->SetHandle(20);
    get->SetHandleType(kHandleTypeStatement);
    // The top bit is legal in a key, unlike in a collection's count.
    get->SetAttributeKeys({1, 2, 0x80000000});
    requests.push_back(std::move(get));
    auto set = std::make_unique<RKPSetAttr>();
    set->SetHandle(21);
    set->SetHandleType(kHandleTypeConnection);
    set->SetAttributeKeys({101, 102});
    const std::unique_ptr<AttributeData> first = AttributeData::CreateUInt32(5);
    const std::unique_ptr<AttributeData> second =
        AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"catalog"));
    // WriteAttributeValues fills the offsets while it writes the block, so they can be handed to
    // the request only after that call.
    UInt32List offsets;
    set->SetValueBuffer(client.WriteAttributeValues({first.get(), second.get()}, offsets));
    set->SetValueOffsets(offsets);
    requests.push_back(std::move(set));
    auto write = std::make_unique<RKPWriteData>();
    write->SetFlag(true);
    write->SetDataBuffer(client.WriteBlock(Testing::Sequence(700)));  // spliced, not copied, when written
    write->SetDataDescriptors({1, 700, 0});
    write->SetWriteType(kWriteParameterData);
    write->SetHandle(22);
    requests.push_back(std::move(write));
    auto read = std::make_unique<RKPReadData>();
    read->SetOptions({{3, 9}, {4, 100}, {5, 4096}});
    read->SetReadType(kReadCellmark);
    read->SetHandle(23);
    requests.push_back(std::move(read));
    auto cancel = std::make_unique<RKPCancel>();
    cancel->SetHandleType(kHandleTypeStatement);
    cancel->SetHandle(24);
    requests.push_back(std::move(cancel));
    return requests;
}

// The encoding is a parameter of its own because both ends have to be given it: the client in its
// constructor, the server through its read codec.
struct VersionAndEncoding {
    MessageHeader::VersionBytes version;
    Support::EncodingId encoding;
};

class RequestRoundTrip : public ::testing::TestWithParam<VersionAndEncoding> {};

TEST_P(RequestRoundTrip, EveryRequestReadsBackAsWritten) {
    // Created first, so the platform it holds and the registry it installs exist before the client
    // and go after it.
    ServerSide server;
    ClientCodec client(GetParam().version, GetParam().encoding, 64);
    // A string on the wire is a flag, a length and bytes, with no mark of its encoding, so the
    // server has to be told what the client used.
    server.GetReadCodec().SetEncoding(GetParam().encoding);
    std::vector<RequestPtr> requests = EveryRequest(client);
    std::vector<std::string> expected;
    std::vector<std::uint32_t> type_ids;
    auto action = std::make_unique<BKPAction>();
    for (RequestPtr& request : requests) {
        // Taken before the move below, after which the pointer is null and the action owns the
        // record.
        expected.push_back(Describe(*request));
        type_ids.push_back(request->GetTypeId());
        action->AddRequest(std::move(request));
    }
    // The measure of the action agrees with what is written.
    Client::HeapBufferManager pool;
    BufferDescriptorPtr scratch;
    pool.GetBuffer(scratch);
    // Measuring uses the client's own serializer and codec because string lengths depend on the
    // encoding: "abc" takes 6 bytes in UTF-16LE and 3 in UTF-8.
    SerializationContext measuring(scratch, client.GetWriteCodec());
    // Has to come before AddPayload, which takes the action over.
    const std::uint64_t measured = action->GetLength(client.GetSerializer(), measuring);

    std::unique_ptr<BKPMessage> message = client.NewMessage(7);
    message->AddPayload(std::move(action));
    const Bytes wire = client.Write(*message);
    // The measure covers the payload's leading bytes as well as its records, which leaves just the
    // fixed header to add.
    EXPECT_EQ(wire.size(), MessageHeader::kWireLength + measured);

    // One-byte blocks split each multi-byte field, 13 puts the breaks at shifting places inside
    // the records, and 4096 holds the whole message in one block.
    for (const std::size_t block_size : {1u, 13u, 4096u}) {
        SCOPED_TRACE(block_size);
        const std::unique_ptr<BKPMessage> read = server.Read(wire, block_size);
        const auto& read_action = PayloadAs<BKPAction>(*read, 0);
        // Ends the test on a mismatch, because the loop below indexes the requests up to the
        // expected count.
        ASSERT_EQ(read_action.GetRequestCount(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Compared besides the text, because Describe gives one and the same text for classes
            // it does not know.
            EXPECT_EQ(read_action.GetRequests()[i]->GetTypeId(), type_ids[i]);
            EXPECT_EQ(Describe(*read_action.GetRequests()[i]), expected[i]);
        }
    }
}

// Each triple has to be among those that ServerSide registers by default, since the server finds
// the context by it. 4.3.5 runs with UTF-16 alone and the version 2 format with UTF-8 alone.
INSTANTIATE_TEST_SUITE_P(EachVersion, RequestRoundTrip,
                         ::testing::Values(VersionAndEncoding{{4, 3, 6}, Support::kEncodingUtf16Le},
                                           VersionAndEncoding{{3, 3, 4}, Support::kEncodingUtf16Le},
                                           VersionAndEncoding{{4, 3, 5}, Support::kEncodingUtf16Le},
                                           VersionAndEncoding{{4, 3, 6}, Support::kEncodingUtf8},
                                           VersionAndEncoding{{3, 3, 4}, Support::kEncodingUtf8},
                                           VersionAndEncoding{Testing::kVersion2, Support::kEncodingUtf8}),
                         [](const auto& info) {
                             // GoogleTest needs names that are unique and made of letters, digits
                             // and underscores. {4, 3, 6} with UTF-8 becomes V436Utf8, and the
                             // suffix separates it from V436Utf16. The version bytes are joined
                             // without a separator, so {1, 12, 3} and {11, 2, 3} would clash.
                             const auto& v = info.param.version;
                             return "V" + std::to_string(v[0]) + std::to_string(v[1]) + std::to_string(v[2]) +
                                    (info.param.encoding == Support::kEncodingUtf8 ? "Utf8" : "Utf16");
                         });

// The request records after the action's byte count, in order: each request's type id and body.
Bytes RecordBytes(ClientCodec& client, RequestPtr request) {
    std::unique_ptr<BKPMessage> message = client.NewMessage(1);
    auto action = std::make_unique<BKPAction>();
    action->AddRequest(std::move(request));
    message->AddPayload(std::move(action));
    const Bytes wire = client.Write(*message);
    // The nine bytes skipped after the header are the five fixed ones and the four-byte count that
    // ReadRecords also puts before its records. A create record of 9 bytes is thus the second half
    // of a payload of 18.
    return Bytes(wire.begin() + MessageHeader::kWireLength + 9, wire.end());
}

// Request cannot be deduced from a lambda passed as a std::function, so callers name it. The
// result is returned as a pointer to the base class, ready for AddRequest.
template <typename Request>
RequestPtr Make(const std::function<void(Request&)>& fill) {
    auto request = std::make_unique<Request>();
    fill(*request);
    return request;
}

TEST(RequestRecords, WriteTheirWireForm) {
    // No ServerSide is made in this test, so it holds a platform of its own, created ahead of the
    // client.
    Support::Platform platform(false);
    ClientCodec client({4, 3, 6});
    // Lives outside the table because the set attr case captures it by reference and is called
    // later, in the loop.
    const std::unique_ptr<AttributeData> seven = AttributeData::CreateUInt32(7);
    // make is a factory and not a finished request, since RecordBytes takes the request over. In
    // bytes, double spaces mostly part the fields; Hex skips them.
    struct Case {
        const char* name;
        std::function<RequestPtr()> make;
        const char* bytes;
    };
    const Case cases[] = {
        {"login",
         [] {
             // Handle 0 follows the type id, then the count 1. A string is a flag byte, a
             // four-byte length in bytes and the text, so DSN in UTF-16LE is 01, 00 00 00 06, 44
             // 00 53 00 4e 00. The last byte is the connect flag.
             return Make<RKPLogin>([](RKPLogin& r) {
                 r.SetSettings({{tavrin_wstring(u"DSN"), tavrin_wstring(u"x")}});
                 r.SetConnectFlag(false);
             });
         },
         "00 00 00 01  00 00 00 00  00 00 00 01  01 00 00 00 06 44 00 53 00 4e 00  01 00 00 00 02 78 00  00"},
        {"create",
         [] {
             return Make<RKPCreate>([](RKPCreate& r) {
                 // The handle is written before its type, although Describe prints them the other
                 // way round.
                 r.SetHandle(5);
                 r.SetHandleType(2);
             });
         },
         "00 00 00 02  00 00 00 05  02"},
        {"destroy",
         [] {
             return Make<RKPDestroy>([](RKPDestroy& r) {
                 r.SetHandle(6);
                 r.SetHandleType(1);
             });
         },
         "00 00 00 03  00 00 00 06  01"},
        {"translate",
         [] {
             return Make<RKPTranslate>([](RKPTranslate& r) {
                 r.SetHandle(1);
                 // The 01 after the handle is the default translate type. The length 2 counts
                 // bytes, not characters.
                 r.SetText(tavrin_wstring(u"a"));
             });
         },
         "00 00 00 04  00 00 00 01  01  01 00 00 00 02 61 00"},
        {"prepare sql",
         [] {
             return Make<RKPPrepareSQL>([](RKPPrepareSQL& r) {
                 r.SetHandle(3);
                 r.SetStatementText(tavrin_wstring(u"abc"));
             });
         },
         "00 00 00 05  00 00 00 03  01 00 00 00 06 61 00 62 00 63 00"},
        {"prepare meta",
         [] {
             return Make<RKPPrepareMeta>([](RKPPrepareMeta& r) {
                 r.SetHandle(2);
                 // A map is a four-byte count followed by its entries, here key 1 in four bytes
                 // and then the string.
                 r.SetMetadataMap({{1, tavrin_wstring(u"5")}});
                 // A null string is the single byte 00 and an empty one is 01 with length zero, so
                 // this list takes 4 + 1 + 5 = 10 bytes.
                 r.SetRestrictions({tavrin_wstring(), tavrin_wstring(u"")});
             });
         },
         "00 00 00 06  00 00 00 02  00 00 00 01 00 00 00 01 01 00 00 00 02 35 00  00 00 00 02 00 01 00 00 00 "
         "00"},
        {"execute", [] { return Make<RKPExecute>([](RKPExecute& r) { r.SetHandle(4); }); },
         "00 00 00 07  00 00 00 04  00"},
        {"cursor",
         [] {
             return Make<RKPCursor>([](RKPCursor& r) {
                 r.SetHandle(3);
                 // Option keys take one byte. 0x100000000 needs more than 32 bits and comes out as
                 // 00 00 00 01 00 00 00 00, high byte first. The closing 00 is the text, which was
                 // left null.
                 r.SetOptions({{1, 2}, {3, 0x100000000}});
             });
         },
         "00 00 00 08  00 00 00 03  00 00 00 02 01 00 00 00 00 00 00 00 02 03 00 00 00 01 00 00 00 00  00"},
        {"transact",
         [] {
             return Make<RKPTransact>([](RKPTransact& r) {
                 r.SetHandle(7);
                 r.SetTransactType(kTransactRollback);
             });
         },
         "00 00 00 09  00 00 00 07  02"},
        {"get attr",
         [] {
             return Make<RKPGetAttr>([](RKPGetAttr& r) {
                 r.SetHandle(9);
                 r.SetHandleType(2);
                 // Attribute keys take four bytes, unlike option keys: 0x10000 is 00 01 00 00.
                 r.SetAttributeKeys({1, 0x10000});
             });
         },
         "00 00 00 0a  00 00 00 09  02  00 00 00 02 00 00 00 01 00 01 00 00"},
        {"set attr",
         [&] {
             return Make<RKPSetAttr>([&](RKPSetAttr& r) {
                 r.SetHandle(1);
                 r.SetHandleType(1);
                 r.SetAttributeKeys({4});
                 UInt32List offsets;
                 // One value gives one offset, 0, and a block of 8 bytes, whose length is written
                 // ahead of them.
                 r.SetValueBuffer(client.WriteAttributeValues({seven.get()}, offsets));
                 r.SetValueOffsets(offsets);
             });
         },
         "00 00 00 0b  00 00 00 01  01  00 00 00 01 00 00 00 04  00 00 00 01 00 00 00 00  00 00 00 08 00 00 "
         "00 04 "
         "00 00 00 07"},
        {"write data",
         [&] {
             return Make<RKPWriteData>([&](RKPWriteData& r) {
                 r.SetHandle(3);
                 r.SetWriteType(kWriteValue);
                 r.SetFlag(true);
                 // No descriptors are set, so their count is 0. The block follows as length 4 and
                 // its bytes, with 42 as 2a.
                 r.SetDataBuffer(client.WriteBlock({0, 0, 0, 42}));
             });
         },
         "00 00 00 0c  00 00 00 03  02  01  00 00 00 00  00 00 00 04 00 00 00 2a"},
        {"read data",
         [] {
             return Make<RKPReadData>([](RKPReadData& r) {
                 r.SetHandle(3);
                 r.SetReadType(kReadRows);
                 // The options come after the read type: count 1, key 01, and 10 in eight bytes,
                 // ending in 0a.
                 r.SetOptions({{1, 10}});
             });
         },
         "00 00 00 0d  00 00 00 03  03  00 00 00 01 01 00 00 00 00 00 00 00 0a"},
        {"cancel",
         [] {
             return Make<RKPCancel>([](RKPCancel& r) {
                 r.SetHandle(8);
                 r.SetHandleType(2);
             });
         },
         "00 00 00 0e  00 00 00 08  02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text goes through Hex and ToHex to lose its grouping, so both sides have
        // the same spacing and a failure prints readable bytes.
        EXPECT_EQ(ToHex(RecordBytes(client, c.make())), ToHex(Hex(c.bytes)));
    }
}

// Wraps hand-written records in an action and a message whose lengths are computed to match, so
// that an error comes from the records themselves. GoogleTest builds a new fixture for each test,
// and with it a new server and registry.
class RequestReader : public ::testing::Test {
protected:
    // Reads records (type id and body each) as the only content of an action.
    std::unique_ptr<BKPMessage> ReadRecords(const Bytes& records, std::size_t block_size = 4096) {
        // Five fixed bytes lead the payload, then comes the byte count of the records, high byte
        // first: 300 bytes of records give 00 00 01 2c.
        Bytes payload = {1, 0, 0, 0, 0};
        const auto length = static_cast<std::uint32_t>(records.size());
        for (int shift = 24; shift >= 0; shift -= 8) {
            payload.push_back(static_cast<std::uint8_t>(length >> shift));
        }
        payload.insert(payload.end(), records.begin(), records.end());
        // The header starts with version 4.3.6, which selects the deserializer. The eight bytes
        // added below give the payload's length: a 9-byte record makes a payload of 5 + 4 + 9 =
        // 18, so they end in hex 12.
        Bytes wire = Hex("04 03 06 00 00 00 01 01 00 00 01 00");
        const auto total = static_cast<std::uint64_t>(payload.size());
        for (int shift = 56; shift >= 0; shift -= 8) {
            wire.push_back(static_cast<std::uint8_t>(total >> shift));
        }
        wire.insert(wire.end(), payload.begin(), payload.end());
        return server_.Read(wire, block_size);
    }
    // The reference points into the message, which has to outlive it. at(0) throws when the action
    // holds no request.
    const RequestDispatchable& Only(BKPMessage& message) {
        return *PayloadAs<BKPAction>(message, 0).GetRequests().at(0);
    }
    // KeyOf gives an empty string when the read throws nothing, so "" in a table of cases means
    // that the reader accepted the record.
    std::string KeyOfRecords(const char* hex) {
        return KeyOf([&] { ReadRecords(Hex(hex)); });
    }

    ServerSide server_;
};

// The kinds that decide how a record is read are checked while reading; the kinds that only choose what
// the server does with a request (transaction and translation types, the handle types of attribute and
// cancel requests) are read as they come, so that the server answers a bad one with an error reply for
// that request instead of dropping the connection.
TEST_F(RequestReader, ChecksEveryEnumerationByteThatShapesTheRecord) {
    struct Case {
        const char* records;
        const char* key;
    };
    const Case cases[] = {
        {"00 00 00 02 00 00 00 01 00", "EnumOutOfRange"},  // create, handle type 0
        {"00 00 00 02 00 00 00 01 03", "EnumOutOfRange"},  // create, handle type 3
        {"00 00 00 02 00 00 00 01 01", ""},                // create, handle type 1: the server refuses it
        {"00 00 00 03 00 00 00 01 00", "EnumOutOfRange"},  // destroy
        {"00 00 00 03 00 00 00 01 03", "EnumOutOfRange"},
        {"00 00 00 04 00 00 00 01 02 00", ""},  // translate type 2: the server refuses it
        {"00 00 00 04 00 00 00 01 00 00", ""},
        {"00 00 00 04 00 00 00 01 01 00", ""},
        {"00 00 00 09 00 00 00 07 00", ""},  // transact type 0 and 4: the server refuses them
        {"00 00 00 09 00 00 00 07 04", ""},
        {"00 00 00 09 00 00 00 07 03", ""},
        {"00 00 00 0a 00 00 00 01 03 00 00 00 00", ""},                          // get attr, handle type 3
        {"00 00 00 0b 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00", ""},  // set attr, handle type 0
        {"00 00 00 0c 00 00 00 01 00 00 00 00 00 00 00 00 00 00", "EnumOutOfRange"},  // write data type 0
        {"00 00 00 0c 00 00 00 01 05 00 00 00 00 00 00 00 00 00", "EnumOutOfRange"},
        {"00 00 00 0c 00 00 00 01 04 00 00 00 00 00 00 00 00 00", ""},  // type 4: the server refuses it
        {"00 00 00 0d 00 00 00 01 05 00 00 00 00", "EnumOutOfRange"},   // read data type 5
        {"00 00 00 0d 00 00 00 01 00 00 00 00 00", "EnumOutOfRange"},
        {"00 00 00 0d 00 00 00 01 02 00 00 00 00", ""},  // type 2: the server refuses it
        {"00 00 00 0e 00 00 00 01 00", ""},              // cancel, handle types 0 and 255
        {"00 00 00 0e 00 00 00 01 ff", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        EXPECT_EQ(KeyOfRecords(c.records), c.key);
    }
    // The byte read through keeps its value for the server to judge.
    std::unique_ptr<BKPMessage> message = ReadRecords(Hex("00 00 00 09 00 00 00 07 04"));
    EXPECT_EQ(dynamic_cast<const RKPTransact&>(Only(*message)).GetTransactType(), 4);
    message = ReadRecords(Hex("00 00 00 0e 00 00 00 01 ff"));
    // 0xff has to come back as 255; taken as a signed byte it would be -1.
    EXPECT_EQ(dynamic_cast<const RKPCancel&>(Only(*message)).GetHandleType(), 255);
}

TEST_F(RequestReader, AKeyGivenTwiceKeepsTheLaterValue) {
    // Two pairs are read, as the count says, and the second "a" overwrites the first, which leaves
    // one entry. The byte after the pairs is still found as the connect flag.
    std::unique_ptr<BKPMessage> message =
        ReadRecords(Hex("00 00 00 01  00 00 00 00  00 00 00 02  01 00 00 00 02 61 00 01 00 00 00 02 31 00  "
                        "01 00 00 00 02 61 00 01 00 "
                        "00 00 02 32 00  02"));
    const auto& login = dynamic_cast<const RKPLogin&>(Only(*message));
    EXPECT_EQ(Describe(login), "RKPLogin; 0; {\"a\"=\"2\"}; false");  // the bool byte 2 reads as false

    // The same rule for numeric keys: key 1 gets 1 and then 3. The closing 00 is the null text.
    message = ReadRecords(Hex(
        "00 00 00 08  00 00 00 05  00 00 00 02 01 00 00 00 00 00 00 00 01 01 00 00 00 00 00 00 00 03  00"));
    EXPECT_EQ(Describe(Only(*message)), "RKPCursor; {1=3}; 5; <null>");
}

TEST_F(RequestReader, ReadsMismatchedKeyAndOffsetListsForTheServerToRefuse) {
    // Three keys stand against two offsets, 0 and 4, over a block of length zero. Each list agrees
    // with its own count, and the reader does not compare one with the other.
    const std::unique_ptr<BKPMessage> message =
        ReadRecords(Hex("00 00 00 0b  00 00 00 01 02  00 00 00 03 00 00 00 01 00 00 00 02 00 00 00 03  00 00 "
                        "00 02 00 00 00 00 "
                        "00 00 00 04  00 00 00 00"));
    EXPECT_EQ(Describe(Only(*message)), "RKPSetAttr; 1; 2; [1,2,3]; [0,4]; block[]");
}

// A count whose top bit is set would make the reader take the following fields for elements; it is
// refused rather than read as an empty collection.
TEST_F(RequestReader, RefusesACollectionCountWithTheTopBitSet) {
    // The three cases cover a list of keys, a map of options and a map of strings, with the counts
    // 0x80000000, 0xffffffff and 0x80000001.
    EXPECT_EQ(KeyOfRecords("00 00 00 0a 00 00 00 01 02 80 00 00 00"), "InvalidElementCount");
    EXPECT_EQ(KeyOfRecords("00 00 00 0d 00 00 00 01 03 ff ff ff ff"), "InvalidElementCount");
    EXPECT_EQ(KeyOfRecords("00 00 00 01 00 00 00 00 80 00 00 01 01"), "InvalidElementCount");
}

// Every cut of every request body, with the action's count cut to match, in one-byte blocks: the
// reader stops at the cut with "UnexpectedBufferEnd", or "InvalidElementCount" when the cut leaves a
// collection fewer bytes than its count needs.
TEST_F(RequestReader, EveryTruncatedBodyFails) {
    ClientCodec client({4, 3, 6}, Support::kEncodingUtf16Le, 16);
    for (RequestPtr& request : EveryRequest(client)) {
        // Taken before the move below. The class name is the text up to the first semicolon.
        const std::string name = Describe(*request).substr(0, Describe(*request).find(';'));
        const Bytes records = RecordBytes(client, std::move(request));
        // Runs from one byte to one short of the whole, so a 9-byte record gives eight cuts.
        for (std::size_t cut = 1; cut < records.size(); ++cut) {
            SCOPED_TRACE(name + " cut at " + std::to_string(cut));
            const std::string key = KeyOf([&] {
                // ReadRecords computes the lengths around the shortened bytes anew, so they agree
                // with what is present and the failure arises inside the record.
                ReadRecords(Bytes(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(cut)), 1);
            });
            EXPECT_TRUE(key == "UnexpectedBufferEnd" || key == "InvalidElementCount") << key;
        }
        // The uncut record must read without an error, or the failures above could come from
        // something other than the cut.
        EXPECT_EQ(KeyOf([&] { ReadRecords(records, 1); }), "") << name;
    }
}

// Big-endian, as counts, keys and handles are on the wire: 300 gives 00 00 01 2c. The casts keep
// the low eight bits of each shifted value.
Bytes U32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// The two arguments must be different vectors, since inserting a vector's own range into itself is
// undefined.
void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// A list or map of strings of a request with as many elements as its bound is read; one more is stepped
// over and the request refused with "TooManyElements", naming the field, the count and the bound, for its
// dispatch to answer, while the records after it are read as usual.
TEST_F(RequestReader, ACollectionOverItsBoundRefusesItsRequestOnly) {
    using Reader = RKPRequestBufferDeserializer;
    // Flag 1 and length 0: the shortest string that is not null.
    const Bytes empty_string = {1, 0, 0, 0, 0};
    // field is also expected as the first parameter of the refusal, so it has to match the
    // reader's wording exactly.
    struct Case {
        const char* field;
        std::uint32_t bound;
        // The record with that many elements in the bounded collection.
        std::function<Bytes(std::uint32_t)> record;
        // How many elements the request holds.
        std::function<std::size_t(const RequestDispatchable&)> built;
    };
    const Case cases[] = {
        {"settings map", Reader::kMaxLoginSettings,
         [&](std::uint32_t count) {
             // Type id 1 and handle 0 come before the count. The count matches the entries that
             // follow, so passing the bound is the one thing wrong with the larger record.
             Bytes record = U32(1);
             Append(record, U32(0));
             Append(record, U32(count));
             for (std::uint32_t i = 0; i < count; ++i) {
                 // Distinct keys: the decimal text of i in UTF-16LE.
                 const std::string key = std::to_string(i);
                 // A repeated key would overwrite an entry and leave the map smaller than count.
                 // Each digit takes two bytes: 12 is written as length 4 and 31 00 32 00.
                 Append(record, {1});
                 Append(record, U32(static_cast<std::uint32_t>(2 * key.size())));
                 for (const char c : key) {
                     Append(record, {static_cast<std::uint8_t>(c), 0});
                 }
                 Append(record, empty_string);
             }
             // The connect flag, which the reader reaches only after consuming the entries, kept
             // or not.
             Append(record, {1});
             return record;
         },
         [](const RequestDispatchable& r) { return dynamic_cast<const RKPLogin&>(r).GetSettings().size(); }},
        {"catalog map", Reader::kMaxCatalogMapEntries,
         [&](std::uint32_t count) {
             Bytes record = U32(6);
             Append(record, U32(3));
             Append(record, U32(count));
             for (std::uint32_t i = 0; i < count; ++i) {
                 // The keys 1, 2, 3 and so on are distinct as well, so the map's size can equal
                 // the count.
                 Append(record, U32(i + 1));
                 Append(record, empty_string);
             }
             // An empty restriction list ends the record, so the map is the one collection under
             // test.
             Append(record, U32(0));
             return record;
         },
         [](const RequestDispatchable& r) {
             return dynamic_cast<const RKPPrepareMeta&>(r).GetMetadataMap().size();
         }},
        {"restriction list", Reader::kMaxCatalogRestrictions,
         [&](std::uint32_t count) {
             Bytes record = U32(6);
             Append(record, U32(3));
             // The map comes before the list on the wire, so it has to be present even with no
             // entries.
             Append(record, U32(0));
             Append(record, U32(count));
             for (std::uint32_t i = 0; i < count; ++i) {
                 Append(record, empty_string);
             }
             return record;
         },
         [](const RequestDispatchable& r) {
             return dynamic_cast<const RKPPrepareMeta&>(r).GetRestrictions().size();
         }},
    };
    // Placed after the record under test: if the reader stopped short of that record's end or ran
    // past it, handle 7 would not come back.
    const Bytes transact = Hex("00 00 00 09 00 00 00 07 02");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // The last count that is accepted and the first that is refused.
        for (const std::uint32_t count : {c.bound, c.bound + 1}) {
            SCOPED_TRACE(count);
            Bytes records = c.record(count);
            Append(records, transact);
            const std::unique_ptr<BKPMessage> message = ReadRecords(records, 1000);
            const auto& requests = PayloadAs<BKPAction>(*message, 0).GetRequests();
            ASSERT_EQ(requests.size(), 2u);
            // Points to an error held by the request, so the message must stay alive while it is
            // examined.
            const Support::ErrorException* refusal = requests[0]->GetRefusal();
            EXPECT_EQ(requests[1]->GetRefusal(), nullptr);
            EXPECT_EQ(dynamic_cast<const RKPTransact&>(*requests[1]).GetHandle(), 7u);
            if (count == c.bound) {
                EXPECT_EQ(refusal, nullptr);
                EXPECT_EQ(c.built(*requests[0]), count);
                continue;
            }
            ASSERT_NE(refusal, nullptr);
            // The refused request holds none of the elements, not even those within the bound.
            EXPECT_EQ(c.built(*requests[0]), 0u);
            EXPECT_EQ(refusal->GetMessageKey().GetAsUTF8(), "TooManyElements");
            ASSERT_EQ(refusal->GetParameters().size(), 3u);
            EXPECT_EQ(refusal->GetParameters()[0].GetAsUTF8(), c.field);
            EXPECT_EQ(refusal->GetParameters()[1].GetAsUTF8(), std::to_string(count));
            EXPECT_EQ(refusal->GetParameters()[2].GetAsUTF8(), std::to_string(c.bound));
        }
    }
}

// What the records built from a message hold is counted against four times the message's length plus a
// mebibyte; the count that passes it refuses the message, naming the count, the length and the allowance.
TEST(DecodedAllowance, IsFourTimesTheMessagePlusAMebibyte) {
    ServerSide server;
    const MsgDeserializer& deserializer =
        MessagesVersionRegistry::GetInstance()->GetVersionContext(4, 3, 6).GetDeserializer();
    // The sixteen zero bytes just give the context a chain to start from; the charges below are
    // made by hand.
    DeserializationContext context(Testing::ChainOf(Bytes(16, 0)), deserializer, server.GetReadCodec());
    context.SetMessageLength(1000);
    // For a length of 1000 this is 1048576 + 4000 = 1052576.
    const std::uint64_t allowance = (std::uint64_t{1} << 20) + 4000;
    EXPECT_EQ(context.GetDecodedAllowance(), allowance);
    // Two charges that together reach the allowance exactly must pass: the limit itself is still
    // allowed.
    context.ChargeDecoded(allowance - 10);
    context.ChargeDecoded(10);
    EXPECT_EQ(context.GetDecodedBytes(), allowance);
    try {
        context.ChargeDecoded(1);
        // Without this line the test would pass unnoticed if the charge did not throw, since the
        // checks in the handler would be skipped.
        ADD_FAILURE() << "no error";
    } catch (const Support::ErrorException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "DecodedMessageTooLarge");
        ASSERT_EQ(error.GetParameters().size(), 3u);
        EXPECT_EQ(error.GetParameters()[0].GetAsUTF8(), std::to_string(allowance + 1));
        EXPECT_EQ(error.GetParameters()[1].GetAsUTF8(), "1000");
        EXPECT_EQ(error.GetParameters()[2].GetAsUTF8(), std::to_string(allowance));
    }
    // The refused charge is not added, so the count stays at the allowance.
    EXPECT_EQ(context.GetDecodedBytes(), allowance);
}

// An action of many small requests, each some ten bytes on the wire and some hundred in memory, is refused
// once what they hold passes the message's allowance; as many as a client sends at once are read.
TEST_F(RequestReader, AMessageWhoseRecordsWouldHoldTooMuchIsRefused) {
    const Bytes destroy = Hex("00 00 00 03 00 00 00 01 02");
    // A record takes 9 bytes. 2000 of them make about 18 kB and an allowance near 1.12 million
    // bytes, some 560 for each request. 200000 make 1.8 MB and an allowance near 8.25 million,
    // some 41 for each, which is less than a request is charged. The fixed mebibyte is what
    // carries the smaller batch.
    for (const auto& [count, key] : {std::pair<std::size_t, std::string>{2000, ""},
                                     std::pair<std::size_t, std::string>{200000, "DecodedMessageTooLarge"}}) {
        SCOPED_TRACE(count);
        Bytes records;
        records.reserve(count * destroy.size());
        for (std::size_t i = 0; i < count; ++i) {
            Append(records, destroy);
        }
        EXPECT_EQ(KeyOf([&] { ReadRecords(records); }), key);
    }
}

TEST_F(RequestReader, RefusesAnUnknownRequestTypeId) {
    // Built apart from the registry, so that DeserializeRequest can be called with a chosen id
    // directly.
    const RKPRequestBufferDeserializerV3 deserializer(nullptr);
    EXPECT_EQ(deserializer.GetFirstTypeId(), 1u);
    EXPECT_EQ(deserializer.GetLastTypeId(), 14u);
    const MsgDeserializer& message_deserializer =
        MessagesVersionRegistry::GetInstance()->GetVersionContext(4, 3, 6).GetDeserializer();
    // The ids just outside 1 to 14 at both ends, and the largest value of the type.
    for (const std::uint32_t type_id : {0u, 15u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type_id);
        // A new context for each id, so that one failure cannot affect the next.
        DeserializationContext context(Testing::ChainOf(Bytes(16, 0)), message_deserializer,
                                       server_.GetReadCodec());
        EXPECT_EQ(KeyOf([&] { deserializer.DeserializeRequest(type_id, context); }), "UnknownRequestTypeId");
    }
}

TEST(RequestRecords, OnlyARequestWriterWritesThem) {
    // The server registers no request writer: an action cannot go out through its serializer.
    ServerSide server;
    std::unique_ptr<BKPMessage> message = Testing::NewMessage({4, 3, 6});
    auto action = std::make_unique<BKPAction>();
    action->AddRequest(std::make_unique<RKPCancel>());
    message->AddPayload(std::move(action));
    // 4.3.6 is registered, so the version lookup succeeds and the error comes from writing the
    // request.
    EXPECT_EQ(KeyOf([&] { server.Write(*message); }), "NoRequestSerializer");

    RKPCancel cancel;
    // The base class used directly writes no request. It shows on the record what the message
    // above reports as an error: Serialize returns false and the length is 0.
    const RequestSerializer none;
    Client::HeapBufferManager pool;
    BufferDescriptorPtr first;
    pool.GetBuffer(first);
    SerializationContext context(first, server.GetWriteCodec());
    // Starts true, so the check below proves that GetLength cleared it.
    bool handled = true;
    EXPECT_FALSE(cancel.Serialize(none, context));
    EXPECT_EQ(cancel.GetLength(none, context, handled), 0u);
    EXPECT_FALSE(handled);
}

TEST(RequestRecords, DefaultsAreThoseOfAFreshRequest) {
    EXPECT_TRUE(RKPLogin().GetConnectFlag());
    EXPECT_EQ(RKPTranslate().GetTranslateType(), kTranslateNative);
    // Null and not empty, so a record whose text was not set carries the single byte 00 for it.
    EXPECT_TRUE(RKPTranslate().GetText().IsNull());
    RKPExecute execute;
    // Neither this handle nor the statement context is in the wire form of an execute record,
    // which holds the type id, the handle and the text. The round trip therefore does not cover
    // them.
    EXPECT_EQ(execute.GetConnectionHandle(), 0u);
    EXPECT_EQ(execute.GetStatementContext(), nullptr);
    execute.SetConnectionHandle(9);
    EXPECT_EQ(execute.GetConnectionHandle(), 9u);
}

}  // namespace
}  // namespace Tavrin::Protocol
