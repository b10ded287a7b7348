// Statement texts that no driver can take, end to end on both data sources: more parameter markers than
// ODBC counts, or escapes nested past the server's bound, are refused before the driver sees them, while
// the statement, its connection and every other client serve on; the same characters inside a literal
// still prepare, and texts at the bounds are answered as the data source answers them. Each text the server
// is to refuse is kept from the driver, which would crash, hold or balloon the test process on it: a server
// that handed one over fails the case at once.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BridgeServiceFixture.h"
#include "Brovane/TextReading/StatementCount.h"
#include "GuardedPrepare.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPTranslated.h"
#include "TestSupport/RepeatedText.h"

namespace Tavrin::Server {
namespace {

using Support::tavrin_wstring;
using Testing::Backend;
using Testing::BridgeClient;

using ::Tavrin::Testing::Repeated;

/// A query whose one condition holds that many parameter markers.
std::string Markers(std::size_t count) {
    return "SELECT 1 AS x WHERE 1 IN (?" + Repeated(",?", count - 1) + ")";
}

/// A function escape nested that deep around a literal.
std::string NestedEscapes(const std::string& function, std::size_t depth, const std::string& inner) {
    return "SELECT " + Repeated("{fn " + function + "(", depth) + inner + Repeated(")}", depth) + " AS x";
}

class StatementTextBoundsTest : public Testing::GuardedPrepareTest {
protected:
    using GuardedPrepareTest::Prepare;
    /// Prepares the text; one that the server is to refuse is kept from the driver.
    static std::unique_ptr<Protocol::IResponse> Prepare(BridgeClient& client, std::uint32_t statement,
                                                        const std::string& sql, bool refused) {
        return refused ? PrepareKeptBack(client, statement, sql)
                       : GuardedPrepareTest::Prepare(client, statement, sql);
    }

    /// A client's statement still prepares and runs a query, and a new client logs in and runs one.
    void ExpectServing(BridgeClient& client, std::uint32_t statement) {
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaExecuted*>(Run(client, statement, "SELECT 2 AS y").get()),
                  nullptr);
        std::unique_ptr<BridgeClient> other = NewClient();
        const std::uint32_t connection = Login(*other);
        ASSERT_NE(connection, 0u);
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaExecuted*>(
                      Run(*other, NewStatement(*other, connection), "SELECT 3 AS z").get()),
                  nullptr);
    }
};

// Each text is refused with the server's own error naming what it counted and the bound, before a driver
// call (the PostgreSQL driver would crash on the markers and the deep escapes, the SQLite driver would copy
// the rest of the text for each level of the deep ones); the statement and the connection serve on. A
// translation of a deep text, which neither driver recurses on, comes back as the driver translates it.
TEST_P(StatementTextBoundsTest, RefusesTextsNoDriverCanTakeAndServesOn) {
    struct Case {
        const char* name;
        std::string sql;
        std::string says;
        /// PostgreSQL's driver reads no escape in a comment, and stops at the first brace of a keyword it
        /// does not know with an error of its own: those texts get its answer there.
        bool refused_on_postgres = true;
    };
    const Case cases[] = {
        {"40000 markers", Markers(40000), "holds 40000 parameter markers, more than the 32767"},
        {"one marker past the bound", Markers(Brovane::kMaxParameterMarkers + 1),
         "holds 32768 parameter markers"},
        // A reading that stops at the bound names the depth where it stopped.
        {"escapes 5000 deep", NestedEscapes("UCASE", 5000, "'a'"), "deep, deeper than the 32 levels"},
        {"braces 100000 deep", Repeated("{", 100000) + "1" + Repeated("}", 100000),
         "nests escape braces 100000 deep, deeper than the 32 levels", false},
        {"escapes one past the bound", NestedEscapes("ABS", Brovane::kMaxEscapeDepth + 1, "1"),
         "nests escape braces 33 deep"},
        {"braces in a comment", "SELECT 1 /* " + Repeated("{", 40) + " */", "nests escape braces 40 deep",
         false},
    };
    std::unique_ptr<BridgeClient> client = NewClient();
    const std::uint32_t connection = Login(*client);
    ASSERT_NE(connection, 0u);
    const std::uint32_t statement = NewStatement(*client, connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool refused = IsSqlite() || c.refused_on_postgres;
        const auto response = Prepare(*client, statement, c.sql, refused);
        const std::string error = Testing::ErrorText(response.get());
        if (refused) {
            EXPECT_NE(error.find(c.says), std::string::npos) << Testing::Describe(response.get());
        } else {
            EXPECT_EQ(error.find("nests escape braces"), std::string::npos) << error;
        }
        ExpectServing(*client, statement);
    }

    const std::string deep = NestedEscapes("UCASE", 5000, "'a'");
    auto translate = std::make_unique<Protocol::RKPTranslate>();
    translate->SetHandle(connection);
    translate->SetTranslateType(Protocol::kTranslateNative);
    translate->SetText(tavrin_wstring(deep));
    const auto translated = client->ActOne(std::move(translate));
    const auto* text = dynamic_cast<const Protocol::RKPTranslated*>(translated.get());
    ASSERT_NE(text, nullptr) << Testing::Describe(translated.get());
    EXPECT_EQ(text->GetTranslatedText().GetAsUTF8(), DirectNativeSql(deep));
}

