/*
 * Checks the texts made from system error numbers: the system's own message where there is one,
 * otherwise a fixed placeholder or, for status codes, the number itself.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "Support/ErrorText.h"

namespace Tavrin::Support {
namespace {

TEST(ErrorText, GivesTheSystemMessageOrUnknown) {
    EXPECT_EQ(GetErrorText(ENOENT).GetAsUTF8(), "No such file or directory");
    EXPECT_EQ(GetErrorText(99999).GetAsUTF8(), "<unknown>");
    EXPECT_EQ(GetErrorText(-1).GetAsUTF8(), "<unknown>");
}

TEST(ErrorText, LastErrorIsTheCallingThreadsError) {
    // errno belongs to the calling thread, and it is set directly before the call so that nothing
    // can change it in between.
    errno = EACCES;
    EXPECT_EQ(GetLastErrorText().GetAsUTF8(), "Permission denied");
}

TEST(ErrorText, StatusCodeWithoutMessageIsUnsignedDecimal) {
    // A code with a system message, such as ENOENT, gives that message without the number.
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    const Case kCases[] = {
        {0x80090308u, "Status Code: 2148074248"},  // top bit set: never a minus sign
        {0xFFFFFFFFu, "Status Code: 4294967295"},
        {99999u, "Status Code: 99999"},
        {ENOENT, "No such file or directory"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(GetStatusCodeText(c.code).GetAsUTF8(), c.text);
    }
}

}  // namespace
}  // namespace Tavrin::Support
