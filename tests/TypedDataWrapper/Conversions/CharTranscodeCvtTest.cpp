/*
 * Exercises CharTranscodeCvt and TextPieceTranscoder by comparing their output with bytes written
 * out by hand or encoded directly through ICU. The helper structs build SQL values and C buffers
 * in a chosen encoding; a test converts one into another, then checks the bytes, the data length
 * without terminator, the length with it, and the returned status. C buffers may cut the text at a
 * character boundary and report it, while SQL values grow to hold it whole. C buffers start filled
 * with a marker byte, so that what a conversion left alone can be seen. A live Support::Platform
 * is needed for the conversions to work, and one test shows the failure without it.
 */
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/OdbcTypes.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::TypedDataWrapper {
namespace {

using Support::EncodingId;
using Support::EncodingRegistry;

constexpr EncodingId kUtf8 = Support::kEncodingUtf8;
constexpr EncodingId kUtf16 = Support::kEncodingUtf16Le;
constexpr EncodingId kCp1252 = Support::kEncodingCp1252;
constexpr EncodingId kIso2022Jp = 24;
// Differs from the zero of a terminator, so a missing terminator and an unwritten byte can be told
// from a written one.
constexpr std::byte kUntouched{0xAA};

// Gives the message key of the ErrorException that the action throws, or an empty string when it
// returns normally. An exception of another type passes through to the test framework.
std::string ThrownKeyOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Support::ErrorException& e) {
        return e.GetMessageKey().GetAsUTF8();
    }
    return "";
}

// Bytes of a text in an encoding, through ICU directly.
std::string Encode(const std::u16string& text, EncodingId encoding) {
    // ICU calls do nothing when the status already holds an error, so the one check after closing
    // also covers a failed open.
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(EncodingRegistry::GetConverterName(encoding), &status);
    // Eight bytes per UTF-16 unit plus 16 leaves room for shift sequences: one unit gets 24 bytes,
    // and "漢" in ISO-2022-JP needs eight.
    std::string out(text.size() * 8 + 16, '\0');
    const auto n = ucnv_fromUChars(converter, out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                   static_cast<std::int32_t>(text.size()), &status);
    ucnv_close(converter);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Byte offsets at which characters end in the encoded text (stateless encodings).
std::vector<std::size_t> CharacterEnds(const std::u16string& text, EncodingId encoding) {
    // The leading 0 stands for "no character fits", so a lookup for a capacity smaller than the
    // first character still finds an entry. For "€a" in UTF-8 the result is 0, 3, 4.
    std::vector<std::size_t> ends{0};
    for (std::size_t i = 0; i < text.size();) {
        // A high surrogate is taken together with the unit after it, since half a pair cannot be
        // encoded alone.
        const std::size_t units = (text[i] >= 0xD800 && text[i] <= 0xDBFF) ? 2 : 1;
        ends.push_back(ends.back() + Encode(text.substr(i, units), encoding).size());
        i += units;
    }
    return ends;
}

std::string AsString(const std::byte* bytes, std::size_t n) {
    // With n of zero the pointer is not used, so it may be null.
    return n == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes), n);
}

std::int16_t SqlCodeOf(EncodingId encoding) {
    return EncodingRegistry::GetCodeUnitSize(encoding) == 1 ? Platform::kSqlVarChar : Platform::kSqlWVarChar;
}

// An SQL character value with its own type description, which must outlive it.
struct SqlText {
    // A code of 0 means that the SQL type follows from the encoding's code unit size; the
    // ISO-2022-JP test passes its own. Only the length is set, not the data length, which makes
    // this a value whose writer never stated where the text ends.
    SqlText(EncodingId encoding, const std::string& bytes = {}, std::int16_t code = 0)
        : metadata(SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(
              code != 0 ? code : SqlCodeOf(encoding), false, false)) {
        metadata->SetEncoding(encoding);
        value = SqlDataFactory::GetInstance().CreateNewSqlData(*metadata);
        // The length is set before the copy, because that is what gives the buffer room for the
        // bytes.
        value->SetLength(static_cast<std::uint32_t>(bytes.size()));
        if (!bytes.empty()) {
            std::memcpy(value->GetBuffer(), bytes.data(), bytes.size());
        }
    }
    std::string Text() const { return AsString(value->GetBuffer(), value->GetDataLength()); }