// Markers and braces inside a literal are no markers and no escapes: the text prepares as it did.
TEST_P(StatementTextBoundsTest, ALiteralHoldingMarkersAndBracesPrepares) {
    std::unique_ptr<BridgeClient> client = NewClient();
    const std::uint32_t connection = Login(*client);
    ASSERT_NE(connection, 0u);
    const std::uint32_t statement = NewStatement(*client, connection);
    const std::string sql = "SELECT '" + Repeated("?", 40000) + Repeated("{", 5000) + "' AS x";
    auto response = Prepare(*client, statement, sql);
    const auto* prepared = dynamic_cast<const Protocol::RKPMetaPrepared*>(response.get());
    ASSERT_NE(prepared, nullptr) << Testing::Describe(response.get());
    EXPECT_EQ(prepared->GetParameterCounts(), Protocol::UInt32List{0});
    EXPECT_EQ(prepared->GetColumnCounts(), Protocol::UInt32List{1});
    ExpectServing(*client, statement);
}

// At the bounds the server lets the text through and the data source answers: SQLite describes all 32767
// markers, PostgreSQL's driver fails the description (and loses its connection to the data source, as a
// direct program's does); PostgreSQL takes escapes 32 deep, SQLite's parser refuses that nesting. Either way
// the answer is the data source's, and the server serves on.
TEST_P(StatementTextBoundsTest, TextsAtTheBoundsAreAnsweredByTheDataSource) {
    struct Case {
        const char* name;
        std::string sql;
        bool prepares_on_sqlite;
        bool prepares_on_postgres;
        std::uint32_t parameters;
    };
    std::vector<Case> cases = {
        {"32767 markers", Markers(Brovane::kMaxParameterMarkers), true, false,
         static_cast<std::uint32_t>(Brovane::kMaxParameterMarkers)},
        {"escapes 32 deep", NestedEscapes("ABS", Brovane::kMaxEscapeDepth, "1"), false, true, 0},
    };
    if (!IsSqlite()) {
        // PostgreSQL's driver measures the rest of the text at each escape: 2^36 bytes in all here, some
        // 2 s of its processor.
        cases.push_back(
            {"escapes measured to the bound",
             "SELECT 1 AS x WHERE 1 IN (" + Repeated("{fn PI()},", 16384) + "1)" + std::string(4112378, ' '),
             false, true, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BridgeClient> client = NewClient();
        const std::uint32_t connection = Login(*client);
        ASSERT_NE(connection, 0u);
        const std::uint32_t statement = NewStatement(*client, connection);
        const auto response = Prepare(*client, statement, c.sql);
        const std::string error = Testing::ErrorText(response.get());
        EXPECT_EQ(error.find("parameter markers, more than"), std::string::npos) << error;
        EXPECT_EQ(error.find("nests escape braces"), std::string::npos) << error;
        EXPECT_EQ(error.find("escape brace it cannot close"), std::string::npos) << error;
        if (IsSqlite() ? c.prepares_on_sqlite : c.prepares_on_postgres) {
            const auto* prepared = dynamic_cast<const Protocol::RKPMetaPrepared*>(response.get());
            ASSERT_NE(prepared, nullptr) << Testing::Describe(response.get());
            EXPECT_EQ(prepared->GetParameterCounts(), Protocol::UInt32List{c.parameters});
        } else {
            EXPECT_NE(error, "") << Testing::Describe(response.get());
        }
        std::unique_ptr<BridgeClient> other = NewClient();
        const std::uint32_t other_connection = Login(*other);
        ASSERT_NE(other_connection, 0u);
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaExecuted*>(
                      Run(*other, NewStatement(*other, other_connection), "SELECT 3 AS z").get()),
                  nullptr);
    }
}

// SQLite's driver translates each escape nested in another by copying the rest of the text, and holds
// those copies until the escapes around them are done, so the characters it would hold at once are
// bounded there: 20,000 two-level escapes in a 440 KB text (which would take it 17 GB) are refused, 1,000
// in 22 KB are prepared. PostgreSQL's driver measures the rest of the text at each escape: 120,000 in a
// 1.3 MB text would have it measure some 79 GB, seconds of its processor, and that text is refused there.
TEST_P(StatementTextBoundsTest, NestedEscapesAreBoundedByWhatSqlitesDriverCopies) {
    const auto in_list = [](std::size_t count) {
        const std::string escape = "{fn ABS({fn ABS(1)})}";
        return "SELECT 1 AS x WHERE 1 IN (" + escape + Repeated("," + escape, count - 1) + ")";
    };
    std::unique_ptr<BridgeClient> client = NewClient();
    const std::uint32_t connection = Login(*client);
    ASSERT_NE(connection, 0u);
    const std::uint32_t statement = NewStatement(*client, connection);
    auto response = Prepare(*client, statement, in_list(IsSqlite() ? 20000 : 60000), true);
    EXPECT_NE(Testing::ErrorText(response.get())
                  .find(IsSqlite() ? "characters at once, more than the 16777216"
                                   : "bytes, more than the 68719476736"),
              std::string::npos)
        << Testing::Describe(response.get());
    ExpectServing(*client, statement);
    response = Prepare(*client, statement, in_list(1000), false);
    EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(response.get()), nullptr)
        << Testing::Describe(response.get());
}

