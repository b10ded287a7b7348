/*
 * Drives the message codec in both directions: a BKPMessage is serialized into a chain of buffers
 * and compared with hand-written bytes or read back, and malformed input has to fail with a given
 * error key. TestPayload writes itself and TestDeserializer rebuilds it, so the framing is tested
 * apart from the real payload formats. The MessageCodec fixture installs a version registry before
 * each of its tests and removes it afterwards, because a header is accepted only if its version is
 * registered there. Reading has two steps: DeserializeMessage takes the header and, unless told to
 * decode at once, leaves the payloads pending for DecodePayloads. The last tests use the registry
 * without the fixture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Protocol/BKPMessage.h"
#include "Protocol/BufferTestHelpers.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/MessagesVersionContext.h"
#include "Protocol/MessagesVersionRegistry.h"
#include "Protocol/MsgBufferDeserializer.h"
#include "Protocol/MsgBufferDeserializerV3.h"
#include "Protocol/MsgBufferSerializerV3.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/SerializationContext.h"
#include "Support/Platform.h"
#include "Support/RecordingLogger.h"

namespace Tavrin::Protocol {
namespace {

using Support::tavrin_wstring;
using Testing::Bytes;
using Testing::BytesOf;
using Testing::ChainLength;
using Testing::ChainOf;
using Testing::KeyOf;
using Testing::TestBufferManager;

// A payload of any type id carrying a u32 and a string: it drives the codec without the real payloads.
// Type 9 is only its type byte, and reads back as no payload at all.
class TestPayload final : public AbstractBKPPayload {
public:
    TestPayload(std::uint8_t type, std::uint32_t value, tavrin_wstring text)
        : type_(type), value_(value), text_(std::move(text)) {}

    // Returns the number of bytes written, type byte included. The sum has to agree with
    // GetLength, and the round-trip test checks such sums against the payload length in the
    // header.
    std::uint64_t Serialize(const MsgSerializer& /*serializer*/,
                            SerializationContext& context) const override {
        BufferDescriptorWriter& writer = context.GetWriter();
        const PrimitiveCodec& codec = context.GetCodec();
        const std::uint64_t size = codec.WriteUInt8(writer, type_);
        // Type 9 stops after its type byte because DeserializeBKPSecurityToken reads nothing: a
        // value or string written here would be taken for the next payload's type byte.
        if (type_ == 9) {
            return size;
        }
        return size + codec.WriteUInt32(writer, value_) + codec.WriteString(writer, text_);
    }
    // The same for every payload, however long its text is.
    std::uint64_t GetHeldBytes() const override { return sizeof(*this); }
    // The 5 is the type byte plus the four bytes of the u32. For the text "cancel" the string
    // takes 1 + 4 + 12 bytes, which makes 5 + 17 = 22 for the whole payload.
    std::uint64_t GetLength(const MsgSerializer& /*serializer*/,
                            SerializationContext& context) const override {
        return type_ == 9 ? 1 : 5 + context.GetCodec().GetStringLength(text_);
    }

    // The fields are public because TestDeserializer::Read fills value_ and text_ in place and the
    // tests compare all three directly.
    std::uint8_t type_;
    std::uint32_t value_;
    tavrin_wstring text_;
};

// Reads every payload type as a TestPayload, except the security token, which gives none (as before
// protocol version 4).
class TestDeserializer final : public MsgBufferDeserializerV3 {
public:
    using MsgBufferDeserializerV3::MsgBufferDeserializerV3;