    // Declared before the value, so it is built first and destroyed last. The value keeps using
    // it: a test below changes the encoding here after the value exists and expects the conversion
    // to notice.
    std::unique_ptr<SqlTypeMetadata> metadata;
    std::unique_ptr<SqlData> value;
};

// A C character buffer of exactly its capacity, so that a write past it is caught.
struct CText {
    CText(EncodingId encoding, std::size_t capacity)
        : memory(std::make_unique<std::byte[]>(capacity)),
          data(EncodingRegistry::GetCodeUnitSize(encoding) == 1 ? Platform::kSqlCChar
                                                                : Platform::kSqlCWChar) {
        std::fill(memory.get(), memory.get() + capacity, kUntouched);
        data.GetMetadata().SetEncoding(encoding);
        data.SetBuffer(memory.get());
        data.SetBufferLength(static_cast<std::int32_t>(capacity));
    }
    // A source holding these bytes.
    CText(EncodingId encoding, const std::string& bytes) : CText(encoding, bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(memory.get()));
        data.SetTotalLength(static_cast<std::uint32_t>(bytes.size()));
    }

    std::unique_ptr<std::byte[]> memory;
    SqlCData data;
};

class CharTranscodeCvtTest : public ::testing::Test {
protected:
    // Declared before the converter, so the platform is up before the converter is built and goes
    // down after it.
    Support::Platform platform_{false};
    const CharTranscodeCvt converter_;
};

// Four bytes become five because é takes two in UTF-8, and the terminator brings the length to
// six.
TEST_F(CharTranscodeCvtTest, SingleByteTextIntoUtf8SqlValue) {
    const SqlText source(kCp1252, "caf\xE9");
    SqlText target(kUtf8);
    const auto status = converter_.Convert(*source.value, *target.value);
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(target.value->GetDataLength(), 5u);
    EXPECT_EQ(target.Text(), "caf\xC3\xA9");
    // The value keeps a terminator after the text, which its length counts and its data length does not.
    EXPECT_EQ(target.value->GetLength(), 6u);
    EXPECT_EQ(target.value->GetBuffer()[5], std::byte{0});
    EXPECT_FALSE(target.value->IsNull());
}

