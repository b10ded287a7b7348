/*
 * Checks the buffer converters that move text from a source buffer into windows supplied by the
 * caller, either by copying bytes or by converting through ICU. SetSource hands over the bytes,
 * SetTarget names a window and Convert fills it; the last two are repeated while HasMoreData
 * answers true. Convert(true) declares the source finished, whereas Convert(false) expects a
 * further piece and gives -1 when the source runs out first. Long inputs go through
 * ConvertInWindows, which joins the windows and notes where each ended. The expected bytes there
 * mostly come from Encode, which calls ICU directly, so the converters are not measured against
 * themselves.
 */
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include "Support/ConverterFactory.h"
#include "Support/CopyBufferConverter.h"
#include "Support/ErrorException.h"
#include "Support/IBufferConverter.h"
#include "Support/ICUBufferConverter.h"
#include "Support/Platform.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {
namespace {

constexpr EncodingId kShiftJis = 18;
constexpr EncodingId kIso2022Jp = 24;
constexpr EncodingId kGbk = 32;
constexpr EncodingId kIbm037 = 41;

std::string Utf8Of(const tavrin_wstring& text) { return text.GetAsUTF8(); }

// Turns the outcome of an action into a comparable string: the message key if an ErrorException is
// thrown, an empty string if nothing is. Exceptions of other types pass through and fail the test.
std::string KeyOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ErrorException& e) {
        return Utf8Of(e.GetMessageKey());
    }
    return "";
}

// Bytes of a text in an encoding, through ICU directly.
std::string Encode(const std::u16string& text, EncodingId encoding) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(EncodingRegistry::GetConverterName(encoding), &status);
    // Eight bytes per UTF-16 unit plus 16 spare leave room for the shift sequences of ISO-2022-JP
    // as well as for wide encodings. One unit gets 24 bytes.
    std::string out(text.size() * 8 + 16, '\0');
    // This call converts the text as a complete whole, so a stateful encoding also gets its
    // closing shift sequence. The result counts the bytes without a terminator, which is why the
    // buffer is cut to it below.
    const auto n = ucnv_fromUChars(converter, out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                   static_cast<std::int32_t>(text.size()), &status);
    ucnv_close(converter);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Byte offsets at which characters end in the encoded text, each code point encoded on its own.
std::set<std::size_t> CharacterBoundaries(const std::u16string& text, EncodingId encoding) {
    // Zero counts as a boundary because a window may take nothing. For "a" followed by the euro
    // sign in UTF-8 the set becomes 0, 1, 4.
    std::set<std::size_t> boundaries{0};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A high surrogate and the low one after it form a single code point and must be encoded
        // together; half a pair has no valid encoding.
        const std::size_t units = (text[i] >= 0xD800 && text[i] <= 0xDBFF) ? 2 : 1;
        // Adding up separate encodings gives true offsets only for stateless encodings. In
        // ISO-2022-JP each piece would bring its own shift sequences, so that encoding must not be
        // used here.
        offset += Encode(text.substr(i, units), encoding).size();
        boundaries.insert(offset);
        i += units - 1;
    }
    return boundaries;
}

// What ConvertInWindows gathered from one converter. The output holds text bytes without the
// terminators, so it can be compared directly with an encoding of the whole text.
struct Windows {
    std::string output;
    std::vector<std::size_t> ends;  // cumulative output offset after each window
    // Stays false when the loop was given up for lack of progress; callers assert it before they
    // trust the output.
    bool complete = false;
};

