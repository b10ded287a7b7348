// PostgreSQL's driver reads each result of the bridge's connections through a cursor in blocks unless the
// data source says otherwise, and a result read so gives what a direct program on the same settings gets:
// its rows, and the error of a later block where that block fails.

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Brovane/ODBCConnContext.h"
#include "Brovane/PsqlodbcResultBlocks.h"
#include "ExecutorTestSupport.h"
#include "Support/ErrorException.h"

namespace Tavrin::Brovane::Testing {
namespace {
namespace psqlodbc_result_blocks {

struct BlockCase {
    const char* name;
    const char* attributes;  // lines of the data source
    SQLINTEGER declare_fetch;
    SQLINTEGER fetch;
};

class PsqlodbcResultBlocksTest : public ExecutorTest, public ::testing::WithParamInterface<BlockCase> {
protected:
    PsqlodbcResultBlocksTest() { postgres_attributes_ = GetParam().attributes; }
    Backend GetBackend() const override { return Backend::kPostgres; }

    SQLINTEGER Attribute(SQLINTEGER attribute) {
        SQLINTEGER value = -1;
        connection_->GetConnContext()->GetConnectAttr(attribute, &value, SQL_IS_INTEGER, nullptr);
        return value;
    }
};

TEST_P(PsqlodbcResultBlocksTest, ReadsInBlocksUnlessTheDataSourceSaysOtherwise) {
    EXPECT_EQ(Attribute(kPsqlodbcDeclareFetchAttribute), GetParam().declare_fetch);
    EXPECT_EQ(Attribute(kPsqlodbcFetchAttribute), GetParam().fetch);
    EXPECT_EQ(Query("SELECT CAST(count(*) AS TEXT) FROM generate_series(1, 10000)"), (Rows{{"10000"}}));
}

INSTANTIATE_TEST_SUITE_P(
    DataSources, PsqlodbcResultBlocksTest,
    ::testing::Values(BlockCase{"NamesNeither", "", 1, static_cast<SQLINTEGER>(kPsqlodbcBlockRows)},
                      // The driver's own block of 100 rows where the data source chose its reading.
                      BlockCase{"ReadsWhole", "UseDeclareFetch=0\n", 0, 100},
                      BlockCase{"ReadsInTheDriversBlocks", "UseDeclareFetch=1\n", 1, 100},
                      BlockCase{"NamesTheBlock", "Fetch=50\n", 1, 50},
                      BlockCase{"NamesBoth", "UseDeclareFetch=1\nFetch=300\n", 1, 300}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

/// What a reader got of a result: its rows as text, then the SQL state that ended it ("" at its end).
struct ReadOutcome {
    Rows rows;
    std::string state;
    bool operator==(const ReadOutcome&) const = default;
};

ReadOutcome ReadDirect(const std::string& connection_string, const std::string& sql) {
    ::Tavrin::Testing::DirectStatement direct(connection_string);
    EXPECT_TRUE(direct.Connected());
    ReadOutcome outcome;
    SQLRETURN code = SQLExecDirect(direct.Handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                   SQL_NTS);
    while (SQL_SUCCEEDED(code) && SQL_SUCCEEDED(code = SQLFetch(direct.Handle()))) {
        auto& row = outcome.rows.emplace_back();
        for (SQLUSMALLINT column = 1; column <= 2; ++column) {
            char buffer[64] = {};
            SQLLEN length = 0;
            SQLGetData(direct.Handle(), column, SQL_C_CHAR, buffer, sizeof buffer, &length);
            row.emplace_back(length == SQL_NULL_DATA ? "NULL" : buffer);
        }
    }
    if (code != SQL_NO_DATA) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, direct.Handle(), 1, state, &native, nullptr, 0, &length);
        outcome.state = reinterpret_cast<const char*>(state);
    }
    SQLFreeStmt(direct.Handle(), SQL_CLOSE);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(direct.Handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")),
                                            SQL_NTS)))
        << "the direct connection after the read";
    return outcome;
}

class PsqlodbcBlockReadTest : public PostgresExecutorTest {};

// The error comes with the third block: the rows of the two before it are read first, as a direct program
// reading in the same blocks reads them.
TEST_F(PsqlodbcBlockReadTest, AResultLargerThanABlockReadsAsADirectProgramOnTheSameSettingsReadsIt) {
    const std::string sql = "SELECT CAST(g AS TEXT) AS g, CAST(10 / (10000 - g) AS TEXT) AS q "
                            "FROM generate_series(1, 10001) g";
    const ReadOutcome direct = ReadDirect(postgres_->ConnectionString() + "UseDeclareFetch=1;Fetch=" +
                                              std::to_string(kPsqlodbcBlockRows) + ";",
                                          sql);
    ASSERT_EQ(direct.rows.size(), 2 * kPsqlodbcBlockRows);
    EXPECT_EQ(direct.state, "22012");

    auto query = Prepare(sql);
    ExecuteOnce(*query);
    Lumo::IResult& result = *query->GetResults()->GetCurrentResult();
    Lumo::IColumns& columns = *result.GetSelectColumns();
    std::vector<std::unique_ptr<TypedDataWrapper::SqlData>> values;
    for (std::uint16_t i = 0; i < columns.GetColumnCount(); ++i) {
        result.SetDataNeeded(i, true);
        values.push_back(TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(
            columns.GetColumn(i).GetMetadata()));
    }
    ReadOutcome bridge;
    try {
        while (result.Move(Lumo::kTraverseNext, 1)) {
            auto& row = bridge.rows.emplace_back();
            for (std::uint16_t i = 0; i < columns.GetColumnCount(); ++i) {
                result.GetData(i, *values[i], 0, Lumo::kNoByteLimit);
                row.push_back(Text(*values[i]));
            }
        }
    } catch (const Support::ErrorException& error) {
        bridge.state = std::string(error.GetSqlState().Text());
    }
    EXPECT_EQ(bridge.rows.size(), direct.rows.size());
    EXPECT_TRUE(bridge == direct);
    // The driver ends the transaction it opened for the cursor: the connection serves on.
    query.reset();
    EXPECT_EQ(Query("SELECT CAST(1 AS TEXT) AS one"), (Rows{{"1"}}));
}

}  // namespace psqlodbc_result_blocks
}  // namespace
}  // namespace Tavrin::Brovane::Testing