// Walks the capacity from nothing to one byte more than the five-byte text. A terminator is
// written only if room is left after the text, and its absence is no truncation: capacity 5
// succeeds without one, while capacity 4 has one and still reports a cut.
TEST_F(CharTranscodeCvtTest, CBufferTakesWholeCharactersUpToItsCapacity) {
    const SqlText source(kCp1252, "caf\xE9");
    struct Case {
        std::size_t capacity;
        std::string text;
        bool terminated;
        bool truncated;
    };
    const std::vector<Case> cases{
        {0, "", false, true},
        {1, "c", false, true},
        {2, "ca", false, true},
        {3, "caf", false, true},
        {4, "caf", true, true},  // the accent's two bytes do not fit after "caf"
        {5, "caf\xC3\xA9", false, false},
        {6, "caf\xC3\xA9", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        CText target(kUtf8, c.capacity);
        // Set beforehand so that the check below proves the conversion clears the flag, even when
        // it cuts the text.
        target.data.SetNull(true);
        const auto status = converter_.Convert(*source.value, target.data);
        EXPECT_EQ(status != nullptr, c.truncated);
        if (status != nullptr) {
            EXPECT_EQ(status->GetMessageKey().GetAsUTF8(), "StrRightTrunc");
        }
        EXPECT_FALSE(target.data.IsNull());
        EXPECT_EQ(AsString(target.memory.get(), c.text.size()), c.text);
        EXPECT_EQ(target.data.GetDataLength(), static_cast<std::int32_t>(c.text.size()));
        EXPECT_EQ(target.data.GetTotalLength(), c.text.size() + (c.terminated ? 1 : 0));
        if (c.terminated) {
            EXPECT_EQ(target.memory[c.text.size()], std::byte{0});
        } else if (c.text.size() < c.capacity) {
            // Would cover a gap too small for a terminator; with one-byte units the rows above
            // leave no such gap.
            EXPECT_EQ(target.memory[c.text.size()], kUntouched);
        }
    }
}

// Every pair of UTF-8, UTF-16LE and windows-1252, both ways and onto itself: text in a C buffer is
// cut after the last whole character that fits, and text in an SQL value is never cut.
struct EncodingPair {
    EncodingId source;
    EncodingId target;
};

// Gives names such as "Utf8ToUtf16Le", made of letters and digits because GoogleTest accepts
// little else in a test name. An id other than the first two is called Cp1252, so a further
// encoding needs its own branch here.
std::string PairText(const EncodingPair& pair) {
    const auto name = [](EncodingId id) {
        return id == kUtf8 ? "Utf8" : id == kUtf16 ? "Utf16Le" : "Cp1252";
    };
    return std::string(name(pair.source)) + "To" + name(pair.target);
}

// GoogleTest finds this by argument-dependent lookup and prints the pair's name instead of its raw
// bytes.
void PrintTo(const EncodingPair& pair, std::ostream* out) { *out << PairText(pair); }

std::string PairName(const ::testing::TestParamInfo<EncodingPair>& info) { return PairText(info.param); }

class CharTranscodeCvtPairs : public ::testing::TestWithParam<EncodingPair> {
protected:
    // Characters of one, two and three UTF-8 bytes, all in windows-1252, the first wider than a
    // byte in UTF-8 and UTF-16; repeated past the window size where the converter writes straight
    // into the target.
    static std::u16string Text() {
        // The loop gives 100 characters: 180 bytes in UTF-8, 200 in UTF-16LE and 100 in
        // windows-1252.
        std::u16string text;
        for (int i = 0; i < 20; ++i) {
            text += u"\u20ACa\u00E9b\u00FF";
        }
        return text;
    }

    Support::Platform platform_{false};
    const CharTranscodeCvt converter_;
};

TEST_P(CharTranscodeCvtPairs, CBufferCutsAtCharacterBoundaries) {
    const auto [from, to] = GetParam();
    const std::u16string text = Text();
    const std::string source_bytes = Encode(text, from);
    const std::string full = Encode(text, to);
    const std::vector<std::size_t> ends = CharacterEnds(text, to);
    // Holds only if the characters encoded one by one add up to the text encoded whole, as they do
    // in a stateless encoding. The expected cuts below rest on it.
    ASSERT_EQ(ends.back(), full.size());
    const std::size_t unit = EncodingRegistry::GetCodeUnitSize(to);

    // Small capacities from 0 to 80 cut inside the text for each target. The second range
    // surrounds the full size, where truncation stops and the terminator begins to fit: 174 to 186
    // for UTF-8.
    std::vector<std::size_t> capacities;
    for (std::size_t c = 0; c <= 80; ++c) {
        capacities.push_back(c);
    }
    for (std::size_t c = full.size() - 6; c <= full.size() + 6; ++c) {
        capacities.push_back(c);
    }
    const SqlText sql_source(from, source_bytes);
    for (const std::size_t capacity : capacities) {
        SCOPED_TRACE(capacity);
        CText target(to, capacity);
        const auto status = converter_.Convert(*sql_source.value, target.data);
        // The largest character end not above the capacity. With UTF-8 ends 0, 3, 4, 6 and
        // capacity 5, upper_bound finds 6 and the step back gives 4.
        const std::size_t expected = *std::prev(std::upper_bound(ends.begin(), ends.end(), capacity));
        const auto written = static_cast<std::size_t>(target.data.GetDataLength());
        // Stops on a mismatch, since a written count above the capacity would make the subtraction
        // below wrap and the loop read wrong offsets.
        ASSERT_EQ(written, expected);
        EXPECT_EQ(AsString(target.memory.get(), written), full.substr(0, written));
        EXPECT_EQ(status != nullptr, written < full.size());
        // A terminator is a whole code unit or nothing. A UTF-16 target of 5 bytes takes 4 bytes
        // of text, and the odd byte left over must stay untouched.
        const bool terminated = capacity - written >= unit;
        EXPECT_EQ(target.data.GetTotalLength(), written + (terminated ? unit : 0));
        for (std::size_t i = written; i < capacity; ++i) {
            EXPECT_EQ(target.memory[i], (terminated && i < written + unit) ? std::byte{0} : kUntouched) << i;
        }
    }
}

TEST_P(CharTranscodeCvtPairs, SqlValueTakesTheWholeText) {
    const auto [from, to] = GetParam();
    const std::u16string text = Text();
    const std::string full = Encode(text, to);
    const std::size_t unit = EncodingRegistry::GetCodeUnitSize(to);
    // Shared by both source kinds, since the result in an SQL value must not depend on where the
    // text came from. The length exceeds the text by one code unit of zero bytes.
    const auto check = [&](const SqlText& target, const OwnedPtr<ConversionStatus>& status) {
        EXPECT_EQ(status, nullptr);
        EXPECT_EQ(target.Text(), full);
        EXPECT_EQ(target.value->GetLength(), full.size() + unit);
        EXPECT_EQ(AsString(target.value->GetBuffer() + full.size(), unit), std::string(unit, '\0'));
    };
    {
        SCOPED_TRACE("SQL to SQL");
        const SqlText source(from, Encode(text, from));
        SqlText target(to);
        check(target, converter_.Convert(*source.value, *target.value));
    }
    {
        SCOPED_TRACE("C to SQL");
        const CText source(from, Encode(text, from));
        SqlText target(to);
        check(target, converter_.Convert(source.data, *target.value));
    }
}

// The generated names must be unique, so a pair may be listed only once.
INSTANTIATE_TEST_SUITE_P(Encodings, CharTranscodeCvtPairs,
                         ::testing::Values(EncodingPair{kUtf8, kUtf16}, EncodingPair{kUtf16, kUtf8},
                                           EncodingPair{kUtf8, kCp1252}, EncodingPair{kCp1252, kUtf8},
                                           EncodingPair{kUtf16, kCp1252}, EncodingPair{kCp1252, kUtf16},
                                           EncodingPair{kUtf8, kUtf8}, EncodingPair{kUtf16, kUtf16}),
                         PairName);

// Six bytes of UTF-16 shrink to three, so the final length is 4 with the terminator and keeps
// nothing of the source's larger size.
TEST_F(CharTranscodeCvtTest, Utf16IntoSingleByteValueNeedsOneBytePerUnit) {
    const SqlText source(kUtf16, Encode(u"x\u00E9z", kUtf16));
    SqlText target(kCp1252);
    EXPECT_EQ(converter_.Convert(*source.value, *target.value), nullptr);
    EXPECT_EQ(target.Text(), "x\xE9z");
    EXPECT_EQ(target.value->GetLength(), 4u);
}

// Empty text is not null: the targets still get a terminator, two bytes in UTF-16 and one in
// UTF-8, while the data length stays 0.
TEST_F(CharTranscodeCvtTest, EmptyTextGivesAnEmptyTerminatedValue) {
    const SqlText empty_sql(kUtf8);
    CText c_target(kUtf16, 8);
    EXPECT_EQ(converter_.Convert(*empty_sql.value, c_target.data), nullptr);
    EXPECT_EQ(c_target.data.GetDataLength(), 0);
    EXPECT_EQ(c_target.data.GetTotalLength(), 2u);

    const CText empty_c(kUtf16, std::string());
    SqlText sql_target(kUtf8);
    EXPECT_EQ(converter_.Convert(empty_c.data, *sql_target.value), nullptr);
    EXPECT_EQ(sql_target.value->GetDataLength(), 0u);
    EXPECT_EQ(sql_target.value->GetLength(), 1u);
}

TEST_F(CharTranscodeCvtTest, NullSourceOnlyMarksTheTargetNull) {
    SqlText sql_source(kCp1252, "abc");
    sql_source.value->SetNull(true);
    CText c_source(kCp1252, std::string("abc"));
    c_source.data.SetNull(true);

    CText c_target(kUtf8, 4);
    // Arbitrary lengths that a conversion of "abc" would not produce, so any write to them shows.
    c_target.data.SetDataLength(77);
    c_target.data.SetTotalLength(78);
    EXPECT_EQ(converter_.Convert(*sql_source.value, c_target.data), nullptr);
    EXPECT_TRUE(c_target.data.IsNull());
    EXPECT_EQ(c_target.data.GetDataLength(), 77);
    EXPECT_EQ(c_target.data.GetTotalLength(), 78u);
    EXPECT_EQ(c_target.memory[0], kUntouched);

    for (const bool from_c : {false, true}) {
        SCOPED_TRACE(from_c ? "C to SQL" : "SQL to SQL");
        SqlText sql_target(kUtf8, "old");
        // The constructor sets only the length; the data length is needed so that Text() reads
        // back exactly "old" afterwards.
        sql_target.value->SetDataLength(3);
        const auto status = from_c ? converter_.Convert(c_source.data, *sql_target.value)
                                   : converter_.Convert(*sql_source.value, *sql_target.value);
        EXPECT_EQ(status, nullptr);
        EXPECT_TRUE(sql_target.value->IsNull());
        EXPECT_EQ(sql_target.value->GetLength(), 3u);
        EXPECT_EQ(sql_target.Text(), "old");
    }
}

TEST_F(CharTranscodeCvtTest, TerminatorOfAConvertedValueIsNotText) {
    // A value that a conversion filled carries its terminator: converting it again must not turn
    // that into a NUL character.
    const SqlText first_source(kCp1252, "d\xE9j\xE0");
    SqlText middle(kUtf16);
    ASSERT_EQ(converter_.Convert(*first_source.value, *middle.value), nullptr);
    // Confirms that the middle value really carries a two-byte terminator, 8 bytes of text in a
    // length of 10; without it the second conversion would prove nothing.
    ASSERT_EQ(middle.value->GetLength(), middle.value->GetDataLength() + 2);
    SqlText last(kUtf8);
    EXPECT_EQ(converter_.Convert(*middle.value, *last.value), nullptr);
    EXPECT_EQ(last.Text(), "d\xC3\xA9j\xC3\xA0");

    // A value whose writer set only its length is read to its length.
    const SqlText plain(kUtf16, Encode(u"ab", kUtf16));
    SqlText out(kUtf8);
    EXPECT_EQ(converter_.Convert(*plain.value, *out.value), nullptr);
    EXPECT_EQ(out.Text(), "ab");
}

TEST_F(CharTranscodeCvtTest, StatefulTargetStillGetsTheWholeTextInAnSqlValue) {
    // Shift sequences make "漢" eight bytes in ISO-2022-JP, more than the room one UTF-8 byte per
    // character of the target's widest character would give.
    const std::u16string text = u"\u6F22";
    const std::string full = Encode(text, kIso2022Jp);
    // Guards the premise of the test: if the simple estimate were large enough, the value would
    // never need more room than that.
    ASSERT_GT(full.size(), Encode(text, kUtf8).size() * EncodingRegistry::GetMaxCodeUnitsPerChar(kIso2022Jp));
    const SqlText source(kUtf8, Encode(text, kUtf8));
    // The type code is given outright instead of being derived from the encoding's code unit size.
    SqlText target(kIso2022Jp, {}, Platform::kSqlVarChar);
    EXPECT_EQ(converter_.Convert(*source.value, *target.value), nullptr);
    EXPECT_EQ(target.Text(), full);

    // A C buffer too small for the shifted character takes none of it.
    CText small(kIso2022Jp, 4);
    const auto status = converter_.Convert(*source.value, small.data);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetMessageKey().GetAsUTF8(), "StrRightTrunc");
    EXPECT_EQ(small.data.GetDataLength(), 0);
}

