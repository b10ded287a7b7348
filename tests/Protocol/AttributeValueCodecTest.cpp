/*
 * Checks how attribute values travel: a four-byte type tag, then the value in the length its type
 * asks for, numbers with the high byte first. Most tests write through a buffer writer or read
 * from a chain cut into tiny blocks, and compare exact bytes or error keys. The last one sends
 * every supported type through a whole request, from the client's codec to the server's reader and
 * back into values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "Protocol/AttributeValueCodec.h"
#include "Protocol/BKPAction.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RecordTestSupport.h"
#include "Support/AttributeData.h"

namespace Tavrin::Protocol {
namespace {

using Support::AttributeData;
using Support::tavrin_wstring;
using Testing::Bytes;
using Testing::Hex;
using Testing::KeyOf;
using Testing::ToHex;

// A null pointer makes a null string, which differs on the wire from the empty one.
std::unique_ptr<AttributeData> Text(const char16_t* text) {
    return AttributeData::CreateWString(text == nullptr ? nullptr : std::make_unique<tavrin_wstring>(text));
}

// The value as the attribute reads it back: its tag and its value as text.
std::string Describe(const AttributeData& value) {
    // The number in front is the type's tag on the wire, so Int32 -2 reads "3:-2" and equal
    // numbers of different types still compare as different.
    switch (value.GetType()) {
        case Support::kAttrWString:
            return "2:" + (value.GetWStringValue().IsNull() ? std::string("<null>")
                                                            : value.GetWStringValue().GetAsUTF8());
        case Support::kAttrInt32:
            return "3:" + std::to_string(value.GetInt32Value());
        case Support::kAttrUInt32:
            return "4:" + std::to_string(value.GetUInt32Value());
        case Support::kAttrInt16:
            return "5:" + std::to_string(value.GetInt16Value());
        case Support::kAttrUInt16:
            return "6:" + std::to_string(value.GetUInt16Value());
        case Support::kAttrIntNative:
            return "7:" + std::to_string(value.GetIntNativeValue());
        case Support::kAttrUIntNative:
            return "8:" + std::to_string(value.GetUIntNativeValue());
        default:
            return "other";
    }
}

// The platform is declared first, so it is built before the pool and the codec and destroyed after
// them.
class AttributeValues : public ::testing::Test {
protected:
    Bytes Write(const AttributeData& value, const PrimitiveCodec& codec) {
        BufferDescriptorPtr first;
        pool_.GetBuffer(first);
        BufferDescriptorWriter writer(first);
        const std::uint64_t size = AttributeValueCodec::SerializeWithType(value, writer, codec);
        // The writer starts at position 0, so the size returned must cover the tag as well as the
        // value.
        EXPECT_EQ(size, writer.GetStreamPosition());
        return Client::BytesAt(BufferPosition(first, 0), writer.GetStreamPosition());
    }
    std::unique_ptr<AttributeData> Read(const Bytes& bytes) {
        // Blocks of three bytes cut the four-byte tag itself, so each read has to cross from one
        // block into the next.
        BufferDescriptorReader reader(Testing::ChainOf(bytes, 3));
        std::unique_ptr<AttributeData> value = AttributeValueCodec::Deserialize(reader, codec_);
        EXPECT_EQ(reader.GetStreamPosition(), bytes.size()) << "a value must be read to its last byte";
        return value;
    }

    Support::Platform platform_{false};
    Client::HeapBufferManager pool_{16};
    PrimitiveCodec codec_;
};

TEST_F(AttributeValues, EachTypeTravelsInItsExactLength) {
    struct Case {
        std::function<std::unique_ptr<AttributeData>()> make;
        const char* bytes;
        // Without the tag: "ab" has length 9, yet 13 bytes are written.
        std::uint64_t value_length;
        const char* read_back;
    };
    // A string starts with a byte that tells whether it is there, then its length in bytes, then
    // its text: "ab" in UTF-16LE takes 1 + 4 + 4 = 9. An empty string keeps its zero length and
    // takes 5; a null one is the single byte 00. Native integers always take eight bytes with the
    // sign carried through, so -2147483648 is ff ff ff ff 80 00 00 00.
    const Case cases[] = {
        {[] { return Text(u"ab"); }, "00 00 00 02  01 00 00 00 04 61 00 62 00", 9, "2:ab"},
        {[] { return Text(u""); }, "00 00 00 02  01 00 00 00 00", 5, "2:"},
        {[] { return Text(nullptr); }, "00 00 00 02  00", 1, "2:<null>"},
        {[] { return AttributeData::CreateInt32(-2); }, "00 00 00 03  ff ff ff fe", 4, "3:-2"},
        {[] { return AttributeData::CreateUInt32(0x80000001); }, "00 00 00 04  80 00 00 01", 4,
         "4:2147483649"},
        {[] { return AttributeData::CreateInt16(-1); }, "00 00 00 05  ff ff", 2, "5:-1"},
        {[] { return AttributeData::CreateUInt16(258); }, "00 00 00 06  01 02", 2, "6:258"},
        {[] { return AttributeData::CreateIntNative(-1); }, "00 00 00 07  ff ff ff ff ff ff ff ff", 8,
         "7:-1"},
        {[] { return AttributeData::CreateIntNative(-2147483648LL); }, "00 00 00 07  ff ff ff ff 80 00 00 00",
         8, "7:-2147483648"},
        {[] { return AttributeData::CreateIntNative(2147483647); }, "00 00 00 07  00 00 00 00 7f ff ff ff", 8,
         "7:2147483647"},
        {[] { return AttributeData::CreateUIntNative(4294967295ULL); },
         "00 00 00 08  00 00 00 00 ff ff ff ff", 8, "8:4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::unique_ptr<AttributeData> value = c.make();
        EXPECT_EQ(AttributeValueCodec::GetLength(*value, codec_), c.value_length);
        const Bytes written = Write(*value, codec_);
        EXPECT_EQ(ToHex(written), ToHex(Hex(c.bytes)));
        EXPECT_EQ(Describe(*Read(written)), c.read_back);
    }
}

TEST_F(AttributeValues, AStringTravelsInTheCodecsEncoding) {
    const PrimitiveCodec utf8(Support::kEncodingUtf8);
    const std::unique_ptr<AttributeData> value = Text(u"\u00e9a");
    // The accented letter takes two bytes in UTF-8 and the a one, so the value is 1 + 4 + 3 = 8.
    // The length must be asked of the codec that will write it, as UTF-16LE would need four bytes
    // of text.
    EXPECT_EQ(AttributeValueCodec::GetLength(*value, utf8), 8u);
    EXPECT_EQ(ToHex(Write(*value, utf8)), "00 00 00 02 01 00 00 00 03 c3 a9 61");
}

TEST_F(AttributeValues, RefusesNativeValuesBeyond32Bits) {
    struct Case {
        const char* bytes;
        const char* key;
    };
    // The signed cases lie just outside the range on both sides: 2147483648 and -2147483649. The
    // third has 32 low bits of zero, so a check of the low half alone would let it pass. For the
    // unsigned type 4294967296 is the first value refused. Tags 0, 1, 9 and ff ff ff ff lie
    // outside the 2 to 8 that can be read.
    const Case cases[] = {
        {"00 00 00 07  00 00 00 00 80 00 00 00", "ValueDeserializeError"},
        {"00 00 00 07  ff ff ff ff 7f ff ff ff", "ValueDeserializeError"},
        {"00 00 00 07  80 00 00 00 00 00 00 00", "ValueDeserializeError"},
        {"00 00 00 08  00 00 00 01 00 00 00 00", "ValueDeserializeError"},
        {"00 00 00 08  ff ff ff ff ff ff ff ff", "ValueDeserializeError"},
        {"00 00 00 00  00 00 00 00", "AttrTypeNotSupported"},
        {"00 00 00 01  00 00 00 00", "AttrTypeNotSupported"},
        {"00 00 00 09  00 00 00 00", "AttrTypeNotSupported"},
        {"ff ff ff ff  00 00 00 00", "AttrTypeNotSupported"},
        // A short value is the primitives' error, passed on unchanged.
        {"00 00 00 03  00 00 00", "UnexpectedBufferEnd"},
        {"00 00 00 02  01 00 00 00 04 61 00", "UnexpectedBufferEnd"},
        {"00 00 00", "UnexpectedBufferEnd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        try {
            BufferDescriptorReader reader(Testing::ChainOf(Hex(c.bytes), 2));
            AttributeValueCodec::Deserialize(reader, codec_);
            // Reached when nothing was thrown; the failure is recorded and the remaining cases
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const Support::ErrorException& e) {
            EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), c.key);
            // The component and state are checked just for the errors about attributes. Those
            // about a buffer's end come from the layer below.
            if (std::string(c.key) != "UnexpectedBufferEnd") {
                EXPECT_EQ(e.GetComponentId(), Support::kComponentAttributes);
                EXPECT_EQ(e.GetDiagState(), Support::kDiagGeneralError);
            }
        }
    }
}

// An address means nothing in another process, so a pointer has no form on the wire. Asking for
// its length, writing the value and writing it with its tag must all refuse.
TEST_F(AttributeValues, RefusesToWriteAPointer) {
    int target = 0;
    const std::unique_ptr<AttributeData> pointer = AttributeData::CreatePointer(&target);
    EXPECT_EQ(KeyOf([&] { AttributeValueCodec::GetLength(*pointer, codec_); }), "AttrTypeNotSupported");
    BufferDescriptorPtr first;
    pool_.GetBuffer(first);
    BufferDescriptorWriter writer(first);
    EXPECT_EQ(KeyOf([&] { AttributeValueCodec::Serialize(*pointer, writer, codec_); }),
              "AttrTypeNotSupported");
    EXPECT_EQ(KeyOf([&] { AttributeValueCodec::SerializeWithType(*pointer, writer, codec_); }),
              "AttrTypeNotSupported");
    // The type has to be judged before the tag goes out, or a refused value would leave four bytes
    // behind.
    EXPECT_EQ(writer.GetStreamPosition(), 0u) << "nothing is written for a value that cannot be";
}

// The server reads the values of a set-attribute request one after the other from the value block,
// limited to the block's byte count.
TEST_F(AttributeValues, EveryTypeCrossesTheWireInASetAttributeRequest) {
    Testing::ServerSide server;
    Client::ClientCodec client({4, 3, 6}, Support::kEncodingUtf16Le, 8);
    std::vector<std::unique_ptr<AttributeData>> values;
    values.push_back(Text(u"catalog"));
    values.push_back(Text(nullptr));
    values.push_back(AttributeData::CreateInt32(-7));
    values.push_back(AttributeData::CreateUInt32(7));
    values.push_back(AttributeData::CreateInt16(-300));
    values.push_back(AttributeData::CreateUInt16(65535));
    values.push_back(AttributeData::CreateIntNative(-5));
    values.push_back(AttributeData::CreateUIntNative(5));
    // These pointers borrow from the list above, which keeps the values alive for the comparison
    // at the end.
    std::vector<const AttributeData*> pointers;
    UInt32List keys;
    for (const auto& value : values) {
        pointers.push_back(value.get());
        // The size is taken before the key is added, so the keys run from 100 to 107.
        keys.push_back(static_cast<std::uint32_t>(100 + keys.size()));
    }
    auto request = std::make_unique<RKPSetAttr>();
    request->SetHandle(3);
    request->SetHandleType(kHandleTypeStatement);
    request->SetAttributeKeys(keys);
    UInt32List offsets;
    // Writing the values also fills the offsets, so they are handed to the request after this
    // call.
    request->SetValueBuffer(client.WriteAttributeValues(pointers, offsets));
    request->SetValueOffsets(offsets);
    // Each offset is the sum of the values before it, tags included. The text "catalog" takes 4 +
    // 1 + 4 + 14 = 23 bytes, the null string 4 + 1 = 5, 32-bit numbers 8, 16-bit ones 6 and native
    // ones 12. The last begins at 68 and ends at 80, the block's length.
    EXPECT_EQ(offsets, (UInt32List{0, 23, 28, 36, 44, 50, 56, 68}));
    EXPECT_EQ(request->GetValueBuffer().length, 80u);

    std::unique_ptr<BKPMessage> message = client.NewMessage(1);
    auto action = std::make_unique<BKPAction>();
    // The request moves into the action and the pointer is empty afterwards, so the checks on it
    // stand before this line.
    action->AddRequest(std::move(request));
    message->AddPayload(std::move(action));
    const std::unique_ptr<BKPMessage> read = server.Read(client.Write(*message), 5);
    // The reference points into the message read, which must outlive it. A request of another type
    // makes the cast throw and fails the test.
    const auto& set =
        dynamic_cast<const RKPSetAttr&>(*Testing::PayloadAs<BKPAction>(*read, 0).GetRequests().at(0));
    const std::vector<std::unique_ptr<AttributeData>> read_values =
        client.ReadAttributeValues(set.GetValueBuffer());
    ASSERT_EQ(read_values.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(Describe(*read_values[i]), Describe(*values[i]));
    }

    // The block's limit holds: a value cannot be read from the bytes that follow the block.
    WireBlock short_block = set.GetValueBuffer();
    // At 79 bytes the last value keeps its tag and seven of its eight bytes. The eighth is still
    // in the chain, so the limit alone causes the refusal.
    short_block.length -= 1;
    EXPECT_EQ(KeyOf([&] { client.ReadAttributeValues(short_block); }), "UnexpectedBufferEnd");
}

}  // namespace
}  // namespace Tavrin::Protocol
