/*
 * Checks the reader and writer that treat a chain of blocks as one stream of bytes. Both count
 * their position from where they started and stop at a limit given in that same count; a short
 * result, not an exception, tells that the limit, the chain or the pool ended. Splicing adds
 * another chain's blocks without copying, so several tests check that the source stays untouched
 * and lives long enough. The text tests run encodings over block sizes down to one byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "Protocol/BufferDescriptorNavigator.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/BufferTestHelpers.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "Support/TextDecoderPool.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {
namespace {

using Support::tavrin_wstring;
using Testing::Bytes;
using Testing::BytesAt;
using Testing::BytesOf;
using Testing::ChainLength;
using Testing::ChainOf;
using Testing::Sequence;
using Testing::TestBufferManager;

// Makes room for n bytes first, then cuts the result to the count really read, so a short read
// shows up as a shorter vector.
Bytes Read(BufferDescriptorReader& reader, std::uint32_t n) {
    Bytes bytes(n);
    bytes.resize(reader.ReadBytes(reinterpret_cast<std::byte*>(bytes.data()), n));
    return bytes;
}

// Returns how many bytes were taken, which is fewer than given once the limit or the pool stops
// the writer.
std::uint32_t Write(BufferDescriptorWriter& writer, const Bytes& bytes) {
    return writer.WriteBytes(reinterpret_cast<const std::byte*>(bytes.data()),
                             static_cast<std::uint32_t>(bytes.size()));
}

TEST(BufferDescriptorReader, ReadsAcrossBlockBoundaries) {
    const Bytes bytes = Sequence(8192 * 2);
    BufferDescriptorPtr chain = ChainOf(bytes, 8192);
    BufferDescriptorReader reader(chain);
    // Stops two bytes before the boundary, so the next four bytes come half from each block.
    EXPECT_EQ(reader.Skip(8190), 8190u);
    EXPECT_EQ(Read(reader, 4), (Bytes{bytes[8190], bytes[8191], bytes[8192], bytes[8193]}));
    EXPECT_EQ(reader.GetStreamPosition(), 8194u);
}

// A chunk is a view into one block. It ends at whichever comes first: the size asked for, the
// limit or the block's end.
TEST(BufferDescriptorReader, GetNextChunkStopsAtTheLimitAndAtTheEndOfTheChain) {
    BufferDescriptorPtr chain = ChainOf(Sequence(10), 6);
    BufferDescriptorReader reader(chain);
    reader.SetLimit(4);
    std::span<std::byte> chunk = reader.GetNextChunk(100);
    EXPECT_EQ(chunk.size(), 4u);
    EXPECT_EQ(reader.GetNextChunk(100).size(), 0u);
    EXPECT_EQ(reader.GetStreamPosition(), 4u);

    // Lifting the limit lets the reader go on from position 4, so the stop before lost nothing.
    reader.SetLimit(BufferDescriptorNavigator::kNoLimit);
    EXPECT_EQ(reader.GetNextChunk(100).size(), 2u);  // the rest of the first block
    EXPECT_EQ(reader.GetNextChunk(100).size(), 4u);
    chunk = reader.GetNextChunk(100);
    // At the end of the chain the span is empty and has no address.
    EXPECT_EQ(chunk.size(), 0u);
    EXPECT_EQ(chunk.data(), nullptr);
    EXPECT_EQ(reader.GetNextChunk(0).size(), 0u);
}

TEST(BufferDescriptorReader, PassesOverEmptyBlocksInTheChain) {
    BufferDescriptorPtr chain = ChainOf({1, 2});
    // An empty block in the middle must not give an empty chunk, because callers take that as the
    // end of the data.
    chain->SetNext(ChainOf({}));
    chain->GetNext()->SetNext(ChainOf({3}));
    BufferDescriptorReader reader(chain);
    EXPECT_EQ(reader.GetNextChunk(10).size(), 2u);
    const std::span<std::byte> chunk = reader.GetNextChunk(10);
    ASSERT_EQ(chunk.size(), 1u);
    EXPECT_EQ(chunk[0], std::byte{3});
}

TEST(BufferDescriptorReader, PeekChunkDoesNotMove) {
    BufferDescriptorPtr chain = ChainOf(Sequence(10), 4);
    BufferDescriptorReader reader(chain);
    // The position is now exactly on the boundary of the first block. The peek must show the next
    // block, not the nothing that is left of this one.
    reader.Skip(4);
    const std::span<std::byte> peeked = reader.PeekChunk();
    ASSERT_EQ(peeked.size(), 4u);
    EXPECT_EQ(peeked[0], std::byte{4});
    EXPECT_EQ(reader.GetStreamPosition(), 4u);
    // The limit is a position in the stream and not a count from here: 6 - 4 leaves two bytes.
    reader.SetLimit(6);
    EXPECT_EQ(reader.PeekChunk().size(), 2u);
}

TEST(BufferDescriptorReader, SkipStopsAtTheLimitAndTheEnd) {
    BufferDescriptorPtr chain = ChainOf(Sequence(10), 3);
    BufferDescriptorReader reader(chain);
    reader.SetLimit(7);
    // The limit at 7 falls inside the third block; the ten bytes leave three for the skip after it
    // is lifted.
    EXPECT_EQ(reader.Skip(100), 7u);
    reader.SetLimit(BufferDescriptorNavigator::kNoLimit);
    EXPECT_EQ(reader.Skip(100), 3u);
    EXPECT_EQ(reader.GetStreamPosition(), 10u);
}

TEST(BufferDescriptorReader, SeekRestartsAtTheFirstPlaceAndIgnoresTheLimit) {
    BufferDescriptorPtr chain = ChainOf(Sequence(20), 5);
    // Position 0 is the fourth byte of the chain. Nine bytes further the next byte read is
    // therefore 12, and a seek to 0 returns to byte 3, not to the head of the block.
    BufferDescriptorReader reader(BufferPosition(chain, 3));
    reader.Skip(9);
    EXPECT_EQ(reader.Seek(9), 9u);  // here already
    EXPECT_EQ(Read(reader, 1), Bytes{12});
    EXPECT_EQ(reader.Seek(0), 0u);
    EXPECT_EQ(Read(reader, 1), Bytes{3});
    reader.SetLimit(2);
    EXPECT_EQ(reader.Seek(15), 15u);
    // Seeking too far stops at the end and returns where it stopped: 20 bytes less the 3 before
    // the start.
    EXPECT_EQ(reader.Seek(40), 17u);  // the chain ends
}

TEST(BufferDescriptorReader, CountAvailableLooksAheadWithoutMoving) {
    BufferDescriptorPtr chain = ChainOf(Sequence(10), 3);
    BufferDescriptorReader reader(chain);
    reader.Skip(2);
    // Two of ten bytes are passed, so eight are left; with the limit at 6 it is four. The answer
    // is capped at the number asked for.
    EXPECT_EQ(reader.CountAvailable(5), 5u);
    EXPECT_EQ(reader.CountAvailable(100), 8u);
    reader.SetLimit(6);
    EXPECT_EQ(reader.CountAvailable(100), 4u);
    EXPECT_EQ(reader.GetStreamPosition(), 2u);
}

TEST(BufferDescriptorWriter, TakesBlocksFromThePoolAndStopsAtItsLimit) {
    TestBufferManager pool(4);
    BufferDescriptorPtr first;
    pool.GetBuffer(first);
    {
        BufferDescriptorWriter writer(first);
        EXPECT_EQ(Write(writer, Sequence(10)), 10u);
        // Ten bytes fill blocks of four as 4, 4 and 2, the first of them being the one the test
        // took itself.
        EXPECT_EQ(ChainLength(first), 3u);
        writer.SetLimit(12);
        // The limit at 12 leaves room for two of the five bytes. They carry on the sequence with
        // 10 and 11, so the whole chain reads as one run of twelve.
        EXPECT_EQ(Write(writer, Sequence(5, 10)), 2u);
    }
    EXPECT_EQ(BytesOf(first, 100), Sequence(12));
}

TEST(BufferDescriptorWriter, StopsWhenThePoolGivesNoBlock) {
    // The pool hands out two blocks of four bytes, one of them taken below before the writer
    // starts. What fits stays written and the count of 8 reports the rest as missing.
    TestBufferManager pool(4, 2);
    BufferDescriptorPtr first;
    pool.GetBuffer(first);
    BufferDescriptorWriter writer(first);
    EXPECT_EQ(Write(writer, Sequence(10)), 8u);
}

TEST(BufferDescriptorWriter, CopyFromCopiesAnotherChainAcrossBlocks) {
    // Source blocks of four against target blocks of three, with a start at byte 2, make the copy
    // cross boundaries on both sides at different places.
    TestBufferManager pool(3);
    BufferDescriptorPtr source = ChainOf(Sequence(20), 4);
    BufferDescriptorPtr target;
    pool.GetBuffer(target);
    BufferDescriptorWriter writer(target);
    EXPECT_EQ(writer.CopyFrom(BufferPosition(source, 2), 9), 9u);
    EXPECT_EQ(BytesOf(target, 100), Sequence(9, 2));
    // From byte 2 the source has 18 bytes left, so the copy ends there though 100 were asked for.
    EXPECT_EQ(writer.CopyFrom(BufferPosition(source, 2), 100), 18u);
}

TEST(BufferDescriptorWriter, SpliceFromTheStartOfABlockLinksItWithoutCopying) {
    TestBufferManager pool(1024);
    BufferDescriptorPtr source = ChainOf(Sequence(600), 600);
    BufferDescriptorPtr target;
    pool.GetBuffer(target);
    BufferDescriptorWriter writer(target);
    Write(writer, {0xAA});
    EXPECT_EQ(writer.Splice(BufferPosition(source, 0), 600), 600u);
    EXPECT_EQ(writer.GetStreamPosition(), 601u);
    const BufferDescriptorPtr& linked = target->GetNext();
    ASSERT_TRUE(linked);
    // The same address shows that the 600 bytes are shared and not copied. The link is marked
    // read-only, and the writer's own block keeps its length of 1.
    EXPECT_EQ(linked->GetData(), source->GetData());
    EXPECT_TRUE(linked->IsReadOnly());
    EXPECT_EQ(target->GetLength(), 1u);
}

TEST(BufferDescriptorWriter, WritesAfterASpliceNeverReachTheSourceChain) {
    TestBufferManager pool(16);
    const Bytes source_bytes = Sequence(100, 100);
    BufferDescriptorPtr source = ChainOf(source_bytes, 30);
    // A hundred bytes in blocks of 30 make four blocks. Their addresses are kept to prove later
    // that none was replaced.
    BufferDescriptor* source_blocks[4] = {source.Get(), source->GetNext().Get(),
                                          source->GetNext()->GetNext().Get(),
                                          source->GetNext()->GetNext()->GetNext().Get()};
    BufferDescriptorPtr target;
    pool.GetBuffer(target);
    BufferDescriptorWriter writer(target);
    Write(writer, Sequence(5));
    // From the middle of the first block into the third.
    EXPECT_EQ(writer.Splice(BufferPosition(source, 10), 50), 50u);
    // Forty bytes do not fit in one pool block of 16, so the writer has to find several blocks of
    // its own behind the spliced ones.
    Write(writer, Bytes(40, 0xEE));
    EXPECT_EQ(writer.Splice(BufferPosition(source, 0), 7), 7u);
    Write(writer, Bytes(3, 0xDD));

    Bytes expected = Sequence(5);
    // The first splice covers bytes 10 to 59: twenty from the first source block and the thirty of
    // the second.
    expected.insert(expected.end(), source_bytes.begin() + 10, source_bytes.begin() + 60);
    expected.insert(expected.end(), 40, 0xEE);
    expected.insert(expected.end(), source_bytes.begin(), source_bytes.begin() + 7);
    expected.insert(expected.end(), 3, 0xDD);
    EXPECT_EQ(writer.GetStreamPosition(), expected.size());
    EXPECT_EQ(BytesOf(target, writer.GetStreamPosition()), expected);

    // The source chain: same bytes, same blocks, same links and lengths.
    EXPECT_EQ(BytesOf(source, 1000), source_bytes);
    const BufferDescriptor* block = source.Get();
    for (BufferDescriptor* original : source_blocks) {
        ASSERT_EQ(block, original);
        // The source blocks were full when built. A splice that shortened a block to fit its range
        // would show here as a length below the capacity.
        EXPECT_EQ(block->GetLength(), block->GetCapacity());
        block = block->GetNext().Get();
    }
    EXPECT_EQ(block, nullptr);
}

TEST(BufferDescriptorWriter, NeverWritesIntoSplicedBytes) {
    TestBufferManager pool(16);
    BufferDescriptorPtr source = ChainOf(Sequence(40), 40);
    BufferDescriptorPtr target;
    pool.GetBuffer(target);
    BufferDescriptorWriter writer(target);
    Write(writer, Sequence(4));
    writer.Splice(BufferPosition(source, 0), 40);
    // The spliced bytes take positions 4 to 43, so position 10 lies within them. A write there
    // takes nothing and returns 0; it neither alters the shared memory nor looks for room further
    // on.
    writer.Seek(10);
    EXPECT_EQ(Write(writer, Bytes(8, 0xFF)), 0u);
    EXPECT_EQ(BytesOf(source, 100), Sequence(40));
}

TEST(BufferDescriptorWriter, SpliceReportsAShortSource) {
    TestBufferManager pool(16);
    BufferDescriptorPtr source = ChainOf(Sequence(30), 10);
    BufferDescriptorPtr target;
    pool.GetBuffer(target);
    BufferDescriptorWriter writer(target);
    // Byte 5 of 30 leaves 25. A position without a chain has nothing to give and counts as 0.
    EXPECT_EQ(writer.Splice(BufferPosition(source, 5), 100), 25u);
    EXPECT_EQ(writer.Splice(BufferPosition(), 10), 0u);
    writer.SetLimit(30);
    // The writer stands at 25, so its limit of 30 lets in five of the thirty bytes offered.
    EXPECT_EQ(writer.Splice(BufferPosition(source, 0), 30), 5u);
}

TEST(BufferDescriptorWriter, SplicedBlocksStayAliveWithTheChainThatHoldsThem) {
    TestBufferManager pool(16);
    BufferDescriptorPtr target;
    pool.GetBuffer(target);
    {
        // Both the source's pointer and the two writers end with this scope, so from then on the
        // target's chain alone keeps the spliced block alive.
        BufferDescriptorPtr source;
        pool.AllocateBuffer(source, 48);
        BufferDescriptorWriter source_writer(source);
        Write(source_writer, Sequence(48));
        BufferDescriptorWriter writer(target);
        writer.Splice(BufferPosition(source, 8), 30);
    }
    EXPECT_EQ(pool.Released(), 0u);
    // The block must be held whole, though the splice uses just bytes 8 to 37 of its 48.
    EXPECT_EQ(BytesOf(target, 100), Sequence(30, 8));
    // Dropping the target gives back its own block and the spliced one together; a live count
    // above 0 would mean a reference was leaked.
    target.Reset();
    EXPECT_EQ(pool.Live(), 0u);
}

// Text conversion borrows its decoders from the Platform, so one has to live as long as each test.
class BufferText : public ::testing::Test {
protected:
    Support::Platform platform_{false};
};

TEST_F(BufferText, RoundTripsInEveryBlockSizeAndEncoding) {
    // The samples are an empty text, plain ASCII, characters of several widths with one beyond 16
    // bits, and 3000 letters, whose 6000 bytes in UTF-16 exceed even the largest block.
    const std::u16string texts[] = {u"", u"abc", u"Grüße, 東京 \U0001F600 ok", std::u16string(3000, u'ß')};
    const Support::EncodingId encodings[] = {Support::kEncodingUtf16Le, Support::kEncodingUtf8,
                                             Support::kEncodingUtf16Be, Support::kEncodingUtf32Le,
                                             18 /* Shift_JIS */};
    for (const Support::EncodingId encoding : encodings) {
        // Blocks of one byte cut every character that takes more than one, and 3 and 7 cut them at
        // shifting places.
        for (const std::uint32_t block_size : {1u, 3u, 7u, 4096u}) {
            for (const std::u16string& original : texts) {
                const tavrin_wstring text(original);
                // Shift_JIS has no emoji: it writes what the encoding can carry.
                const std::string expected_bytes = text.GetAsString(encoding);
                // The bytes are decoded again to learn what survives the encoding. Where that
                // differs from the original, as with the emoji in Shift_JIS, the branch below
                // expects a refusal.
                const tavrin_wstring expected(
                    expected_bytes.data(), static_cast<Support::TextLength>(expected_bytes.size()), encoding);
                SCOPED_TRACE("encoding " + std::to_string(encoding) + ", block " +
                             std::to_string(block_size) + ", length " + std::to_string(original.size()));
                TestBufferManager pool(block_size);
                BufferDescriptorPtr first;
                pool.GetBuffer(first);
                BufferDescriptorWriter writer(first);
                // Starts as true so that the false below shows the writer set it.
                bool incomplete = true;
                const std::uint32_t written = writer.WriteText(text, encoding, incomplete);
                EXPECT_FALSE(incomplete);
                ASSERT_EQ(written, expected_bytes.size());
                EXPECT_EQ(BytesOf(first, written), Bytes(expected_bytes.begin(), expected_bytes.end()));

                BufferDescriptorReader reader(first);
                // Holds text beforehand so that reading an empty text must replace it and not
                // leave it alone.
                tavrin_wstring read(u"previous");
                if (expected != text) {
                    // The writer put the encoding's substitute in place of what it cannot carry; read back,
                    // that is no text of the encoding and is refused rather than substituted again.
                    EXPECT_THROW(reader.ReadText(read, written, encoding), Support::ErrorException);
                    continue;
                }
                EXPECT_EQ(reader.ReadText(read, written, encoding), written);
                EXPECT_EQ(read.GetAsStdWString(), expected.GetAsStdWString());
            }
        }
    }
}