// Feeds the source once and delivers into windows of the given sizes, each an exactly sized heap
// buffer, checking the terminator of terminated windows.
Windows ConvertInWindows(IBufferConverter& converter, const std::string& source,
                         const std::function<std::size_t(std::size_t)>& window_size,
                         std::size_t terminator_size) {
    Windows result;
    // The source is given once, so the converter itself has to remember how far it has read from
    // one window to the next.
    converter.SetSource(source.data(), static_cast<TextLength>(source.size()));
    for (std::size_t i = 0; converter.HasMoreData(); ++i) {
        // A converter that keeps reporting more data without delivering any would loop forever;
        // this limit turns that into a test failure.
        if (i > 100000) {
            ADD_FAILURE() << "no progress";
            return result;
        }
        const std::size_t size = window_size(i);
        // The allocation has exactly the window's size, so a memory checker can notice even one
        // byte written past the end.
        auto window = std::make_unique<char[]>(size);
        // make_unique fills the array with zeros, which would look like a terminator. The '#'
        // filling makes sure that zeros found later were written by the converter.
        std::memset(window.get(), '#', size);
        converter.SetTarget(window.get(), static_cast<TextLength>(size));
        // Passing true in every round is right here because no further source piece follows; the
        // converter may finish off the text as soon as a window has room.
        const TextLength written = converter.Convert(true);
        EXPECT_GE(written, 0);
        // The returned length leaves out the terminator, so both together must fit. A 6-byte
        // window with a 2-byte terminator can report at most 4.
        EXPECT_LE(static_cast<std::size_t>(written) + terminator_size, size);
        for (std::size_t k = 0; k < terminator_size; ++k) {
            EXPECT_EQ(window[static_cast<std::size_t>(written) + k], '\0') << "terminator missing";
        }
        result.output.append(window.get(), static_cast<std::size_t>(written));
        // The running total is the window's end in the whole output, directly comparable with the
        // offsets from CharacterBoundaries.
        result.ends.push_back(result.output.size());
    }
    result.complete = true;
    return result;
}

// Creates converters through the platform's factory, as the tests need the factory's choice
// between copying and ICU as well as the conversion itself.
class BufferConverters : public ::testing::Test {
protected:
    std::unique_ptr<IBufferConverter> Create(EncodingId source, EncodingId target, bool terminate) {
        return platform_.GetConverterFactory().CreateConverter(source, target, terminate);
    }

    Platform platform_{false};
};

TEST_F(BufferConverters, CopiesIntoWindowsWithoutTerminator) {
    auto copy = Create(kEncodingUtf8, kEncodingUtf8, false);
    const std::string source = "0123456789";
    copy->SetSource(source.data(), 10);
    std::vector<TextLength> written;
    std::vector<bool> more;
    std::string output;
    // Ten bytes in windows of four give 4, 4 and 2. HasMoreData must turn false right after the
    // short last window, without an extra empty round.
    while (copy->HasMoreData()) {
        char window[4];
        copy->SetTarget(window, 4);
        written.push_back(copy->Convert(true));
        output.append(window, static_cast<std::size_t>(written.back()));
        more.push_back(copy->HasMoreData());
    }
    EXPECT_EQ(written, (std::vector<TextLength>{4, 4, 2}));
    EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(output, source);
}

TEST_F(BufferConverters, CopiesIntoTerminatedWindows) {
    auto copy = Create(kEncodingUtf16Le, kEncodingUtf16Le, true);
    const std::u16string text = u"xyz";
    copy->SetSource(text.data(), 6);
    // Two of the six bytes go to the UTF-16 terminator, which leaves room for the two units x and
    // y; z has to wait for the next window.
    char first[6];
    copy->SetTarget(first, 6);
    EXPECT_EQ(copy->Convert(true), 4);
    // The length is given explicitly because the expected bytes contain zeros, at which a string
    // comparison would stop.
    EXPECT_EQ(std::memcmp(first, "x\0y\0\0\0", 6), 0);
    EXPECT_TRUE(copy->HasMoreData());
    char second[4];
    copy->SetTarget(second, 4);
    EXPECT_EQ(copy->Convert(true), 2);
    EXPECT_EQ(std::memcmp(second, "z\0\0\0", 4), 0);
    EXPECT_FALSE(copy->HasMoreData());
}