    // The type byte is already consumed when one of these methods runs, so each hands its own
    // number to Read. A payload written with type 2 therefore comes back with type_ 2 only if the
    // dispatch chose the cancel method; MessagesSpanManyBlocks checks this for types 1 to 8.
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPAction(DeserializationContext& c) const override {
        return Read(1, c);
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPCancel(DeserializationContext& c) const override {
        return Read(2, c);
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPGetStatus(DeserializationContext& c) const override {
        return Read(3, c);
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPProtoError(DeserializationContext& c) const override {
        return Read(4, c);
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPStatus(DeserializationContext& c) const override {
        return Read(5, c);
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPDone(DeserializationContext& c) const override {
        return Read(6, c);
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPClientHandshake(
        DeserializationContext& c) const override {
        return Read(7, c);
    }
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPServerHandshake(
        DeserializationContext& c) const override {
        return Read(8, c);
    }
    // A null result adds nothing to the message's list. That is why three written payloads, one of
    // them of type 9, are read back as two.
    std::unique_ptr<AbstractBKPPayload> DeserializeBKPSecurityToken(DeserializationContext&) const override {
        return nullptr;
    }

private:
    // Starts from an empty payload and reads the fields straight into it, the u32 first and then
    // the string. If the input ends inside a field the exception leaves through here, the
    // unique_ptr frees the half-filled payload, and the message does not get it.
    static std::unique_ptr<AbstractBKPPayload> Read(std::uint8_t type, DeserializationContext& context) {
        auto payload = std::make_unique<TestPayload>(type, 0, tavrin_wstring());
        context.GetCodec().ReadUInt32(context.GetReader(), payload->value_);
        context.GetCodec().ReadString(context.GetReader(), payload->text_);
        return payload;
    }
};

// Fails loudly instead of reading a wrong object: at() throws for an index past the end, and the
// cast to a reference throws std::bad_cast for another payload class. The reference points into
// the message and is valid only while the message keeps that payload.
const TestPayload& PayloadAt(BKPMessage& message, std::size_t index) {
    return dynamic_cast<const TestPayload&>(*message.GetPayloads().at(index));
}

// Holds the same field values as HeaderBytes, so the tests can compare the two forms. Only the
// flag differs on the wire: it is a bool here and the byte 5 there.
MessageHeader RequestHeader() {
    MessageHeader header;
    header.SetVersionBytes(4, 3, 6);
    header.SetMessageId(42);
    header.SetKind(1);
    header.SetFlag(true);
    header.SetTag(7);
    header.SetCompression(1);
    return header;
}

// The header example: version (4, 3, 6), id 42, kind 1, flag byte 5, tag 7, compression 1, no payloads.
Bytes HeaderBytes() { return {4, 3, 6, 0, 0, 0, 42, 1, 5, 7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

// Overwrites bytes 12 to 19, the last eight of the header, with the most significant byte first.
// For a length of 300 (0x012C) the shifts leave 1 in wire[18], 44 in wire[19] and 0 in the six
// before them.
void SetPayloadLength(Bytes& wire, std::uint64_t length) {
    for (int i = 0; i < 8; ++i) {
        wire[12 + i] = static_cast<std::uint8_t>(length >> (8 * (7 - i)));
    }
}

// The registry is static state shared by all tests of the process, so each test gets a fresh one.
// Its codecs keep a pointer to logger_, which stays valid because TearDown runs before the
// fixture's members are destroyed.
class MessageCodec : public ::testing::Test {
protected:
    void SetUp() override {
        // Only full triples are registered: 4.3.6, 3.3.4 and 4.3.5. The tests for refused versions
        // depend on this set, so adding a triple here can turn their expected errors into
        // successes.
        auto registry = std::make_unique<MessagesVersionRegistry>(MessageHeader::VersionBytes{4, 3, 6});
        for (const MessageHeader::VersionBytes& version :
             {MessageHeader::VersionBytes{4, 3, 6}, {3, 3, 4}, {4, 3, 5}}) {
            registry->RegisterVersionContext(std::make_unique<MessagesVersionContext>(
                version[0], version[1], version[2], std::make_unique<MsgBufferSerializerV3>(&logger_),
                std::make_unique<TestDeserializer>(&logger_)));
        }
        MessagesVersionRegistry::SetInstance(std::move(registry));
    }
    // Leaves no registry behind. MessageHeaderWithoutRegistry relies on this, since it expects
    // even version 4.3.6 to be refused.
    void TearDown() override { MessagesVersionRegistry::SetInstance(nullptr); }

    // The reference belongs to the installed registry and ends with it in TearDown.
    const MsgSerializer& Serializer() const {
        return MessagesVersionRegistry::GetInstance()->GetVersionContext(4, 3, 6).GetSerializer();
    }
    const MsgDeserializer& Deserializer() const {
        return MessagesVersionRegistry::GetInstance()->GetVersionContext(4, 3, 6).GetDeserializer();
    }

    /// The message serialized into a chain of the pool's blocks, which starts at an empty buffer.
    BufferDescriptorPtr Serialize(BKPMessage& message, TestBufferManager& pool, std::uint64_t& total) {
        BufferDescriptorPtr first;
        pool.CreateEmptyBuffer(first);
        // The total covers the header too, so it is 20 more than the payload length that ends up
        // in the header.
        total = Serializer().SerializeMessage(message, first, codec_);
        return first;
    }

    // The wire bytes are cut into blocks of block_size, so a small value makes fields cross block
    // borders. With decode left false only the header is read, and errors inside a payload show up
    // later, in DecodePayloads.
    std::unique_ptr<BKPMessage> Deserialize(const Bytes& wire, bool decode = false,
                                            std::size_t block_size = 4096) {
        return Deserializer().DeserializeMessage(ChainOf(wire, block_size), codec_, decode);
    }

    Support::Fakes::RecordingLogger logger_;
    Support::Platform platform_{false};
    PrimitiveCodec codec_;
};

TEST_F(MessageCodec, AMessageWithoutPayloadsIsTheTwentyHeaderBytes) {
    TestBufferManager pool(64);
    BKPMessage message(RequestHeader());
    // A stale length that must not reach the wire: serializing computes the length from the
    // payloads and stores it in the header object as well, so 99 becomes 0 in both places.
    message.GetHeader().SetPayloadLength(99);
    std::uint64_t total = 0;
    BufferDescriptorPtr chain = Serialize(message, pool, total);
    EXPECT_EQ(total, 20u);
    Bytes expected = HeaderBytes();
    expected[8] = 1;  // the flag is written as 1
    EXPECT_EQ(BytesOf(chain, 20), expected);
    EXPECT_EQ(message.GetHeader().GetPayloadLength(), 0u);
}

// The flag byte in this input is 5 and still reads as true, so a reader that accepted only 1 would
// fail here.
TEST_F(MessageCodec, ReadsTheHeaderFields) {
    const std::unique_ptr<BKPMessage> message = Deserialize(HeaderBytes());
    const MessageHeader& header = message->GetHeader();
    EXPECT_EQ(header.GetVersionBytes(), (MessageHeader::VersionBytes{4, 3, 6}));
    EXPECT_EQ(header.GetMessageId(), 42u);
    EXPECT_EQ(header.GetKind(), 1);
    EXPECT_TRUE(header.GetFlag());
    EXPECT_EQ(header.GetTag(), 7);
    EXPECT_EQ(header.GetCompression(), 1);
    EXPECT_EQ(header.GetExtraHeader(), 0);
    EXPECT_EQ(header.GetPayloadLength(), 0u);
    EXPECT_EQ(message->GetPayloadCount(), 0u);
    // With no payloads the last one is a null pointer, not an error.
    EXPECT_EQ(message->GetLastPayload(), nullptr);
}

// Each case changes one byte of an otherwise valid header, so the expected key can only come from
// that field. Compression has two kinds of refusal: 0 and 8 lie outside the known values, while 2
// and 7 are known values that cannot be decoded. Version 3.3.6 is built from numbers that all
// occur in registered triples, yet it fails because the triple is looked up as a whole.
TEST_F(MessageCodec, RefusesHeadersOutOfRange) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t byte;
        const char* key;
    };
    const Case cases[] = {
        {"kind 0", 7, 0, "EnumOutOfRange"},
        {"kind 5", 7, 5, "EnumOutOfRange"},
        {"compression 0", 10, 0, "EnumOutOfRange"},
        {"compression 8", 10, 8, "EnumOutOfRange"},
        {"compression 2", 10, 2, "CompressionNotImplemented"},
        {"compression 7", 10, 7, "CompressionNotImplemented"},
        {"version 3.3.6", 0, 3, "UnsupportedVersion"},
        {"kind 4", 7, 4, ""},
        {"flag 0", 8, 0, ""},
        {"extra header 1", 11, 1, ""},
        {"version 4.3.5", 2, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes wire = HeaderBytes();
        wire[c.offset] = c.byte;
        EXPECT_EQ(KeyOf([&] { Deserialize(wire); }), c.key);
    }
}

TEST_F(MessageCodec, NamesAnUnsupportedVersion) {
    // In 9.9.9 no number is known. In 4.3.4 each number occurs in its place in some registered
    // triple, 4 and 3 in 4.3.6 and the last 4 in 3.3.4, but the combination is not registered.
    for (const MessageHeader::VersionBytes& version : {MessageHeader::VersionBytes{9, 9, 9}, {4, 3, 4}}) {
        Bytes wire = HeaderBytes();
        std::copy(version.begin(), version.end(), wire.begin());
        try {
            Deserialize(wire);
            ADD_FAILURE() << "accepted";
        } catch (const Support::ErrorException& e) {
            EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "UnsupportedVersion");
            EXPECT_EQ(e.GetComponentId(), Support::kComponentMessages);
            // An ASSERT, because the loop below indexes three parameters. They are the version's
            // numbers in wire order, as decimal text.
            ASSERT_EQ(e.GetParameters().size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(e.GetParameters()[i].GetAsUTF8(), std::to_string(version[i]));
            }
        }
    }
}

TEST_F(MessageCodec, RefusesAPayloadLengthAboveTheMaximumBeforeReadingIt) {
    // The first length is one above the limit. The next two have low 32 bits of 0 and 5, so a
    // length cut to 32 bits before the check would look small and pass. The last has all 64 bits
    // set.
    for (const std::uint64_t length : {MessageHeader::kMaxPayloadLength + 1, std::uint64_t{1} << 32,
                                       (std::uint64_t{1} << 32) + 5, ~std::uint64_t{0}}) {
        SCOPED_TRACE(length);
        Bytes wire = HeaderBytes();
        SetPayloadLength(wire, length);
        try {
            Deserialize(wire);
            ADD_FAILURE() << "accepted";
        } catch (const Support::ErrorException& e) {
            EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), "MessageTooLarge");
            ASSERT_EQ(e.GetParameters().size(), 2u);
            // The reported length is the full 64-bit value from the wire, followed by the limit it
            // broke.
            EXPECT_EQ(e.GetParameters()[0].GetAsUTF8(), std::to_string(length));
            EXPECT_EQ(e.GetParameters()[1].GetAsUTF8(), std::to_string(MessageHeader::kMaxPayloadLength));
        }
    }
    // The largest accepted length: the header alone is read, the payload is left for later.
    Bytes wire = HeaderBytes();
    SetPayloadLength(wire, MessageHeader::kMaxPayloadLength);
    const std::unique_ptr<BKPMessage> message = Deserialize(wire);
    EXPECT_EQ(message->GetHeader().GetPayloadLength(), MessageHeader::kMaxPayloadLength);
    // No payload bytes follow this header, so reading it succeeds only because the missing bytes
    // are not looked for until decoding.
    EXPECT_TRUE(message->HasPendingPayloads());
}

// Cuts the header to each length from 0 to 19 bytes. Length 20 is left out because that header is
// complete.
TEST_F(MessageCodec, EveryTruncatedHeaderFails) {
    const Bytes wire = HeaderBytes();
    for (std::size_t cut = 0; cut < wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(
            KeyOf([&] { Deserialize(Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut))); }),
            "UnexpectedBufferEnd");
    }
}

// DeserializeMessage stores the extra header byte without judging it.
// DeserializeExtraMessageHeader is the step that does: it throws for 3, and returns false for 0.
TEST_F(MessageCodec, TheExtraHeaderCheckIsSeparate) {
    Bytes wire = HeaderBytes();
    wire[11] = 3;
    const std::unique_ptr<BKPMessage> message = Deserialize(wire);
    EXPECT_EQ(message->GetHeader().GetExtraHeader(), 3);
    BufferDescriptorPtr chain = ChainOf(wire);
    DeserializationContext context(chain, Deserializer(), codec_);
    const auto& deserializer = dynamic_cast<const MsgBufferDeserializer&>(Deserializer());
    EXPECT_EQ(KeyOf([&] { deserializer.DeserializeExtraMessageHeader(context, message->GetHeader()); }),
              "Message Header Version Not Supported");
    message->GetHeader().SetExtraHeader(0);
    EXPECT_FALSE(deserializer.DeserializeExtraMessageHeader(context, message->GetHeader()));
}

// The request's extra header, payload length and compression are set to values a fresh header
// would hardly have, so the test shows which fields are copied. Version, id, kind, flag, tag and
// compression carry over; the extra header and the payload length describe the request alone and
// are 0 in the response.
TEST_F(MessageCodec, AResponseHeaderEchoesTheRequest) {
    MessageHeader request = RequestHeader();
    request.SetExtraHeader(2);
    request.SetPayloadLength(500);
    request.SetCompression(3);
    MessageHeader response;
    response.InitializeResponseHeader(request);
    EXPECT_EQ(response.GetVersionBytes(), request.GetVersionBytes());
    EXPECT_EQ(response.GetMessageId(), 42u);
    EXPECT_EQ(response.GetKind(), 1);
    EXPECT_TRUE(response.GetFlag());
    EXPECT_EQ(response.GetTag(), 7);
    EXPECT_EQ(response.GetCompression(), 3);
    EXPECT_EQ(response.GetExtraHeader(), 0);
    EXPECT_EQ(response.GetPayloadLength(), 0u);
}

TEST_F(MessageCodec, BackFillsThePayloadLengthAndReadsThePayloadsBack) {
    // The payload length is known only after the payloads are written, so it is filled in
    // afterwards. It takes eight bytes, which no 7-byte block can hold, so the smallest size
    // forces that late write across a block border. The largest size leaves room for the whole
    // message in one block.
    for (const std::uint32_t block_size : {7u, 16u, 8192u}) {
        SCOPED_TRACE(block_size);
        TestBufferManager pool(block_size);
        BKPMessage message(RequestHeader());
        message.AddPayload(std::make_unique<TestPayload>(2, 7, tavrin_wstring(u"cancel")));
        message.AddPayload(std::make_unique<TestPayload>(9, 0, tavrin_wstring()));  // read back as nothing
        message.AddPayload(std::make_unique<TestPayload>(4, 0xFFFFFFFF, tavrin_wstring(u"")));
        std::uint64_t total = 0;
        BufferDescriptorPtr chain = Serialize(message, pool, total);
        // The sums are 22 bytes for "cancel", 1 for type 9 and 10 for the payload without
        // characters, 33 in all, so the message is 53 bytes long. As 33 fits in one byte, only the
        // last of the eight length bytes below is not 0.
        const std::uint64_t payloads = (1 + 4 + 1 + 4 + 12) + 1 + (1 + 4 + 1 + 4);
        EXPECT_EQ(total, 20 + payloads);
        EXPECT_EQ(message.GetHeader().GetPayloadLength(), payloads);
        const Bytes wire = BytesOf(chain, static_cast<std::uint32_t>(total));
        EXPECT_EQ(Bytes(wire.begin() + 12, wire.begin() + 20),
                  (Bytes{0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(payloads)}));

        // Reads the very chain the serializer filled, not a copy, so the reader has to follow the
        // same block borders as the writer.
        const std::unique_ptr<BKPMessage> read =
            Deserializer().DeserializeMessage(chain, codec_, /*decode_payloads=*/true);
        EXPECT_FALSE(read->HasPendingPayloads());
        ASSERT_EQ(read->GetPayloadCount(), 2u);
        EXPECT_EQ(PayloadAt(*read, 0).type_, 2);
        EXPECT_EQ(PayloadAt(*read, 0).value_, 7u);
        EXPECT_EQ(PayloadAt(*read, 0).text_, tavrin_wstring(u"cancel"));
        EXPECT_EQ(PayloadAt(*read, 1).type_, 4);
        EXPECT_EQ(PayloadAt(*read, 1).value_, 0xFFFFFFFFu);
        EXPECT_EQ(read->GetLastPayload(), read->GetPayloads().back().get());
    }
}

// The text of payload i has i * 20 characters of two bytes each, 49,000 bytes over all 50
// payloads, so in 16-byte blocks the chain is far longer than the 1000 blocks asked for below. The
// types run from 1 to 8 and leave out 9, which would read back as nothing and shift the indexes.
TEST_F(MessageCodec, MessagesSpanManyBlocks) {
    TestBufferManager pool(16);
    BKPMessage message(RequestHeader());
    for (std::uint32_t i = 0; i < 50; ++i) {
        message.AddPayload(std::make_unique<TestPayload>(
            1 + i % 8, i, tavrin_wstring(std::u16string(i * 20, static_cast<char16_t>(u'a' + i % 26)))));
    }
    std::uint64_t total = 0;
    BufferDescriptorPtr chain = Serialize(message, pool, total);
    EXPECT_GT(ChainLength(chain), 1000u);
    EXPECT_EQ(message.GetHeader().GetPayloadLength(), total - 20);

    const std::unique_ptr<BKPMessage> read = Deserializer().DeserializeMessage(chain, codec_, false);
    // Drops the test's own reference, so from here on the message alone keeps the blocks alive.
    // Without this the final check that no block is live would fail.
    chain.Reset();
    EXPECT_EQ(read->GetHeader().GetPayloadLength(), total - 20);
    read->DecodePayloads();
    ASSERT_EQ(read->GetPayloadCount(), 50u);
    for (std::uint32_t i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PayloadAt(*read, i).type_, 1 + i % 8);
        EXPECT_EQ(PayloadAt(*read, i).value_, i);
        EXPECT_EQ(PayloadAt(*read, i).text_.GetAsStdWString(),
                  std::u16string(i * 20, static_cast<char16_t>(u'a' + i % 26)));
    }
    // Decoding let the received blocks go.
    EXPECT_EQ(pool.Live(), 0u);
}

// Follows the life of the received blocks: a pending message holds them, asking for its payloads
// neither decodes nor frees anything, and DecodePayloads turns them into objects and lets the
// blocks go.
TEST_F(MessageCodec, PayloadsAreDecodedInAStepOfTheirOwn) {
    TestBufferManager pool(32);
    BKPMessage message(RequestHeader());
    message.AddPayload(std::make_unique<TestPayload>(7, 1, tavrin_wstring(u"hi")));
    std::uint64_t total = 0;
    BufferDescriptorPtr chain = Serialize(message, pool, total);
    const std::unique_ptr<BKPMessage> read = Deserializer().DeserializeMessage(chain, codec_, false);
    chain.Reset();
    EXPECT_TRUE(read->HasPendingPayloads());
    EXPECT_GT(pool.Live(), 0u);  // the pending message holds the received blocks
    EXPECT_EQ(read->GetLastPayload(), nullptr) << "nothing is decoded by asking for the payloads";
    read->DecodePayloads();
    ASSERT_NE(read->GetLastPayload(), nullptr);
    EXPECT_FALSE(read->HasPendingPayloads());
    // A second call must neither fail on the released blocks nor add the payload again; the count
    // below stays at 1.
    read->DecodePayloads();  // once only
    EXPECT_EQ(pool.Live(), 0u);
    EXPECT_EQ(read->GetPayloadCount(), 1u);
}

TEST_F(MessageCodec, RefusesUnknownPayloadTypes) {
    // The values just outside the known types 1 to 9, and the largest byte. The header is valid in
    // each case, so the error appears only when the payloads are decoded.
    for (const std::uint8_t type : {0, 10, 255}) {
        SCOPED_TRACE(type);
        Bytes wire = HeaderBytes();
        SetPayloadLength(wire, 1);
        wire.push_back(type);
        const std::unique_ptr<BKPMessage> message = Deserialize(wire);
        EXPECT_EQ(KeyOf([&] { message->DecodePayloads(); }), "UnknownBKPTypeId");
    }
}

TEST_F(MessageCodec, APayloadCannotReadPastItsMessage) {
    // The payload's string claims 4 bytes, but the message ends after 2 of them; the next message's
    // bytes follow in the same buffers.
    Bytes wire = HeaderBytes();
    const Bytes payload = {2, 0, 0, 0, 1, 1, 0, 0, 0, 4, 'a', 0};
    SetPayloadLength(wire, payload.size());
    wire.insert(wire.end(), payload.begin(), payload.end());
    wire.insert(wire.end(), {'b', 0, 4, 3, 6});
    // With 5-byte blocks the message ends at byte 32, inside the block that holds bytes 30 to 34.
    // The next message's first bytes are thus within reach in the same block, and only the
    // header's payload length of 12 can stop the read.
    const std::unique_ptr<BKPMessage> message = Deserialize(wire, false, 5);
    EXPECT_EQ(KeyOf([&] { message->DecodePayloads(); }), "UnexpectedBufferEnd");
}

// The nine payload bytes hold one whole payload of six (type 3, value 5, a string given by the
// single byte 0) and then a type byte with two of the four bytes of its u32.
TEST_F(MessageCodec, AFailedDecodeKeepsWhatWasReadAndIsNotRepeated) {
    Bytes wire = HeaderBytes();
    const Bytes payloads = {3, 0, 0, 0, 5, 0,  // a whole payload
                            3, 0, 0};          // one cut short by the message's end
    SetPayloadLength(wire, payloads.size());
    wire.insert(wire.end(), payloads.begin(), payloads.end());
    const std::unique_ptr<BKPMessage> message = Deserialize(wire);
    EXPECT_EQ(KeyOf([&] { message->DecodePayloads(); }), "UnexpectedBufferEnd");
    // The failure ends the pending state too, so a later call does not start again and add the
    // first payload twice.
    EXPECT_FALSE(message->HasPendingPayloads());
    EXPECT_EQ(message->GetPayloadCount(), 1u);
    EXPECT_EQ(PayloadAt(*message, 0).value_, 5u);
}

// Version 2 writes an encoding in one byte and version 3 in two, high byte first. In one byte 0
// and 6 go out as they are, while 7, 93 and -1 become 0xFF; in two bytes 93 is written as 0, 93.
TEST_F(MessageCodec, EncodingValuesByVersion) {
    struct Case {
        bool version3;
        Support::EncodingId value;
        Bytes wire;
    };
    const Case cases[] = {
        {false, 0, {0}},     {false, 6, {6}},   {false, 7, {0xFF}}, {false, -1, {0xFF}},
        {false, 93, {0xFF}}, {true, 0, {0, 0}}, {true, 7, {0, 7}},  {true, 93, {0, 93}},
    };
    const MsgBufferSerializerV2 v2(nullptr);
    const MsgBufferSerializerV3 v3(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version3) + ": " + std::to_string(c.value));
        const MsgBufferSerializer& serializer = c.version3 ? static_cast<const MsgBufferSerializer&>(v3) : v2;
        TestBufferManager pool(8);
        BufferDescriptorPtr first;
        pool.GetBuffer(first);
        SerializationContext context(first, codec_);
        EXPECT_EQ(serializer.SerializeEncodingValue(context, c.value), c.wire.size());
        // The announced length depends on the version alone, not on the value, and must match what
        // was written.
        EXPECT_EQ(serializer.GetEncodingValueLength(context), c.wire.size());
        EXPECT_EQ(BytesOf(first, static_cast<std::uint32_t>(c.wire.size())), c.wire);
    }

    struct ReadCase {
        Bytes wire;
        const char* key;
        Support::EncodingId value;
    };
    const MsgBufferDeserializerV3& reader3 = dynamic_cast<const MsgBufferDeserializerV3&>(Deserializer());
    // Version 3 accepts 93 and refuses 94, so 93 is the upper end of the range here. 0xFF, 0xFF is
    // refused like any other value above it.
    const ReadCase reads[] = {{{0, 0}, "", 0},
                              {{0, 93}, "", 93},
                              {{0, 94}, "EncodingNotRecog", 0},
                              {{0xFF, 0xFF}, "EncodingNotRecog", 0}};
    for (const ReadCase& r : reads) {
        BufferDescriptorPtr chain = ChainOf(r.wire);
        DeserializationContext context(chain, reader3, codec_);
        // Starts at a value no case expects, so a read that returned without giving a result would
        // not pass as 0.
        Support::EncodingId value = -1;
        EXPECT_EQ(KeyOf([&] { value = reader3.DeserializeEncodingValue(context); }), r.key);
        if (*r.key == '\0') {
            EXPECT_EQ(value, r.value);
        }
    }
    // Version 2 reads one byte: 0xFF, what it writes for an encoding it cannot name, is refused.
    class V2Reader final : public MsgBufferDeserializerV2 {
    public:
        using MsgBufferDeserializerV2::MsgBufferDeserializerV2;
        std::unique_ptr<AbstractBKPPayload> DeserializeBKPAction(DeserializationContext&) const override {
            return {};
        }
        std::unique_ptr<AbstractBKPPayload> DeserializeBKPCancel(DeserializationContext&) const override {
            return {};
        }
        std::unique_ptr<AbstractBKPPayload> DeserializeBKPDone(DeserializationContext&) const override {
            return {};
        }
        std::unique_ptr<AbstractBKPPayload> DeserializeBKPGetStatus(DeserializationContext&) const override {
            return {};
        }
        std::unique_ptr<AbstractBKPPayload> DeserializeBKPProtoError(DeserializationContext&) const override {
            return {};
        }
        std::unique_ptr<AbstractBKPPayload> DeserializeBKPStatus(DeserializationContext&) const override {
            return {};
        }
        std::unique_ptr<AbstractBKPPayload> DeserializeBKPClientHandshake(
            DeserializationContext&) const override {
            return {};
        }
        std::unique_ptr<AbstractBKPPayload> DeserializeBKPServerHandshake(
            DeserializationContext&) const override {
            return {};
        }
        std::unique_ptr<AbstractBKPPayload> DeserializeBKPSecurityToken(
            DeserializationContext&) const override {
            return {};
        }
    };
    const V2Reader reader2(nullptr);
    for (const auto& [byte, key] :
         {std::pair<std::uint8_t, const char*>{6, ""}, {0xFF, "EncodingNotRecog"}}) {
        BufferDescriptorPtr chain = ChainOf({byte});
        DeserializationContext context(chain, reader2, codec_);
        EXPECT_EQ(KeyOf([&] { reader2.DeserializeEncodingValue(context); }), key);
    }
}

