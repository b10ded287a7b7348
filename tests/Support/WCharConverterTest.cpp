/*
 * Tests the conversion between tavrin_wstring and caller buffers in the driver manager's encoding:
 * where text is cut, how lengths count in bytes or code units, and how null, empty and terminated
 * inputs differ. The fixture sets the encoding, a static setting, before a test asks its Platform
 * for the converter, because the converter keeps the encoding of that first request. Output goes
 * through buffers with known contents, so a missing terminator or a write past the capacity shows
 * up. The last test has several threads use one converter at the same time.
 */
#include "Support/WCharConverter.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ErrorException.h"
#include "Support/ICUWCharConverter.h"
#include "Support/IStringConverter.h"
#include "Support/Platform.h"
#include "Support/SupportMessages.h"

namespace Tavrin::Support {
namespace {

// Returns the key of the error the action threw, or an empty text if it threw none, which then
// fails the comparison with an expected key. Exceptions of other types pass through.
std::string KeyOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ErrorException& e) {
        return e.GetMessageKey().GetAsUTF8();
    }
    return "";
}

// Tests run with the driver-manager encoding of unixODBC, UTF-16LE, unless they say otherwise.
class WCharConverters : public ::testing::Test {
protected:
    // The old encoding is saved before the body changes it, and the destructor puts it back so
    // that other tests are not affected.
    WCharConverters() : saved_(tavrin_wstring::GetDriverManagerEncoding()) {
        tavrin_wstring::SetDriverManagerEncoding(kEncodingUtf16Le);
    }
    ~WCharConverters() override { tavrin_wstring::SetDriverManagerEncoding(saved_); }

    WCharConverter& Converter() { return platform_.GetWCharConverter(); }

    EncodingId saved_;
    Platform platform_{false};
};

struct Output {
    std::u16string units;
    // Counted in code units, without the terminator.
    TextLength result = 0;
    bool truncated = false;
};

// Converts into an exactly sized heap buffer of capacity code units, so that any write past the
// capacity is caught by AddressSanitizer, and checks the terminator.
Output IntoUnits(WCharConverter& converter, const tavrin_wstring& text, std::size_t capacity) {
    Output out;
    // The one unit beyond the capacity keeps its '#' and is read back at the end to detect a write
    // too far.
    auto buffer = std::make_unique<char16_t[]>(capacity + 1);
    std::fill_n(buffer.get(), capacity + 1, u'#');
    out.result = converter.ConvertFromWString(text, buffer.get(), static_cast<TextLength>(capacity), false,
                                              out.truncated);
    // A capacity of 0 has no room even for a terminator, so there is nothing to read.
    if (capacity > 0) {
        EXPECT_LT(static_cast<std::size_t>(out.result), capacity);
        EXPECT_EQ(buffer[static_cast<std::size_t>(out.result)], u'\0') << "terminator missing";
        out.units.assign(buffer.get(), static_cast<std::size_t>(out.result));
    }
    EXPECT_EQ(buffer[capacity], u'#') << "written past the capacity";
    return out;
}

TEST_F(WCharConverters, CutsOnlyBetweenCharacters) {
    // Three characters of two code units each, room for two and a terminator.
    const tavrin_wstring text(u"\U0001F600\U0001F601\U0001F602");
    // Two characters take 4 units and the terminator the fifth; a third character would need a
    // capacity of 7.
    const Output out = IntoUnits(Converter(), text, 5);
    EXPECT_EQ(out.units, u"\U0001F600\U0001F601");
    EXPECT_EQ(out.result, 4);
    EXPECT_TRUE(out.truncated);

    const tavrin_wstring five(u"abcde");
    const Output fits = IntoUnits(Converter(), five, 6);
    EXPECT_EQ(fits.units, u"abcde");
    EXPECT_EQ(fits.result, 5);
    EXPECT_FALSE(fits.truncated);
    // All five letters would fit, but not with the terminator, so the last one is dropped.
    const Output cut = IntoUnits(Converter(), five, 5);
    EXPECT_EQ(cut.units, u"abcd");
    EXPECT_TRUE(cut.truncated);
}

TEST_F(WCharConverters, EmptyCapacitiesAndNullStrings) {
    char16_t untouched[2] = {u'#', u'#'};
    bool truncated = false;
    EXPECT_EQ(Converter().ConvertFromWString(tavrin_wstring(u"a"), untouched, 0, false, truncated), 0);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(untouched[0], u'#');

    // A null string needs only the terminator, so a capacity of 1 holds it whole.
    const Output null_text = IntoUnits(Converter(), tavrin_wstring(), 1);
    EXPECT_EQ(null_text.result, 0);
    EXPECT_FALSE(null_text.truncated);

    // One byte is less than a code unit: nothing is written and the text counts as cut.
    EXPECT_EQ(Converter().ConvertFromWString(tavrin_wstring(u"a"), untouched, 1, true, truncated), 0);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(untouched[0], u'#');

    // A negative capacity such as -2 is refused with an error rather than taken as a size.
    EXPECT_EQ(
        KeyOf([&] { Converter().ConvertFromWString(tavrin_wstring(u"a"), untouched, -2, true, truncated); }),
        kICUConvErrNotRecog);
}