// SQLite's driver translates the rest of the text again for each brace it cannot close, some 2.6 times as
// often for each further one, so what it would translate is bounded there: texts that would hold it for
// seconds to hours are refused at once, '{' 14 times unclosed (some 20 ms in the driver) goes to the data
// source, which answers its error, and escapes the driver pairs prepare on both data sources.
TEST_P(StatementTextBoundsTest, BracesSqlitesDriverCannotPairAreBoundedByWhatItRereads) {
    struct Case {
        const char* name;
        std::string sql;
        std::string says_on_sqlite;
    };
    const Case refused[] = {
        {"braces without keywords", "SELECT " + Repeated("{{{1}}}", 20) + " AS x", "more than the 33554432"},
        {"escapes left open", "SELECT " + Repeated("{fn ABS({fn ABS({fn ABS(1)})", 10),
         "more than the 33554432"},
        {"date escapes holding the next in their literal",
         "SELECT " + Repeated("{d '", 34) + "1" + Repeated("}", 34), "more than the 33554432"},
        {"one brace past the bound", "SELECT " + Repeated("{", 15) + "1 AS x", "more than the 33554432"},
    };
    std::unique_ptr<BridgeClient> client = NewClient();
    const std::uint32_t connection = Login(*client);
    ASSERT_NE(connection, 0u);
    const std::uint32_t statement = NewStatement(*client, connection);
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const auto response = Prepare(*client, statement, c.sql, IsSqlite());
        const std::string error = Testing::ErrorText(response.get());
        if (IsSqlite()) {
            EXPECT_NE(error.find(c.says_on_sqlite), std::string::npos) << Testing::Describe(response.get());
            EXPECT_NE(error.find("escape brace it cannot close"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error.find("escape brace it cannot close"), std::string::npos) << error;
        }
        ExpectServing(*client, statement);
    }

    // At the bound: the data source's own answer.
    auto response = Prepare(*client, statement, "SELECT " + Repeated("{", 14) + "1 AS x");
    const std::string error = Testing::ErrorText(response.get());
    EXPECT_NE(error, "") << Testing::Describe(response.get());
    EXPECT_EQ(error.find("escape brace it cannot close"), std::string::npos) << error;
    ExpectServing(*client, statement);

    const std::string escapes[] = {
        "SELECT {fn ABS({fn ABS(-1)})} AS a, {d '2020-01-01'} AS b, {ts '2020-01-01 00:00:00'} AS c, "
        "'{{{' AS d, {fn LENGTH('{')} AS e",
        "SELECT a.x FROM {oj (SELECT 1 AS x) a LEFT OUTER JOIN (SELECT 1 AS y) b ON a.x = b.y}",
        NestedEscapes("ABS", 16, "-1"),
    };
    for (const std::string& sql : escapes) {
        SCOPED_TRACE(sql);
        response = Prepare(*client, statement, sql);
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaPrepared*>(response.get()), nullptr)
            << Testing::Describe(response.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StatementTextBoundsTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), Testing::BackendName);

}  // namespace
}  // namespace Tavrin::Server