// Uses a registry of its own that is not installed as the shared instance. Lookup needs all three
// numbers in the right order: 4.3.4 mixes registered triples, and 6.4.3 is 4.3.6 with its numbers
// moved.
TEST(MessagesVersionRegistry, FindsRegisteredVersionsOnly) {
    MessagesVersionRegistry registry(MessageHeader::VersionBytes{4, 3, 6});
    EXPECT_EQ(registry.GetCurrentVersion(), (MessageHeader::VersionBytes{4, 3, 6}));
    for (const MessageHeader::VersionBytes& version :
         {MessageHeader::VersionBytes{4, 3, 6}, {3, 3, 4}, {4, 3, 5}}) {
        registry.RegisterVersionContext(std::make_unique<MessagesVersionContext>(
            version[0], version[1], version[2], std::make_unique<MsgBufferSerializerV3>(nullptr),
            std::make_unique<TestDeserializer>(nullptr)));
    }
    EXPECT_EQ(registry.GetVersionContext(3, 3, 4).GetVersionBytes(), (MessageHeader::VersionBytes{3, 3, 4}));
    EXPECT_EQ(registry.GetVersionContext(4, 3, 5).GetVersionBytes(), (MessageHeader::VersionBytes{4, 3, 5}));
    EXPECT_EQ(KeyOf([&] { registry.GetVersionContext(4, 3, 4); }), "UnsupportedVersion");
    EXPECT_EQ(KeyOf([&] { registry.GetVersionContext(6, 4, 3); }), "UnsupportedVersion");

    // Registering a triple again replaces its context.
    auto replacement =
        std::make_unique<MessagesVersionContext>(3, 3, 4, std::make_unique<MsgBufferSerializerV3>(nullptr),
                                                 std::make_unique<TestDeserializer>(nullptr));
    // The address is taken before the move, since the registry owns the context afterwards.
    // Comparing addresses proves that the new context is returned, as the old one has the same
    // version.
    const MessagesVersionContext* expected = replacement.get();
    registry.RegisterVersionContext(std::move(replacement));
    EXPECT_EQ(&registry.GetVersionContext(3, 3, 4), expected);
}