TEST_F(BufferConverters, IcuTerminatedWindowsTakeWholeCharacters) {
    auto converter = Create(kEncodingUtf8, kEncodingUtf16Le, true);
    converter->SetSource("ab", 2);
    // Four bytes hold one UTF-16 unit and its terminator. Each Convert therefore delivers one
    // letter, and the same window can be set again for the next.
    char window[4];
    converter->SetTarget(window, 4);
    EXPECT_EQ(converter->Convert(true), 2);
    EXPECT_EQ(std::memcmp(window, "a\0\0\0", 4), 0);
    converter->SetTarget(window, 4);
    EXPECT_EQ(converter->Convert(true), 2);
    EXPECT_EQ(std::memcmp(window, "b\0\0\0", 4), 0);
    EXPECT_FALSE(converter->HasMoreData());

    // A character of three UTF-8 bytes in a window of three: only the terminator fits.
    auto to_utf8 = Create(kEncodingUtf16Le, kEncodingUtf8, true);
    const std::u16string euro = u"\u20AC";
    to_utf8->SetSource(euro.data(), 2);
    char three[3];
    to_utf8->SetTarget(three, 3);
    // Zero is a valid result and differs from -1: the window is terminated at its first byte,
    // while the euro sign stays pending.
    EXPECT_EQ(to_utf8->Convert(true), 0);
    EXPECT_EQ(three[0], '\0');
    EXPECT_TRUE(to_utf8->HasMoreData());
    char four[4];
    // Three bytes of text and one of terminator fit exactly. The character held back before now
    // arrives whole, with no new call of SetSource.
    to_utf8->SetTarget(four, 4);
    EXPECT_EQ(to_utf8->Convert(true), 3);
    EXPECT_EQ(std::string(four, 4), "\xE2\x82\xAC" + std::string(1, '\0'));
    EXPECT_FALSE(to_utf8->HasMoreData());
}

TEST_F(BufferConverters, WithoutAcceptingPartialResultsASmallSourceGivesMinusOne) {
    // The two targets cover both kinds of converter: UTF-8 to UTF-8 copies, UTF-8 to UTF-16LE goes
    // through ICU.
    for (const EncodingId target : {kEncodingUtf8, kEncodingUtf16Le}) {
        auto converter = Create(kEncodingUtf8, target, false);
        converter->SetSource("abc", 3);
        char window[64];
        converter->SetTarget(window, sizeof window);
        // The window has far more room than three letters need, so the result tells that the
        // source ran out, not that the window was full. The caller may then supply another piece.
        EXPECT_EQ(converter->Convert(false), -1);
    }
}

TEST_F(BufferConverters, FactoryChoosesTheKind) {
    auto& factory = platform_.GetConverterFactory();
    EXPECT_NE(dynamic_cast<CopyBufferConverter*>(factory.CreateConverter(1, 1, false).get()), nullptr);
    // Every US-ASCII byte has the same meaning in Latin-1, so copying is enough for this pair
    // although the two ids differ.
    const auto ascii = factory.CreateConverter(kEncodingUsAscii, kEncodingLatin1, false);
    EXPECT_NE(dynamic_cast<CopyBufferConverter*>(ascii.get()), nullptr);
    // The copier reports the source encoding on both sides. Code that looks for it under the
    // requested target, Latin-1, gets no match.
    EXPECT_TRUE(ascii->MatchesEncodings(kEncodingUsAscii, kEncodingUsAscii));
    EXPECT_FALSE(ascii->MatchesEncodings(kEncodingUsAscii, kEncodingLatin1));
    EXPECT_NE(dynamic_cast<ICUBufferConverter*>(factory.CreateConverter(kEncodingUsAscii, 1, false).get()),
              nullptr);
    EXPECT_TRUE(factory.CreateConverter(0, 1, true)->MatchesEncodings(0, 1));

    // ASCII bytes mean other characters in EBCDIC: they must be converted, not copied.
    auto ebcdic = factory.CreateConverter(kEncodingUsAscii, kIbm037, false);
    // In EBCDIC 'A' is 0xC1 and '1' is 0xF1, whereas ASCII has 0x41 and 0x31. A copier would leave
    // the ASCII values and fail both checks.
    ebcdic->SetSource("A1", 2);
    char window[8];
    ebcdic->SetTarget(window, sizeof window);
    ASSERT_EQ(ebcdic->Convert(true), 2);
    EXPECT_EQ(static_cast<unsigned char>(window[0]), 0xC1);
    EXPECT_EQ(static_cast<unsigned char>(window[1]), 0xF1);

    // Unusable ids must be refused on creation, not at the first Convert. The pair of two -1 shows
    // that equal ids do not lead to a copier before they are checked.
    for (const auto& [source, target] :
         std::vector<std::pair<EncodingId, EncodingId>>{{94, 0}, {0, -1}, {-1, -1}}) {
        // The init-captures are needed because C++17 does not let a lambda capture structured
        // bindings themselves.
        EXPECT_EQ(KeyOf([&, s = source, t = target] { factory.CreateConverter(s, t, false); }),
                  kICUCreateUConverterErr);
    }
}

