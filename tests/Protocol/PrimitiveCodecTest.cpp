/*
 * Checks the wire format of PrimitiveCodec: the exact bytes its writes produce, the values its
 * reads return, and the errors raised when data is short or a limit is reached. Write tests mostly
 * go through Encode, which fills a chain of pool blocks and hands back the bytes; read tests build
 * a chain with ChainOf and walk it with a BufferDescriptorReader. Small block sizes make values
 * straddle blocks, while SetLimit ends the message before the chain does. Reads on one reader
 * continue where the last one stopped, so they must follow the field order on the wire.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/BufferTestHelpers.h"
#include "Protocol/PrimitiveCodec.h"
#include "Support/Platform.h"

namespace Tavrin::Protocol {
namespace {

using Support::tavrin_wstring;
using Testing::Bytes;
using Testing::BytesOf;
using Testing::ChainOf;
using Testing::KeyOf;
using Testing::Sequence;
using Testing::TestBufferManager;

// Message keys that KeyOf results are compared with. The first is expected when a read runs out of
// bytes or reaches its limit, the second when a write reaches its limit, and the third when an
// element count cannot fit the bytes that remain.
constexpr const char* kBufferEnd = "UnexpectedBufferEnd";
constexpr const char* kCannotSerialize = "OutOfMemToSerialize";
constexpr const char* kBadCount = "InvalidElementCount";

// Holds the codec shared by the tests. Tests that depend on the text encoding construct their own
// PrimitiveCodec; codec_ itself writes strings as UTF-16LE, as the string list case with "a"
// shows.
class PrimitiveCodecTest : public ::testing::Test {
protected:
    /// The bytes that write produces, written into blocks of block_size bytes.
    Bytes Encode(const std::function<std::uint64_t(BufferDescriptorWriter&)>& write,
                 std::uint32_t block_size = 4096, std::uint64_t* size = nullptr) {
        // The pool is declared before the chain and the writer, so it is destroyed after both. The
        // result is a separate Bytes object, built while the chain is still alive.
        TestBufferManager pool(block_size);
        BufferDescriptorPtr first;
        pool.GetBuffer(first);
        BufferDescriptorWriter writer(first);
        const std::uint64_t written = write(writer);
        if (size != nullptr) {
            *size = written;
        }
        // Cross-checks the count returned by the write against the writer's own position, so each
        // test that uses Encode also verifies the returned size. If the write throws, control
        // leaves here before the check and the exception reaches the caller's KeyOf.
        EXPECT_EQ(written, writer.GetStreamPosition());
        return BytesOf(first, writer.GetStreamPosition());
    }

    // Members are constructed in declaration order and destroyed in reverse, so platform_ exists
    // for the whole life of codec_. Keep it first.
    Support::Platform platform_{false};
    PrimitiveCodec codec_;
};

// Round-trips each value at its width. 258 is 0x0102 and so goes out as 01 02; the values with a
// different byte in each place would expose a swapped order, which 0xAB alone could not.
TEST_F(PrimitiveCodecTest, IntegersGoMostSignificantByteFirst) {
    struct Case {
        std::uint64_t value;
        int width;
        Bytes wire;
    };
    const Case cases[] = {
        {0xAB, 1, {0xAB}},
        {258, 2, {0x01, 0x02}},
        {1, 4, {0, 0, 0, 1}},
        {0xFEDCBA98, 4, {0xFE, 0xDC, 0xBA, 0x98}},
        {(std::uint64_t{1} << 32) | 2, 8, {0, 0, 0, 1, 0, 0, 0, 2}},
        {0xFFFFFFFFFFFFFFFE, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
    };
    for (const Case& c : cases) {
        // One-byte blocks split a value at each byte, three-byte blocks split the 4- and 8-byte
        // values unevenly, and 4096 keeps everything in one block. The wire bytes must be the same
        // in all three.
        for (const std::uint32_t block_size : {1u, 3u, 4096u}) {
            SCOPED_TRACE(std::to_string(c.value) + " in blocks of " + std::to_string(block_size));
            const Bytes wire = Encode(
                [&](BufferDescriptorWriter& w) {
                    switch (c.width) {
                        case 1:
                            return codec_.WriteUInt8(w, static_cast<std::uint8_t>(c.value));
                        case 2:
                            return codec_.WriteUInt16(w, static_cast<std::uint16_t>(c.value));
                        case 4:
                            return codec_.WriteUInt32(w, static_cast<std::uint32_t>(c.value));
                        default:
                            return codec_.WriteUInt64(w, c.value);
                    }
                },
                block_size);
            EXPECT_EQ(wire, c.wire);

            // Reads back from a fresh chain cut at the same block size, so the read side crosses
            // the same boundaries as the write side did.
            BufferDescriptorPtr chain = ChainOf(wire, block_size);
            BufferDescriptorReader reader(chain);
            std::uint64_t read = 0;
            std::uint64_t size = 0;
            if (c.width == 1) {
                std::uint8_t v = 0;
                size = codec_.ReadUInt8(reader, v);
                read = v;
            } else if (c.width == 2) {
                std::uint16_t v = 0;
                size = codec_.ReadUInt16(reader, v);
                read = v;
            } else if (c.width == 4) {
                std::uint32_t v = 0;
                size = codec_.ReadUInt32(reader, v);
                read = v;
            } else {
                size = codec_.ReadUInt64(reader, read);
            }
            EXPECT_EQ(read, c.value);
            EXPECT_EQ(size, static_cast<std::uint64_t>(c.width));
        }
    }
}

// The chain holds six bytes, enough for a u32, but the limit of 3 leaves one byte too few. The
// error therefore has to come from the limit and not from the end of the chain.
TEST_F(PrimitiveCodecTest, AU32NeedsFourBytesBeforeTheLimit) {
    BufferDescriptorPtr chain = ChainOf({0, 0, 0, 1, 9, 9});
    BufferDescriptorReader reader(chain);
    reader.SetLimit(3);
    std::uint32_t value = 0;
    EXPECT_EQ(KeyOf([&] { codec_.ReadUInt32(reader, value); }), kBufferEnd);
}

// Writing yields only 1 or 0, while reading accepts any byte and treats 2 and 0xFF as false. Code
// that relies on "non-zero is true" would disagree with this format.
TEST_F(PrimitiveCodecTest, ABoolIsTrueOnlyForTheByteOne) {
    EXPECT_EQ(Encode([&](BufferDescriptorWriter& w) {
                  return codec_.WriteBool(w, true) + codec_.WriteBool(w, false);
              }),
              (Bytes{1, 0}));
    BufferDescriptorPtr chain = ChainOf({0, 1, 2, 0xFF});
    BufferDescriptorReader reader(chain);
    for (const bool expected : {false, true, false, false}) {
        // Starts from the opposite of the expected value, so a read that left its output untouched
        // would fail the comparison.
        bool value = !expected;
        EXPECT_EQ(codec_.ReadBool(reader, value), 1u);
        EXPECT_EQ(value, expected);
    }
}

// A null string is the single byte 0. Any other string is 1, a four-byte count and the text, where
// the count is in encoded bytes, not characters: "abc" counts 6 in UTF-16LE and 3 in UTF-8, and
// the one-character umlaut counts 2 in UTF-8.
TEST_F(PrimitiveCodecTest, StringsCarryAPresenceByteAndAByteCount) {
    struct Case {
        const char* name;
        tavrin_wstring text;
        Support::EncodingId encoding;
        Bytes wire;
    };
    const Case cases[] = {
        {"null", tavrin_wstring(), 1, {0}},
        {"empty UTF-16LE", tavrin_wstring(u""), 1, {1, 0, 0, 0, 0}},
        {"empty UTF-8", tavrin_wstring(u""), 0, {1, 0, 0, 0, 0}},
        {"abc UTF-16LE", tavrin_wstring(u"abc"), 1, {1, 0, 0, 0, 6, 'a', 0, 'b', 0, 'c', 0}},
        {"abc UTF-8", tavrin_wstring(u"abc"), 0, {1, 0, 0, 0, 3, 'a', 'b', 'c'}},
        {"umlaut UTF-8", tavrin_wstring(u"\u00fc"), 0, {1, 0, 0, 0, 2, 0xC3, 0xBC}},
    };
    for (const Case& c : cases) {
        // With blocks of 1 or 2 bytes the count and the text are both split, and with UTF-16LE
        // even a single character can lie across two blocks. Blocks of 5 end exactly after the
        // count, so the text starts in a new block.
        for (const std::uint32_t block_size : {1u, 2u, 5u, 4096u}) {
            SCOPED_TRACE(std::string(c.name) + " in blocks of " + std::to_string(block_size));
            const PrimitiveCodec codec(c.encoding);
            std::uint64_t size = 0;
            EXPECT_EQ(Encode([&](BufferDescriptorWriter& w) { return codec.WriteString(w, c.text); },
                             block_size, &size),
                      c.wire);
            EXPECT_EQ(size, c.wire.size());
            // GetStringLength has to predict the size without writing. It must stay in step with
            // WriteString for each encoding, null and empty included.
            EXPECT_EQ(codec.GetStringLength(c.text), c.wire.size());

            BufferDescriptorPtr chain = ChainOf(c.wire, block_size);
            BufferDescriptorReader reader(chain);
            // Non-empty to begin with, so the null and empty cases show that the read replaces the
            // old text.
            tavrin_wstring read(u"before");
            EXPECT_EQ(codec.ReadString(reader, read), c.wire.size());
            // Null and empty have different wire forms, {0} and {1, 0, 0, 0, 0}, so nullness is
            // checked separately from the text.
            EXPECT_EQ(read.IsNull(), c.text.IsNull());
            EXPECT_EQ(read, c.text);
        }
    }
}

// A presence byte of 2 is taken as null and the read stops there: one byte consumed, with the four
// zero bytes left for the next read. They must not be swallowed as a count.
TEST_F(PrimitiveCodecTest, APresenceByteOtherThanOneReadsAsANullString) {
    BufferDescriptorPtr chain = ChainOf({2, 0, 0, 0, 0});
    BufferDescriptorReader reader(chain);
    tavrin_wstring text(u"x");
    EXPECT_EQ(codec_.ReadString(reader, text), 1u);
    EXPECT_TRUE(text.IsNull());
    EXPECT_EQ(reader.GetStreamPosition(), 1u);
}

TEST_F(PrimitiveCodecTest, AStringLongerThanTheRestOfTheMessageFailsBeforeAnythingIsAllocated) {
    // The limit below leaves six bytes for the text: 11 minus the presence byte and the four count
    // bytes. A claim of 7 is one too many although the chain itself holds eight more bytes, and
    // the two largest claims cover the ends of the signed and unsigned 32-bit ranges, where adding
    // the count to a position could wrap.
    for (const std::uint32_t claimed : {7u, 100u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(claimed);
        Bytes wire = {1, 0, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 9, 9};
        wire[1] = static_cast<std::uint8_t>(claimed >> 24);
        wire[2] = static_cast<std::uint8_t>(claimed >> 16);
        wire[3] = static_cast<std::uint8_t>(claimed >> 8);
        wire[4] = static_cast<std::uint8_t>(claimed);
        BufferDescriptorPtr chain = ChainOf(wire);
        BufferDescriptorReader reader(chain);
        reader.SetLimit(11);
        tavrin_wstring text;
        EXPECT_EQ(KeyOf([&] { codec_.ReadString(reader, text); }), kBufferEnd);
    }
}

// ReadBlock hands out a position inside the reader's own chain instead of a copy: the same buffer,
// at offset 4 just behind the count. The bytes are reachable only through that chain. The returned
// size covers count and content, 4 + 3 = 7, and an empty block is just its count.
TEST_F(PrimitiveCodecTest, BlocksAreReadInPlaceWithoutCopying) {
    BufferDescriptorPtr chain = ChainOf({0, 0, 0, 3, 7, 8, 9, 0, 0, 0, 0});
    BufferDescriptorReader reader(chain);
    BufferPosition position;
    std::uint32_t count = 0;
    EXPECT_EQ(codec_.ReadBlock(reader, position, count), 7u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(position.GetBuffer(), chain);
    EXPECT_EQ(position.GetOffset(), 4u);
    EXPECT_EQ(Testing::BytesAt(position, 3), (Bytes{7, 8, 9}));
    EXPECT_EQ(codec_.ReadBlock(reader, position, count), 4u);
    EXPECT_EQ(count, 0u);

    // The count promises five bytes and two follow, so the call must fail even though it would
    // only return a position.
    BufferDescriptorPtr short_chain = ChainOf({0, 0, 0, 5, 1, 2});
    BufferDescriptorReader short_reader(short_chain);
    EXPECT_EQ(KeyOf([&] { codec_.ReadBlock(short_reader, position, count); }), kBufferEnd);
}

// Pins when WriteBlock copies and when it links the source in as a read-only block. Up to 512
// bytes are copied if they fit the rest of the current block after the four-byte count. After 920
// bytes, 920 + 4 + 100 = 1024 fits exactly and is copied; after 921 the sum is 1025, so the block
// is spliced.
TEST_F(PrimitiveCodecTest, SmallBlocksAreCopiedAndLargeOnesSpliced) {
    struct Case {
        std::uint32_t count;
        std::uint32_t already_written;  // bytes before the block in a 1024-byte target block
        bool spliced;
    };
    const Case cases[] = {
        {0, 0, false},     {1, 0, false},    {512, 0, false},
        {513, 0, true},    {600, 0, true},   {512, 600, true},  // does not fit the rest of the current block
        {100, 920, false}, {100, 921, true},
    };
    const Bytes source_bytes = Sequence(700, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " after " + std::to_string(c.already_written));
        BufferDescriptorPtr source = ChainOf(source_bytes);
        TestBufferManager pool(1024);
        BufferDescriptorPtr first;
        pool.GetBuffer(first);
        BufferDescriptorWriter writer(first);
        // Moves the writer forward to set how much room the first block has left. The skipped
        // bytes are never compared, since the check at the end starts at already_written.
        writer.Skip(c.already_written);
        EXPECT_EQ(codec_.WriteBlock(writer, BufferPosition(source, 0), c.count), 4u + c.count);
        // A spliced block shows up as a read-only descriptor in the target chain, so walking the
        // chain tells which path was taken. The bytes read back must be the same on either path.
        bool has_view = false;
        for (const BufferDescriptor* block = first.Get(); block != nullptr; block = block->GetNext().Get()) {
            has_view = has_view || block->IsReadOnly();
        }
        EXPECT_EQ(has_view, c.spliced);
        Bytes expected = {static_cast<std::uint8_t>(c.count >> 24), static_cast<std::uint8_t>(c.count >> 16),
                          static_cast<std::uint8_t>(c.count >> 8), static_cast<std::uint8_t>(c.count)};
        expected.insert(expected.end(), source_bytes.begin(), source_bytes.begin() + c.count);
        EXPECT_EQ(Testing::BytesAt(BufferPosition(first, c.already_written), 4 + c.count), expected);
    }
}

TEST_F(PrimitiveCodecTest, ABlockLongerThanItsSourceFails) {
    BufferDescriptorPtr source = ChainOf(Sequence(10));
    // The source has ten bytes. A count of 11 is small enough to be copied and 600 is above the
    // 512-byte threshold for splicing, so both paths have to notice that the source is too short.
    for (const std::uint32_t count : {11u, 600u}) {
        EXPECT_EQ(KeyOf([&] {
                      Encode([&](BufferDescriptorWriter& w) {
                          return codec_.WriteBlock(w, BufferPosition(source, 0), count);
                      });
                  }),
                  kBufferEnd);
    }
}

// Each run is a length byte followed by the value, and a zero length ends the list. A length has
// to fit one byte, so 300 equal bytes become 255 and 45. Since zero is the terminator, no run may
// have length zero, and an empty list is the terminator alone. Blocks of 3 split the pairs.
TEST_F(PrimitiveCodecTest, RunLengthListsWriteRunsOfAtMost255) {
    struct Case {
        Bytes bytes;
        Bytes wire;
    };
    const Case cases[] = {
        {{}, {0}},
        {{5, 5, 5, 7}, {3, 5, 1, 7, 0}},
        {Bytes(256, 9), {255, 9, 1, 9, 0}},
        {Bytes(300, 4), {255, 4, 45, 4, 0}},
        {{1, 2, 1}, {1, 1, 1, 2, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        std::uint64_t size = 0;
        EXPECT_EQ(Encode([&](BufferDescriptorWriter& w) { return codec_.WriteRunLengthList(w, c.bytes); }, 3,
                         &size),
                  c.wire);
        EXPECT_EQ(size, c.wire.size());
        EXPECT_EQ(PrimitiveCodec::GetRunLengthListLength(c.bytes), c.wire.size());
    }
}

// A list is a four-byte count of elements, not bytes, followed by the elements in their own wire
// form. GetListLength must give the same total: three u32 make 4 + 3 * 4 = 16, and a null string
// plus "a" makes 4 + 1 + 7 = 12. Bools take one byte each, even from the packed std::vector<bool>.
TEST_F(PrimitiveCodecTest, ListsWriteTheirCountFirst) {
    const std::vector<std::uint32_t> numbers = {1, 2, 0x01020304};
    EXPECT_EQ(Encode([&](BufferDescriptorWriter& w) { return codec_.WriteList(w, numbers); }),
              (Bytes{0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 1, 2, 3, 4}));
    EXPECT_EQ(PrimitiveCodec::GetListLength(numbers), 16u);

    const std::vector<std::uint8_t> small = {7, 8};
    EXPECT_EQ(Encode([&](BufferDescriptorWriter& w) { return codec_.WriteList(w, small); }),
              (Bytes{0, 0, 0, 2, 7, 8}));
    EXPECT_EQ(PrimitiveCodec::GetListLength(small), 6u);

    const std::vector<bool> flags = {true, false};
    EXPECT_EQ(Encode([&](BufferDescriptorWriter& w) { return codec_.WriteList(w, flags); }),
              (Bytes{0, 0, 0, 2, 1, 0}));
    EXPECT_EQ(PrimitiveCodec::GetListLength(flags), 6u);

    const std::vector<std::uint64_t> wide = {5};
    EXPECT_EQ(Encode([&](BufferDescriptorWriter& w) { return codec_.WriteList(w, wide); }),
              (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5}));
    EXPECT_EQ(PrimitiveCodec::GetListLength(wide), 12u);

    const std::vector<tavrin_wstring> texts = {tavrin_wstring(), tavrin_wstring(u"a")};
    EXPECT_EQ(Encode([&](BufferDescriptorWriter& w) { return codec_.WriteList(w, texts); }),
              (Bytes{0, 0, 0, 2, 0, 1, 0, 0, 0, 2, 'a', 0}));
    // Called on the codec object, unlike the fixed-width lists above, because the length of a
    // string list depends on how the text is encoded.
    EXPECT_EQ(codec_.GetListLength(texts), 12u);
    EXPECT_EQ(
        Encode([&](BufferDescriptorWriter& w) { return codec_.WriteList(w, std::vector<std::uint32_t>{}); }),
        (Bytes{0, 0, 0, 0}));
}

TEST_F(PrimitiveCodecTest, ListsAndMapsReadBack) {
    const Bytes wire = {
        0, 0, 0, 2, 0, 0, 0, 7, 0, 0,   1,   0,                                  // u32 list {7, 256}
        0, 0, 0, 2, 0, 1, 0, 0, 0, 2,   'x', 0,                                  // string list {null, "x"}
        0, 0, 0, 2, 3, 0, 0, 0, 0, 0,   0,   0, 1, 3,   0, 0, 0, 0, 0, 0, 0, 2,  // u8->u64, key 3 twice
        0, 0, 0, 1, 0, 0, 0, 9, 1, 0,   0,   0, 2, 'y', 0,                       // u32->string {9: "y"}
        0, 0, 0, 1, 1, 0, 0, 0, 2, 'k', 0,   0,                                  // string->string {"k": null}
        0, 0, 0, 0,                                                              // an empty u32 list
    };
    // Blocks of 5 put many of the counts, keys and texts across boundaries. The six collections
    // are read from this one chain in turn, so a wrong size in one read shifts all that follow.
    BufferDescriptorPtr chain = ChainOf(wire, 5);
    BufferDescriptorReader reader(chain);
    // Holds an old element to show that reading replaces the content and does not append. The last
    // read of the test does the same with an empty list.
    std::vector<std::uint32_t> numbers = {99};
    EXPECT_EQ(codec_.ReadUInt32List(reader, numbers), 12u);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{7, 256}));
    std::vector<tavrin_wstring> texts;
    EXPECT_EQ(codec_.ReadStringList(reader, texts), 12u);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].IsNull());
    EXPECT_EQ(texts[1], tavrin_wstring(u"x"));
    std::map<std::uint8_t, std::uint64_t> options;
    EXPECT_EQ(codec_.ReadOptionMap(reader, options), 22u);
    // Key 3 occurs twice, with values 1 and 2. The later one wins and the map has one entry, yet
    // both pairs count towards the size: 4 + 2 * 9 = 22.
    EXPECT_EQ(options, (std::map<std::uint8_t, std::uint64_t>{{3, 2}}));
    std::map<std::uint32_t, tavrin_wstring> restrictions;
    EXPECT_EQ(codec_.ReadUInt32StringMap(reader, restrictions), 15u);
    ASSERT_EQ(restrictions.size(), 1u);
    EXPECT_EQ(restrictions[9], tavrin_wstring(u"y"));
    std::map<tavrin_wstring, tavrin_wstring> settings;
    EXPECT_EQ(codec_.ReadStringMap(reader, settings), 12u);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_TRUE(settings.begin()->second.IsNull());
    EXPECT_EQ(codec_.ReadUInt32List(reader, numbers), 4u);
    EXPECT_TRUE(numbers.empty());
}

// A count is checked against the smallest possible size of its elements before they are read, and
// fails with its own error instead of running into the end of the message. The count is read as
// unsigned, so 0x80000000 is reported as 2147483648.
TEST_F(PrimitiveCodecTest, ACountThatIsNegativeOrTooLargeForTheMessageIsAnError) {
    // Each read form with counts that the rest of the message (limited to 16 bytes) cannot hold.
    const std::vector<std::function<void(BufferDescriptorReader&)>> readers = {
        [&](BufferDescriptorReader& r) {
            std::vector<std::uint32_t> v;
            codec_.ReadUInt32List(r, v);
        },
        [&](BufferDescriptorReader& r) {
            std::vector<tavrin_wstring> v;
            codec_.ReadStringList(r, v);
        },
        [&](BufferDescriptorReader& r) {
            std::map<std::uint8_t, std::uint64_t> v;
            codec_.ReadOptionMap(r, v);
        },
        [&](BufferDescriptorReader& r) {
            std::map<std::uint32_t, tavrin_wstring> v;
            codec_.ReadUInt32StringMap(r, v);
        },
        [&](BufferDescriptorReader& r) {
            std::map<tavrin_wstring, tavrin_wstring> v;
            codec_.ReadStringMap(r, v);
        },
    };
    // Counts that just fit the 12 bytes after the count: 3 u32, 12 null strings, 1 u8->u64 pair,
    // 2 u32->string pairs, 6 string pairs.
    const std::uint32_t fitting[] = {3, 12, 1, 2, 6};
    for (std::size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE("form " + std::to_string(i));
        for (const std::uint32_t count : {fitting[i] + 1, 0x80000000u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(count);
            // Forty bytes, so that one element more than fits would still lie inside the chain;
            // only the limit of 16 makes the count too large.
            Bytes wire(40, 0);
            wire[0] = static_cast<std::uint8_t>(count >> 24);
            wire[1] = static_cast<std::uint8_t>(count >> 16);
            wire[2] = static_cast<std::uint8_t>(count >> 8);
            wire[3] = static_cast<std::uint8_t>(count);
            BufferDescriptorPtr chain = ChainOf(wire);
            BufferDescriptorReader reader(chain);
            reader.SetLimit(16);
            try {
                readers[i](reader);
                ADD_FAILURE() << "no error";
            } catch (const Support::ErrorException& e) {
                EXPECT_EQ(e.GetMessageKey().GetAsUTF8(), kBadCount);
                // Stops the test if the parameter is absent, because the next line indexes it.
                ASSERT_EQ(e.GetParameters().size(), 1u);
                EXPECT_EQ(e.GetParameters()[0].GetAsUTF8(), std::to_string(count));
            }
        }
    }
}

// Each list or map of strings with a bound of two elements: two are built; three are stepped over whole
// (the reader then stands at the u32 that follows), nothing is built, and the count is kept for the caller;
// three whose last element is cut short still fail.
TEST_F(PrimitiveCodecTest, ACollectionOverItsBoundIsSteppedOverNotBuilt) {
    struct Form {
        const char* name;
        std::function<Bytes(std::uint32_t count)> wire;
        // Reads with the bound; the elements built.
        std::function<std::size_t(BufferDescriptorReader&, ElementBound&, std::uint64_t&)> read;
    };
    // Elements of a null string, an empty one and "ab" in turn.
    const auto strings = [](std::uint32_t count, std::uint32_t per_element, bool keyed) {
        Bytes wire = {0, 0, 0, static_cast<std::uint8_t>(count)};
        for (std::uint32_t i = 0; i < count; ++i) {
            if (keyed) {
                wire.insert(wire.end(), {0, 0, 0, static_cast<std::uint8_t>(i)});
            }
            for (std::uint32_t j = 0; j < per_element; ++j) {
                const Bytes item = i % 3 == 0   ? Bytes{0}
                                   : i % 3 == 1 ? Bytes{1, 0, 0, 0, 0}
                                                : Bytes{1, 0, 0, 0, 4, 'a', 0, 'b', 0};
                wire.insert(wire.end(), item.begin(), item.end());
            }
        }
        return wire;
    };
    const Form forms[] = {
        {"string list", [&](std::uint32_t count) { return strings(count, 1, false); },
         [&](BufferDescriptorReader& r, ElementBound& bound, std::uint64_t& size) {
             // The old content matters in each of these three forms: a refused read must leave the
             // collection empty, and an accepted one must hold just the two new elements.
             std::vector<tavrin_wstring> value{tavrin_wstring(u"old")};
             size = codec_.ReadStringList(r, value, &bound);
             return value.size();
         }},
        {"u32 to string map", [&](std::uint32_t count) { return strings(count, 1, true); },
         [&](BufferDescriptorReader& r, ElementBound& bound, std::uint64_t& size) {
             std::map<std::uint32_t, tavrin_wstring> value{{99, tavrin_wstring(u"old")}};
             size = codec_.ReadUInt32StringMap(r, value, &bound);
             return value.size();
         }},
        {"string map", [&](std::uint32_t count) { return strings(count, 2, false); },
         [&](BufferDescriptorReader& r, ElementBound& bound, std::uint64_t& size) {
             std::map<tavrin_wstring, tavrin_wstring> value{{tavrin_wstring(u"old"), tavrin_wstring()}};
             size = codec_.ReadStringMap(r, value, &bound);
             return value.size();
         }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        for (const std::uint32_t count : {2u, 3u}) {
            SCOPED_TRACE(count);
            Bytes wire = form.wire(count);
            const std::size_t collection = wire.size();
            // A marker after the collection. Reading 42 next proves that the reader stopped
            // exactly at the end, whether the elements were built or stepped over.
            wire.insert(wire.end(), {0, 0, 0, 42});
            BufferDescriptorPtr chain = ChainOf(wire, 3);
            BufferDescriptorReader reader(chain);
            ElementBound bound{2};
            std::uint64_t size = 0;
            const std::size_t built = form.read(reader, bound, size);
            EXPECT_EQ(size, collection);
            std::uint32_t next = 0;
            codec_.ReadUInt32(reader, next);
            EXPECT_EQ(next, 42u);
            // The string map's three elements hold two null keys: one entry.
            EXPECT_EQ(built, count == 2 ? 2u : 0u);
            EXPECT_EQ(bound.Refused(), count == 3);
            EXPECT_EQ(bound.refused_count, count == 3 ? 3u : 0u);

            // Loses only the final byte: the last byte of a length for two elements, the last byte
            // of "ab" for three. Stepping over has to check each element as strictly as building
            // does.
            Bytes cut = form.wire(count);
            cut.pop_back();
            BufferDescriptorPtr short_chain = ChainOf(cut);
            BufferDescriptorReader short_reader(short_chain);
            ElementBound short_bound{2};
            EXPECT_EQ(KeyOf([&] { form.read(short_reader, short_bound, size); }), kBufferEnd);
        }
    }
}

// A record of every read form, cut at every length in a heap block of exactly that size, and limited at
// every length inside the whole record: each cut fails with the error of the field it cuts.
TEST_F(PrimitiveCodecTest, EveryTruncationOfARecordFails) {
    // One string with text and one null, so the record contains both wire forms inside a list.
    const std::vector<tavrin_wstring> strings = {tavrin_wstring(u"ab"), tavrin_wstring()};
    const std::vector<std::uint32_t> numbers = {1, 2};
    BufferDescriptorPtr block_source = ChainOf(Sequence(6));
    const Bytes wire = Encode([&](BufferDescriptorWriter& w) {
        std::uint64_t size = codec_.WriteUInt8(w, 1) + codec_.WriteUInt16(w, 2) + codec_.WriteUInt32(w, 3) +
                             codec_.WriteUInt64(w, 4) + codec_.WriteBool(w, true) +
                             codec_.WriteString(w, tavrin_wstring(u"text")) +
                             codec_.WriteBlock(w, BufferPosition(block_source, 0), 6) +
                             codec_.WriteList(w, numbers) + codec_.WriteList(w, strings);
        // The three map forms, each with one pair.
        size += codec_.WriteUInt32(w, 1) + codec_.WriteUInt8(w, 5) + codec_.WriteUInt64(w, 6);
        size +=
            codec_.WriteUInt32(w, 1) + codec_.WriteUInt32(w, 7) + codec_.WriteString(w, tavrin_wstring(u"v"));
        size += codec_.WriteUInt32(w, 1) + codec_.WriteString(w, tavrin_wstring(u"k")) +
                codec_.WriteString(w, tavrin_wstring(u"w"));
        return size;
    });
    const auto read_all = [&](BufferDescriptorReader& r) {
        std::uint8_t u8 = 0;
        std::uint16_t u16 = 0;
        std::uint32_t u32 = 0;
        std::uint64_t u64 = 0;
        bool flag = false;
        tavrin_wstring text;
        BufferPosition position;
        std::vector<std::uint32_t> list32;
        std::vector<tavrin_wstring> list_strings;
        std::map<std::uint8_t, std::uint64_t> map1;
        std::map<std::uint32_t, tavrin_wstring> map2;
        std::map<tavrin_wstring, tavrin_wstring> map3;
        return codec_.ReadUInt8(r, u8) + codec_.ReadUInt16(r, u16) + codec_.ReadUInt32(r, u32) +
               codec_.ReadUInt64(r, u64) + codec_.ReadBool(r, flag) + codec_.ReadString(r, text) +
               codec_.ReadBlock(r, position, u32) + codec_.ReadUInt32List(r, list32) +
               codec_.ReadStringList(r, list_strings) + codec_.ReadOptionMap(r, map1) +
               codec_.ReadUInt32StringMap(r, map2) + codec_.ReadStringMap(r, map3);
    };
    {
        // The uncut record must read back completely first; otherwise the failures below would
        // prove nothing about the cuts.
        BufferDescriptorPtr whole = ChainOf(wire, 7);
        BufferDescriptorReader reader(whole);
        EXPECT_EQ(read_all(reader), wire.size());
    }
    for (std::size_t cut = 0; cut < wire.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes prefix(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut));
        // The block size equals the prefix, so nothing lies behind the last byte in that block. An
        // empty prefix uses 1 to avoid a block size of zero.
        BufferDescriptorPtr chain = ChainOf(prefix, cut == 0 ? 1 : cut);
        BufferDescriptorReader reader(chain);
        const std::string key = KeyOf([&] { read_all(reader); });
        // Which key appears depends on the place of the cut. A u32 list cut inside its count runs
        // out of bytes, while one with its count of 2 intact and only seven bytes left has an
        // impossible count, as two elements need eight.
        EXPECT_TRUE(key == kBufferEnd || key == kBadCount) << key;

        BufferDescriptorPtr whole = ChainOf(wire, 3);
        BufferDescriptorReader limited(whole);
        limited.SetLimit(static_cast<std::uint32_t>(cut));
        // A limit in the middle of a complete chain must be indistinguishable from a chain that
        // really ends there, down to the error key.
        EXPECT_EQ(KeyOf([&] { read_all(limited); }), key);
    }
}

// Each limit is too small for the whole value, while the 64-byte block has ample room, so only the
// limit can cause the error. In UTF-16LE "x" takes 1 + 4 + 2 = 7 bytes: a limit of 3 ends inside
// the count, 6 inside the text. The run-length list needs five bytes, 1 1 1 2 0, and the u32 list
// eight.
TEST_F(PrimitiveCodecTest, WritesPastTheLimitFail) {
    struct Case {
        std::uint32_t limit;
        std::function<void(BufferDescriptorWriter&)> write;
    };
    const Case cases[] = {
        {3, [&](BufferDescriptorWriter& w) { codec_.WriteUInt32(w, 1); }},
        {7, [&](BufferDescriptorWriter& w) { codec_.WriteUInt64(w, 1); }},
        {3,
         [&](BufferDescriptorWriter& w) {
             codec_.WriteString(w, tavrin_wstring(u"x"));
         }},  // no room for the count
        {6,
         [&](BufferDescriptorWriter& w) {
             codec_.WriteString(w, tavrin_wstring(u"x"));
         }},  // nor for the text
        {7, [&](BufferDescriptorWriter& w) { PrimitiveCodec(0).WriteString(w, tavrin_wstring(u"xyz")); }},
        {3,
         [&](BufferDescriptorWriter& w) {
             codec_.WriteRunLengthList(w, Bytes{1, 2});
         }},
        {7, [&](BufferDescriptorWriter& w) { codec_.WriteList(w, std::vector<std::uint32_t>{1}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        TestBufferManager pool(64);
        BufferDescriptorPtr first;
        pool.GetBuffer(first);
        BufferDescriptorWriter writer(first);
        writer.SetLimit(c.limit);
        EXPECT_EQ(KeyOf([&] { c.write(writer); }), kCannotSerialize);
    }
}

}  // namespace
}  // namespace Tavrin::Protocol
