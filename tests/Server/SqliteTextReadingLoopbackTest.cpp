// Texts read as SQLite's driver and SQLite read them, end to end: those that would hold the driver or
// SQLite for seconds to minutes are refused at once and the connection serves on; braces in
// comments before literals full of braces, and names SQLite and the driver count alike, are prepared and
// run as a direct program runs them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "BridgeServiceFixture.h"
#include "Brovane/OdbcFunctions.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPPrepareSQL.h"

namespace Tavrin::Server {
namespace {

using Support::tavrin_wstring;
using Testing::Backend;
using Testing::BridgeClient;

std::string Repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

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
        array += (i == 0 ? "" : ",") + std::string("{\"id\":") + std::to_string(i) + "}";
    }
    return comment + "\nSELECT json_array_length('[" + array + "]') AS n";
}

/// Keeps one text from the driver: the server's prepare of it is counted and answered with an error here,
/// every other call goes to the driver manager. A reading that let a costly text through then fails the
/// test by the count, instead of holding the driver for minutes or having it ask for gigabytes.
struct GuardedPrepare {
    static inline std::mutex mutex;
    static inline std::u16string kept_back;
    static inline std::atomic<int> reached{0};

    static SQLRETURN SQL_API PrepareW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
        const auto* units = reinterpret_cast<const char16_t*>(text);
        const std::u16string_view given = length == SQL_NTS ? std::u16string_view(units)
                                                             : std::u16string_view(units, length < 0 ? 0 : length);
        {
            const std::lock_guard lock(mutex);
            if (!kept_back.empty() && given == kept_back) {
                ++reached;
                return SQL_ERROR;
            }
        }
        return Brovane::DriverManagerFunctions().SQLPrepareW(statement, text, length);
    }
    static void KeepBack(const std::string& sql) {
        const std::lock_guard lock(mutex);
        kept_back.assign(sql.begin(), sql.end());
    }
    static const Brovane::OdbcFunctions& Table() {
        static const Brovane::OdbcFunctions table = [] {
            Brovane::OdbcFunctions functions = Brovane::DriverManagerFunctions();
            functions.SQLPrepareW = PrepareW;
            return functions;
        }();
        return table;
    }
};

class SqliteTextReadingTest : public Testing::BridgeServiceTest {
protected:
    void SetUp() override {
        previous_ = Brovane::SetOdbcFunctions(&GuardedPrepare::Table());
        GuardedPrepare::KeepBack("");
        GuardedPrepare::reached = 0;
        BridgeServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Start();
    }
    void TearDown() override {
        BridgeServiceTest::TearDown();
        Brovane::SetOdbcFunctions(previous_);
    }

    static std::unique_ptr<Protocol::IResponse> Prepare(BridgeClient& client, std::uint32_t statement,
                                                        const std::string& sql) {
        auto prepare = std::make_unique<Protocol::RKPPrepareSQL>();
        prepare->SetHandle(statement);
        prepare->SetStatementText(tavrin_wstring(sql));
        return client.ActOne(std::move(prepare));
    }

    const Brovane::OdbcFunctions* previous_ = nullptr;
};

TEST_P(SqliteTextReadingTest, TextsThatWouldHoldTheDriverAreRefusedAtOnce) {
    struct Case {
        const char* name;
        std::string sql;
        std::string says;
    };
    const Case cases[] = {
        {"70000 names", Names(":", 70000), "SQLite would number 70000 parameters where"},
        {"40000 @ names", Names("@", 40000), "SQLite would number 40000 parameters where"},
        {"40000 $ names", Names("$", 40000), "SQLite would number 40000 parameters where"},
        {"names counted as markers in a comment", Names(":", 3000, 3000),
         "read 4498500 entries of that list, more than the 2097152"},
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
        GuardedPrepare::KeepBack(c.sql);
        const auto started = std::chrono::steady_clock::now();
        const auto response = Prepare(*client, statement, c.sql);
        // Some 0.1 s on an idle machine under the sanitizers; a guard only, as the suite runs in parallel.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(GuardedPrepare::reached.load(), 0) << "the driver was given the text";
        GuardedPrepare::KeepBack("");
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
            EXPECT_NE(dynamic_cast<Protocol::RKPMetaExecuted*>(Run(*client, statement, c.sql).get()), nullptr);
            EXPECT_EQ(DirectColumn(c.sql).size(), 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, SqliteTextReadingTest, ::testing::Values(Backend::kSqlite),
                         Testing::BackendName);

}  // namespace
}  // namespace Tavrin::Server
