/*
 * Checks the converters that turn text, binary data, fixed-size values and GUIDs into one another,
 * between SQL values and C buffers. A test takes a creator from one of the creators functions,
 * calls it with the metadata of source and target, and runs Convert on the object it returns. A
 * null status means plain success; other outcomes are compared with a named status. Content and
 * lengths are then checked against expectations built in the test, and where a conversion must
 * write nothing the target has to keep its kUntouched fill. A C target reports the full length of
 * the value even when less was written.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/EncodingRegistry.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/ConversionTestHolders.h"
#include "TypedDataWrapper/Registry/BinaryGuidCreators.h"
#include "TypedDataWrapper/TDWExactNumericType.h"
#include "TypedDataWrapper/TDWGuid.h"
#include "TypedDataWrapper/TDWTime.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using namespace Testing;

class BinaryGuidConversion : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the platform exists before the test body
    // starts and outlives the holders and converters inside it.
    Support::Platform platform_{false};
};

// Builds the expected hexadecimal text without the converters under test, two digits a byte with
// leading zeros, so 0x0A gives "0A". No bytes give empty text.
std::string HexOracle(const Bytes& bytes, bool upper = true) {
    std::string text;
    char pair[3];
    for (const std::byte b : bytes) {
        std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", static_cast<unsigned>(b));
        text += pair;
    }
    return text;
}

// text -> binary -> text over every byte value and every length up to a few bytes, in upper and
// lower case; an odd number of digits or a character that is not one never becomes bytes.
TEST_F(BinaryGuidConversion, HexTextRoundTrips) {
    // Byte i has the value i, so the shorter lengths below are prefixes such as 00 01 02, and only
    // the length 256 covers all byte values.
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::byte>(i);
    const auto to_text = BinaryToCharCreators();
    const auto from_text = CharToBinaryCreators();
    for (std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{256}}) {
        for (const bool upper : {true, false}) {
            SCOPED_TRACE(std::to_string(length) + (upper ? " upper" : " lower"));
            const Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
            SqlValue text(Platform::kSqlVarChar, false, BytesOf(HexOracle(bytes, upper)));
            SqlValue binary(Platform::kSqlVarBinary);
            EXPECT_EQ(
                from_text.sql_to_sql(*text.metadata, *binary.metadata)->Convert(*text.value, *binary.value),
                nullptr);
            EXPECT_EQ(binary.value->GetDataLength(), length);
            EXPECT_EQ(binary.Value(length), bytes);
            // The way back starts from the bytes just converted. Its text is upper-case whichever
            // case went in: "ab" is read as 0xAB and comes back as "AB".
            SqlValue back(Platform::kSqlVarChar);
            EXPECT_EQ(
                to_text.sql_to_sql(*binary.metadata, *back.metadata)->Convert(*binary.value, *back.value),
                nullptr);
            EXPECT_EQ(back.Text(), HexOracle(bytes));
        }
    }
    // "A" and "ABC" fail by their odd count, "0G" and "G0" by a wrong character in either place of
    // a pair. Spaces are not trimmed, or " 00" and "00 " would pass as one byte. A sign or an 0x
    // prefix is not accepted either, although "-1" and "0x00" have an even length.
    for (const std::string bad : {"A", "ABC", "0G", "G0", "0 ", " 00", "00 ", "0x00", "-1"}) {
        SCOPED_TRACE("'" + bad + "'");
        CValue text(Platform::kSqlCChar, BytesOf(bad));
        // The target starts with a known value, so the check after the failed conversion shows
        // that the old bytes stay as they were.
        SqlValue binary(Platform::kSqlVarBinary, false, BytesOf(std::string("\x01\x02")));
        ExpectStatus(
            from_text.c_to_sql(text.data.GetMetadata(), *binary.metadata)->Convert(text.data, *binary.value),
            Status("InvalidCharValForCast"));
        EXPECT_EQ(binary.Value(2), BytesOf(std::string("\x01\x02")));
    }
    // UTF-16 text, and UTF-16 text with a character beyond ASCII.
    SqlValue wide(Platform::kSqlWVarChar);
    wide.metadata->SetEncoding(Support::kEncodingUtf16Le);
    // The length is given because the text contains zero bytes. The literal is split after each
    // \0, since a digit directly behind it would be read as part of an octal escape. The digits 41
    // 42 are the bytes of "AB".
    wide.Set(
        BytesOf(std::string("4\0"
                            "1\0"
                            "4\0"
                            "2\0",
                            8)));
    SqlValue binary(Platform::kSqlVarBinary);
    EXPECT_EQ(from_text.sql_to_sql(*wide.metadata, *binary.metadata)->Convert(*wide.value, *binary.value),
              nullptr);
    EXPECT_EQ(binary.Value(2), BytesOf(std::string("AB")));
    // Two code units again, an even count, but the second is 00 01 in little-endian order, which
    // is U+0100. The character alone makes this fail.
    wide.Set(
        BytesOf(std::string("4\0"
                            "\x00\x01",
                            4)));
    ExpectStatus(from_text.sql_to_sql(*wide.metadata, *binary.metadata)->Convert(*wide.value, *binary.value),
                 Status("InvalidCharValForCast"));
}

// Hexadecimal text into C buffers: whole pairs of digits that fit with the terminator.
TEST_F(BinaryGuidConversion, HexTextIntoCBuffers) {
    const Bytes bytes = BytesOf(std::string("\x0A\xFF"));
    // The text in full is "0AFF", four digits. With room for 4 characters the terminator leaves
    // three, and half a pair is not written, so only "0A" remains. With room for 2, one digit
    // would fit, so the result is an empty terminated string.
    const struct {
        std::size_t chars;  // room in characters, terminator included
        ExpectedStatus status;
        std::string text;
    } cases[] = {{5, NoStatus(), "0AFF"},
                 {4, Status("StrRightTrunc"), "0A"},
                 {3, Status("StrRightTrunc"), "0A"},
                 {2, Status("StrRightTrunc"), ""},
                 {1, Status("StrRightTrunc"), ""}};
    for (const auto& c : cases) {
        for (const auto encoding : {Support::kEncodingUtf8, Support::kEncodingUtf16Le}) {
            const std::size_t unit = Support::EncodingRegistry::GetCodeUnitSize(encoding);
            SCOPED_TRACE(std::to_string(c.chars) + " unit " + std::to_string(unit));
            SqlValue source(Platform::kSqlVarBinary, false, bytes);
            // The buffer's capacity is in bytes, so five characters take 5 bytes in UTF-8 and 10
            // in UTF-16.
            CValue target(unit == 1 ? Platform::kSqlCChar : Platform::kSqlCWChar, c.chars * unit);
            target.data.GetMetadata().SetEncoding(encoding);
            ExpectStatus(BinaryToCharCreators()
                             .sql_to_c(*source.metadata, target.data.GetMetadata())
                             ->Convert(*source.value, target.data),
                         c.status);
            // The data length tells the caller what the whole text needs without its terminator.
            // The total length counts what was written, terminator included: for room 4 in UTF-16
            // these are 8 and 6 bytes.
            EXPECT_EQ(target.data.GetDataLength(), static_cast<std::int32_t>(4 * unit));
            EXPECT_EQ(target.data.GetTotalLength(), (c.text.size() + 1) * unit);
            std::string decoded;
            // The loop runs one past the text to take in the terminator. The first byte of a
            // little-endian unit holds the ASCII character, so one index serves both encodings.
            for (std::size_t i = 0; i <= c.text.size(); ++i)
                decoded += static_cast<char>(target.memory[i * unit]);
            EXPECT_EQ(decoded, c.text + std::string(1, '\0'));
        }
    }
    // No room even for the terminator: nothing placed.
    SqlValue source(Platform::kSqlVarBinary, false, bytes);
    CValue empty(Platform::kSqlCChar, 0);
    ExpectStatus(BinaryToCharCreators()
                     .sql_to_c(*source.metadata, empty.data.GetMetadata())
                     ->Convert(*source.value, empty.data),
                 Status("StrRightTrunc"));
    EXPECT_EQ(empty.data.GetDataLength(), 4);
    EXPECT_EQ(empty.data.GetTotalLength(), 0u);
}

// Bytes copied into C buffers never pass their capacity.
TEST_F(BinaryGuidConversion, ByteCopiesStayInTheBuffer) {
    const Bytes ten = BytesOf(std::string("0123456789"));
    // Ten bytes fit a buffer of exactly ten, since binary data has no terminator; 9 is the largest
    // capacity that cuts.
    for (const std::size_t capacity :
         {std::size_t{0}, std::size_t{4}, std::size_t{9}, std::size_t{10}, std::size_t{11}}) {
        SCOPED_TRACE(capacity);
        const bool cut = capacity < ten.size();
        SqlValue binary(Platform::kSqlVarBinary, false, ten);
        CValue target(Platform::kSqlCBinary, capacity);
        ExpectStatus(ByteCopyCreators()
                         .sql_to_c(*binary.metadata, target.data.GetMetadata())
                         ->Convert(*binary.value, target.data),
                     cut ? Status("StrRightTrunc") : NoStatus());
        const std::size_t copied = std::min(capacity, ten.size());
        EXPECT_EQ(target.Value(copied),
                  Bytes(ten.begin(), ten.begin() + static_cast<std::ptrdiff_t>(copied)));
        EXPECT_EQ(target.data.GetDataLength(), 10);
        EXPECT_EQ(target.data.GetTotalLength(), copied);
        // Text into SQL_C_BINARY: its own bytes, the same way.
        SqlValue text(Platform::kSqlVarChar, false, ten);
        // The text consists of digits, yet it is copied and not decoded: as hexadecimal it would
        // give five bytes, while ten are expected. The same creators do decode in the two
        // directions that end in an SQL binary value.
        CValue from_text(Platform::kSqlCBinary, capacity);
        ExpectStatus(CharToBinaryCreators()
                         .sql_to_c(*text.metadata, from_text.data.GetMetadata())
                         ->Convert(*text.value, from_text.data),
                     cut ? Status("StrRightTrunc") : NoStatus());
        EXPECT_EQ(from_text.Value(copied),
                  Bytes(ten.begin(), ten.begin() + static_cast<std::ptrdiff_t>(copied)));
    }
    CValue c_source(Platform::kSqlCBinary, ten);
    SqlValue sql_target(Platform::kSqlVarBinary);
    EXPECT_EQ(ByteCopyCreators()
                  .c_to_sql(c_source.data.GetMetadata(), *sql_target.metadata)
                  ->Convert(c_source.data, *sql_target.value),
              nullptr);
    EXPECT_EQ(sql_target.Value(10), ten);
    EXPECT_EQ(sql_target.value->GetDataLength(), 10u);
}

// Fixed-size values as their stored bytes, and back from SQL_C_BINARY.
TEST_F(BinaryGuidConversion, ValuesAsBytes) {
    TDWTime time{};
    time.hour = 13;
    time.minute = 14;
    time.second = 15;
    // A nonzero value in the reserved field, so a binary form that wrongly included it would
    // differ from packed_time.
    time.reserved = 0x7777;
    time.fraction = 123456789;
    // The time is assembled field by field because its binary form closes the gap that the stored
    // structure has between second and fraction.
    Bytes packed_time;
    for (const Bytes& part :
         {BytesOf(time.hour), BytesOf(time.minute), BytesOf(time.second), BytesOf(time.fraction)}) {
        packed_time.insert(packed_time.end(), part.begin(), part.end());
    }
    TDWGuid guid{};
    guid.data1 = 0x01020304;
    guid.is_valid = true;
    // Stored and binary bytes differ only for the time. The GUID takes its valid flag along, and
    // the bit holds 7 to show that its byte is passed on without being reduced to 1.
    const struct {
        std::int16_t code;
        Bytes stored;  // the holder's value
        Bytes binary;  // its bytes among binary data
    } cases[] = {
        {Platform::kSqlInteger, BytesOf(std::int32_t{0x01020304}), BytesOf(std::int32_t{0x01020304})},
        {Platform::kSqlReal, BytesOf(1.5F), BytesOf(1.5F)},
        {Platform::kSqlBit, BytesOf(std::uint8_t{7}), BytesOf(std::uint8_t{7})},
        {Platform::kSqlDouble, BytesOf(-2.5), BytesOf(-2.5)},
        {Platform::kSqlTypeTime, BytesOf(time), packed_time},
        {Platform::kSqlGuid, BytesOf(guid), BytesOf(guid)},
        {Platform::kSqlNumeric, BytesOf(TDWExactNumericType(std::int64_t{-12345})),
         BytesOf(TDWExactNumericType(std::int64_t{-12345}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::size_t w = c.binary.size();
        SqlValue source(c.code, false, c.stored);
        // A fixed-size value is placed whole or not at all, unlike text and binary data, which are
        // cut. For a four-byte integer the capacities are 3, 4 and 7: the first leaves the buffer
        // untouched, yet the length 4 is still reported.
        for (const std::size_t capacity : {w - 1, w, w + 3}) {
            CValue target(Platform::kSqlCBinary, capacity);
            const auto status = ValueToBinaryCreators()
                                    .sql_to_c(*source.metadata, target.data.GetMetadata())
                                    ->Convert(*source.value, target.data);
            EXPECT_EQ(target.data.GetDataLength(), static_cast<std::int32_t>(w));
            if (capacity < w) {
                ExpectStatus(status, OutOfRange(RangeDirection::kNotApplicable));
                EXPECT_EQ(target.Value(capacity), Bytes(capacity, kUntouched));
            } else {
                EXPECT_EQ(status, nullptr);
                EXPECT_EQ(target.Value(w), c.binary);
            }
        }
        SqlValue binary(Platform::kSqlVarBinary);
        EXPECT_EQ(ValueToBinaryCreators()
                      .sql_to_sql(*source.metadata, *binary.metadata)
                      ->Convert(*source.value, *binary.value),
                  nullptr);
        EXPECT_EQ(binary.Value(w), c.binary);
        // Back: exactly the value's byte count, no other.
        for (const std::size_t n : {w, w - 1, w + 1, std::size_t{0}}) {
            Bytes given(n, std::byte{0x5A});
            std::copy_n(c.binary.begin(), std::min(n, w), given.begin());
            CValue bytes(Platform::kSqlCBinary, given);
            SqlValue value(c.code);
            const auto status = BinaryToValueCreators()
                                    .c_to_sql(bytes.data.GetMetadata(), *value.metadata)
                                    ->Convert(bytes.data, *value.value);
            // The stored size is expected even after a refusal, and for a time it includes the gap
            // that the binary form leaves out.
            EXPECT_EQ(value.value->GetDataLength(), c.stored.size());
            if (n == w) {
                EXPECT_EQ(status, nullptr);
                Bytes expected = c.stored;
                if (c.code == Platform::kSqlTypeTime) {
                    std::fill_n(expected.begin() + 6, 2, kUntouched);  // the gap is not written
                }
                EXPECT_EQ(value.Value(c.stored.size()), expected);
            } else {
                ExpectStatus(status, OutOfRange(RangeDirection::kNotApplicable));
                EXPECT_EQ(value.Value(c.stored.size()), Bytes(c.stored.size(), kUntouched));
            }
        }
    }
}

// Sends GUID texts through three roads, into an SQL GUID, into a C GUID and from a UTF-16 C
// buffer, then turns one GUID back into text.
TEST_F(BinaryGuidConversion, GuidText) {
    const std::string upper = "01234567-89AB-CDEF-0123-456789ABCDEF";
    std::string lower = upper;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    TDWGuid expected{};
    expected.data1 = 0x01234567;
    expected.data2 = 0x89AB;
    expected.data3 = 0xCDEF;
    expected.data4 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    expected.is_valid = true;
    // Digits may be in either case, spaces around the text are ignored, and braces are optional
    // but must be closed. The word guid is accepted in lower case only and needs the quotes. Texts
    // one digit short or long, a G among the digits, and empty or blank text are refused.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {upper, true},
        {lower, true},
        {"{" + upper + "}", true},
        {"{" + lower + "}", true},
        {"  " + upper + "  ", true},
        {"{guid '" + upper + "'}", true},
        {"{guid '" + lower + "'}", true},
        {"{GUID '" + upper + "'}", false},
        {"{guid " + upper + "}", false},
        {upper.substr(1), false},
        {upper + "0", false},
        {"01234567-89AB-CDEF-0123-456789ABCDEG", false},
        {"", false},
        {"   ", false},
        {"0", false},
        {"{" + upper, false},
    };
    const auto creators = CharToGuidCreators();
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        const ExpectedStatus want = c.valid ? NoStatus() : Status("InvalidCharValForCast");
        SqlValue text(Platform::kSqlVarChar, false, BytesOf(c.text));
        SqlValue sql_guid(Platform::kSqlGuid);
        ExpectStatus(
            creators.sql_to_sql(*text.metadata, *sql_guid.metadata)->Convert(*text.value, *sql_guid.value),
            want);
        EXPECT_EQ(sql_guid.value->GetDataLength(), 20u);
        const Bytes expected_bytes = BytesOf(expected);
        // Sixteen bytes of GUID and the valid flag behind them are compared; the rest of the 20
        // stored bytes is left out. After bad text even the flag must be untouched.
        EXPECT_EQ(sql_guid.Value(17), c.valid ? Bytes(expected_bytes.begin(), expected_bytes.begin() + 17)
                                              : Bytes(17, kUntouched));
        // The C structure has no valid flag, so a caller learns of bad text from the status alone.
        CValue c_guid(Platform::kSqlCGuid, sizeof(Platform::OdbcGuid));
        ExpectStatus(
            creators.sql_to_c(*text.metadata, c_guid.data.GetMetadata())->Convert(*text.value, c_guid.data),
            want);
        EXPECT_EQ(c_guid.data.GetDataLength(), 16);
        EXPECT_EQ(c_guid.Value(16), c.valid ? Bytes(expected_bytes.begin(), expected_bytes.begin() + 16)
                                            : Bytes(16, kUntouched));
        // UTF-16 text from the application's buffer.
        std::string wide;
        // ASCII text becomes UTF-16 little-endian by a zero byte after each character.
        for (const char ch : c.text) wide += std::string{ch, '\0'};
        CValue c_text(Platform::kSqlCWChar, BytesOf(wide));
        c_text.data.GetMetadata().SetEncoding(Support::kEncodingUtf16Le);
        SqlValue from_c(Platform::kSqlGuid);
        ExpectStatus(creators.c_to_sql(c_text.data.GetMetadata(), *from_c.metadata)
                         ->Convert(c_text.data, *from_c.value),
                     want);
    }
    // And back to text: 36 upper-case characters, or nothing without room for them and a terminator.
    SqlValue guid(Platform::kSqlGuid, false, BytesOf(expected));
    // 36 characters and the terminator need 37 bytes. One byte less gives an out-of-range status
    // and no text at all, where hexadecimal text would have been shortened.
    for (const std::size_t capacity : {std::size_t{36}, std::size_t{37}}) {
        CValue text(Platform::kSqlCChar, capacity);
        const auto status = GuidToCharCreators()
                                .sql_to_c(*guid.metadata, text.data.GetMetadata())
                                ->Convert(*guid.value, text.data);
        EXPECT_EQ(text.data.GetDataLength(), 36);
        if (capacity == 36) {
            ExpectStatus(status, OutOfRange(RangeDirection::kNotApplicable));
            EXPECT_EQ(text.Value(36), Bytes(36, kUntouched));
        } else {
            EXPECT_EQ(status, nullptr);
            EXPECT_EQ(TextOf(text.memory.get(), 37), upper + std::string(1, '\0'));
        }
    }
    CValue c_guid(Platform::kSqlCGuid, BytesOf(expected));
    SqlValue wide_text(Platform::kSqlWVarChar);
    wide_text.metadata->SetEncoding(Support::kEncodingUtf16Be);
    EXPECT_EQ(GuidToCharCreators()
                  .c_to_sql(c_guid.data.GetMetadata(), *wide_text.metadata)
                  ->Convert(c_guid.data, *wide_text.value),
              nullptr);
    std::string be;
    // Big-endian units put the zero byte first. An SQL text value carries no terminator, so the 72
    // bytes are the whole expectation.
    for (const char ch : upper) be += std::string{'\0', ch};
    EXPECT_EQ(wide_text.Text(), be);
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