TEST_F(BufferConverters, SourceLengthsAndPositions) {
    auto converter = Create(kEncodingUtf16Le, kEncodingUtf8, false);
    const std::u16string text = u"ab";
    EXPECT_EQ(converter->SetSource(text.c_str(), kNullTerminated), 0);  // the ICU status: all taken in
    char window[8];
    converter->SetTarget(window, sizeof window);
    EXPECT_EQ(converter->Convert(true), 2);
    EXPECT_EQ(std::string(window, 2), "ab");
    // A length of -1 is an error here, unlike in many ICU calls. Text that ends in a zero must be
    // announced with kNullTerminated.
    EXPECT_EQ(KeyOf([&] { converter->SetSource(text.data(), -1); }), kInvalidBuffPos);
    EXPECT_EQ(KeyOf([&] { converter->SetTarget(window, -7); }), kInvalidBuffPos);

    auto copy = Create(kEncodingUtf16Le, kEncodingUtf16Le, false);
    // The copier answers SetSource with a byte count instead of an ICU status: two units of two
    // bytes give 4. The two kinds differ here, so callers cannot read the result in one way for
    // both.
    EXPECT_EQ(copy->SetSource(text.c_str(), kNullTerminated), 4);
}

TEST_F(BufferConverters, PivotIsRefilledForLongValues) {
    // One unit more than the pivot holds: the text comes out whole, through two fills.
    const std::string source(ICUBufferConverter::kPivotUnits + 1, 'q');
    // The overflow status only says that the pivot is full and source is left over; it is no
    // failure. The converter made here is separate, so the one below starts afresh.
    EXPECT_EQ(Create(kEncodingUtf8, kEncodingUtf16Le, false)
                  ->SetSource(source.data(), static_cast<TextLength>(source.size())),
              U_BUFFER_OVERFLOW_ERROR);
    auto converter = Create(kEncodingUtf8, kEncodingUtf16Le, false);
    const Windows windows = ConvertInWindows(
        *converter, source, [](std::size_t) { return 40000; }, 0);
    // The size is asserted first because the loop below indexes two output bytes for each source
    // byte.
    ASSERT_EQ(windows.output.size(), source.size() * 2);
    for (std::size_t i = 0; i < source.size(); ++i) {
        ASSERT_EQ(windows.output[2 * i], 'q');
        ASSERT_EQ(windows.output[2 * i + 1], '\0');
    }
}

// A text with characters of every UTF-8 length and a supplementary one, in Japanese and Chinese so that
// the double-byte encodings can hold it too.
const std::u16string kMixedText = u"Tab\u00E9\u20AC\U0001F600 \u65E5\u672C\u8A9E\u4E2D\u6587x\u00FC\u3042";
// The half-width U+FF71 takes one byte in Shift-JIS and the kanji take two, so character ends do
// not fall at regular distances.
const std::u16string kJapaneseText = u"A\u65E5\u672C\u8A9Eb\u3042\u30A2\uFF71c\u5F0F\u4F1A\u793E";
const std::u16string kChineseText = u"A\u4E2D\u6587b\u6C49\u5B57c\u7CFB\u7EDF";

// One conversion to try at many window sizes. The text must be representable in both encodings,
// since the source bytes and the expected output are both encoded from it.
struct BoundaryCase {
    const char* name;
    EncodingId source;
    EncodingId target;
    const std::u16string* text;
};

