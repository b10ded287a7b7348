/*
 * Checks the wire form of the nine server responses a done payload can carry, from both ends. The
 * round trips write one response of each class with the server's serializer, read them back with
 * the client's codec and compare text descriptions, over several protocol versions and block
 * sizes. The writer cases compare records with bytes written out by hand and cover refusals, block
 * lifetime and trace logging. The reader cases feed the client miscounted and truncated bodies and
 * expect particular error keys. Adding a response to a payload gives it away, so a test takes what
 * it needs from it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "Protocol/BKPDone.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgBufferSerializerV4.h"
#include "Protocol/RKPApplied.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPResponseBufferSerializerV3.h"
#include "Protocol/RKPTranslated.h"
#include "Protocol/RKPUnauth.h"
#include "Protocol/RecordTestSupport.h"
#include "Protocol/SerializationContext.h"
#include "Support/RecordingLogger.h"

namespace Tavrin::Protocol {
namespace {

using Client::ClientCodec;
using Support::tavrin_wstring;
using Testing::Bytes;
using Testing::Describe;
using Testing::Hex;
using Testing::KeyOf;
using Testing::PayloadAs;
using Testing::ServerSide;
using Testing::ToHex;

using ResponsePtr = std::unique_ptr<IResponse>;

// A null pointer gives a default-constructed string instead of being read as text. The "translated
// null" case below shows that string on the wire as the single byte 00, with no length after it.
StringList Strings(std::initializer_list<const char16_t*> texts) {
    StringList list;
    for (const char16_t* text : texts) {
        list.push_back(text == nullptr ? tavrin_wstring() : tavrin_wstring(text));
    }
    return list;
}

// A block of the bytes in a chain of the pool's blocks; the response holds the chain.
WireBlock BlockOf(Client::HeapBufferManager& pool, const Bytes& bytes) {
    BufferDescriptorPtr first;
    pool.AllocateBuffer(first, static_cast<std::uint32_t>(bytes.size()));
    BufferDescriptorWriter writer(first);
    writer.WriteBytes(reinterpret_cast<const std::byte*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()));
    // The length travels beside the position because the chain is made of the pool's blocks, whose
    // end need not be the end of the bytes.
    return WireBlock{BufferPosition(first, 0), static_cast<std::uint32_t>(bytes.size())};
}

// One response of each class with every field set to a value of its own.
std::vector<ResponsePtr> EveryResponse(Client::HeapBufferManager& pool) {
    std::vector<ResponsePtr> responses;
    responses.push_back(std::make_unique<RKPError>(Strings({u"[Tavrin][Server] (7001) failed", u"second"})));
    responses.push_back(std::make_unique<RKPOk>(Strings({})));
    responses.push_back(std::make_unique<RKPUnauth>(Strings({u"w"}), 31, Strings({u"PWD", u""}),
                                                    Strings({u"UID:User", u"a,b"}),
                                                    Strings({u"PWD", u"", u"UID:User", u"a,b"})));
    responses.push_back(std::make_unique<RKPHandle>(Strings({nullptr}), 32));
    responses.push_back(std::make_unique<RKPTranslated>(Strings({}), tavrin_wstring(u"SELECT NOW()")));
    // 300 equal codes are more than one run can count, so this list also exercises the splitting
    // of runs. The 5000-byte block is far larger than the sizes 100 and 32 with which the callers
    // make their pools.
    ByteList codes(300, 4);
    codes.push_back(0);
    responses.push_back(
        std::make_unique<RKPData>(Strings({}), std::move(codes), BlockOf(pool, Testing::Sequence(5000))));
    responses.push_back(std::make_unique<RKPApplied>(Strings({u"x"}), UInt32List{1, 2, 1}));
    // The lists differ in length, one parameter count against two column counts, so code that
    // reused one list's count for another would fall out of step. 0xFFFFFFFF is the largest value
    // that fits 32 bits, placed in a list of 64-bit elements.
    responses.push_back(std::make_unique<RKPMetaPrepared>(
        Strings({}), 2, ByteList{1, 0}, BoolList{false, true}, UInt64List{0, 0xFFFFFFFF}, UInt32List{3},
        UInt32List{4, 0}, BlockOf(pool, Testing::Sequence(33, 7)), BlockOf(pool, Testing::Sequence(600, 9))));
    StringList diagnostics = Strings({u"d"});
    ByteList types{1};
    BoolList flags{false};
    UInt64List row_counts{0};
    UInt32List parameter_counts;
    UInt32List column_counts{5};
    ByteList statuses{0, 1, 2, 3, 4};
    responses.push_back(std::make_unique<RKPMetaExecuted>(
        std::move(diagnostics), 0, 1, std::move(types), std::move(flags), std::move(row_counts),
        std::move(parameter_counts), std::move(column_counts), std::move(statuses), WireBlock{},
        BlockOf(pool, Testing::Sequence(40))));
    return responses;
}

// The parameter is the protocol version; it picks the client's codec, the serializer that measures
// and the header of the reply, which must agree for the bytes to be readable.
class ResponseRoundTrip : public ::testing::TestWithParam<MessageHeader::VersionBytes> {};

TEST_P(ResponseRoundTrip, EveryResponseReadsBackAsWritten) {
    ServerSide server;
    Client::HeapBufferManager pool(100);
    ClientCodec client(GetParam());
    std::vector<ResponsePtr> responses = EveryResponse(pool);
    std::vector<std::string> expected;
    auto done = std::make_unique<BKPDone>();
    for (ResponsePtr& response : responses) {
        // Described before the move on the next line, since the vector no longer holds the
        // response afterwards.
        expected.push_back(Describe(*response));
        done->AddResponse(std::move(response));
    }
    const MsgSerializer& serializer = MessagesVersionRegistry::GetInstance()
                                          ->GetVersionContext(GetParam()[0], GetParam()[1], GetParam()[2])
                                          .GetSerializer();
    BufferDescriptorPtr scratch;
    pool.GetBuffer(scratch);
    SerializationContext measuring(scratch, server.GetWriteCodec());
    // Measured while the test still owns the payload. The figure covers the payload's own type
    // byte and eight-byte count as well as its records, so header length plus this number must
    // equal the bytes written. A change to a writer without the matching change to its length
    // calculation fails there.
    const std::uint64_t measured = done->GetLength(serializer, measuring);

    std::unique_ptr<BKPMessage> reply = Testing::NewMessage(GetParam());
    reply->AddPayload(std::move(done));
    // Blocks of 64 bytes make records straddle block boundaries, which blocks of 4096 do far less
    // often. Both must give the same length and read back alike.
    for (const std::uint32_t block_size : {64u, 4096u}) {
        SCOPED_TRACE(block_size);
        const Bytes wire = server.Write(*reply, block_size);
        EXPECT_EQ(wire.size(), MessageHeader::kWireLength + measured);
        const std::unique_ptr<BKPMessage> read = client.Read(wire, 9);
        const auto& read_done = PayloadAs<BKPDone>(*read, 0);
        // An assertion that stops the test, because the loop below indexes the responses by the
        // expected count.
        ASSERT_EQ(read_done.GetResponseCount(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(read_done.GetResponses()[i]->GetTypeId(), i + 1);
            EXPECT_EQ(Describe(*read_done.GetResponses()[i]), expected[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachVersion, ResponseRoundTrip,
                         ::testing::Values(MessageHeader::VersionBytes{4, 3, 6},
                                           MessageHeader::VersionBytes{3, 3, 4},
                                           MessageHeader::VersionBytes{4, 3, 5}, Testing::kVersion2),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter name and wants each one unique, so the bytes are joined
                             // without dots: 4, 3, 6 becomes V436.
                             return "V" + std::to_string(info.param[0]) + std::to_string(info.param[1]) +
                                    std::to_string(info.param[2]);
                         });

class ResponseWriter : public ::testing::Test {
protected:
    // The records of a done payload holding the response: its type id and body.
    Bytes RecordBytes(ResponsePtr response) {
        std::unique_ptr<BKPMessage> reply = Testing::NewMessage({4, 3, 6});
        auto done = std::make_unique<BKPDone>();
        done->AddResponse(std::move(response));
        reply->AddPayload(std::move(done));
        const Bytes wire = server_.Write(*reply);
        // Nine bytes follow the header before the first record: the payload's type byte and its
        // eight-byte count. Skipping them makes the result start at the record's four-byte type
        // id.
        return Bytes(wire.begin() + MessageHeader::kWireLength + 9, wire.end());
    }

    ServerSide server_;
    Client::HeapBufferManager pool_;
};

TEST_F(ResponseWriter, WritesTheWireForm) {
    // The response comes from a function because RecordBytes consumes it and a unique_ptr cannot
    // be copied into the array. The return type also brings the different classes to one pointer
    // type.
    struct Case {
        const char* name;
        std::function<ResponsePtr()> make;
        const char* bytes;
    };
    // Each record starts with a four-byte type id and the count of its diagnostics, with integers
    // written high byte first. A string is a presence byte, a four-byte length in bytes and the
    // text with the low byte first: "x" is 01, then 00 00 00 02, then 78 00.
    const Case cases[] = {
        {"ok", [] { return std::make_unique<RKPOk>(StringList{}); }, "00 00 00 02  00 00 00 00"},
        {"error", [] { return std::make_unique<RKPError>(Strings({u"x"})); },
         "00 00 00 01  00 00 00 01 01 00 00 00 02 78 00"},
        {"handle 5", [] { return std::make_unique<RKPHandle>(StringList{}, 5); },
         "00 00 00 04  00 00 00 00 00 00 00 05"},
        {"translated null", [] { return std::make_unique<RKPTranslated>(StringList{}, tavrin_wstring()); },
         "00 00 00 05  00 00 00 00  00"},
        {"data 5 5 5 7",
         [] {
             // Codes are run-length encoded after their total: 5 5 5 7 gives the count 4, the pair
             // 03 05, the pair 01 07 and a closing 00. The last four zero bytes are the length of
             // the empty block, not part of the codes.
             return std::make_unique<RKPData>(StringList{}, ByteList{5, 5, 5, 7}, WireBlock{});
         },
         "00 00 00 06  00 00 00 00  00 00 00 04 03 05 01 07 00  00 00 00 00"},
        {"data without codes",
         [] { return std::make_unique<RKPData>(StringList{}, ByteList{}, WireBlock{}); },
         "00 00 00 06  00 00 00 00  00 00 00 00 00  00 00 00 00"},
        {"data block",
         [&] {
             return std::make_unique<RKPData>(StringList{}, ByteList{1}, BlockOf(pool_, {0xab, 0xcd}));
         },
         "00 00 00 06  00 00 00 00  00 00 00 01 01 01 00  00 00 00 02 ab cd"},
        {"applied",
         [] {
             return std::make_unique<RKPApplied>(StringList{}, UInt32List{1, 2});
         },
         "00 00 00 07  00 00 00 00  00 00 00 02 00 00 00 01 00 00 00 02"},
        {"unauth A B C",
         [] {
             // The empty second list still writes its count of zero; without it a reader could not
             // tell where the third list begins.
             return std::make_unique<RKPUnauth>(Strings({u"e"}), 2, Strings({u"a"}), Strings({}),
                                                Strings({u"c", u"d"}));
         },
         "00 00 00 03  00 00 00 01 01 00 00 00 02 65 00  00 00 00 02  00 00 00 01 01 00 00 00 02 61 00  00 "
         "00 00 00  "
         "00 00 00 02 01 00 00 00 02 63 00 01 00 00 00 02 64 00"},
        {"meta prepared for a catalog query",
         [&] {
             // Row counts take eight bytes an element, while parameter and column counts take
             // four. Here the row count 0 is a count of 1 and eight zero bytes, and the column
             // count 3 is a count of 1 and 00 00 00 03.
             return std::make_unique<RKPMetaPrepared>(StringList{}, 1, ByteList{1}, BoolList{false},
                                                      UInt64List{0}, UInt32List{}, UInt32List{3}, WireBlock{},
                                                      BlockOf(pool_, {0xaa}));
         },
         "00 00 00 08  00 00 00 00  00 00 00 01  00 00 00 01 01  00 00 00 01 00  00 00 00 01 00 00 00 00 00 "
         "00 00 00  "
         "00 00 00 00  00 00 00 01 00 00 00 03  00 00 00 00  00 00 00 01 aa"},
        {"meta executed",
         [] {
             return std::make_unique<RKPMetaExecuted>(StringList{}, 0, 1, ByteList{0}, BoolList{true},
                                                      UInt64List{5}, UInt32List{}, UInt32List{0},
                                                      ByteList{0, 4}, WireBlock{}, WireBlock{});
         },
         "00 00 00 09  00 00 00 00  00 00 00 00  00 00 00 01  00 00 00 01 00  00 00 00 01 01  "
         "00 00 00 01 00 00 00 00 00 00 00 05  00 00 00 00  00 00 00 01 00 00 00 00  00 00 00 02 00 04  00 "
         "00 00 00  "
         "00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides go through ToHex, so the spacing in the table does not matter and a failure
        // prints readable bytes.
        EXPECT_EQ(ToHex(RecordBytes(c.make())), ToHex(Hex(c.bytes)));
    }
}

// A run's length is one byte, and a zero in its place ends the list, so a longer run has to be
// split into several pairs.
TEST_F(ResponseWriter, RunsOfCodesNeverExceed255) {
    ByteList codes(300, 9);
    codes.push_back(1);
    const Bytes bytes = RecordBytes(std::make_unique<RKPData>(StringList{}, std::move(codes), WireBlock{}));
    // Eight bytes are skipped, the type id and the empty diagnostics count. The total 301 is 00 00
    // 01 2d; the 300 nines follow as ff 09 (255) and 2d 09 (45), the single 1 as 01 01, then the
    // closing 00 and four bytes of block length.
    EXPECT_EQ(ToHex(Bytes(bytes.begin() + 8, bytes.end())),
              ToHex(Hex("00 00 01 2d ff 09 2d 09 01 01 00 00 00 00 00")));
}

// The pool is destroyed before the response is written, so the chain must stay readable through
// the response alone.
TEST_F(ResponseWriter, ABlockOutlivesTheCodeThatFilledIt) {
    ResponsePtr response;
    {
        Client::HeapBufferManager pool(16);
        response =
            std::make_unique<RKPData>(StringList{}, ByteList{}, BlockOf(pool, Testing::Sequence(1000)));
    }
    const Bytes bytes = RecordBytes(std::move(response));
    // The parts are the type id, the diagnostics count, the code count with its closing byte, the
    // block length and the block itself.
    ASSERT_EQ(bytes.size(), 4u + 4u + 5u + 4u + 1000u);
    EXPECT_EQ(Bytes(bytes.end() - 1000, bytes.end()), Testing::Sequence(1000));
}

TEST_F(ResponseWriter, RefusesAResponseNoWriterTakes) {
    std::unique_ptr<BKPMessage> reply = Testing::NewMessage({4, 3, 6});
    auto done = std::make_unique<BKPDone>();
    // A null response is accepted when added and refused only when the message is written, with
    // the same key as a serializer that lacks a response writer.
    done->AddResponse(nullptr);
    reply->AddPayload(std::move(done));
    EXPECT_EQ(KeyOf([&] { server_.Write(*reply); }), "NoResponseSerializer");

    // A serializer without a response writer.
    MsgBufferSerializerV4 bare(nullptr);
    RKPOk ok(StringList{});
    BufferDescriptorPtr first;
    pool_.GetBuffer(first);
    SerializationContext context(first, server_.GetWriteCodec());
    EXPECT_EQ(KeyOf([&] { bare.SerializeIResponse(&ok, context); }), "NoResponseSerializer");
    EXPECT_EQ(KeyOf([&] { bare.GetIResponseLength(&ok, context); }), "NoResponseSerializer");
    // Starts as true so that the false expected below can only come from the call. The flag is
    // needed because a length of 0 alone would not say that the serializer does not handle the
    // record.
    bool handled = true;
    EXPECT_EQ(ok.GetLength(ResponseSerializer(), context, handled), 0u);
    EXPECT_FALSE(handled);
}

TEST_F(ResponseWriter, LogsEachOperationByItsName) {
    Support::Fakes::RecordingLogger logger;
    const RKPResponseBufferSerializerV3 serializer(&logger);
    RKPData data(StringList{}, ByteList{}, WireBlock{});
    RKPUnauth unauth(StringList{}, 0, StringList{}, StringList{}, StringList{});
    BufferDescriptorPtr first;
    pool_.GetBuffer(first);
    SerializationContext context(first, server_.GetWriteCodec());
    bool handled = false;
    // Each operation adds one entry line naming the record it worked on.
    const std::size_t constructed = logger.entries.size();
    EXPECT_TRUE(data.Serialize(serializer, context));
    ASSERT_EQ(logger.entries.size(), constructed + 1);
    EXPECT_NE(logger.entries.back().method.find("RKPData"), std::string::npos);
    unauth.GetLength(serializer, context, handled);
    EXPECT_TRUE(handled);
    ASSERT_EQ(logger.entries.size(), constructed + 2);
    EXPECT_NE(logger.entries.back().method.find("RKPUnauth"), std::string::npos);
    for (const auto& entry : logger.entries) {
        EXPECT_EQ(entry.level, Support::kLogTrace);
        EXPECT_EQ(entry.message, Support::kLogEnterText);
    }
}

// The constructor moves the lists out of its arguments instead of copying them, so the caller's
// variables are empty afterwards and the record holds the only contents.
TEST(ResponseRecords, AnExecutionTakesItsListsOver) {
    StringList diagnostics = Strings({u"d"});
    ByteList types{1};
    BoolList flags{true};
    UInt64List row_counts{3};
    UInt32List parameter_counts{1};
    UInt32List column_counts{2};
    ByteList statuses{0};
    const RKPMetaExecuted executed(std::move(diagnostics), 0, 1, std::move(types), std::move(flags),
                                   std::move(row_counts), std::move(parameter_counts),
                                   std::move(column_counts), std::move(statuses), WireBlock{}, WireBlock{});
    EXPECT_TRUE(types.empty());
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(executed.GetRowCounts(), UInt64List{3});
    EXPECT_EQ(executed.GetParameterSetStatuses(), ByteList{0});
}

// The client's reader checks what the server might get wrong: a code count that the runs do not
// match, a list longer than the message, and every cut of a body.
TEST(ClientResponseReader, RefusesInconsistentOrCutBodies) {
    ServerSide server;
    ClientCodec client({4, 3, 6});
    // Wraps the records in a minimal valid message and returns the error key, empty when the read
    // succeeds. The payload size and the body size are each written as one byte, so a body passed
    // here must keep the whole payload below 256 bytes.
    const auto read = [&](const char* records) {
        const Bytes body = Hex(records);
        Bytes payload = {6, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(body.size())};
        payload.insert(payload.end(), body.begin(), body.end());
        Bytes wire = Hex("04 03 06 00 00 00 01 01 00 00 01 00 00 00 00 00 00 00 00");
        wire.push_back(static_cast<std::uint8_t>(payload.size()));
        wire.insert(wire.end(), payload.begin(), payload.end());
        return KeyOf([&] { client.Read(wire, 1); });
    };
    // The runs 03 05 and 01 07 add up to 4. The announced total 4 is accepted, 5 is more than the
    // runs deliver and 3 is less, and both mismatches are refused.
    EXPECT_EQ(read("00 00 00 06 00 00 00 00 00 00 00 04 03 05 01 07 00 00 00 00 00"), "");
    EXPECT_EQ(read("00 00 00 06 00 00 00 00 00 00 00 05 03 05 01 07 00 00 00 00 00"), "InvalidElementCount");
    EXPECT_EQ(read("00 00 00 06 00 00 00 00 00 00 00 03 03 05 01 07 00 00 00 00 00"), "InvalidElementCount");
    // Announces two four-byte elements with only four bytes left, so the count is refused as such
    // instead of the read running off the end.
    EXPECT_EQ(read("00 00 00 07 00 00 00 00 00 00 00 02 00 00 00 01"), "InvalidElementCount");
    // Type id 10 lies just past the nine known records.
    EXPECT_EQ(read("00 00 00 0a"), "NoResponseDeserializer");

    Client::HeapBufferManager pool(32);
    for (ResponsePtr& response : EveryResponse(pool)) {
        // Taken before the response is moved into the payload. The name is the description up to
        // its first semicolon.
        const std::string name = Describe(*response).substr(0, Describe(*response).find(';'));
        std::unique_ptr<BKPMessage> reply = Testing::NewMessage({4, 3, 6});
        auto done = std::make_unique<BKPDone>();
        done->AddResponse(std::move(response));
        reply->AddPayload(std::move(done));
        const Bytes wire = server.Write(*reply);
        // Cut the message, its header's length and the done payload's count alike.
        for (std::size_t cut = MessageHeader::kWireLength + 10; cut < wire.size();
             cut += cut < 300 ? 1 : 97) {
            SCOPED_TRACE(name + " cut at " + std::to_string(cut));
            Bytes cut_wire(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::size_t payload = cut - MessageHeader::kWireLength;
            // Lowers both lengths to fit the cut, so the fault lies in the record and not in the
            // framing around it. Only the two low bytes are set, enough for these sizes: a cut at
            // 300 leaves a payload of 280, written 01 18, and a count of 271, written 01 0f.
            cut_wire[18] = static_cast<std::uint8_t>(payload >> 8);
            cut_wire[19] = static_cast<std::uint8_t>(payload);
            cut_wire[27] = static_cast<std::uint8_t>((payload - 9) >> 8);
            cut_wire[28] = static_cast<std::uint8_t>(payload - 9);
            const std::string key = KeyOf([&] { client.Read(cut_wire, 5); });
            // Which key appears depends on where the cut falls: a field that runs out of bytes
            // gives the first, a list count larger than what is left gives the second.
            EXPECT_TRUE(key == "UnexpectedBufferEnd" || key == "InvalidElementCount") << key;
        }
    }
}

}  // namespace
}  // namespace Tavrin::Protocol