TEST_F(WCharConverters, TruncationIsReportedAtWholeCharacters) {
    // Characters of one and two UTF-16 units and of one to four UTF-8 bytes.
    const std::u16string text = u"a\u00E9\u20AC\U0001F600b\u65E5\U00010348c";
    // Holds the offsets at which a character ends, with 0 for the empty prefix.
    std::vector<std::size_t> utf16_ends{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Steps from a high surrogate to its low one so that the pair counts as one character: the
        // emoji starts at index 3, i moves to 4 and the end recorded is 5.
        i += (text[i] >= 0xD800 && text[i] <= 0xDBFF) ? 1 : 0;
        utf16_ends.push_back(i + 1);
    }
    // The text has 10 units, so a capacity of 11 is the first to hold it whole; the range goes one
    // beyond that.
    for (std::size_t capacity = 1; capacity <= text.size() + 2; ++capacity) {
        SCOPED_TRACE(capacity);
        const Output out = IntoUnits(Converter(), tavrin_wstring(text), capacity);
        // The longest whole-character prefix that leaves room for the terminator.
        std::size_t expected = 0;
        for (const std::size_t end : utf16_ends) {
            // Strictly less, as the terminator needs a unit: with a capacity of 5 the emoji ending
            // at 5 does not fit and the expected prefix ends at 3.
            if (end < capacity) {
                expected = end;
            }
        }
        EXPECT_EQ(out.units, text.substr(0, expected));
        EXPECT_EQ(out.truncated, expected < text.size());
    }

    // The same with a UTF-8 driver-manager encoding, in bytes.
    ICUWCharConverter utf8(kEncodingUtf8, platform_.GetStringConverter());
    const std::string bytes = tavrin_wstring(text).GetAsUTF8();
    for (std::size_t capacity = 1; capacity <= bytes.size() + 2; ++capacity) {
        SCOPED_TRACE(capacity);
        // Exactly as large as the capacity, so AddressSanitizer catches a write of even one byte
        // too many.
        auto buffer = std::make_unique<char[]>(capacity);
        bool truncated = false;
        const TextLength written = utf8.ConvertFromWString(
            tavrin_wstring(text), buffer.get(), static_cast<TextLength>(capacity), true, truncated);
        ASSERT_LT(static_cast<std::size_t>(written), capacity);
        EXPECT_EQ(buffer[static_cast<std::size_t>(written)], '\0');
        const std::string prefix(buffer.get(), static_cast<std::size_t>(written));
        EXPECT_EQ(bytes.compare(0, prefix.size(), prefix), 0);
        // Whole characters: the prefix converts back without substitutes, and the next one did not fit.
        EXPECT_EQ(tavrin_wstring(prefix.data(), written, kEncodingUtf8).GetAsUTF8(), prefix);
        EXPECT_EQ(truncated, prefix.size() < bytes.size());
        if (truncated) {
            const std::size_t next = prefix.size();
            const auto lead = static_cast<unsigned char>(bytes[next]);
            // The prefix ends between characters, so this byte leads the next one and its value
            // gives that character's length in UTF-8.
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            // The next character and a terminator must exceed the capacity. With a capacity of 6
            // the prefix is 3 bytes and the euro sign takes 3 more, and 3 + 3 + 1 = 7 does not
            // fit.
            EXPECT_GT(next + length + 1, capacity) << "a character that fitted was dropped";
        }
    }
}

TEST_F(WCharConverters, TerminatedCapacityIsTheTextTheDestinationHolds) {
    // The destination holds "abc" and its terminator: 8 bytes. The capacity is those 6 bytes of text,
    // not 6 code units.
    auto buffer = std::make_unique<char16_t[]>(4);
    std::memcpy(buffer.get(), u"abc", 8);
    bool truncated = false;
    // The capacity comes from the text already in the destination, which therefore has to be
    // terminated before the call. Its 6 bytes are 3 code units: two letters and the new
    // terminator.
    const TextLength written = Converter().ConvertFromWString(tavrin_wstring(u"wxyz"), buffer.get(),
                                                              kNullTerminated, false, truncated);
    EXPECT_EQ(written, 2);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(std::u16string(buffer.get(), 3), std::u16string(u"wx\0", 3));
}

