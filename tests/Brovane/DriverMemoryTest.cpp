#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "PostgresConnection.h"
#include "Support/ErrorException.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Brovane {
namespace {

using Support::BoundLevel;
using Support::Resource;
using Support::tavrin_wstring;

constexpr std::uint64_t kMiB = 1 << 20;
// Some 30 MiB in the driver's and libpq's copies when read whole.
constexpr const char* kLongResult = "SELECT x FROM generate_series(1, 300000) AS x";

// A connection to a fresh PostgreSQL database whose driver reads each result whole at execution, counting on
// a client's tally under bounds of the test's own.
class DriverMemoryTest : public Testing::PostgresConnectionTest {
protected:
    std::string DataSourceAttributes() const override { return "UseDeclareFetch=0\n"; }
    void BeforeConnect(ODBCConnContext& connection) override {
        connection.SetResourceTally(client_->NewConnection());
    }

    std::uint64_t Counted() const { return client_->Get(Resource::kDriverBytes); }

    Support::ResourceBounds bounds_;
    std::shared_ptr<Support::ResourceTally> client_ = bounds_.NewClient();
};

// Under either bound set low, the long result's execution is ended and answered with the error naming the
// bound's level, figure and setting; the driver's copy is closed and given back, the statement serves on,
// and once it goes nothing stays counted.
TEST_F(DriverMemoryTest, AnExecutionPastABoundIsEndedWithTheBoundsError) {
    struct Case {
        Support::ResourceLimits limits;
        const char* level;
        std::uint64_t bound;
        const char* setting;
    };
    const std::vector<Case> cases = {
        {{.client = 4 * kMiB}, "client", 4 * kMiB, "MaxDriverBytesPerClient"},
        {{.client = 512 * kMiB, .server = 6 * kMiB}, "server", 6 * kMiB, "MaxDriverBytes"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.setting);
        bounds_.SetLimits(Resource::kDriverBytes, test.limits);
        std::unique_ptr<ODBCStmtContext> statement = Statement();
        statement->Prepare(tavrin_wstring(kLongResult));
        std::optional<Support::ErrorException> refusal;
        try {
            statement->Execute(&listener_);
        } catch (const Support::ErrorException& error) {
            refusal = error;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->GetMessageKey().GetAsUTF8(), "BvnDriverMemoryTooLarge");
        ASSERT_EQ(refusal->GetParameters().size(), 3u);
        EXPECT_EQ(refusal->GetParameters()[0].GetAsUTF8(), test.level);
        EXPECT_EQ(refusal->GetParameters()[1].GetAsUTF8(), std::to_string(test.bound));
        EXPECT_EQ(refusal->GetParameters()[2].GetAsUTF8(), test.setting);
        EXPECT_LT(Counted(), kMiB) << "the closed result was given back";
        EXPECT_EQ(bounds_.GetServerCount(Resource::kDriverBytes), Counted());

        statement->Prepare(tavrin_wstring("SELECT 42 AS n"));
        statement->Execute(&listener_);
        EXPECT_TRUE(statement->Fetch());
        EXPECT_FALSE(statement->Fetch());
        statement.reset();
        EXPECT_LT(Counted(), kMiB) << "what libpq keeps for the connection";
        EXPECT_EQ(bounds_.GetServerCount(Resource::kDriverBytes), Counted());
    }
    connection_->Disconnect();
    connection_.reset();
    EXPECT_EQ(Counted(), 0u);
    EXPECT_EQ(bounds_.GetServerCount(Resource::kDriverBytes), 0u);
}

// Within the bounds a result read whole is counted while the driver holds it, and given back as the driver
// frees it at the close.
TEST_F(DriverMemoryTest, AResultWithinTheBoundsCountsWhileTheDriverHoldsIt) {
    bounds_.SetLimits(Resource::kDriverBytes, {.client = 64 * kMiB, .server = 128 * kMiB});
    std::unique_ptr<ODBCStmtContext> statement = Statement();
    statement->Prepare(tavrin_wstring("SELECT x FROM generate_series(1, 100000) AS x"));
    statement->Execute(&listener_);
    const std::uint64_t held = Counted();
    EXPECT_GT(held, 2 * kMiB) << "100,000 rows in the driver's copy";
    EXPECT_LT(held, 64 * kMiB);
    std::uint64_t rows = 0;
    while (statement->Fetch()) {
        ++rows;
    }
    EXPECT_EQ(rows, 100000u);
    statement->FreeStmt();
    EXPECT_LT(Counted(), held / 4);
    statement.reset();
    EXPECT_LT(Counted(), kMiB) << "what libpq keeps for the connection";
    connection_.reset();
    EXPECT_EQ(Counted(), 0u);
}

}  // namespace
}  // namespace Tavrin::Brovane
