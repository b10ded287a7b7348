/*
 * Checks the base connection: its typed properties, the operations it leaves to a data store, and
 * the way it reads login settings. The fixture builds a driver and an environment on top of it,
 * and the tests make their connections from that environment. Expected property defaults are
 * parsed from a text table into "type:value" strings and compared with what Describe gives for the
 * stored values. Driver settings are shared state outside the connection, so a test must write
 * them before the connection first reads them.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "Lumo/IStatement.h"
#include "Lumo/LumoConnection.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoTestObjects.h"
#include "Support/ErrorException.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/TextCuts.h"

namespace Tavrin::Lumo {
namespace {

using Support::AttributeData;
using Support::Variant;
using Support::VariantMap;
using Testing::Describe;
using Testing::ExpectError;
using Testing::TestConnection;
using ::Tavrin::Testing::CutText;

// The connection defaults as the property table gives them: per type, "key = default" or
// "first to last = default".
struct TableRow {
    // Becomes the part before the colon in the expected text: "3 = 0" in the uint16 row is
    // expected as "uint16:0".
    const char* type;
    const char* entries;
};
// Entries are split at semicolons, so a value cannot contain one. Text values stand in quotes, and
// the awkward ones are spelled out in words that the parser knows: empty, one double-quote
// character, one backslash. A key may appear only once over all rows.
constexpr TableRow kConnectionTable[] = {
    {"text",
     "1 = \"Y\"; 2 = \"Y\"; 9 = \"Y\"; 10 = \".\"; 11 = \"catalog\"; 13 = empty; 14 = \"Y\"; 22 = empty; "
     "40 = \"Y\"; 41 = \"TEXT\"; 42 = \"00.00.0000\"; 46 = \"Y\"; 55 = \"Y\"; 58 = one double-quote "
     "character; "
     "61 = \"N\"; 62 = empty; 63 = \"Y\"; 80 = \"N\"; 86 = \"N\"; 87 = \"Y\"; 93 = \"N\"; 94 = \"Y\"; "
     "96 = empty; 97 = \"N\"; 99 = \"schema\"; 101 = empty; 102 = empty; 132 = \"table\"; 139 = empty; "
     "150 = \"N\"; 151 = one backslash"},
    {"uint16",
     "3 = 0; 8 = 1; 15 = 0; 28 = 2; 37 = 1; 38 = 1; 56 = 2; 57 = 4; 66 = 0; 68 to 75 = 0; 76 = 255; 78 = 0; "
     "81 = 256; 83 = 0; 84 = 0; 85 = 0; 88 = 0; 89 = 1; 98 = 3; 136 = 0"},
    {"int16", "91 = 1"},
    {"int32", "17 = 0"},
    {"unative", "25 = 0; 39 = 0"},
    {"uint32",
     "4 = 127; 5 = 1; 6 = 256; 7 = 0; 12 = 31; 16 = 0; 18 = 1; 19 = 1; 20 = 0; 21 = 0; 23 = 0; 24 = 4096; "
     "26 = 1; 27 = 3; 29 to 36 = 0; 43 = 65535; 44 = 0; 45 = 1; 47 to 54 = 0; 59 = 0; 60 = 7; 64 = 0; "
     "65 = 0; 67 = 0; 77 = 0; 79 = 0; 82 = 0; 90 = 16777215; 92 = 127; 95 = 1; 100 = 31; 103 = 1; "
     "104 = 491519; 105 = 31; 106 = 16285695; 107 = 14946049; 108 = 14974975; 109 = 33554431; "
     "110 = 31461121; 111 = 14847745; 112 = 16278527; 113 to 115 = 16285695; 116 = 15232799; "
     "117 = 15757087; 118 = 14946049; 119 = 33289215; 120 = 16278527; 121 = 16285695; 122 = 16285695; "
     "123 = 14880513; 124 = 14913281; 125 = 16285695; 126 = 14946049; 127 = 33554431; 128 = 33554431; "
     "129 = 33289215; 130 = 33554431; 131 = 7; 133 = 511; 134 = 511; 135 = 1048575; 137 = 1; 138 = 3; "
     "140 to 148 = 0; 149 = 3; 152 = 0; 153 = 0; 154 = 7; 155 to 157 = 0; 158 = 16135; 159 = 16; "
     "160 = 346; 161 = 16; 162 = 15; 163 = 6; 164 = 13; 165 = 0"},
};

// Cuts a number from the front of `text`; says whether there was one.
bool CutNumber(std::string_view& text, int& number) {
    // from_chars skips no leading blanks, so the caller has to cut them first. On failure the text
    // is left as it was.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{}) {
        return false;
    }
    // Moves the view past the digits, so that the caller can look for " to " or " = " right at its
    // front.
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// Expands the table into one map entry per key. For example, "68 to 75 = 0" in the uint16 row
// yields eight entries, keys 68 to 75, each with the text "uint16:0". Malformed entries and
// repeated keys are reported as test failures rather than thrown.
std::map<std::int32_t, std::string> ExpectedConnectionDefaults() {
    std::map<std::int32_t, std::string> expected;
    for (const auto& row : kConnectionTable) {
        for (std::string_view entries = row.entries; !entries.empty();) {
            const std::size_t end = entries.find(';');
            std::string_view entry = entries.substr(0, end);
            // The last entry of a row has no semicolon after it. find then gives npos, substr
            // takes the whole rest, and the emptied view ends the loop.
            entries = end == std::string_view::npos ? std::string_view() : entries.substr(end + 1);
            (void)CutText(entry, " ");
            int first = 0;
            bool parsed = CutNumber(entry, first);
            // A single key is treated as a range that starts and ends at itself, so "17 = 0" runs
            // the loop below once.
            int last = first;
            if (parsed && CutText(entry, " to ")) {
                parsed = CutNumber(entry, last);
            }
            if (!parsed || !CutText(entry, " = ") || entry.empty()) {
                ADD_FAILURE() << "not \"key = default\" or \"first to last = default\": " << row.entries;
                // Gives up on the rest of this row only; the outer loop goes on with the next
                // type.
                break;
            }
            std::string value(entry);
            // The spelled-out words are tested before the quote mark. Whatever matches none of
            // these branches, such as a number, is kept as written.
            if (value == "empty") {
                value.clear();
            } else if (value == "one double-quote character") {
                value = "\"";
            } else if (value == "one backslash") {
                value = "\\";
            } else if (value.front() == '"') {
                // Drops the first and last character: "TEXT" with its quotes is six characters
                // long, and substr(1, 4) leaves the four letters.
                value = value.substr(1, value.size() - 2);
            }
            for (int key = first; key <= last; ++key) {
                // emplace does not overwrite, so a key listed twice makes second false and the
                // failure names that key.
                EXPECT_TRUE(expected.emplace(key, std::string(row.type) + ":" + value).second) << key;
            }
        }
    }
    return expected;
}

// A data store that refuses one catalog name.
class CatalogCheckingConnection final : public TestConnection {
public:
    using TestConnection::TestConnection;
    // SetProperty consults this for the current catalog, and a false answer makes it throw
    // InvalidCatalogException. TestConnection without this override accepts "forbidden" too.
    bool IsValidCatalog(const tavrin_wstring& catalog) override {
        return catalog != tavrin_wstring(u"forbidden");
    }
};

class LumoConnectionTest : public Testing::DriverSettingsTest {
protected:
    void SetUp() override {
        Testing::DriverSettingsTest::SetUp();
        driver_ = std::make_unique<Testing::TestDriver>();
        // The environment is built on the driver, so the driver has to exist first.
        environment_ = std::make_unique<Testing::TestEnvironment>(*driver_);
    }
    void TearDown() override {
        // Released in the reverse order of SetUp, so that the environment does not outlive the
        // driver it was built on. The base fixture is torn down last.
        environment_.reset();
        driver_.reset();
        Testing::DriverSettingsTest::TearDown();
    }

    // Keep the driver declared before the environment: members are destroyed in reverse order,
    // which gives the same safe sequence if TearDown has not released them.
    std::unique_ptr<Testing::TestDriver> driver_;
    std::unique_ptr<Testing::TestEnvironment> environment_;
};

TEST_F(LumoConnectionTest, HoldsEveryDefaultPropertyWithItsType) {
    const std::map<std::int32_t, std::string> expected = ExpectedConnectionDefaults();
    // These three checks guard the table itself: keys are unique in the map, so the count together
    // with the lowest and highest key shows an entry lost in editing. They are assertions, since
    // comparing against a wrong table would only add noise.
    ASSERT_EQ(expected.size(), 165u);
    ASSERT_EQ(expected.begin()->first, 1);
    ASSERT_EQ(expected.rbegin()->first, kConnPropLastDefault);

    TestConnection connection(*environment_, true);
    Support::AttributeDataMap properties;
    connection.CloneProperties(properties);
    // Equal sizes plus a successful lookup of each expected key below mean that the two sets of
    // keys are the same.
    EXPECT_EQ(properties.size(), expected.size()) << "no key beyond the table";
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        EXPECT_EQ(Describe(*connection.GetProperty(key)), value);
    }
}

// The second constructor argument decides whether the defaults are filled in; with false even key
// 1 is unknown.
TEST_F(LumoConnectionTest, WithoutDefaultsNoPropertyIsSet) {
    TestConnection connection(*environment_, false);
    try {
        connection.GetProperty(1);
        FAIL() << "key 1 is set";
    } catch (const LumoException& error) {
        ExpectError(error, kLumoConnPropNotFound, {"1"});
    }
    Support::AttributeDataMap properties;
    // The map starts with an entry of its own, so that an empty map afterwards proves it was
    // cleared and not merely left alone.
    properties.emplace(7, AttributeData::CreateInt32(7));
    connection.CloneProperties(properties);
    EXPECT_TRUE(properties.empty()) << "the caller's map is emptied first";
}

TEST_F(LumoConnectionTest, ClonesAreCopiesAndHeldValuesOutliveTheirReplacement) {
    TestConnection connection(*environment_, true);
    // Kept across the SetProperty call below. Replacing a property swaps in a new value object and
    // leaves the old one to its holders, so this one still shows the old text.
    const Support::SharedAttributeData held = connection.GetProperty(kConnPropUserName);
    Support::AttributeDataMap clones;
    connection.CloneProperties(clones);
    connection.SetProperty(kConnPropUserName,
                           AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"ann")));
    EXPECT_EQ(Describe(*held), "text:");
    EXPECT_EQ(Describe(*clones.at(kConnPropUserName)), "text:");
    // Comparing addresses shows that the clone is a separate object, where equal text alone could
    // also come from a shared one.
    EXPECT_NE(clones.at(kConnPropUserName).get(), held.get());
    EXPECT_EQ(Describe(*connection.GetProperty(kConnPropUserName)), "text:ann");
}

TEST_F(LumoConnectionTest, TheCurrentCatalogMustBeTextThatTheDataStoreAccepts) {
    TestConnection base(*environment_, true);
    base.SetProperty(kConnPropCurrentCatalog,
                     AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"forbidden")));
    EXPECT_EQ(Describe(*base.GetProperty(kConnPropCurrentCatalog)), "text:forbidden")
        << "the base accepts any";

    CatalogCheckingConnection checking(*environment_, true);
    // Stores a good value first, so that the end of the test can tell whether a refused one has
    // replaced it.
    checking.SetProperty(kConnPropCurrentCatalog,
                         AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"sales")));
    try {
        checking.SetProperty(kConnPropCurrentCatalog,
                             AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"forbidden")));
        FAIL() << "a refused catalog was stored";
    } catch (const LumoException&) {
        FAIL() << "not a LumoException";
    } catch (const InvalidCatalogException& error) {
        ExpectError(error, kInvalidCurrentCatalog, {"forbidden"});
        EXPECT_EQ(error.GetDiagState(), 50);
        EXPECT_EQ(error.GetComponentId(), Support::kComponentLumo);
    }
    // A value of another type is refused with a different exception than a refused name, so
    // callers can tell the two cases apart.
    EXPECT_THROW(checking.SetProperty(kConnPropCurrentCatalog, AttributeData::CreateUInt32(3)),
                 Support::InvalidOperationException);
    // Both refusals must happen before anything is stored: the earlier "sales" is still there.
    EXPECT_EQ(Describe(*checking.GetProperty(kConnPropCurrentCatalog)), "text:sales");
}

TEST_F(LumoConnectionTest, CustomPropertiesAreLeftToTheDataStore) {
    TestConnection connection(*environment_, true);
    IConnection& as_interface = connection;
    EXPECT_FALSE(as_interface.IsCustomProperty(1));
    // Runs one operation and wants it to throw with the key as the message parameter. A normal
    // return counts as a failure, so a default that silently does nothing would be noticed.
    const auto expect_not_found = [](auto&& operation) {
        try {
            operation();
            ADD_FAILURE() << "a custom property was found";
        } catch (const LumoException& error) {
            ExpectError(error, kCustomPropNotFound, {"1000"});
        }
    };
    expect_not_found([&] { as_interface.GetCustomProperty(1000); });
    expect_not_found([&] { as_interface.GetCustomPropertyType(1000); });
    expect_not_found([&] { as_interface.SetCustomProperty(1000, AttributeData::CreateInt32(1)); });
    EXPECT_THROW(as_interface.GetProperty(1000), LumoException) << "a custom key is no ordinary property";
}

TEST_F(LumoConnectionTest, TransactionsAreLeftToTheDataStoreAndSqlIsCopied) {
    TestConnection connection(*environment_, true);
    // The three operations share one signature, so pointers to them fit in one list and are called
    // on the same connection.
    for (auto operation : {&IConnection::BeginTransaction, &IConnection::Commit, &IConnection::Rollback}) {
        try {
            (connection.*operation)();
            ADD_FAILURE() << "the base ran a transaction operation";
        } catch (const LumoException& error) {
            ExpectError(error, kFuncNotSupported, {});
        }
    }
    // Starts with other text to show that the output is replaced and not appended to. The ODBC
    // escape {fn NOW()} comes through untranslated.
    tavrin_wstring native(u"old");
    connection.ToNativeSQL(tavrin_wstring(u"SELECT {fn NOW()}"), native);
    EXPECT_EQ(native, tavrin_wstring(u"SELECT {fn NOW()}"));
}

TEST_F(LumoConnectionTest, LocaleAndDataSourceAreReadOnceFromTheSettings) {
    // Has to be set before the GetLocale call below, because the connection keeps the first answer
    // it finds.
    Support::TavrinSettingReader::SetSetting("DriverLocale", "de-DE");
    TestConnection from_driver(*environment_, false);
    EXPECT_EQ(from_driver.GetLocale(), "de-DE");
    EXPECT_EQ(from_driver.GetDSN(), tavrin_wstring(u""));
    EXPECT_FALSE(from_driver.GetDSN().IsNull()) << "no DSN is the empty text";
    // Connects only after both values have been read, so the login's locale and DSN come too late
    // to change them.
    from_driver.Connect(VariantMap{{tavrin_wstring(u"LOCALE"), Variant(tavrin_wstring(u"fr-FR"))},
                                   {tavrin_wstring(u"DSN"), Variant(tavrin_wstring(u"sales"))}});
    EXPECT_EQ(from_driver.GetLocale(), "de-DE") << "cached on first use";
    EXPECT_EQ(from_driver.GetDSN(), tavrin_wstring(u""));

    TestConnection from_login(*environment_, false);
    // Here the login comes before the first read, and its "fr-FR" wins over the driver setting,
    // which is still "de-DE". The keys are written in another letter case than above and are found
    // all the same.
    from_login.Connect(VariantMap{{tavrin_wstring(u"locale"), Variant(tavrin_wstring(u"fr-FR"))},
                                  {tavrin_wstring(u"Dsn"), Variant(tavrin_wstring(u"sales"))}});
    EXPECT_EQ(from_login.GetLocale(), "fr-FR");
    EXPECT_EQ(from_login.GetDSN(), tavrin_wstring(u"sales"));

    Support::TavrinSettingReader::SetSetting("DriverLocale", "");
    // This connection is never given a login, so its locale can come only from the driver setting
    // or the built-in fallback.
    TestConnection fallback(*environment_, false);
    EXPECT_EQ(fallback.GetLocale(), "en-US");
}

TEST_F(LumoConnectionTest, RequiredSettingsAreFoundWithoutLetterCase) {
    const VariantMap request{{tavrin_wstring(u"DSN"), Variant(tavrin_wstring(u"sales"))}};
    EXPECT_EQ(LumoConnection::GetRequiredSetting(tavrin_wstring(u"dsn"), request).GetWString(),
              tavrin_wstring(u"sales"));
    try {
        LumoConnection::GetRequiredSetting(tavrin_wstring(u"UID"), request);
        FAIL() << "a missing setting was found";
    } catch (const LumoException& error) {
        // The error names the setting as the caller spelled it.
        ExpectError(error, kLumoReqSettingNotFound, {"UID"});
        EXPECT_EQ(error.GetDiagState(), 47);
    }
}

// A login that lacks a required setting gets it back as one the client must still supply, which the
// server answers with an unauthenticated response listing "DSN:DSN" with the value "?".
TEST_F(LumoConnectionTest, AMissingRequiredSettingIsReportedForTheClientToSupply) {
    const std::unique_ptr<IConnection> connection = environment_->CreateConnection();
    ConnectionSettingMap response;
    connection->UpdateConnectionSettings(VariantMap{}, response);
    ASSERT_EQ(response.size(), 1u);
    const ConnectionSetting& dsn = *response.at(tavrin_wstring(u"dsn"));
    // The optional kind marks a setting the client has yet to supply, although the login cannot do
    // without it. Code that reads the response must therefore not take optional to mean that it
    // can be left out.
    EXPECT_TRUE(dsn.IsOptional());
    EXPECT_FALSE(dsn.IsRequired());
    EXPECT_EQ(dsn.GetLabel(), tavrin_wstring(u"DSN"));
    EXPECT_EQ(dsn.GetDisplayName(tavrin_wstring(u"DSN")), tavrin_wstring(u"DSN:DSN"));
    EXPECT_EQ(dsn.GetValuesText(), tavrin_wstring(u"?"));

    // The same connection is asked again with the setting present, this time with a fresh map, so
    // an entry from the first call cannot hide the result.
    ConnectionSettingMap complete;
    connection->UpdateConnectionSettings(
        VariantMap{{tavrin_wstring(u"Dsn"), Variant(tavrin_wstring(u"sales"))}}, complete);
    EXPECT_TRUE(complete.empty());
}

TEST_F(LumoConnectionTest, ReachesLoggerAndMessagesThroughItsParentsAndMakesStatements) {
    const std::unique_ptr<IConnection> connection = environment_->CreateConnection();
    EXPECT_EQ(&connection->GetParentEnvironment(), environment_.get());
    // The connection and the statement answer with the driver's own logger and message source, so
    // a change made at the driver reaches both.
    EXPECT_EQ(connection->GetLog(), driver_->GetLog());
    EXPECT_EQ(connection->GetMessageSource(), driver_->GetMessageSource());
    const std::unique_ptr<IStatement> statement = connection->CreateStatement();
    EXPECT_EQ(&statement->GetParentConnection(), connection.get());
    EXPECT_EQ(statement->GetLog(), driver_->GetLog());
    EXPECT_EQ(statement->GetMessageSource(), driver_->GetMessageSource());
}

}  // namespace
}  // namespace Tavrin::Lumo