// Every read of text in an encoding other than UTF-16LE borrows one decoder of the Platform's and gives it
// back in its initial state: a read after a refused text, or after text cut in the middle of a character,
// starts clean, and a thousand reads leave one decoder kept.
TEST_F(BufferText, ReadsReuseOneDecoderThatStartsCleanEachTime) {
    Support::TextDecoderPool& decoders = platform_.GetTextDecoders();
    // The claimed size is what a message would state and may exceed the bytes given. Each call
    // builds its own chain and reader, so state can pass between calls through the decoder alone.
    // Blocks of two split the three-byte euro sign.
    const auto read = [](const Bytes& bytes, std::uint32_t claimed) {
        BufferDescriptorPtr chain = ChainOf(bytes, 2);
        BufferDescriptorReader reader(chain);
        tavrin_wstring text;
        reader.ReadText(text, claimed, Support::kEncodingUtf8);
        return text.GetAsStdWString();
    };
    const Bytes euro = {0xE2, 0x82, 0xAC};
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(read(euro, 3), u"\u20AC");
    }
    // The thousand reads ran one after the other, so a single decoder was lent again and again.
    EXPECT_EQ(decoders.GetIdleCount(), 1u);
    // Not text: refused, and that decoder is not kept.
    EXPECT_THROW(read({0xE2, 0x82, 'x'}, 3), Support::ErrorException);
    // These two bytes are an overlong form of the zero character, which UTF-8 forbids.
    EXPECT_THROW(read({0xC0, 0x80}, 2), Support::ErrorException);
    // Unfinished at the end of text that is all there: refused; cut short by the message: not judged.
    EXPECT_THROW(read({'a', 0xE2, 0x82}, 3), Support::ErrorException);
    // Nine bytes are claimed and three are there, so the half character at the end may just have
    // been cut off. It is dropped and the "a" before it kept.
    EXPECT_EQ(read({'a', 0xE2, 0x82}, 9), u"a");
    // The unfinished character of the read before does not carry over: a lone continuation byte is no text.
    EXPECT_THROW(read({0xAC, 'b'}, 2), Support::ErrorException);
    EXPECT_EQ(read(euro, 3), u"\u20AC");
}

