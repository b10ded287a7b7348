/*
 * Pins how GUID text is read into the fields of a TDWGuid and written back. Parse trims blanks,
 * accepts optional braces and either letter case, fills data1 to data4 and sets is_valid;
 * ToCharArray turns the same fields back into upper-case text without braces. The last argument of
 * Parse picks the failure style for malformed text, false giving a false return and true an
 * exception. The last argument of ToCharArray decides whether a terminator follows the text.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "Support/ErrorException.h"
#include "TypedDataWrapper/TDWGuid.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr std::array<std::uint8_t, 8> kData4{0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};

TEST(TDWGuid, ParsesEitherCaseWithOrWithoutBraces) {
    const std::string texts[] = {
        "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
        "  6f9619ff-8b86-d011-b42d-00c04fc964ff  ",
        " {6f9619FF-8B86-d011-B42d-00c04FC964ff}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        TDWGuid guid;
        ASSERT_TRUE(guid.Parse(text.data(), text.size(), true));
        EXPECT_TRUE(guid.is_valid);
        EXPECT_EQ(guid.data1, 0x6F9619FFu);
        EXPECT_EQ(guid.data2, 0x8B86u);
        EXPECT_EQ(guid.data3, 0xD011u);
        EXPECT_EQ(guid.data4, kData4);

        // One byte is for the terminator and one more stays '#', which shows that nothing is
        // written past the terminator.
        char written[TDWGuid::kTextLength + 2];
        std::memset(written, '#', sizeof(written));
        guid.ToCharArray(written, true);
        EXPECT_STREQ(written, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
        EXPECT_EQ(written[TDWGuid::kTextLength + 1], '#');
    }
}

TEST(TDWGuid, TextWithoutTerminator) {
    TDWGuid guid;
    guid.data1 = 0x0000000A;
    guid.data4[7] = 0x0B;
    char written[TDWGuid::kTextLength + 1];
    std::memset(written, '#', sizeof(written));
    guid.ToCharArray(written, false);
    // The text fills 36 bytes and the 37th keeps its '#', so no terminator was written.
    EXPECT_EQ(std::string(written, sizeof(written)), "0000000A-0000-0000-0000-00000000000B#");
}

TEST(TDWGuid, RefusesMalformedTextWithTheTrimmedTextAsParameter) {
    struct Case {
        const char* text;
        const char* parameter;
    };
    // The rows mix wrong lengths with text of the right length: the one ending in '-' has 36
    // characters but lacks the first hyphen, so a length check alone would let it through.
    constexpr Case kCases[] = {
        {"", ""},
        {"   ", ""},
        {"{", "{"},
        {"{}", "{}"},
        {" {6F9619FF-8B86-D011-B42D-00C04FC964FF ", "{6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"6F9619FF-8B86-D011-B42D-00C04FC964F", "6F9619FF-8B86-D011-B42D-00C04FC964F"},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF0", "6F9619FF-8B86-D011-B42D-00C04FC964FF0"},
        {"6F9619FF8B86-D011-B42D-00C04FC964FF-", "6F9619FF8B86-D011-B42D-00C04FC964FF-"},
        {"6F9619FG-8B86-D011-B42D-00C04FC964FF", "6F9619FG-8B86-D011-B42D-00C04FC964FF"},
        {"6F9619FF-8B86-D011-B42D-00C04FC964 F", "6F9619FF-8B86-D011-B42D-00C04FC964 F"},
        {"+F9619FF-8B86-D011-B42D-00C04FC964FF", "+F9619FF-8B86-D011-B42D-00C04FC964FF"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        TDWGuid guid;
        // Non-default values go in first, so the checks below show that a failed Parse clears
        // is_valid yet leaves data1 as it was.
        guid.is_valid = true;
        guid.data1 = 7;
        EXPECT_FALSE(guid.Parse(c.text, std::strlen(c.text), false));
        EXPECT_FALSE(guid.is_valid);
        EXPECT_EQ(guid.data1, 7u);
        try {
            TDWGuid().Parse(c.text, std::strlen(c.text), true);
            ADD_FAILURE() << "nothing thrown";
        } catch (const Support::SupportException& error) {
            EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "InvalidGuidValue");
            EXPECT_EQ(error.GetDiagState(), 37);
            ASSERT_EQ(error.GetParameters().size(), 1u);
            EXPECT_EQ(error.GetParameters()[0].GetAsUTF8(), c.parameter);
        }
    }
    TDWGuid guid;
    // A null pointer must be refused even when the length is that of a full GUID.
    EXPECT_FALSE(guid.Parse(nullptr, 36, false));
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