// The buffer length claims 64 bytes but no buffer is attached. The conversion must go by the
// missing memory, report a status and leave both lengths at 0, with no terminator counted.
TEST_F(CharTranscodeCvtTest, CBufferWithoutMemoryTakesNothing) {
    const SqlText source(kUtf8, "abc");
    SqlCData target(Platform::kSqlCChar);
    target.GetMetadata().SetEncoding(kCp1252);
    target.SetBufferLength(64);
    const auto status = converter_.Convert(*source.value, target);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(target.GetDataLength(), 0);
    EXPECT_EQ(target.GetTotalLength(), 0u);
}

TEST_F(CharTranscodeCvtTest, FailuresOfTheServicesPassThrough) {
    const SqlText source(kUtf8, "abc");
    SqlText bad_encoding(kUtf8);
    // Changed after the value was created, so the unknown id is met only when the conversion asks
    // for a converter.
    bad_encoding.metadata->SetEncoding(500);
    EXPECT_EQ(ThrownKeyOf([&] { (void)converter_.Convert(*source.value, *bad_encoding.value); }),
              "ICUCreateUConverterErr");

    // An attached value cannot be resized to take the text.
    auto attached_type =
        SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(Platform::kSqlVarChar, false, true);
    attached_type->SetEncoding(kCp1252);
    const auto attached = SqlDataFactory::GetInstance().CreateNewSqlData(*attached_type);
    EXPECT_EQ(ThrownKeyOf([&] { (void)converter_.Convert(*source.value, *attached); }), "InvalidOperation");
}