TEST(MessagesVersionRegistry, InstallingTheInstalledRegistryChangesNothing) {
    MessagesVersionRegistry::SetInstance(
        std::make_unique<MessagesVersionRegistry>(MessageHeader::VersionBytes{4, 3, 6}));
    // The const_cast is needed because GetInstance gives a const pointer, while SetInstance takes
    // ownership through a non-const one.
    auto* installed = const_cast<MessagesVersionRegistry*>(MessagesVersionRegistry::GetInstance());
    // For this call the argument and the registry's own static holder both point to the same
    // object. SetInstance has to notice that; deleting the old instance as in an ordinary
    // replacement would leave the installed pointer dangling.
    MessagesVersionRegistry::SetInstance(std::unique_ptr<MessagesVersionRegistry>(installed));
    EXPECT_EQ(MessagesVersionRegistry::GetInstance(), installed);
    // Checks that null uninstalls the registry, and also clears the static state for the tests
    // that follow.
    MessagesVersionRegistry::SetInstance(nullptr);
    EXPECT_EQ(MessagesVersionRegistry::GetInstance(), nullptr);
}

// The deserializer is built directly because the usual way to get one goes through the registry.
// The header is the valid 4.3.6 example, so the missing registry is the only reason for the
// refusal.
TEST(MessageHeaderWithoutRegistry, RefusesEveryVersion) {
    PrimitiveCodec codec;
    const TestDeserializer deserializer(nullptr);
    EXPECT_EQ(KeyOf([&] { deserializer.DeserializeMessage(ChainOf(HeaderBytes()), codec, false); }),
              "UnsupportedVersion");
}

}  // namespace
}  // namespace Tavrin::Protocol
