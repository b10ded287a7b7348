/*
 * Checks text conversion between byte encodings and tavrin_wstring, using the converter that a
 * Platform hands out, and then tracing, the process-wide ANSI encoding and the critical section.
 * The conversion tests pass raw bytes with an explicit length or with kNullTerminated, and compare
 * the text, the reported length and the truncation flag. Trace switch and ANSI encoding are static
 * state shared by the whole process, so the tests that change them end by setting a definite
 * value. The threaded tests gather their results so that the main thread makes the assertions.
 */
#include "Support/ICUStringConverter.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/EncodingRegistry.h"
#include "Support/CriticalSection.h"
#include "Support/ErrorException.h"
#include "Support/Platform.h"

namespace Tavrin::Support {
namespace {

// Copies bytes into a heap block of exactly their size, so AddressSanitizer catches any over-read.
std::unique_ptr<char[]> ExactCopy(const std::string& bytes) {
    // Nothing is added after the bytes, so a test that needs a terminator must include it in the
    // string it passes.
    auto copy = std::make_unique<char[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

class StringConverterTest : public ::testing::Test {
protected:
    Platform platform_{false};
    // Obtained from platform_, which must therefore stay declared first: members are initialised
    // in declaration order.
    IStringConverter& converter_ = platform_.GetStringConverter();
};

TEST_F(StringConverterTest, TerminatedLengthCountsWholeCodeUnits) {
    struct Case {
        std::string bytes;  // including the terminator
        EncodingId encoding;
        // Counted in bytes without the terminator, not in characters: "ab" in UTF-16 gives 4.
        TextLength expected;
    };
    // The explicit sizes keep the embedded zeros, which would otherwise end the literals. U+0100
    // in UTF-16BE is 01 00 followed by the terminator 00 00. The zero pair at offset 1 straddles
    // two units and must not count, so the length is 2, not 1.
    const Case cases[] = {
        {std::string("ab\0", 3), kEncodingUtf8, 2},
        {std::string("\xe6\x97\xa5\0", 4), kEncodingUtf8, 3},
        {std::string("\x93\xfa\x96\x7b\0", 5), 18, 4},  // Shift-JIS
        {std::string("a\0b\0\0\0", 6), kEncodingUtf16Le, 4},
        {std::string("\0a\0b\0\0", 6), kEncodingUtf16Be, 4},
        {std::string("\x01\0\0\0", 4), kEncodingUtf16Be, 2},
        {std::string("a\0\0\0b\0\0\0\0\0\0\0", 12), kEncodingUtf32Le, 8},
        {std::string("\0\0\0a\0\0\0b\0\0\0\0", 12), kEncodingUtf32Be, 8},
        {std::string("\0\0\0\0", 4), kEncodingUtf32Be, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const auto copy = ExactCopy(c.bytes);
        EXPECT_EQ(converter_.GetTerminatedLength(copy.get(), c.encoding), c.expected);
    }
}

TEST_F(StringConverterTest, NullTerminatedInputEndsAtItsTerminator) {
    // Texts given with the terminated length in multi-byte and wide encodings: the conversion must
    // stop at the terminator (AddressSanitizer reports any byte read beyond the exact heap block).
    struct Case {
        std::string bytes;
        EncodingId encoding;
        std::u16string expected;
    };
    const Case cases[] = {
        {std::string("\xe6\x97\xa5\xe6\x9c\xac\0", 7), kEncodingUtf8, u"\u65e5\u672c"},
        {std::string("\x93\xfa\x96\x7b\0", 5), 18, u"\u65e5\u672c"},
        {std::string("\xa4\xa4\xa4\xe5\0", 5), 39, u"\u4e2d\u6587"},  // Big5
        {std::string("\0O\0K\0\0", 6), kEncodingUtf16Be, u"OK"},
        {std::string("O\0\0\0K\0\0\0\0\0\0\0", 12), kEncodingUtf32Le, u"OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const auto copy = ExactCopy(c.bytes);
        // A fresh string for each case, so no result can be left over from the case before.
        tavrin_wstring out;
        converter_.ConvertToWString(copy.get(), kNullTerminated, c.encoding, out);
        EXPECT_EQ(out, tavrin_wstring(c.expected));
    }
}

TEST_F(StringConverterTest, ToWStringNullAndEmpty) {
    // Starts with old text to show that both calls replace what the output held.
    tavrin_wstring out("old");
    // A zero length gives an empty string that is not null, even though the source has bytes.
    converter_.ConvertToWString("abc", 0, kEncodingUtf8, out);
    EXPECT_FALSE(out.IsNull());
    EXPECT_EQ(out.GetLength(), 0);
    // A null source gives a null string, whatever length comes with it.
    converter_.ConvertToWString(nullptr, 3, kEncodingUtf8, out);
    EXPECT_TRUE(out.IsNull());
}

TEST_F(StringConverterTest, FromWStringReportsTruncation) {
    // The accented letter takes two bytes and the other four letters one each, hence 6.
    const tavrin_wstring text("h\u00e9llo");  // 6 bytes in UTF-8
    char buffer[16];

    // The filler makes an untouched byte distinguishable from a written terminator.
    std::memset(buffer, 'x', sizeof buffer);
    // Starts as true so that the call has to clear it.
    bool truncated = true;
    EXPECT_EQ(converter_.ConvertFromWString(text, buffer, 6, kEncodingUtf8, truncated), 6);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(buffer[6], 'x');  // no room, so no terminator

    std::memset(buffer, 'x', sizeof buffer);
    // With room to spare a terminator follows the text, but the returned length still leaves it
    // out.
    EXPECT_EQ(converter_.ConvertFromWString(text, buffer, 16, kEncodingUtf8, truncated), 6);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(buffer[6], '\0');

    // The result is the full length needed, not the number of bytes that fitted, so a caller can
    // tell from it how large a buffer to supply.
    EXPECT_EQ(converter_.ConvertFromWString(text, buffer, 3, kEncodingUtf8, truncated), 6);
    EXPECT_TRUE(truncated);

    EXPECT_EQ(converter_.ConvertFromWString(tavrin_wstring(), buffer, 16, kEncodingUtf8, truncated), 0);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(converter_.GetConvertedLength(text, kEncodingUtf8), 6);
    // Five characters of four bytes each; neither a terminator nor a byte order mark is counted.
    EXPECT_EQ(converter_.GetConvertedLength(text, kEncodingUtf32Be), 20);
    EXPECT_EQ(converter_.GetConvertedLength(tavrin_wstring(), kEncodingUtf8), 0);
}

TEST_F(StringConverterTest, AsciiDigitsIntoAnyEncoding) {
    // Exactly two digits and a terminator at four bytes each, the widest case below.
    unsigned char buffer[12];
    // A non-zero fill proves that the zero bytes compared below were written by the call.
    std::memset(buffer, 0xaa, sizeof buffer);
    ASSERT_TRUE(converter_.ConvertFromAscii("12", 2, buffer, sizeof buffer, kEncodingUtf16Be));
    const unsigned char utf16be[] = {0x00, 0x31, 0x00, 0x32, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(buffer, utf16be, sizeof utf16be), 0);

    ASSERT_TRUE(converter_.ConvertFromAscii("12", 2, buffer, 12, kEncodingUtf32Le));
    const unsigned char utf32le[] = {0x31, 0, 0, 0, 0x32, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buffer, utf32le, sizeof utf32le), 0);

    // One byte less than the 12 that the digits and their terminator need in UTF-32.
    EXPECT_FALSE(converter_.ConvertFromAscii("12", 2, buffer, 11, kEncodingUtf32Le));
    EXPECT_TRUE(converter_.ConvertFromAscii("12", -1, buffer, 0, kEncodingUtf8));
}

TEST_F(StringConverterTest, AsciiFromWideReportsLostBytes) {
    // The middle unit does not fit in a byte. Its low byte 0x42 is kept, which gives "aBb", and
    // the false result reports the loss. The array is passed as raw UTF-16LE bytes, so the test
    // relies on a little-endian host.
    const char16_t text[] = {u'a', 0x0142, u'b'};
    char out[4];
    EXPECT_FALSE(converter_.ConvertToAscii(text, sizeof text, kEncodingUtf16Le, out, sizeof out));
    EXPECT_EQ(std::string(out, 4), std::string("a\x42" "b\0", 4));  // every unit is still written
    const char16_t plain[] = {u'o', u'k'};
    EXPECT_TRUE(converter_.ConvertToAscii(plain, sizeof plain, kEncodingUtf16Le, out, sizeof out));
    EXPECT_STREQ(out, "ok");
    // Two letters fit in 2 bytes but their terminator does not, so the call reports failure.
    EXPECT_FALSE(converter_.ConvertToAscii(plain, sizeof plain, kEncodingUtf16Le, out, 2));
}

TEST_F(StringConverterTest, UnknownEncodingFailsToOpen) {
    tavrin_wstring out("old");
    // Caught by hand because the message key is checked as well as the exception type.
    try {
        converter_.ConvertToWString("a", 1, 94, out);
        FAIL() << "expected ICUCreateUConverterErr";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.GetMessageKey(), tavrin_wstring("ICUCreateUConverterErr"));
    }
    // A failed conversion leaves the output as it was.
    EXPECT_EQ(out, tavrin_wstring("old"));
}

TEST_F(StringConverterTest, ConcurrentConversionsShareThePool) {
    // The cast is unchecked: it relies on the platform's converter being an ICUStringConverter,
    // whose pool size is read at the end.
    auto& icu = static_cast<ICUStringConverter&>(converter_);
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Each thread adds only to its own element, so no lock is needed, and the vector is not
    // resized while they run.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads are running; everything
        // else captured outlives the joins.
        threads.emplace_back([&, t] {
            // Lengths differ by thread, from one x to eight, so output mixed up between threads
            // would fail the comparison.
            const tavrin_wstring text(u"\u65e5\u672c-" + std::u16string(static_cast<std::size_t>(t + 1), u'x'));
            for (int i = 0; i < 500; ++i) {
                const std::string bytes = text.GetAsString(18);
                tavrin_wstring back;
                converter_.ConvertToWString(bytes.data(), static_cast<TextLength>(bytes.size()), 18, back);
                // The comparison adds 1 for each round trip that does not give back the same text.
                failures[static_cast<std::size_t>(t)] += back != text;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int f : failures) {
        EXPECT_EQ(f, 0);
    }
    // A thread converts one text at a time, so eight threads need at most eight converters, and at
    // least one must remain pooled for reuse.
    EXPECT_GE(icu.GetPoolSize(18), 1u);
    EXPECT_LE(icu.GetPoolSize(18), static_cast<std::size_t>(kThreads));
}

TEST(PlatformTrace, WritesOnlyWhileOn) {
    Platform platform(false);
    ::testing::internal::CaptureStderr();
    Platform::TraceToStdErr("hidden");
    Platform::SetTraceToStdErr(true);
    Platform::TraceToStdErr("shown");
    // The switch is static and would otherwise stay on for later tests.
    Platform::SetTraceToStdErr(false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "shown\n");
    // Constructing a Platform makes it the instance that the static accessor returns.
    EXPECT_EQ(Platform::GetInstance(), &platform);
    EXPECT_FALSE(platform.GetModulePath().IsEmpty());
}

TEST(PlatformTrace, AnsiEncodingSetUp) {
    Platform platform(false);
    EXPECT_EQ(tavrin_wstring::InitializeAnsiEncoding(kEncodingLatin1), kEncodingLatin1);
    // Byte 0xe9 alone is e-acute in Latin-1, so this shows that narrow strings are read in the
    // encoding just set.
    EXPECT_EQ(tavrin_wstring("caf\xe9"), tavrin_wstring(u"caf\u00e9"));
    EXPECT_EQ(tavrin_wstring(u"caf\u00e9").GetAsAnsiString(), "caf\xe9");
    // No encoding named: the system's default is taken and takes effect.
    const EncodingId chosen = tavrin_wstring::InitializeAnsiEncoding(-1);
    EXPECT_EQ(chosen, EncodingRegistry::GetDefaultAnsiEncoding());
    EXPECT_EQ(tavrin_wstring::GetAppCharEncoding(), chosen);
    // Later tests in the same process build strings from narrow literals, so UTF-8 is left in
    // force rather than the system's default.
    tavrin_wstring::InitializeAnsiEncoding(kEncodingUtf8);
}

TEST(CriticalSection, RecursiveAndExclusive) {
    CriticalSection section;
    section.Enter();
    {
        // Leaving this scope undoes only the inner entry; the section stays held by the first one.
        CriticalSectionLock again(section);  // the holder may enter again
    }
    // Atomic because this thread reads it while the other may be writing it.
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        CriticalSectionLock lock(section);
        acquired = true;
    });
    // Still held once: the other thread cannot have passed its lock.
    EXPECT_FALSE(acquired.load());
    // Must come before the join, since the other thread cannot finish until the section is free.
    section.Leave();
    other.join();
    EXPECT_TRUE(acquired.load());
}

}  // namespace
}  // namespace Tavrin::Support