// Uses no fixture, so no platform exists while it runs. The values can still be built; it is the
// conversion that throws.
TEST(CharTranscodeCvt, NeedsThePlatform) {
    const SqlText source(kUtf8, "abc");
    SqlText target(kCp1252);
    EXPECT_EQ(ThrownKeyOf([&] { (void)CharTranscodeCvt().Convert(*source.value, *target.value); }),
              "ICUCreateUConverterErr");
}

// A text cut into two pieces at every byte comes out as the whole text converted in one step: a
// character cut at the end of the first piece waits for the second, and a stateful target encoding
// keeps its shift state across pieces.
TEST(TextPieceTranscoder, ATextInTwoPiecesComesOutAsItWouldWhole) {
    const Support::Platform platform(false);
    // Mixes characters of one to four UTF-8 bytes, the emoji also being a surrogate pair in
    // UTF-16, so cuts fall at different depths inside a character.
    const std::u16string text = u"a\u00E9\u65E5\u672C\U0001F600z\u00FF\u30AB";
    struct Pair {
        EncodingId from;
        EncodingId to;
        std::u16string text;
    };
    // Switches between ASCII and Japanese several times, so that cuts also fall inside shift
    // sequences and between two characters that share one shift.
    const std::u16string japanese = u"x\u65E5\u672C\u8A9Ey\u30AB\u30CA";
    for (const Pair& pair : {Pair{kUtf8, kUtf16, text}, Pair{kUtf16, kUtf8, text}, Pair{kUtf8, kCp1252, u"caf\u00E9 \u00FF"},
                             Pair{kUtf8, kIso2022Jp, japanese}, Pair{kIso2022Jp, kUtf8, japanese}}) {
        const std::string source = Encode(pair.text, pair.from);
        const std::string expected = Encode(pair.text, pair.to);
        // Both ends are included, which makes the first or the last piece empty.
        for (std::size_t cut = 0; cut <= source.size(); ++cut) {
            SCOPED_TRACE(std::to_string(pair.from) + " to " + std::to_string(pair.to) + " cut " + std::to_string(cut));
            // A new transcoder for each cut, because it carries an unfinished character and shift
            // state from one call to the next.
            TextPieceTranscoder transcoder(pair.from, pair.to);
            std::vector<std::byte> out;
            const auto* bytes = reinterpret_cast<const std::byte*>(source.data());
            transcoder.Transcode(bytes, cut, false, out);
            // The true marks the last piece, after which nothing may be held back. Both calls
            // share one output vector, so the second must add to it rather than replace it.
            transcoder.Transcode(bytes + cut, source.size() - cut, true, out);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), expected);
        }
    }
}

// A character still incomplete when the text ends comes out as a substitute, not as nothing.
TEST(TextPieceTranscoder, ACharacterLeftIncompleteAtTheEndIsSubstituted) {
    const Support::Platform platform(false);
    TextPieceTranscoder transcoder(kUtf8, kUtf16);
    std::vector<std::byte> out;
    const std::string cut = "a\xC3";
    transcoder.Transcode(reinterpret_cast<const std::byte*>(cut.data()), cut.size(), true, out);
    // Two bytes for "a" and two for the substitute that replaces the lone lead byte. Only the
    // count shows the substitute; its value is not checked.
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), 2), Encode(u"a", kUtf16));
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
