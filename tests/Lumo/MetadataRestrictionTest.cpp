/*
 * Checks how the arguments of a catalog query become column filters, and how those filters become
 * the restrictions a data store is given. Texts are turned into Variants and MakeFilters makes a
 * filter vector from them. The factory tests then render each filter as a string, while the
 * generator tests let a MetadataRestrictionGenerator walk the vector and fill a map from column
 * tag to value. Comparing whole lists of strings checks kind, tag, value, count and order at once.
 * Each helper call builds its own vector and map, so no case depends on another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogTestObjects.h"
#include "Lumo/IDMetadataFilter.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/MetadataFilterFactory.h"
#include "Lumo/MetadataRestrictionGenerator.h"
#include "Lumo/OAMetadataFilter.h"
#include "Lumo/PVMetadataFilter.h"
#include "Lumo/SmallIntMetadataFilter.h"
#include "Lumo/VLMetadataFilter.h"
#include "Support/ErrorException.h"
#include "Support/Variant.h"

namespace Tavrin::Lumo {
namespace {

using Support::tavrin_wstring;
using Support::Variant;
using Testing::ExpectError;

// A restriction list: text values, with "<null>" standing for NULL.
std::vector<Variant> Values(const std::vector<const char16_t*>& texts) {
    std::vector<Variant> values;
    for (const char16_t* text : texts) {
        // An empty text takes the second branch, so it stays a different input from NULL. The text
        // "<null>" itself can't be passed as a value.
        values.emplace_back(std::u16string(text) == u"<null>" ? tavrin_wstring() : tavrin_wstring(text));
    }
    return values;
}

// A filter as kind, tag and the value it gives the generator: "PV:1=v1".
std::string Describe(const IMetadataFilter& filter) {
    const std::string tag = std::to_string(filter.GetColumnTag());
    // NULL gets the same spelling as in Values, so an expected string reads like the argument it
    // came from.
    const auto text = [](const tavrin_wstring& value) {
        return value.IsNull() ? "<null>" : value.GetAsUTF8();
    };
    // A pointer cast gives null on a mismatch, so control falls through to the next kind. A filter
    // of a kind not listed here ends as "?", which no expected list contains, so the comparison
    // fails instead of passing unnoticed.
    if (const auto* f = dynamic_cast<const IDMetadataFilter*>(&filter)) {
        return "ID:" + tag + "=" + text(f->GetFilterValue());
    }
    if (const auto* f = dynamic_cast<const OAMetadataFilter*>(&filter)) {
        return "OA:" + tag + "=" + text(f->GetFilterValue());
    }
    if (const auto* f = dynamic_cast<const PVMetadataFilter*>(&filter)) {
        return "PV:" + tag + "=" + text(f->GetFilterValue());
    }
    if (const auto* f = dynamic_cast<const VLMetadataFilter*>(&filter)) {
        return "VL:" + tag + "=" + text(f->GetListText());
    }
    if (const auto* f = dynamic_cast<const SmallIntMetadataFilter*>(&filter)) {
        return "SI:" + tag + "=" + std::to_string(f->GetValue());
    }
    return "?";
}

// Runs the factory alone and describes the filters in the order it made them. The default escape
// is a single backslash, and the identifier quote is a double quote throughout.
std::vector<std::string> Filters(LumoMetadataTableId id, const std::vector<Variant>& values,
                                 bool identifier_mode, bool odbc3, const char16_t* escape = u"\\") {
    MetadataFilterVector filters;
    MetadataFilterFactory::MakeFilters(values, id, tavrin_wstring(escape), tavrin_wstring(u"\""),
                                       identifier_mode, odbc3, filters);
    std::vector<std::string> described;
    for (const auto& filter : filters) {
        described.push_back(Describe(*filter));
    }
    return described;
}

// The arguments of every catalog query, in the roles that ODBC gives them.
TEST(MetadataFilterFactory, MakesTheFiltersOfEveryCatalogQuery) {
    // Each text names its own position, so a result shows which argument fed which column:
    // "PV:10=v3" says that the fourth argument restricts tag 10.
    const auto texts = Values({u"v0", u"v1", u"v2", u"v3", u"v4", u"v5"});
    // The fifth argument of id 9 has to be a number, so the plain texts would be refused. It is 2
    // while the first and sixth are 1, so "SI:65=2" can only come from the fifth.
    const auto special = Values({u"1", u"v1", u"v2", u"v3", u"2", u"1"});
    const auto type_info = Values({u"4"});
    struct Case {
        LumoMetadataTableId id;
        // Refers to one of the vectors above without copying it, so they must outlive the table of
        // cases.
        const std::vector<Variant>& values;
        std::vector<std::string> off;  // identifier mode off, ODBC 3 behaviour
        std::vector<std::string> on;   // identifier mode on
    };
    // With identifier mode on, PV and OA filters both become ID filters with upper-cased values,
    // while VL and SI filters stay as they are. Ids 1, 2 and 3 give no filter in either mode.
    const std::vector<Case> kCases = {
        {0,
         texts,
         {"PV:0=v0", "PV:1=v1", "PV:2=v2", "VL:3=v3"},
         {"ID:0=V0", "ID:1=V1", "ID:2=V2", "VL:3=v3"}},
        {1, texts, {}, {}},
        {2, texts, {}, {}},
        {3, texts, {}, {}},
        {4, texts, {"OA:0=v0", "PV:1=v1", "PV:2=v2"}, {"ID:0=V0", "ID:1=V1", "ID:2=V2"}},
        {5,
         texts,
         {"OA:0=v0", "PV:1=v1", "PV:2=v2", "PV:10=v3"},
         {"ID:0=V0", "ID:1=V1", "ID:2=V2", "ID:10=V3"}},
        {6,
         texts,
         {"OA:0=v0", "OA:1=v1", "OA:2=v2", "PV:10=v3"},
         {"ID:0=V0", "ID:1=V1", "ID:2=V2", "ID:10=V3"}},
        {7,
         texts,
         {"OA:29=v0", "OA:30=v1", "OA:31=v2", "OA:34=v3", "OA:35=v4", "OA:36=v5"},
         {"ID:29=V0", "ID:30=V1", "ID:31=V2", "ID:34=V3", "ID:35=V4", "ID:36=V5"}},
        {8, texts, {"OA:29=v0", "OA:30=v1", "OA:31=v2"}, {"ID:29=V0", "ID:30=V1", "ID:31=V2"}},
        {9,
         special,
         {"OA:0=v1", "OA:1=v2", "OA:2=v3", "SI:65=2"},
         {"ID:0=V1", "ID:1=V2", "ID:2=V3", "SI:65=2"}},
        {10, texts, {"OA:0=v0", "OA:1=v1", "OA:2=v2"}, {"ID:0=V0", "ID:1=V1", "ID:2=V2"}},
        {11, texts, {"OA:0=v0", "PV:1=v1", "PV:5=v2"}, {"ID:0=V0", "ID:1=V1", "ID:5=V2"}},
        {12,
         texts,
         {"OA:0=v0", "PV:1=v1", "PV:5=v2", "PV:10=v3"},
         {"ID:0=V0", "ID:1=V1", "ID:5=V2", "ID:10=V3"}},
        {13, type_info, {"SI:15=4"}, {"SI:15=4"}},
        {14, texts, {"PV:0=v0", "PV:1=v1"}, {"ID:0=V0", "ID:1=V1"}},
    };
    // One row for each id from 0 to 14. A new table id without a row here stops the test before
    // the loop.
    ASSERT_EQ(kCases.size(), kMetadataLastTableId + 1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Filters(c.id, c.values, false, true), c.off);
        EXPECT_EQ(Filters(c.id, c.values, true, true), c.on);
    }
}

TEST(MetadataFilterFactory, TakesTheCatalogOfATablesQueryAsOrdinaryUnderOdbc2) {
    const auto values = Values({u"v0", u"v1", u"v2", u"<null>"});
    // Against the row for id 0 above, only the first filter's kind changes, from PV to OA. The
    // NULL table type list still makes its VL filter.
    EXPECT_EQ(Filters(0, values, false, false),
              (std::vector<std::string>{"OA:0=v0", "PV:1=v1", "PV:2=v2", "VL:3=<null>"}));
    // Other queries do not depend on the ODBC version.
    EXPECT_EQ(Filters(4, values, false, false), Filters(4, values, false, true));
}

TEST(MetadataFilterFactory, TypeInformationForAllTypesMakesNoFilter) {
    EXPECT_TRUE(Filters(13, Values({u"0"}), false, true).empty());
    // A negative type is an ordinary restriction: only 0 stands for all types.
    EXPECT_EQ(Filters(13, Values({u"-7"}), false, true), std::vector<std::string>{"SI:15=-7"});
}

TEST(MetadataFilterFactory, CountsMissingValuesAsNull) {
    // Id 5 takes four arguments and gets one. The other three still make filters, with NULL
    // values, so the list keeps its length and order.
    EXPECT_EQ(Filters(5, Values({u"v0"}), false, true),
              (std::vector<std::string>{"OA:0=v0", "PV:1=<null>", "PV:2=<null>", "PV:10=<null>"}));
    EXPECT_EQ(Filters(0, {}, true, true),
              (std::vector<std::string>{"ID:0=<null>", "ID:1=<null>", "ID:2=<null>", "VL:3=<null>"}));
    // A number that is missing is a NULL number, which is refused; type information without a data type
    // asks for every type.
    EXPECT_THROW(Filters(9, Values({u"1", u"a", u"b", u"c"}), false, true), Support::ErrorException);
    EXPECT_TRUE(Filters(13, {}, false, true).empty());
}

TEST(MetadataFilterFactory, RefusesBadIdsAndNumbers) {
    MetadataFilterVector filters;
    try {
        // 15 is one past the last table id. A try block is used because the message and its
        // parameter are checked too, not just the exception's type.
        MetadataFilterFactory::MakeFilters({}, 15, tavrin_wstring(u"\\"), tavrin_wstring(u"\""), false, true,
                                           filters);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        ExpectError(error, kInvalidMetadataTableID, {"15"});
    }
    EXPECT_TRUE(filters.empty());
    // A NULL, a text that is no number, a number above 32767, the largest signed 16-bit value, and
    // an empty text.
    for (const char16_t* scope : {u"<null>", u"x", u"40000", u""}) {
        SCOPED_TRACE(tavrin_wstring(scope).GetAsUTF8());
        EXPECT_THROW(Filters(9, Values({u"1", u"a", u"b", u"c", scope, u"1"}), false, true),
                     Support::ErrorException);
    }
}

class MetadataRestrictionGeneratorTest : public ::testing::Test {
protected:
    // The map that a query's filters and arguments give, as "tag=value" entries.
    std::vector<std::string> Map(LumoMetadataTableId id, const std::vector<Variant>& values,
                                 bool filter_in_result, const char16_t* escape = u"\\",
                                 bool identifier_mode = false) {
        MetadataFilterVector filters;
        MetadataFilterFactory::MakeFilters(values, id, tavrin_wstring(escape), tavrin_wstring(u"\""),
                                           identifier_mode, true, filters);
        // The generator writes into the map given to its constructor, so the map is declared first
        // and read after the call.
        MetadataRestrictionMap map;
        MetadataRestrictionGenerator generator(map, filter_in_result);
        // The raw values go in beside the filters because some arguments make no filter and yet
        // belong in the map, such as the first and last of id 9.
        generator.GenerateRestrictions(id, values, filters);
        std::vector<std::string> entries;
        for (const auto& [tag, value] : map) {
            entries.push_back(std::to_string(tag) + "=" + (value.IsNull() ? "<null>" : value.GetAsUTF8()));
        }
        return entries;
    }
};

using Entries = std::vector<std::string>;

TEST_F(MetadataRestrictionGeneratorTest, LeavesPatternsWithWildcardsToTheResult) {
    EXPECT_EQ(Map(5, Values({u"<null>", u"<null>", u"EMP%", u"<null>"}), true), Entries{});
    EXPECT_EQ(Map(5, Values({u"<null>", u"<null>", u"EMP", u"<null>"}), true), Entries{"2=EMP"});
    // With filtering in the result off, wildcards no longer hold a pattern back: both are handed
    // over as written.
    EXPECT_EQ(Map(5, Values({u"<null>", u"<null>", u"EMP%", u"ID_%"}), false),
              (Entries{"2=EMP%", "10=ID_%"}));
    // With an empty escape every pattern counts as having a wildcard.
    EXPECT_EQ(Map(5, Values({u"<null>", u"<null>", u"EMP", u"ID"}), true, u""), Entries{});
    EXPECT_EQ(Map(5, Values({u"<null>", u"<null>", u"EMP", u"ID"}), false, u""), (Entries{"2=EMP", "10=ID"}));
}

TEST_F(MetadataRestrictionGeneratorTest, HandsOverArgumentsAsTheirFiltersPrepareThem) {
    // Ordinary arguments as given, identifiers upper-cased and unquoted, NULLs left out.
    EXPECT_EQ(Map(8, Values({u"Cat", u"<null>", u"Orders "}), true), (Entries{"29=Cat", "31=Orders "}));
    EXPECT_EQ(Map(8, Values({u"Cat", u"<null>", u"\"Orders \""}), true, u"\\", true),
              (Entries{"29=CAT", "31=ORDERS "}));
    // A table type list reaches the data store only when results do not filter.
    EXPECT_EQ(Map(0, Values({u"<null>", u"<null>", u"<null>", u"'TABLE'"}), true), Entries{});
    EXPECT_EQ(Map(0, Values({u"<null>", u"<null>", u"<null>", u"'TABLE'"}), false), Entries{"3='TABLE'"});
    // A NULL list is left out even when results do not filter.
    EXPECT_EQ(Map(0, Values({u"<null>", u"<null>", u"<null>", u"<null>"}), false), Entries{});
}

TEST_F(MetadataRestrictionGeneratorTest, AddsTheArgumentsThatNameNoColumn) {
    // The expected entries follow the tags, not the arguments: 67 holds the first argument, 65 the
    // fifth and 68 the sixth. The fifth may be negative, unlike the other two.
    EXPECT_EQ(Map(9, Values({u"1", u"<null>", u"<null>", u"T", u"-1", u"0"}), true),
              (Entries{"2=T", "65=-1", "67=1", "68=0"}));
    EXPECT_EQ(Map(10, Values({u"<null>", u"<null>", u"T", u"0", u"1"}), true),
              (Entries{"2=T", "69=0", "70=1"}));
    EXPECT_EQ(Map(2, Values({u"Cat"}), true), Entries{"0=Cat"});
    // Id 2 makes no filter, so its catalog comes straight from the arguments. Here a NULL or
    // missing value is kept as an entry, whereas the filters of other queries leave NULLs out.
    EXPECT_EQ(Map(2, Values({u"<null>"}), true), Entries{"0=<null>"});
    EXPECT_EQ(Map(2, {}, true), Entries{"0=<null>"});
    EXPECT_EQ(Map(13, Values({u"0"}), true), Entries{});
    EXPECT_EQ(Map(13, Values({u"93"}), true), Entries{"15=93"});
    EXPECT_EQ(Map(1, Values({u"x"}), false), Entries{});
}

TEST_F(MetadataRestrictionGeneratorTest, RefusesNumbersThatAreNotUnsigned16Bit) {
    // Each line has exactly one bad number: a NULL sixth argument, a negative first one, and
    // 65536, one more than 16 bits hold.
    EXPECT_THROW(Map(9, Values({u"1", u"a", u"b", u"c", u"1", u"<null>"}), true), Support::ErrorException);
    EXPECT_THROW(Map(9, Values({u"-1", u"a", u"b", u"c", u"1", u"1"}), true), Support::ErrorException);
    EXPECT_THROW(Map(10, Values({u"a", u"b", u"c", u"65536", u"0"}), true), Support::ErrorException);
}

TEST_F(MetadataRestrictionGeneratorTest, RefusesNullFilters) {
    MetadataRestrictionMap map;
    MetadataRestrictionGenerator generator(map, true);
    MetadataFilterVector filters;
    filters.push_back(nullptr);
    try {
        generator.GenerateRestrictions(5, {}, filters);
        ADD_FAILURE() << "no exception";
    } catch (const LumoException& error) {
        ExpectError(error, kInvalidFilterInMetadataRestrictionGenerator, {});
    }
    // The casts choose the overload, since a bare nullptr would fit every Visit equally well and
    // not compile.
    EXPECT_THROW(generator.Visit(static_cast<const IDMetadataFilter*>(nullptr)), LumoException);
    EXPECT_THROW(generator.Visit(static_cast<const OAMetadataFilter*>(nullptr)), LumoException);
    EXPECT_THROW(generator.Visit(static_cast<const PVMetadataFilter*>(nullptr)), LumoException);
    EXPECT_THROW(generator.Visit(static_cast<const SmallIntMetadataFilter*>(nullptr)), LumoException);
    EXPECT_THROW(generator.Visit(static_cast<const VLMetadataFilter*>(nullptr)), LumoException);
    // None of the refused calls may leave an entry behind.
    EXPECT_TRUE(map.empty());
}

}  // namespace
}  // namespace Tavrin::Lumo
