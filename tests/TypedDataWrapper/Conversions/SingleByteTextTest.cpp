/*
 * Exercises the helpers that write short ASCII text into C or SQL values in a given encoding, and
 * the one that narrows encoded text to one byte per character. The writing tests compare the
 * result flag, the lengths and the raw bytes, so a refused write can be told from a partial one.
 * The narrowing tests go the other way and inspect the owned block that comes back. Inputs and
 * expectations are spelled out byte by byte, which pins byte order without relying on a second
 * converter.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/EncodingRegistry.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/SingleByteText.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlVarLengthOwnedType.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Support::EncodingId;

// Takes ints so that a case can mix character literals with values such as 0xE9; std::byte has no
// implicit conversion from int, hence the cast.
std::vector<std::byte> Bytes(std::initializer_list<int> values) {
    std::vector<std::byte> bytes;
    for (const int v : values) {
        bytes.push_back(static_cast<std::byte>(v));
    }
    return bytes;
}

class SingleByteText : public ::testing::Test {
protected:
    Support::Platform platform_{false};
};

// A wide C buffer of exactly the capacity, so that a write past it is caught.
struct WideCTarget {
    // The 0xAA fill differs from the text and terminator bytes expected below, so an untouched
    // byte is not mistaken for a written zero. The vector must not grow afterwards, since data
    // points into it.
    WideCTarget(EncodingId encoding, std::size_t capacity) : bytes(capacity, std::byte{0xAA}) {
        data.GetMetadata().SetEncoding(encoding);
        data.SetBuffer(bytes.data());
        data.SetBufferLength(static_cast<std::int32_t>(capacity));
    }
    std::vector<std::byte> bytes;
    SqlCData data{Platform::kSqlCWChar};
};

TEST_F(SingleByteText, CTargetNeedsRoomForTheTerminatorUnit) {
    struct Case {
        EncodingId encoding;
        std::size_t capacity;
        bool fits;
        std::vector<std::byte> written;
    };
    const std::vector<Case> cases{
        // "-5" needs three UTF-16 units: two for the text, one for the terminator.
        {Support::kEncodingUtf16Le, 4, false, {}},
        {Support::kEncodingUtf16Le, 5, false, {}},
        {Support::kEncodingUtf16Le, 6, true, Bytes({'-', 0, '5', 0, 0, 0})},
        {Support::kEncodingUtf16Be, 6, true, Bytes({0, '-', 0, '5', 0, 0})},
        {Support::kEncodingUtf32Le, 11, false, {}},
        {Support::kEncodingUtf32Le, 12, true, Bytes({'-', 0, 0, 0, '5', 0, 0, 0, 0, 0, 0, 0})},
        {Support::kEncodingUtf8, 2, false, {}},
        {Support::kEncodingUtf8, 3, true, Bytes({'-', '5', 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.encoding) + " capacity " + std::to_string(c.capacity));
        WideCTarget target(c.encoding, c.capacity);
        EXPECT_EQ(TranscodeAsciiIntoCData("-5", 2, target.data), c.fits);
        // The unit size scales both lengths: for "-5" in UTF-16 they are 4 and 6 bytes, in UTF-32
        // 8 and 12. Only the total counts the terminator.
        const auto unit = static_cast<std::int32_t>(Support::EncodingRegistry::GetCodeUnitSize(c.encoding));
        // The lengths say what the text needs, written or not.
        EXPECT_EQ(target.data.GetDataLength(), 2 * unit);
        EXPECT_EQ(target.data.GetTotalLength(), static_cast<std::uint32_t>(3 * unit));
        if (c.fits) {
            EXPECT_EQ(target.bytes, c.written);
        } else {
            // A refused write leaves nothing behind, not even the first character that would have
            // fitted.
            EXPECT_EQ(target.bytes, std::vector<std::byte>(c.capacity, std::byte{0xAA}));
        }
    }
}

TEST_F(SingleByteText, CTargetWithoutMemoryTakesNothing) {
    SqlCData data(Platform::kSqlCWChar);
    data.GetMetadata().SetEncoding(Support::kEncodingUtf16Le);
    // A length is announced but no buffer is set, so the length alone must not be taken as room.
    data.SetBufferLength(100);
    EXPECT_FALSE(TranscodeAsciiIntoCData("7", 1, data));
}

TEST_F(SingleByteText, SqlTargetIsMadeLongEnough) {
    SqlTypeMetadata metadata;
    metadata.SetTDWType(kTdwSqlWVarChar);
    metadata.SetEncoding(Support::kEncodingUtf16Be);
    SqlVarLengthOwnedType value(metadata);
    // No length is set beforehand; the call itself has to make room for two units and a
    // terminator, 6 bytes, of which 4 are data.
    ASSERT_TRUE(TranscodeAsciiIntoSqlData("12", 2, value));
    EXPECT_EQ(value.GetDataLength(), 4u);
    EXPECT_EQ(value.GetLength(), 6u);
    const auto expected = Bytes({0, '1', 0, '2', 0, 0});
    EXPECT_EQ(std::memcmp(value.GetBuffer(), expected.data(), expected.size()), 0);
}

TEST_F(SingleByteText, NarrowsWhenEveryCharacterFitsOneByte) {
    struct Case {
        std::string name;
        std::vector<std::byte> data;
        EncodingId encoding;
        bool fits;
        std::string narrowed;
    };
    const std::vector<Case> cases{
        {"UTF-16LE digits", Bytes({'1', 0, '2', 0}), Support::kEncodingUtf16Le, true, "12"},
        {"UTF-16BE digits", Bytes({0, '1', 0, '2'}), Support::kEncodingUtf16Be, true, "12"},
        {"UTF-32LE", Bytes({'x', 0, 0, 0}), Support::kEncodingUtf32Le, true, "x"},
        {"U+00E9 keeps its low byte", Bytes({0xE9, 0}), Support::kEncodingUtf16Le, true, "\xE9"},
        {"U+0100 does not fit", Bytes({'1', 0, 0x00, 0x01}), Support::kEncodingUtf16Le, false, ""},
        {"odd trailing byte ignored", Bytes({'1', 0, '2'}), Support::kEncodingUtf16Le, true, "1"},
        {"single-byte encoding copies", Bytes({'a', 0xFF}), Support::kEncodingCp1252, true, "a\xFF"},
        {"empty", {}, Support::kEncodingUtf16Le, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArrayBuffer holder =
            NarrowToSingleBytes(c.data.data(), static_cast<std::uint32_t>(c.data.size()), c.encoding);
        // Refusal is a null block with length 0. Empty text is different: it succeeds with a block
        // of length 1 that holds just the terminator.
        if (!c.fits) {
            EXPECT_EQ(holder.length, 0u);
            EXPECT_EQ(holder.block, nullptr);
            continue;
        }
        ASSERT_NE(holder.block, nullptr);
        ASSERT_EQ(holder.length, c.narrowed.size() + 1);  // the terminator counts
        EXPECT_EQ(std::string(holder.block.get(), holder.length - 1), c.narrowed);
        EXPECT_EQ(holder.block[holder.length - 1], '\0');
    }
}

TEST_F(SingleByteText, NarrowingAMissingTextGivesNothing) {
    // The length is deliberately not zero, so it is the null pointer that decides the result.
    const ArrayBuffer holder = NarrowToSingleBytes(nullptr, 8, Support::kEncodingUtf16Le);
    EXPECT_EQ(holder.length, 0u);
    EXPECT_EQ(holder.block, nullptr);
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
