/*
 * Checks the mapping between encoding names, numeric ids and per-id properties such as code unit
 * size and ASCII compatibility. One lookup accepts aliases and throws for a name it does not know;
 * the other knows only the listed names and gives -1. The ids run from 0 to 93: the validating
 * call throws outside that range, whereas the property queries answer with defaults.
 */
#include "Support/EncodingRegistry.h"

#include <string>

#include <gtest/gtest.h>

#include "Support/ErrorException.h"

namespace Tavrin::Support {
namespace {

TEST(EncodingRegistry, NameLookup) {
    struct Case {
        const char* name;
        EncodingId id;
    };
    // Letter case does not matter, and several spellings may lead to the same id.
    const Case cases[] = {
        {"UTF-8", 0},          {"utf-8", 0},          {"uTf-8", 0},        {"latin1", 5},
        {"LATIN1", 5},         {"JIS_Encoding", 17},  {"jis_encoding", 17}, {"windows-949-2000", 91},
        {"WINDOWS-949-2000", 91}, {"windows-950", 93}, {"ISO-646-IRV", 20},
        // Not keys, but ICU aliases of listed encodings.
        {"windows-1252", 6},       {"utf8", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodingRegistry::GetEncodingFromName(c.name), c.id);
    }
    // The plain search does not go through the aliases: "utf8" is -1 here but 0 in the table
    // above.
    EXPECT_EQ(EncodingRegistry::FindEncodingId("utf8"), -1);
    EXPECT_EQ(EncodingRegistry::FindEncodingId("Windows-31J"), 37);
}

TEST(EncodingRegistry, UnknownNameIsNotRecognised) {
    try {
        EncodingRegistry::GetEncodingFromName("no-such-encoding");
        FAIL() << "expected EncodingNotRecog";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.GetMessageKey(), tavrin_wstring("EncodingNotRecog"));
        EXPECT_EQ(e.GetDiagState(), kDiagGeneralError);
        EXPECT_EQ(e.GetComponentId(), kComponentSupport);
        EXPECT_FALSE(e.HasParameters());
    }
}

TEST(EncodingRegistry, DefaultAnsiEncodingFollowsTheLocale) {
    // ICU's default converter on Linux follows the locale's character set: the tests run in C.UTF-8.
    EXPECT_EQ(EncodingRegistry::GetDefaultAnsiEncoding(), kEncodingUtf8);
}

TEST(EncodingRegistry, ValidateRange) {
    // Both ends of the valid range are tried together with their nearest neighbours outside it.
    EXPECT_NO_THROW(EncodingRegistry::ValidateEncoding(0));
    EXPECT_NO_THROW(EncodingRegistry::ValidateEncoding(93));
    EXPECT_THROW(EncodingRegistry::ValidateEncoding(94), ErrorException);
    EXPECT_THROW(EncodingRegistry::ValidateEncoding(-1), ErrorException);
}

TEST(EncodingRegistry, PerIdProperties) {
    // unit is the size of a code unit in bytes; max_units is how many of them one character can
    // need.
    struct Case {
        EncodingId id;
        std::size_t unit;
        std::size_t max_units;
        bool ascii;
    };
    // The ids 94 and -1 do not exist. They get one-byte units, two per character and no ASCII
    // compatibility, without an exception.
    const Case cases[] = {
        {0, 1, 4, true},   {1, 2, 2, false},  {2, 2, 2, false}, {3, 4, 1, false}, {4, 4, 1, false},
        {5, 1, 1, true},   {15, 1, 1, true},  {16, 1, 2, true}, {17, 1, 2, false}, {20, 1, 2, true},
        {66, 1, 1, false}, {84, 1, 1, false}, {89, 1, 2, true}, {93, 1, 2, false}, {94, 1, 2, false},
        {-1, 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(EncodingRegistry::GetCodeUnitSize(c.id), c.unit);
        EXPECT_EQ(EncodingRegistry::GetMaxCodeUnitsPerChar(c.id), c.max_units);
        EXPECT_EQ(EncodingRegistry::IsAsciiCompatible(c.id), c.ascii);
    }
    EXPECT_EQ(EncodingRegistry::GetMaxBytesPerChar(0), 4u);
    // The byte count is the unit size times the units per character: 2 * 2 for id 1 and 4 * 1 for
    // id 3.
    EXPECT_EQ(EncodingRegistry::GetMaxBytesPerChar(1), 4u);
    EXPECT_EQ(EncodingRegistry::GetMaxBytesPerChar(3), 4u);
    EXPECT_EQ(EncodingRegistry::GetMaxBytesPerChar(5), 1u);
    EXPECT_EQ(EncodingRegistry::GetMaxBytesPerChar(18), 2u);
}

}  // namespace
}  // namespace Tavrin::Support
