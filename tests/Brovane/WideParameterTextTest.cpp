// The check of a wide parameter value: whole, and in every split into two pieces, which may cut a code
// unit or a surrogate pair.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Brovane/WideParameterText.h"

namespace Tavrin::Brovane {
namespace {

/// The bytes of the code units in the machine's order, and any extra bytes after them.
std::vector<std::byte> Bytes(const std::u16string& units, std::size_t extra = 0) {
    std::vector<std::byte> bytes(units.size() * 2 + extra, std::byte{0x61});
    std::memcpy(bytes.data(), units.data(), units.size() * 2);
    return bytes;
}

TEST(WideParameterText, RefusesANulHalfAUnitAndASurrogateOutOfItsPairInWholeValuesAndPieces) {
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        WideTextFault fault;
    };
    const std::vector<Case> kCases = {
        {"empty", {}, WideTextFault::kNone},
        {"ascii", Bytes(u"abc"), WideTextFault::kNone},
        {"beyond the basic plane", Bytes(u"a\U0001D11Eb\U0001F600"), WideTextFault::kNone},
        {"basic plane beyond ascii", Bytes(u"\u00E9\u4E2D\uFFFD"), WideTextFault::kNone},
        {"nul inside", Bytes(std::u16string(u"a\0b", 3)), WideTextFault::kHoldsNul},
        {"nul at the end", Bytes(std::u16string(u"ab\0", 3)), WideTextFault::kHoldsNul},
        {"nul after an unpaired lead", Bytes(std::u16string(u"a\xD800\0", 3)), WideTextFault::kHoldsNul},
        {"odd byte count", Bytes(u"a", 1), WideTextFault::kIllFormed},
        {"one byte", Bytes(u"", 1), WideTextFault::kIllFormed},
        {"lead before a letter",
         Bytes(u"a\xD800"
               u"b"),
         WideTextFault::kIllFormed},
        {"lead at the end", Bytes(u"a\xDBFF"), WideTextFault::kIllFormed},
        {"trail alone",
         Bytes(u"a\xDC00"
               u"b"),
         WideTextFault::kIllFormed},
        {"two leads", Bytes(u"\xD800\xD800\xDC00"), WideTextFault::kIllFormed},
        {"pair reversed", Bytes(u"\xDC00\xD800"), WideTextFault::kIllFormed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WideParameterText::Check(c.bytes.data(), c.bytes.size()), c.fault);
        // Split at every byte, and fed in single bytes.
        for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
            SCOPED_TRACE("split at " + std::to_string(split));
            WideParameterText text;
            text.Feed(c.bytes.data(), split);
            text.Feed(c.bytes.data() + split, c.bytes.size() - split);
            EXPECT_EQ(text.Finish(), c.fault);
        }
        WideParameterText bytewise;
        for (const std::byte& byte : c.bytes) {
            bytewise.Feed(&byte, 1);
        }
        EXPECT_EQ(bytewise.Finish(), c.fault);
    }
}

}  // namespace
}  // namespace Tavrin::Brovane