const BoundaryCase kBoundaryCases[] = {
    {"UTF-16LE to UTF-8", kEncodingUtf16Le, kEncodingUtf8, &kMixedText},
    {"UTF-8 to UTF-16LE", kEncodingUtf8, kEncodingUtf16Le, &kMixedText},
    {"UTF-8 to UTF-16BE", kEncodingUtf8, kEncodingUtf16Be, &kMixedText},
    {"UTF-8 to UTF-32LE", kEncodingUtf8, kEncodingUtf32Le, &kMixedText},
    {"UTF-16LE to UTF-32BE", kEncodingUtf16Le, kEncodingUtf32Be, &kMixedText},
    {"UTF-16LE to Shift-JIS", kEncodingUtf16Le, kShiftJis, &kJapaneseText},
    {"UTF-8 to GBK", kEncodingUtf8, kGbk, &kChineseText},
    {"Shift-JIS to UTF-8", kShiftJis, kEncodingUtf8, &kJapaneseText},
    {"copy UTF-8", kEncodingUtf8, kEncodingUtf8, &kMixedText},
    {"copy UTF-16LE", kEncodingUtf16Le, kEncodingUtf16Le, &kMixedText},
    {"copy UTF-16BE", kEncodingUtf16Be, kEncodingUtf16Be, &kMixedText},
    {"copy UTF-32LE", kEncodingUtf32Le, kEncodingUtf32Le, &kMixedText},
    {"copy Shift-JIS", kShiftJis, kShiftJis, &kJapaneseText},
    {"copy GBK", kGbk, kGbk, &kChineseText},
};

TEST_F(BufferConverters, WindowsNeverSplitACharacter) {
    // The fixed seed makes the sequence of window sizes repeat from run to run with the same
    // standard library, so a failure can be reproduced.
    std::mt19937 random(5);
    for (const BoundaryCase& c : kBoundaryCases) {
        const std::string source = Encode(*c.text, c.source);
        const std::string expected = Encode(*c.text, c.target);
        const std::set<std::size_t> boundaries = CharacterBoundaries(*c.text, c.target);
        // One code unit is also the size of the terminator, for instance 2 bytes for UTF-16 and 4
        // for UTF-32.
        const std::size_t unit = EncodingRegistry::GetCodeUnitSize(c.target);
        // Terminated windows must hold one character of the most bytes (4) and the terminator.
        for (std::size_t size = unit + 4; size <= unit + 24; ++size) {
            for (const bool terminate : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (terminate ? " terminated" : " plain") + " windows of " +
                             std::to_string(size));
                // A converter remembers its position and pending output, so each window size
                // starts with a new one.
                auto converter = Create(c.source, c.target, terminate);
                const Windows windows = ConvertInWindows(
                    *converter, source, [&](std::size_t) { return size; }, terminate ? unit : 0);
                ASSERT_TRUE(windows.complete);
                EXPECT_EQ(windows.output, expected);
                for (const std::size_t end : windows.ends) {
                    // Complete output alone would not reveal a split character, since the joined
                    // windows would still be right. This check looks at each window's end
                    // separately.
                    EXPECT_TRUE(boundaries.count(end)) << "a window ends inside a character at byte " << end;
                }
            }
        }
        // Windows of changing sizes, down to a single byte without a terminator: the output stays whole.
        for (const bool terminate : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (terminate ? " terminated" : " plain") + " random windows");
            // Plain windows may shrink to one byte, where splitting a character is unavoidable.
            // That is why this part compares the whole output but not the window ends.
            const std::size_t smallest = terminate ? unit + 4 : 1;
            std::uniform_int_distribution<std::size_t> sizes(smallest, smallest + 12);
            auto converter = Create(c.source, c.target, terminate);
            const Windows windows = ConvertInWindows(
                *converter, source, [&](std::size_t) { return sizes(random); }, terminate ? unit : 0);
            ASSERT_TRUE(windows.complete);
            EXPECT_EQ(windows.output, expected);
        }
    }
}

TEST_F(BufferConverters, PlainWindowsTooSmallForACharacterStillProgress) {
    // A writer that fills whatever room is left (the end of a message block) gives tiny windows; a
    // character then continues in the next one rather than stalling.
    auto converter = Create(kEncodingUtf16Le, kEncodingUtf8, false);
    const std::string source = Encode(u"\U0001F600\u20AC", kEncodingUtf16Le);
    // The emoji takes four bytes and the euro sign three, so seven windows of one byte must
    // together give the seven bytes expected.
    const Windows windows = ConvertInWindows(
        *converter, source, [](std::size_t) { return 1; }, 0);
    ASSERT_TRUE(windows.complete);
    EXPECT_EQ(windows.output, "\xF0\x9F\x98\x80\xE2\x82\xAC");
}