TEST_F(WCharConverters, LengthsAndSizes) {
    // The letter takes one unit and the emoji two: 3 units, or 6 bytes. In UTF-8 below, the three
    // characters take 1 + 3 + 4 = 8 bytes.
    EXPECT_EQ(Converter().GetConvertedLength(tavrin_wstring(u"a\U0001F600"), true), 6);
    EXPECT_EQ(Converter().GetConvertedLength(tavrin_wstring(u"a\U0001F600"), false), 3);
    EXPECT_EQ(Converter().GetConvertedLength(tavrin_wstring(), false), 0);
    ICUWCharConverter utf8(kEncodingUtf8, platform_.GetStringConverter());
    EXPECT_EQ(utf8.GetConvertedLength(tavrin_wstring(u"a\u20AC\U0001F600"), true), 8);

    // The sizes allow two code units, or 4 bytes, for each narrow character and for the
    // terminator: (4 + 1) * 4 = 20 bytes, (4 + 1) * 2 = 10 units, and 2 * 4 = 8 bytes without a
    // terminator.
    EXPECT_EQ(Converter().GetRequiredBufferSize("abcd", kNullTerminated, true, true), 20);
    EXPECT_EQ(Converter().GetRequiredBufferSize("abcd", 4, false, true), 10);
    EXPECT_EQ(Converter().GetRequiredBufferSize("abcd", 2, true, false), 8);
    EXPECT_EQ(KeyOf([&] { Converter().GetRequiredBufferSize(nullptr, 4, true, true); }), kInvalidNullParam);
}

TEST_F(WCharConverters, ReadsDriverManagerAndNarrowBuffers) {
    const std::u16string units = u"abcdef";
    tavrin_wstring out;
    Converter().ConvertToWString(units.data(), 3, false, out);
    EXPECT_EQ(out, tavrin_wstring(u"abc"));
    // Here the length counts bytes, so 4 bytes yield two characters.
    Converter().ConvertToWString(units.data(), 4, true, out);
    EXPECT_EQ(out, tavrin_wstring(u"ab"));
    Converter().ConvertToWString(units.c_str(), kNullTerminated, false, out);
    EXPECT_EQ(out, tavrin_wstring(u"abcdef"));
    // A length of 0 gives an empty string that is not null; only a null pointer, as below, gives a
    // null one, whatever the length says.
    Converter().ConvertToWString(units.data(), 0, false, out);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(out.IsNull());
    Converter().ConvertToWString(nullptr, 3, false, out);
    EXPECT_TRUE(out.IsNull());

    Converter().ConvertAnsiToWString("narrow", kNullTerminated, out);
    EXPECT_EQ(out, tavrin_wstring(u"narrow"));
    Converter().ConvertAnsiToWString("narrow", 3, out);
    EXPECT_EQ(out, tavrin_wstring(u"nar"));
    Converter().ConvertAnsiToWString("narrow", 0, false, out);
    EXPECT_FALSE(out.IsNull());
    EXPECT_TRUE(out.IsEmpty());
    Converter().ConvertAnsiToWString(nullptr, 3, out);
    EXPECT_TRUE(out.IsNull());
}

TEST_F(WCharConverters, MadeOnceForTheEncodingOfItsFirstRequest) {
    WCharConverter& first = platform_.GetWCharConverter();
    // Changing the setting after the first request must not affect the converter already made.
    tavrin_wstring::SetDriverManagerEncoding(kEncodingUtf8);
    WCharConverter& second = platform_.GetWCharConverter();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(dynamic_cast<ICUWCharConverter&>(second).GetEncoding(), kEncodingUtf16Le);
}

TEST_F(WCharConverters, ThreadsShareTheConverter) {
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed; the total is read after all
    // threads were joined.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            const tavrin_wstring text(
                std::u16string(static_cast<std::size_t>(40 + t), static_cast<char16_t>(u'a' + t)));
            for (int i = 0; i < 2000; ++i) {
                // Capacities run from 30 to 49 and the texts from 40 to 43 units, so each thread
                // meets both cut and whole results.
                std::vector<char16_t> buffer(30 + static_cast<std::size_t>(i % 20));
                bool truncated = false;
                const TextLength n = platform_.GetWCharConverter().ConvertFromWString(
                    text, buffer.data(), static_cast<TextLength>(buffer.size()), false, truncated);
                const auto room = static_cast<TextLength>(buffer.size()) - 1;
                // One unit is kept for the terminator: 40 units are cut at a capacity of 40 but
                // not at 41.
                const bool cut = text.GetLength() > room;
                // Every capacity leaves room for at least 29 units, so a correct n is never 0 and
                // n - 1 is a valid index. The last letter shows whether another thread's text got
                // mixed in.
                if (n != (cut ? room : text.GetLength()) || truncated != cut ||
                    buffer[static_cast<std::size_t>(n - 1)] != u'a' + t ||
                    buffer[static_cast<std::size_t>(n)] != 0) {
                    ++failures[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace Tavrin::Support