TEST_F(BufferText, ReadsOnlyTheBytesThatAreThere) {
    // Five bytes with the limit at four: the last letter is in the chain but must not be read. The
    // zeros are half of each character in UTF-16LE and characters of their own in UTF-8.
    BufferDescriptorPtr chain = ChainOf({'a', 0, 'b', 0, 'c'}, 2);
    for (const Support::EncodingId encoding : {Support::kEncodingUtf16Le, Support::kEncodingUtf8}) {
        BufferDescriptorReader reader(chain);
        reader.SetLimit(4);
        tavrin_wstring text;
        // A claim of 4 GiB reads the four bytes before the limit and allocates for them only.
        EXPECT_EQ(reader.ReadText(text, 0xFFFFFFF0u, encoding), 4u);
        EXPECT_FALSE(text.IsNull());
    }
}

TEST_F(BufferText, ReportsTextThatDoesNotFit) {
    TestBufferManager pool(4, 2);
    for (const Support::EncodingId encoding : {Support::kEncodingUtf16Le, Support::kEncodingUtf8}) {
        BufferDescriptorPtr first;
        pool.GetBuffer(first);
        BufferDescriptorWriter writer(first);
        writer.SetLimit(5);
        bool incomplete = false;
        // The limit counts bytes, not characters. In UTF-16LE five bytes are two letters and half
        // of the third, so text reported as incomplete may end within a character.
        EXPECT_EQ(writer.WriteText(tavrin_wstring(u"abcdefgh"), encoding, incomplete), 5u);
        EXPECT_TRUE(incomplete);
        // Set to true again so that the next call has to clear it: a null text writes nothing and
        // is still complete.
        incomplete = true;
        EXPECT_EQ(writer.WriteText(tavrin_wstring(), encoding, incomplete), 0u);
        EXPECT_FALSE(incomplete);
    }
}

}  // namespace
}  // namespace Tavrin::Protocol