TEST_F(BufferConverters, TruncatedWindowsEndOnACharacterBoundary) {
    // One window that cannot take the whole text: what it holds is whole characters, and the rest
    // is reported as remaining.
    for (const EncodingId target : {kEncodingUtf8, kEncodingUtf16Le, kEncodingUtf32Le, kShiftJis}) {
        const std::u16string& text = target == kShiftJis ? kJapaneseText : kMixedText;
        const std::set<std::size_t> boundaries = CharacterBoundaries(text, target);
        const std::string source = Encode(text, kEncodingUtf16Le);
        // The room stays below the full encoded size, so something must be left over in every
        // round and HasMoreData has to be true.
        for (std::size_t room = 1; room < Encode(text, target).size(); ++room) {
            SCOPED_TRACE(std::to_string(target) + " room " + std::to_string(room));
            auto converter = Create(kEncodingUtf16Le, target, false);
            converter->SetSource(source.data(), static_cast<TextLength>(source.size()));
            auto window = std::make_unique<char[]>(room);
            converter->SetTarget(window.get(), static_cast<TextLength>(room));
            const TextLength written = converter->Convert(true);
            EXPECT_TRUE(converter->HasMoreData());
            // A window smaller than the first character is the one place a character may be started.
            if (room >= 4) {
                EXPECT_TRUE(boundaries.count(static_cast<std::size_t>(written))) << written;
            }
        }
    }
}

TEST_F(BufferConverters, IncompleteLastCharacterIsNotLost) {
    // The source ends inside the euro sign: the last Convert(true) ends the source, which yields a
    // substitute character instead of dropping the bytes without a word.
    auto converter = Create(kEncodingUtf8, kEncodingUtf16Le, false);
    const std::string source = "ab\xE2\x82";
    const Windows windows = ConvertInWindows(
        *converter, source, [](std::size_t) { return 64; }, 0);
    EXPECT_EQ(tavrin_wstring(windows.output.data(), static_cast<TextLength>(windows.output.size()),
                             kEncodingUtf16Le),
              tavrin_wstring(u"ab\uFFFD"));

    // The same with terminated windows that are full just before the end.
    auto terminated = Create(kEncodingUtf8, kEncodingUtf16Le, true);
    // Six bytes hold "ab" and the terminator exactly. All source bytes may be read by then, yet
    // HasMoreData must stay true so that a second window can fetch the substitute character.
    const Windows small = ConvertInWindows(
        *terminated, source, [](std::size_t) { return 6; }, 2);
    EXPECT_EQ(
        tavrin_wstring(small.output.data(), static_cast<TextLength>(small.output.size()), kEncodingUtf16Le),
        tavrin_wstring(u"ab\uFFFD"));
}

TEST_F(BufferConverters, CharactersSplitBetweenSourcePiecesAreJoined) {
    // A value read from message blocks arrives in pieces cut anywhere; only the last Convert(true)
    // ends the source.
    const std::string source = "a\xE2\x82\xAC\xF0\x9F\x98\x80z";
    // The cuts include both ends, so one piece may be empty. A cut at 2 leaves the first byte of
    // the euro sign in the first piece and its other two in the second.
    for (std::size_t cut = 0; cut <= source.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto converter = Create(kEncodingUtf8, kEncodingUtf16Le, false);
        std::vector<char> target(64);
        // The target is set once, before either piece, so both pieces write into the same window
        // one after the other.
        converter->SetTarget(target.data(), static_cast<TextLength>(target.size()));
        converter->SetSource(source.data(), static_cast<TextLength>(cut));
        // The -1 asks for more source. Bytes of an unfinished character must be kept until the
        // next SetSource completes them.
        EXPECT_EQ(converter->Convert(false), -1);
        converter->SetSource(source.data() + cut, static_cast<TextLength>(source.size() - cut));
        EXPECT_EQ(converter->Convert(false), -1);
        // The final call returns the length of everything in the window, not just what it added
        // itself; the comparison reads that many bytes from the start of the target.
        const TextLength written = converter->Convert(true);
        EXPECT_EQ(tavrin_wstring(target.data(), written, kEncodingUtf16Le),
                  tavrin_wstring(u"a\u20AC\U0001F600z"));
        EXPECT_FALSE(converter->HasMoreData());
    }
}

