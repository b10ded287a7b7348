/*
 * Checks the buffer that carries wide text to and from ODBC calls. Built from a string it is an
 * argument, terminated and with its length in units; built from a capacity it is room for output,
 * read back with the length a driver reports. The tests pin the edges of both uses: null against
 * empty, the 16-bit length limit, and reported lengths outside the buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "BridgeTestSupport.h"
#include "Brovane/BvnMessages.h"
#include "Brovane/SqlWCharBuffer.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;
using Testing::Catch;

class SqlWCharBufferTest : public ::testing::Test {
protected:
    Testing::OdbcTestEnvironment environment_;
};

// Reads by the stored length, not up to a terminator. The cast needs SQLWCHAR to be as wide as
// char16_t.
std::u16string UnitsOf(SqlWCharBuffer& buffer) {
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.Get()), buffer.GetLength());
}

TEST_F(SqlWCharBufferTest, ArgumentsAreTerminatedWideText) {
    struct Case {
        std::u16string text;
        std::size_t length;
    };
    // Lengths count UTF-16 units, not characters: the emoji is a surrogate pair, so the last text
    // has 1 + 2 + 1 = 4. The empty text still gets a real pointer and a capacity of 1 for its
    // terminator, unlike a null string.
    const Case kCases[] = {{u"", 0}, {u"customers", 9}, {u"Zürich", 6}, {u"a😀b", 4}};
    for (const Case& c : kCases) {
        SqlWCharBuffer buffer{tavrin_wstring(c.text)};
        ASSERT_NE(buffer.Get(), nullptr);
        EXPECT_EQ(buffer.GetLength(), c.length);
        EXPECT_EQ(buffer.GetLength16(), static_cast<SQLSMALLINT>(c.length));
        EXPECT_EQ(buffer.GetLength32(), static_cast<SQLINTEGER>(c.length));
        EXPECT_EQ(buffer.GetCapacity(), c.length + 1);
        EXPECT_EQ(buffer.Get()[c.length], 0);
        EXPECT_EQ(UnitsOf(buffer), c.text);
    }
}

TEST_F(SqlWCharBufferTest, ANullStringIsANullPointer) {
    SqlWCharBuffer buffer{tavrin_wstring()};
    EXPECT_EQ(buffer.Get(), nullptr);
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetLength16(), 0);
    EXPECT_TRUE(buffer.ToWString(5).IsNull());
}

TEST_F(SqlWCharBufferTest, A16BitLengthHoldsAtMost32767Units) {
    SqlWCharBuffer fits{tavrin_wstring(std::string(32767, 'n'))};
    EXPECT_EQ(fits.GetLength16(), 32767);
    SqlWCharBuffer too_long{tavrin_wstring(std::string(32768, 'n'))};
    EXPECT_EQ(too_long.GetLength32(), 32768);
    // Only asking for the 16-bit length raises; the same buffer has just given 32768 as its 32-bit
    // length.
    const auto raised = Catch([&] { too_long.GetLength16(); });
    EXPECT_EQ(raised.component, Support::kComponentBridge);
    EXPECT_EQ(raised.state, Support::kDiagGeneralError);
    EXPECT_EQ(raised.text, kBvnODBCStringTrunc);
}

TEST_F(SqlWCharBufferTest, OutputIsReadWithinTheCapacityWhateverTheDriverReports) {
    SqlWCharBuffer buffer(4);
    EXPECT_EQ(buffer.GetCapacity(), 4u);
    EXPECT_EQ(buffer.GetCapacityInBytes(), 8u);
    const std::u16string written = u"abcd";
    // Fills all four units and leaves no terminator. Reading still stops at three, because the
    // last unit is kept for the terminator: a reported 4000 is cut to 3 and gives "abc".
    std::copy(written.begin(), written.end(), buffer.Get());
    EXPECT_EQ(buffer.ToWString(2).GetAsStdWString(), u"ab");
    EXPECT_EQ(buffer.ToWString(3).GetAsStdWString(), u"abc");
    EXPECT_EQ(buffer.ToWString(4000).GetAsStdWString(), u"abc");
    EXPECT_TRUE(buffer.ToWString(0).IsEmpty());
    EXPECT_TRUE(buffer.ToWString(-4).IsEmpty());
    EXPECT_EQ(SqlWCharBuffer(0).GetCapacity(), 1u);
}

}  // namespace
}  // namespace Tavrin::Brovane
