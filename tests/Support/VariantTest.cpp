/*
 * Tests the strict decimal parsers and Variant, which holds a value as text beside the type it was
 * made from. The Variant getters parse that text on each call, so they fail with the same two
 * exception types as the parsers: one for text that is no number, one for a number outside the
 * target's range. The last test covers the nested maps of Variants, whose keys ignore letter case.
 */
#include "Support/Variant.h"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Support/ErrorException.h"
#include "Support/StrictDecimal.h"

namespace Tavrin::Support {
namespace {

// Each row names a text, a parser and the expected outcome. On a failure the single error
// parameter is checked too: for invalid text it is the rest from the first unreadable character,
// so "12a" gives "a" and " 1" gives " 1"; for a minus sign on an unsigned type it is the whole
// text; for a value out of range it is empty.
TEST(StrictDecimal, AcceptsOnlyASignAndDigitsWithinRange) {
    enum class Outcome { kValue, kInvalid, kOverflow, kUnderflow, kUnsigned };
    struct Case {
        std::string text;
        std::function<std::int64_t(std::string_view)> parse;
        const char* type;
        Outcome outcome;
        std::int64_t value;
        std::string parameter;
    };
    // The parsers return different types; std::int64_t holds every value of all four, so one table
    // can serve them.
    const auto i16 = [](std::string_view t) { return std::int64_t{ParseStrictInt16(t)}; };
    const auto u16 = [](std::string_view t) { return std::int64_t{ParseStrictUInt16(t)}; };
    const auto i32 = [](std::string_view t) { return std::int64_t{ParseStrictInt32(t)}; };
    const auto u32 = [](std::string_view t) { return std::int64_t{ParseStrictUInt32(t)}; };
    // The rows sit on both sides of each limit: 32767 is the int16 maximum, so "32768" overflows,
    // and "-32769" is one below the minimum. "-0" is refused for an unsigned type even though 0
    // would fit. The text with an embedded NUL is built with its length of 4 to keep the "x", and
    // still parses as 12 because reading ends at the NUL.
    const std::vector<Case> cases = {
        {"-32768", i16, "int16", Outcome::kValue, -32768, ""},
        {"32768", i16, "int16", Outcome::kOverflow, 0, ""},
        {"-32769", i16, "int16", Outcome::kUnderflow, 0, ""},
        {"12a", i16, "int16", Outcome::kInvalid, 0, "a"},
        {"+7", i16, "int16", Outcome::kValue, 7, ""},
        {"65535", u16, "uint16", Outcome::kValue, 65535, ""},
        {"65536", u16, "uint16", Outcome::kOverflow, 0, ""},
        {"-0", u16, "uint16", Outcome::kUnsigned, 0, "-0"},
        {"-5", u16, "uint16", Outcome::kUnsigned, 0, "-5"},
        {"", i32, "int32", Outcome::kInvalid, 0, ""},
        {"-", i32, "int32", Outcome::kInvalid, 0, ""},
        {"+", u32, "uint32", Outcome::kInvalid, 0, ""},
        {"2147483647", i32, "int32", Outcome::kValue, 2147483647, ""},
        {"-2147483648", i32, "int32", Outcome::kValue, -2147483648LL, ""},
        {"2147483648", i32, "int32", Outcome::kOverflow, 0, ""},
        {"99999999999999999999999", i32, "int32", Outcome::kOverflow, 0, ""},
        {" 1", i32, "int32", Outcome::kInvalid, 0, " 1"},
        {"1 ", i32, "int32", Outcome::kInvalid, 0, " "},
        {std::string("12\0x", 4), i32, "int32", Outcome::kValue, 12, ""},
        {"4294967295", u32, "uint32", Outcome::kValue, 4294967295LL, ""},
        {"4294967296", u32, "uint32", Outcome::kOverflow, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.text + "'");
        const char* expected_key = nullptr;
        switch (c.outcome) {
            case Outcome::kValue:
                EXPECT_EQ(c.parse(c.text), c.value);
                // Continues the loop over the cases, so the checks for an exception below are
                // reached by failing rows only.
                continue;
            case Outcome::kInvalid:
                expected_key = "StrToNumConvFailed";
                break;
            case Outcome::kOverflow:
                expected_key = "StrToNumConvFailedOverflow";
                break;
            case Outcome::kUnderflow:
                expected_key = "StrToNumConvFailedUnderflow";
                break;
            case Outcome::kUnsigned:
                expected_key = "StrToNumConvFailedUnsigned";
                break;
        }
        // The handlers also check the outcome, because the type thrown matters: a refused sign
        // counts as out of range, not as invalid data.
        try {
            c.parse(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const NumberConversionInvalidDataException& e) {
            EXPECT_EQ(c.outcome, Outcome::kInvalid);
            EXPECT_EQ(e.GetMessageKey(), tavrin_wstring(expected_key));
            ASSERT_EQ(e.GetParameters().size(), 1u);
            EXPECT_EQ(e.GetParameters()[0], tavrin_wstring(c.parameter));
        } catch (const NumberConversionOutOfRangeException& e) {
            EXPECT_NE(c.outcome, Outcome::kInvalid);
            EXPECT_EQ(e.GetMessageKey(), tavrin_wstring(expected_key));
            ASSERT_EQ(e.GetParameters().size(), 1u);
            EXPECT_EQ(e.GetParameters()[0], tavrin_wstring(c.parameter));
        }
        // For int32 rows that just threw, the variant without exceptions has to return no value.
        // The comparison with std::string compares the characters, not the pointers.
        EXPECT_FALSE(TryParseStrictInt32(c.text).has_value() && c.type == std::string("int32"));
    }
}

TEST(Variant, KeepsTextAndTheTypeItWasMadeFrom) {
    struct Case {
        Variant variant;
        VariantType type;
        const char16_t* text;
    };
    // The two-argument constructor joins two 32-bit halves: 1 and 1 give 1 * 4294967296 + 1 =
    // 4294967297, and two halves of all ones give the largest 64-bit value.
    const Case cases[] = {
        {Variant(), kVariantEmpty, nullptr},
        {Variant(tavrin_wstring(u"wide")), kVariantWString, u"wide"},
        {Variant(std::string("narrow")), kVariantString, u"narrow"},
        {Variant(std::int16_t{-32768}), kVariantInt16, u"-32768"},
        {Variant(std::int32_t{-5}), kVariantInt32, u"-5"},
        {Variant(std::uint32_t{4294967295u}), kVariantUInt32, u"4294967295"},
        {Variant(std::uint32_t{0xFFFFFFFFu}, std::uint32_t{0xFFFFFFFFu}), kVariantUInt64,
         u"18446744073709551615"},
        {Variant(std::uint32_t{1}, std::uint32_t{1}), kVariantUInt64, u"4294967297"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.variant.GetType(), c.type);
        EXPECT_EQ(c.variant.GetWString(), tavrin_wstring(c.text));
        // Checked apart from the text, since only a Variant without a value may return a null
        // string.
        EXPECT_EQ(c.variant.GetWString().IsNull(), c.text == nullptr);
    }
    Variant v;
    v.SetInt32(42);
    EXPECT_EQ(v.GetType(), kVariantInt32);
    EXPECT_EQ(v.GetAsUTF8(), "42");
    // A setter replaces both the text and the type, so nothing of the earlier 42 remains.
    v.SetWString(tavrin_wstring(u"x\u00e9"));
    EXPECT_EQ(v.GetType(), kVariantWString);
    EXPECT_EQ(v.GetAsUTF8(), "x\xC3\xA9");
}

TEST(Variant, GettersParseTheTextWhateverTheType) {
    EXPECT_EQ(Variant(tavrin_wstring(u"12345")).GetUInt32(), 12345u);
    EXPECT_EQ(Variant(std::uint32_t{80}).GetUInt16(), 80u);
    EXPECT_EQ(Variant(std::int16_t{-3}).GetInt32(), -3);
    EXPECT_EQ(Variant(tavrin_wstring(u"32767")).GetInt16(), 32767);
    // The range is that of the getter, not of the stored type: 32768 fits an int32 but not an
    // int16.
    EXPECT_THROW(Variant(tavrin_wstring(u"32768")).GetInt16(), NumberConversionOutOfRangeException);
    // The stored text is "-1", and the minus sign alone rules out an unsigned result.
    EXPECT_THROW(Variant(std::int32_t{-1}).GetUInt32(), NumberConversionOutOfRangeException);
    EXPECT_THROW(Variant(tavrin_wstring(u"ten")).GetInt32(), NumberConversionInvalidDataException);
    // An empty Variant has no digits and fails as an empty text does.
    EXPECT_THROW(Variant().GetInt32(), NumberConversionInvalidDataException);
}

TEST(Variant, MapsIgnoreLetterCase) {
    SectionMap sections;
    // Indexing creates both the section and the entry.
    sections[tavrin_wstring(u"network")][tavrin_wstring(u"LISTENPORT")] = Variant(std::uint32_t{1});
    EXPECT_EQ(sections.count(tavrin_wstring(u"NETWORK")), 1u);
    VariantMap& network = sections[tavrin_wstring(u"Network")];
    EXPECT_EQ(network[tavrin_wstring(u"ListenPort")].GetUInt32(), 1u);
    EXPECT_EQ(network[tavrin_wstring(u"missing")].GetType(), kVariantEmpty)
        << "the index inserts an empty value";
    EXPECT_EQ(sections.size(), 1u);
    // "ListenPort" found the entry stored as "LISTENPORT", so only "missing" was added: two
    // entries in one section.
    EXPECT_EQ(network.size(), 2u);
}

}  // namespace
}  // namespace Tavrin::Support