TEST_F(BufferConverters, StatefulTargetReturnsToItsInitialState) {
    // ISO-2022-JP ends Japanese text with a shift back to ASCII; without it the text would end in the
    // wrong character set.
    const std::u16string text = u"a\u65E5\u672C";
    const std::string expected = Encode(text, kIso2022Jp);
    // ESC ( B selects ASCII again. Asserting it on ICU's own result makes sure that the expected
    // bytes really contain the closing shift the test is about.
    ASSERT_EQ(expected.substr(expected.size() - 3), "\x1B(B");
    const std::string source = Encode(text, kEncodingUtf16Le);
    // Plain windows may cut anywhere, even inside a shift sequence, so the joined bytes must equal
    // the expected ones exactly. The last size has one byte to spare.
    for (std::size_t size = 1; size <= expected.size() + 1; ++size) {
        SCOPED_TRACE(size);
        auto converter = Create(kEncodingUtf16Le, kIso2022Jp, false);
        const Windows windows = ConvertInWindows(
            *converter, source, [&](std::size_t) { return size; }, 0);
        EXPECT_EQ(windows.output, expected);
    }
    // Ten bytes leave nine beside the terminator: enough for a three-byte shift, a two-byte
    // character and the three-byte shift back.
    for (std::size_t size = 10; size <= expected.size() + 2; ++size) {
        SCOPED_TRACE(size);
        auto converter = Create(kEncodingUtf16Le, kIso2022Jp, true);
        const Windows windows = ConvertInWindows(
            *converter, source, [&](std::size_t) { return size; }, 1);
        // Only the decoded text is compared here, so terminated windows may carry other shift
        // sequences than ICU's single run, provided the text comes out the same.
        EXPECT_EQ(
            tavrin_wstring(windows.output.data(), static_cast<TextLength>(windows.output.size()), kIso2022Jp),
            tavrin_wstring(text));
    }
}

TEST_F(BufferConverters, ResetDropsWaitingOutput) {
    auto converter = Create(kEncodingUtf16Le, kEncodingUtf8, true);
    const std::u16string euro = u"\u20AC";
    converter->SetSource(euro.data(), 2);
    char window[3];
    converter->SetTarget(window, 3);
    // The window has room for the terminator alone, which leaves the euro sign waiting inside the
    // converter for Reset to discard.
    EXPECT_EQ(converter->Convert(true), 0);
    EXPECT_TRUE(converter->HasMoreData());
    converter->Reset();
    // After Reset nothing may be left of the old value, or its last character would turn up at the
    // start of the next one.
    EXPECT_FALSE(converter->HasMoreData());
}

TEST_F(BufferConverters, TerminatedWindowShorterThanACodeUnitTakesNothing) {
    struct Case {
        EncodingId source;
        EncodingId target;
        std::size_t window;
    };
    // One case for the copier and one for ICU, each with a window one byte short of the
    // terminator: 1 of 2 bytes and 3 of 4.
    for (const Case& c :
         {Case{kEncodingUtf16Le, kEncodingUtf16Le, 1}, Case{kEncodingUtf8, kEncodingUtf32Le, 3}}) {
        SCOPED_TRACE(c.target);
        auto converter = Create(c.source, c.target, true);
        const std::string source = Encode(u"ab", c.source);
        converter->SetSource(source.data(), static_cast<TextLength>(source.size()));
        char window[4] = {'#', '#', '#', '#'};
        converter->SetTarget(window, static_cast<TextLength>(c.window));
        EXPECT_EQ(converter->Convert(true), 0);
        // The array is larger than the window announced, so the check covers the bytes behind the
        // window too. Not even part of a terminator may be written.
        EXPECT_EQ(std::string(window, 4), "####");
        EXPECT_TRUE(converter->HasMoreData());
    }
}

}  // namespace
}  // namespace Tavrin::Support
