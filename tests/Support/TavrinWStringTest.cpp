/*
 * Pins down the string type: null text stays apart from empty text, lengths and positions count
 * UTF-16 code units, and bytes convert to text and back in every registered encoding. Tests mostly
 * build strings from UTF-8 literals and compare whole strings, so a null result where empty was
 * expected fails as well. The fixture keeps a Platform alive for the length of a test, while one
 * test without it checks conversion when no Platform exists. For the round trips, ICU is first
 * asked directly which sample characters an encoding can hold, and just those are sent through the
 * string type.
 */
#include "Support/tavrin_wstring.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include "Support/ErrorException.h"
#include "Support/Platform.h"

namespace Tavrin::Support {
namespace {

// Typed as const char*, so it selects the narrow-text overload and can stand in the case tables; a
// bare nullptr has no character type to choose by.
const char* kNullText = nullptr;

// Most string tests run with the Platform in place, as the server does after start-up.
class WStringTest : public ::testing::Test {
protected:
    // Lives as long as the fixture object, which is one test. WStringWithoutPlatform depends on it
    // being gone afterwards.
    Platform platform_{false};
};

TEST_F(WStringTest, NullAndEmptyStayApart) {
    const tavrin_wstring null_string(kNullText);
    const tavrin_wstring empty("");
    // The braces matter: with parentheses around std::string() this line would declare a function.
    const tavrin_wstring from_std{std::string()};

    EXPECT_TRUE(null_string.IsNull());
    EXPECT_FALSE(empty.IsNull());
    EXPECT_FALSE(from_std.IsNull());
    EXPECT_EQ(null_string.GetLength(), 0);
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_FALSE(null_string == empty);
    EXPECT_TRUE(null_string != empty);
    EXPECT_TRUE(null_string == tavrin_wstring());
    // A caller that passes the buffer on must allow for nullptr, which a null string gives and an
    // empty one does not.
    EXPECT_EQ(null_string.GetConstBuffer(), nullptr);
    EXPECT_NE(empty.GetConstBuffer(), nullptr);

    // Copies, moves and assignments keep the distinction.
    tavrin_wstring copy = null_string;
    EXPECT_TRUE(copy.IsNull());
    // One object goes from null to empty and back to null, so assignment has to clear the null
    // state as well as set it.
    copy = empty;
    EXPECT_FALSE(copy.IsNull());
    copy = kNullText;
    EXPECT_TRUE(copy.IsNull());
    tavrin_wstring moved_from("abc");
    tavrin_wstring moved(std::move(moved_from));
    EXPECT_TRUE(moved_from.IsNull());  // NOLINT(bugprone-use-after-move): the state is specified
    EXPECT_EQ(moved, tavrin_wstring("abc"));

    // A zero byte length is empty text, not null.
    EXPECT_FALSE(tavrin_wstring("abc", 0).IsNull());
    EXPECT_FALSE(tavrin_wstring(static_cast<const void*>("abc"), 0, kEncodingUtf8).IsNull());
    // A null pointer decides the result before the length does: the 3 is not used to read any
    // bytes.
    EXPECT_TRUE(tavrin_wstring(static_cast<const void*>(nullptr), 3, kEncodingUtf8).IsNull());
}

TEST_F(WStringTest, OrderingPutsNullFirst) {
    const tavrin_wstring null_string;
    const tavrin_wstring empty("");
    const tavrin_wstring a("a");
    EXPECT_TRUE(null_string < empty);
    EXPECT_TRUE(empty < a);
    EXPECT_TRUE(null_string < a);
    // A strict order must be false for equal operands, null included, or sorting and ordered
    // containers would misbehave.
    EXPECT_FALSE(null_string < null_string);
    EXPECT_FALSE(a < null_string);
    EXPECT_FALSE(a < empty);
}

TEST_F(WStringTest, CompareLeadingPart) {
    struct Case {
        const char* self;
        const char* other;
        std::int32_t length;
        bool case_sensitive;
        int sign;
    };
    // With length 2, abcd equals ab because just the leading part counts; with length 4, ab sorts
    // before abcd because it ends first. In the last row case folding turns ß into ss, so 6
    // characters match 7.
    const Case cases[] = {
        {"abcd", "ab", 2, true, 0},   {"abcd", "ab", 2, false, 0},  {"ab", "abcd", 4, true, -1},
        {"ABCD", "ab", 2, false, 0},  {"ABCD", "ab", 2, true, -1},  {"abd", "abc", 3, true, 1},
        {kNullText, kNullText, 0, true, 0}, {kNullText, "a", 1, true, -1}, {"a", kNullText, 0, true, 1},
        {"Straße", "STRASSE", 7, false, 0},
    };
    for (const auto& c : cases) {
        // A std::string cannot be built from a null pointer, so null operands get a label in the
        // trace.
        SCOPED_TRACE(std::string(c.self ? c.self : "<null>") + " vs " + (c.other ? c.other : "<null>"));
        const int result = tavrin_wstring(c.self).Compare(tavrin_wstring(c.other), c.length, c.case_sensitive);
        // Reduces the result to -1, 0 or 1, so the test relies on the sign and not on the size of
        // the difference.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

TEST_F(WStringTest, SearchAndEdit) {
    const tavrin_wstring text("ab-ab-ab");
    // The matches lie at 0, 3 and 6. A negative start counts as 0, a start past the end finds
    // nothing, and a null needle is not found.
    EXPECT_EQ(text.Find(tavrin_wstring("ab"), -5), 0);
    EXPECT_EQ(text.Find(tavrin_wstring("ab"), 1), 3);
    EXPECT_EQ(text.Find(tavrin_wstring("ab"), 100), -1);
    EXPECT_EQ(text.Find(tavrin_wstring()), -1);
    EXPECT_EQ(tavrin_wstring().Find(tavrin_wstring("a")), -1);

    EXPECT_EQ(tavrin_wstring("  x").FindFirstNotOf(tavrin_wstring(" ")), 2);
    EXPECT_EQ(tavrin_wstring("   ").FindFirstNotOf(tavrin_wstring(" ")), -1);
    // With nothing to skip, the first character already qualifies; empty text has no character to
    // offer, hence -1 below.
    EXPECT_EQ(tavrin_wstring("x").FindFirstNotOf(tavrin_wstring("")), 0);
    EXPECT_EQ(tavrin_wstring("").FindFirstNotOf(tavrin_wstring("")), -1);

    tavrin_wstring null_string;
    // Null is neutral in concatenation: null with null stays null, and one non-null operand makes
    // the result non-null.
    null_string += tavrin_wstring();
    EXPECT_TRUE(null_string.IsNull());
    null_string += tavrin_wstring("x");
    EXPECT_EQ(null_string, tavrin_wstring("x"));
    EXPECT_TRUE((tavrin_wstring() + tavrin_wstring()).IsNull());
    EXPECT_EQ(tavrin_wstring("a") + tavrin_wstring(), tavrin_wstring("a"));
    EXPECT_EQ("a" + tavrin_wstring("b"), tavrin_wstring("ab"));
    EXPECT_EQ(std::string("a") + tavrin_wstring(), tavrin_wstring("a"));

    tavrin_wstring replaced("Grüße, Grüße");
    // The replacement is longer than the text it replaces, and both places change: 12 characters
    // become 14.
    replaced.Replace(tavrin_wstring("üß"), tavrin_wstring("üss"));
    EXPECT_EQ(replaced, tavrin_wstring("Grüsse, Grüsse"));
    tavrin_wstring untouched;
    untouched.Replace(tavrin_wstring("a"), tavrin_wstring("b"));
    EXPECT_TRUE(untouched.IsNull());

    // Positions count characters here, not UTF-8 bytes; counted in bytes, the é would take two and
    // the result would be "él".
    EXPECT_EQ(tavrin_wstring("héllo").Substr(1, 3), tavrin_wstring("éll"));
    EXPECT_EQ(tavrin_wstring("héllo").Substr(3), tavrin_wstring("lo"));
    // A start past the end gives empty text, neither null nor an error, while null text stays
    // null.
    EXPECT_EQ(tavrin_wstring("héllo").Substr(10), tavrin_wstring(""));
    EXPECT_TRUE(tavrin_wstring().Substr(0).IsNull());
}

TEST_F(WStringTest, CaseAndWhiteSpaceOnNonAsciiText) {
    EXPECT_TRUE(tavrin_wstring("Straße").IsEqual(tavrin_wstring("STRASSE"), false));
    EXPECT_FALSE(tavrin_wstring("Straße").IsEqual(tavrin_wstring("STRASSE"), true));
    EXPECT_TRUE(tavrin_wstring("ÉCOLE").IsEqual(tavrin_wstring("école"), false));
    EXPECT_TRUE(tavrin_wstring().IsEqual(tavrin_wstring(), false));
    EXPECT_FALSE(tavrin_wstring().IsEqual(tavrin_wstring(""), false));

    tavrin_wstring upper("straße");
    // Upper-casing can lengthen the text: ß becomes SS, so 6 characters become 7.
    upper.ToUpper();
    EXPECT_EQ(upper, tavrin_wstring("STRASSE"));
    tavrin_wstring lower("ΟΔΟΣ");
    // Lower-casing depends on position: a sigma that ends a word becomes ς, where mapping each
    // character alone would give σ.
    lower.ToLower();
    EXPECT_EQ(lower, tavrin_wstring("οδος"));  // final sigma
    tavrin_wstring null_string;
    null_string.ToUpper();
    null_string.Trim();
    EXPECT_TRUE(null_string.IsNull());

    tavrin_wstring trimmed(" \t\nçà va \r\n");
    trimmed.Trim();
    EXPECT_EQ(trimmed, tavrin_wstring("çà va"));
}

// Null pads as if it were empty. Text already longer than the width is left uncut and the call
// returns false: 1234 has 4 characters against a width of 3.
TEST_F(WStringTest, PadTrailing) {
    tavrin_wstring null_string;
    EXPECT_TRUE(null_string.PadTrailing(3, u'0'));
    EXPECT_EQ(null_string, tavrin_wstring("000"));
    tavrin_wstring digits("1234");
    EXPECT_FALSE(digits.PadTrailing(3, u'0'));
    EXPECT_EQ(digits, tavrin_wstring("1234"));
    tavrin_wstring accented("é");
    EXPECT_TRUE(accented.PadTrailing(3, u'ü'));
    EXPECT_EQ(accented, tavrin_wstring("éüü"));
}

TEST_F(WStringTest, WritableBuffer) {
    tavrin_wstring text;
    char16_t* buffer = text.GetBuffer(7);
    ASSERT_NE(buffer, nullptr);
    buffer[0] = u'a';
    buffer[1] = u'b';
    buffer[2] = 0;
    // The length is taken from the terminator written just above, so the caller must have stored
    // one.
    text.ReleaseBuffer(kNullTerminated);
    EXPECT_EQ(text, tavrin_wstring("ab"));

    // Only positions 2 and 3 are written next, so the old "ab" has to survive the call.
    buffer = text.GetBuffer(8);
    buffer[2] = u'c';
    buffer[3] = u'd';
    // The count is in bytes: 8 bytes are four char16_t, which gives abcd.
    text.ReleaseBuffer(8);
    EXPECT_EQ(text, tavrin_wstring("abcd"));
}

TEST_F(WStringTest, ExtractionSizesExactly) {
    const tavrin_wstring e_acute(u"\u00e9");
    EXPECT_EQ(e_acute.GetAsString(kEncodingUtf8), "\xc3\xa9");
    EXPECT_EQ(e_acute.GetAsString(kEncodingCp1252), "\xe9");
    EXPECT_EQ(e_acute.GetAsUTF8(), "\xc3\xa9");
    EXPECT_EQ(tavrin_wstring().GetAsString(kEncodingUtf8), "");
    EXPECT_EQ(tavrin_wstring("").GetAsString(kEncodingUtf16Le), "");
    // The bytes contain zeros, so the expected string needs its explicit length of 4; without it
    // the literal would end at the first zero.
    EXPECT_EQ(tavrin_wstring("ab").GetAsString(kEncodingUtf16Be), std::string("\0a\0b", 4));
    EXPECT_EQ(tavrin_wstring(u"x\U0001F600").GetAsStdWString(), u"x\U0001F600");
    // A character beyond U+FFFF takes a surrogate pair, so the length is 1 + 2 = 3 units, or 6
    // bytes.
    EXPECT_EQ(tavrin_wstring(u"x\U0001F600").GetLength(), 3);
    EXPECT_EQ(tavrin_wstring(u"x\U0001F600").GetLengthInBytes(), 6);
}

TEST_F(WStringTest, BytesInTheDataEncoding) {
    // This encoding is shared by all strings, and is read when the bytes are converted. The string
    // is therefore built between the two calls, and the second keeps Latin-1 from reaching later
    // tests.
    tavrin_wstring::SetDataCharEncoding(kEncodingLatin1);
    const tavrin_wstring text(static_cast<const void*>("caf\xe9"), kNullTerminated);
    tavrin_wstring::SetDataCharEncoding(kEncodingUtf8);
    EXPECT_EQ(text, tavrin_wstring(u"caf\u00e9"));
}

TEST_F(WStringTest, FailedConversionKeepsOldText) {
    tavrin_wstring text("keep");
    // The exception leaves the constructor of the right-hand side, before the assignment starts,
    // so the old text is untouched.
    EXPECT_THROW(text = tavrin_wstring(static_cast<const void*>("abc"), 3, 94), ErrorException);
    EXPECT_EQ(text, tavrin_wstring("keep"));
    // Half a UTF-16 code unit is not text.
    EXPECT_THROW(tavrin_wstring(static_cast<const void*>("abc"), 3, kEncodingUtf16Le), ErrorException);
}

// Characters from many scripts; each encoding round-trips the ones it can represent.
const char16_t kRepertoire[] =
    u"Tavrin 0123456789 azAZ!?%&()[]{}<>=+-*/.,;:'\"@#$_^|~\\`"
    u"\u00e9\u00df\u00fc\u00f1\u00e7\u00c5\u00e6\u00f8\u0160\u017e\u0142\u0151\u011f\u0131"
    u"\u0416\u0436\u03b1\u03a9\u05e9\u05dc\u0627\u0644\u0e01\u0e02\u20ac"
    u"\uff71\ufe8d\ufe8e\u00b0\u00a2\u65e5\u672c\u8a9e\u4e2d\u6587\u5b57\u3042\u30a2\ud55c\uad6d\uc5b4\u00a9";

// Tries each sample character alone and keeps those the converter can encode. An empty result
// means that the converter did not open, which the caller asserts against.
std::u16string RepresentableText(const char* converter_name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(converter_name, &status);
    if (U_FAILURE(status)) {
        return {};
    }
    // By default ICU writes a substitute for a character it cannot encode and reports success;
    // stopping turns that into an error that can be tested.
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string text;
    char bytes[64];
    for (const char16_t* c = kRepertoire; *c != 0; ++c) {
        // ICU calls do nothing when handed a failed status, so one rejected character would
        // otherwise block all that follow.
        status = U_ZERO_ERROR;
        // Drops any shift state or leftover input from the previous character.
        ucnv_reset(converter);
        // Feeds one code unit at a time, which works because the samples contain no surrogate
        // pairs; a character beyond U+FFFF would be split and rejected.
        ucnv_fromUChars(converter, bytes, sizeof bytes, c, 1, &status);
        if (U_SUCCESS(status)) {
            text += *c;
        }
    }
    ucnv_close(converter);
    return text;
}

TEST_F(WStringTest, RoundTripsThroughEveryEncoding) {
    // Ids run without gaps from 0 to kEncodingCount - 1, so an encoding added to the range is
    // tested too.
    for (EncodingId id = 0; id < kEncodingCount; ++id) {
        SCOPED_TRACE(std::string(EncodingRegistry::GetEncodingName(id)));
        const std::u16string sample = RepresentableText(EncodingRegistry::GetConverterName(id));
        ASSERT_FALSE(sample.empty()) << "ICU cannot open the converter";
        const bool ascii_only = id == kEncodingUsAscii || id == 20;
        // Guards the sample itself: except for the two ids above, it must hold a character beyond
        // ASCII, or the round trip would prove little.
        EXPECT_EQ(std::any_of(sample.begin(), sample.end(), [](char16_t c) { return c > 0x7f; }), !ascii_only);
        const tavrin_wstring text(sample);
        // Twice, so the second pass runs on a pooled converter that saw a whole conversion.
        for (int pass = 0; pass < 2; ++pass) {
            const std::string bytes = text.GetAsString(id);
            // The size is passed explicitly because encoded bytes may contain zeros, as UTF-16
            // does.
            const tavrin_wstring back(bytes.data(), static_cast<TextLength>(bytes.size()), id);
            EXPECT_EQ(back, text);
        }
    }
}

// Strings made before the Platform exists (global constants) convert through ICU by name.
TEST(WStringWithoutPlatform, ConvertsThroughIcuByName) {
    // A Platform left alive would make this test take the ordinary route and prove nothing about
    // the other one.
    ASSERT_EQ(Platform::GetInstance(), nullptr);
    const tavrin_wstring text("é");
    EXPECT_EQ(text.GetLength(), 1);
    EXPECT_EQ(text.GetAsString(kEncodingCp1252), "\xe9");
    EXPECT_EQ(text.GetAsString(kEncodingUtf16Be), std::string("\0\xe9", 2));
    EXPECT_EQ(tavrin_wstring(u"wide"), tavrin_wstring("wide"));
    EXPECT_TRUE(tavrin_wstring(kNullText).IsNull());
    EXPECT_FALSE(tavrin_wstring("").IsNull());
}

TEST(StdStringUtilities, TrimAndCase) {
    struct Case {
        std::string input;
        std::string left;
        std::string right;
    };
    // Vertical tab and form feed count as white space, inner blanks stay, and text made of blanks
    // alone becomes empty.
    const Case cases[] = {
        {" \v\n\t\r\fab c \f", "ab c \f", " \v\n\t\r\fab c"},
        {" \t ", "", ""},
        {"", "", ""},
        {"x", "x", "x"},
    };
    for (const auto& c : cases) {
        std::string left = c.input;
        StdString::TrimLeft(left);
        EXPECT_EQ(left, c.left);
        std::string right = c.input;
        StdString::TrimRight(right);
        EXPECT_EQ(right, c.right);
    }
    std::string upper = "utf-8 ok";
    StdString::ToUpper(upper);
    EXPECT_EQ(upper, "UTF-8 OK");
    // The wide version must reach beyond ASCII: U+00C9 becomes U+00E9.
    std::u16string lower = u"ABC\u00c9";
    StdWString::ToLower(lower);
    EXPECT_EQ(lower, u"abc\u00e9");
}

}  // namespace
}  // namespace Tavrin::Support
