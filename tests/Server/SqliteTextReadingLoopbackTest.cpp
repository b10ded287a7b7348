// Texts read as SQLite's driver and SQLite read them, end to end: those that would hold the driver or
// SQLite for seconds to minutes are refused at once and the connection serves on; braces in
// comments before literals full of braces, and names SQLite and the driver count alike, are prepared and
// run as a direct program runs them.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "BridgeServiceFixture.h"
#include "GuardedPrepare.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "TestSupport/RepeatedText.h"

namespace Tavrin::Server {
namespace {

using Testing::Backend;
using Testing::BridgeClient;

using ::Tavrin::Testing::Repeated;

/// `count` distinct names in a list, with `markers` '?' in a comment after it.
std::string Names(const std::string& prefix, std::size_t count, std::size_t markers = 0) {
    std::string sql = "SELECT 1 AS x WHERE 1 IN (" + prefix + "p0";
    for (std::size_t i = 1; i < count; ++i) {
        sql += "," + prefix + "p" + std::to_string(i);
    }
    return sql + ")" + (markers > 0 ? " -- " + Repeated("?", markers) : "");
}

std::string JsonAfterComment(const std::string& comment, std::size_t objects) {
    std::string array;
    for (std::size_t i = 0; i < objects; ++i) {
        array.append(i == 0 ? "" : ",").append("{\"id\":").append(std::to_string(i)).append("}");
    }
    return comment + "\nSELECT json_array_length('[" + array + "]') AS n";
}

class SqliteTextReadingTest : public Testing::GuardedPrepareTest {};

TEST_P(SqliteTextReadingTest, TextsThatWouldHoldTheDriverAreRefusedAtOnce) {
    struct Case {
        const char* name;
        std::string sql;
        std::string says;
    };
    const Case cases[] = {
        // The reading stops at the first bound: SQLite's reads in its list of names, at the 2049th.
        {"70000 names", Names(":", 70000), "read 2098176 entries of that list, more than the 2097152"},
        {"40000 @ names", Names("@", 40000), "read 2098176 entries of that list, more than the 2097152"},
        {"40000 $ names", Names("$", 40000), "read 2098176 entries of that list, more than the 2097152"},
        {"1000 names", Names(":", 1000), "SQLite would number 1000 parameters where"},
        {"names counted as markers in a comment", Names(":", 3000, 3000),
         "read 2098176 entries of that list, more than the 2097152"},
        {"braces without keywords", "SELECT " + Repeated("{{{1}}}", 20) + " AS x", "more than the 33554432"},
        {"escapes left open", "SELECT " + Repeated("{fn ABS({fn ABS({fn ABS(1)})", 10),
         "more than the 33554432"},
        {"20 braces never closed", "SELECT " + Repeated("{", 20) + "1 AS x", "more than the 33554432"},
        {"18 braces never closed in a comment", "SELECT 1 AS x /* " + Repeated("{", 18) + " */",
         "more than the 33554432"},
    };
    std::unique_ptr<BridgeClient> client = NewClient();
    const std::uint32_t connection = Login(*client);
    ASSERT_NE(connection, 0u);
    const std::uint32_t statement = NewStatement(*client, connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = PrepareKeptBack(*client, statement, c.sql);
        EXPECT_NE(Testing::ErrorText(response.get()).find(c.says), std::string::npos)
            << Testing::Describe(response.get());
        EXPECT_NE(dynamic_cast<Protocol::RKPMetaExecuted*>(Run(*client, statement, "SELECT 2 AS y").get()),
                  nullptr);
    }
}

TEST_P(SqliteTextReadingTest, TextsTheDriverRunsArePreparedAndRun) {
    struct Case {
        const char* name;
        std::string sql;
        std::uint32_t parameters;
    };
    const Case cases[] = {
        {"a brace in a line comment", JsonAfterComment("-- each item looks like {\"id\": 1}", 12), 0},
        {"a brace in a block comment", JsonAfterComment("/* TODO: handle { later */", 12), 0},
        {"40 objects", JsonAfterComment("-- each item looks like {\"id\": 1}", 40), 0},
        {"1000 objects", JsonAfterComment("/* TODO: handle { later */", 1000), 0},
        {"14 braces never closed in a literal", "SELECT '" + Repeated("{", 14) + "' AS x", 0},
        {"nested escapes", "SELECT {fn ABS({fn ABS(-1)})} AS x", 0},
        {"a name and the driver's marker in a comment", "SELECT :a AS x -- ?", 1},
        {"numbers downwards", "SELECT ?2 AS x, ?1 AS y", 2},
        // SQLite's reads in its list of names exactly at the bound: 2048 names, and the 1024th again.
        {"names read to the bound", [] {
             std::string sql = Names(":", 2048, 2048);
             return sql.insert(sql.find(") -- "), ",:p1023");
         }(),
         2048},
        // Translations shorter than their rest, which the driver walks past.
        {"an empty date in an escape", "SELECT 1 AS x -- {{,{{{d ''}'x')}", 0},
        {"an empty date in an unclosed escape", "SELECT 1 AS x -- {{{{d ''}'x'}", 0},
        {"a date in a timestamp escape", "SELECT 1 AS x -- {ts {{{d '2020-01-01'}}", 0},
        {"braces in a quoted name", "SELECT 1 AS \"" + Repeated("{", 40) + "\"", 0},
    };
    std::unique_ptr<BridgeClient> client = NewClient();
    const std::uint32_t connection = Login(*client);
    ASSERT_NE(connection, 0u);
    const std::uint32_t statement = NewStatement(*client, connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = Prepare(*client, statement, c.sql);
        const auto* prepared = dynamic_cast<const Protocol::RKPMetaPrepared*>(response.get());
        ASSERT_NE(prepared, nullptr) << Testing::Describe(response.get());
        EXPECT_EQ(prepared->GetParameterCounts(), Protocol::UInt32List{c.parameters});
        if (c.parameters == 0) {
            EXPECT_NE(dynamic_cast<Protocol::RKPMetaExecuted*>(Run(*client, statement, c.sql).get()),
                      nullptr);
            EXPECT_EQ(DirectColumn(c.sql).size(), 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, SqliteTextReadingTest, ::testing::Values(Backend::kSqlite),
                         Testing::BackendName);

}  // namespace
}  // namespace Tavrin::Server
