/*
 * Tests a statement and the data engine it creates against a live SQLite data source. Property
 * keys are set and read on the statement, and the result is compared with what the driver holds on
 * the statement's handle. Tests that care about traffic install the counting call table and reset
 * it before the statement is made, then compare counters that keep adding up through the test. The
 * engine tests start from the same statement, so whatever the engine prepares or sets can be
 * observed on that statement's handle or in those counters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Brovane/BvnDataEngine.h"
#include "Brovane/BvnQueryExecutor.h"
#include "Brovane/BvnStatement.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "BvnTestSupport.h"
#include "Lumo/IDataEngine.h"
#include "Lumo/IQueryExecutor.h"
#include "Lumo/IResult.h"
#include "Lumo/LumoMetadataTypes.h"
#include "Support/AttributeData.h"

namespace Tavrin::Brovane::Testing {
namespace {

using Support::AttributeData;

// Adds one statement, made on first use, to the driver, environment and connection that the base
// fixture makes on demand.
class BvnStatementTest : public BvnTest {
protected:
    // Returns the same statement on every call of a test. A connection that already exists is used
    // as it stands and is not connected again; otherwise Connected() makes and connects one
    // without settings. Whatever must be in force while connecting, such as a driver version
    // override, has to be set before the first call.
    BvnStatement& Statement() {
        if (!statement_) {
            BvnConnection& connection = connection_ ? *connection_ : Connected();
            // The factory returns an owning pointer to the interface, so ownership is released and
            // taken over under the concrete type. The cast is unchecked and relies on the
            // connection making BvnStatement objects.
            statement_.reset(static_cast<BvnStatement*>(connection.CreateStatement().release()));
            statement_->RegisterWarningListener(&listener_);
        }
        return *statement_;
    }
    /// The statement attribute as the driver holds it, read past the bridge.
    SQLULEN RawAttribute(SQLINTEGER attribute) {
        // The buffer is one SQLULEN, so this helper suits numeric attributes only, not those that
        // return text.
        SQLULEN value = 0;
        // Calling the driver manager's table directly leaves CountingOdbc::get_stmt_attr
        // unchanged, even while the counting table is installed.
        DriverManagerFunctions().SQLGetStmtAttrW(statement_->GetStmtContext().GetHandle().handle, attribute,
                                                 &value, sizeof value, nullptr);
        return value;
    }
    // The statement goes before the base fixture's destructor resets the connection it was made
    // from.
    void TearDown() override { statement_.reset(); }

    std::unique_ptr<BvnStatement> statement_;
};

TEST_F(BvnStatementTest, ReadsAStatementAttributeOnce) {
    ScopedOdbcFunctions counting(CountingOdbc::Table());
    CountingOdbc::Reset();
    BvnStatement& statement = Statement();
    // RawAttribute is not counted, so the single read expected below can only come from
    // GetProperty(1).
    EXPECT_EQ(Describe(*statement.GetProperty(1)),
              "unative:" + std::to_string(RawAttribute(SQL_ATTR_MAX_LENGTH)));
    EXPECT_EQ(CountingOdbc::get_stmt_attr, 1);
    // The count stays at 1 after this second read, which shows that the first answer was kept.
    statement.GetProperty(1);
    EXPECT_EQ(CountingOdbc::get_stmt_attr, 1);
    // Key 4 has no statement attribute behind it, so the value comes from the base class and not
    // from the driver.
    EXPECT_EQ(Describe(*statement.GetProperty(4)), "uint16:0") << "the base's";
}

TEST_F(BvnStatementTest, PassesAttributesThroughAndCachesThem) {
    ScopedOdbcFunctions counting(CountingOdbc::Table());
    CountingOdbc::Reset();
    BvnStatement& statement = Statement();
    // The driver holds this attribute as a SQLULEN, but the statement remembers the value in the
    // type it was given. That is why the read below gives "uint32:100" and not "unative:100".
    statement.SetProperty(2, AttributeData::CreateUInt32(100));
    EXPECT_EQ(CountingOdbc::set_stmt_attr, 1);
    EXPECT_EQ(RawAttribute(SQL_ATTR_MAX_ROWS), 100u);
    EXPECT_EQ(Describe(*statement.GetProperty(2)), "uint32:100");
    EXPECT_EQ(CountingOdbc::get_stmt_attr, 0) << "answered from the cache";

    // SQLite takes a query timeout without keeping it; the set still reaches it.
    statement.SetProperty(3, AttributeData::CreateUIntNative(7));
    EXPECT_EQ(CountingOdbc::set_stmt_attr, 2);
    EXPECT_EQ(Describe(*statement.GetProperty(3)), "unative:7");

    // The driver now stops a result after two rows.
    statement.SetProperty(2, AttributeData::CreateUIntNative(2));
    // The limit belongs to the statement's own handle, so the query has to run through this
    // context for the limit to apply.
    ODBCStmtContext& context = statement.GetStmtContext();
    context.Prepare(tavrin_wstring("SELECT id FROM customers"));
    context.Execute(&listener_);
    int rows = 0;
    while (context.Fetch()) {
        ++rows;
    }
    // The count proves the limit only as long as the customers table holds more than two rows.
    EXPECT_EQ(rows, 2);
}

TEST_F(BvnStatementTest, RefusesKeysWithoutAStatementAttribute) {
    BvnStatement& statement = Statement();
    // Key 4 is known to the base class and key 100 is not an attribute either; both are refused
    // with the same message key, and the number follows as its parameter.
    EXPECT_EQ(RaisedKey([&] { statement.SetProperty(4, AttributeData::CreateUInt16(1)); }),
              "ODBCPropNotFound 4");
    EXPECT_EQ(RaisedKey([&] { statement.SetProperty(100, AttributeData::CreateUIntNative(1)); }),
              "ODBCPropNotFound 100");
    EXPECT_EQ(Describe(*statement.GetProperty(4)), "uint16:0") << "the base's value stays";
    // Only unsigned numbers reach the driver.
    const std::string raised = RaisedKey([&] {
        // Key 2 does have an attribute, so it is the type that is refused here, even though the
        // text reads as a number.
        statement.SetProperty(2, AttributeData::CreateWString(std::make_unique<tavrin_wstring>(u"5")));
    });
    // A search from position 0 backwards can match only at the start, so this tests the prefix and
    // leaves the error's parameters open.
    EXPECT_EQ(raised.rfind("InvalidOperation", 0), 0u) << raised;
}

TEST_F(BvnStatementTest, EachListenerGetsAFreshHandle) {
    BvnStatement& statement = Statement();
    // The pointer is used only until the second listener is registered, because the statement then
    // works with another context.
    ODBCStmtContext* first = &statement.GetStmtContext();
    EXPECT_EQ(first->GetWarningListener(), &listener_);
    // Leaves a remembered value behind on purpose: if it survived the change of handle, the last
    // check would see "uint32:100".
    statement.SetProperty(2, AttributeData::CreateUInt32(100));
    RecordingListener second;
    statement.RegisterWarningListener(&second);
    EXPECT_EQ(statement.GetStmtContext().GetWarningListener(), &second);
    EXPECT_EQ(statement.GetWarningListener(), &second);
    // Both halves of the text count: 0 is the new handle's value, and "unative" shows that it was
    // read from the driver and not remembered from the set.
    EXPECT_EQ(Describe(*statement.GetProperty(2)), "unative:0")
        << "the new handle's own value, not the old one's";
}

TEST_F(BvnStatementTest, AStatementWithoutAListenerStillHasAHandle) {
    BvnConnection& connection = Connected();
    // Made directly on the connection, because Statement() would register listener_ at once.
    std::unique_ptr<Lumo::IStatement> statement = connection.CreateStatement();
    auto& bvn = static_cast<BvnStatement&>(*statement);
    EXPECT_EQ(bvn.GetStmtContext().GetWarningListener(), nullptr);
    EXPECT_EQ(Describe(*bvn.GetProperty(2)), "unative:0");
}

TEST_F(BvnStatementTest, TheDataEngineFollowsTheDataSourceVersion) {
    ScopedOdbcFunctions counting(CountingOdbc::Table());
    CountingOdbc::Reset();
    std::uint32_t row_counts = 0;
    // Asking the same connection makes the last expectation follow what the data source reports,
    // whatever that is.
    Connected().GetConnContext()->GetInfo32(SQL_PARAM_ARRAY_ROW_COUNTS, row_counts);
    auto engine = Statement().CreateDataEngine();
    auto& bvn_engine = static_cast<BvnDataEngine&>(*engine);
    EXPECT_TRUE(bvn_engine.IsODBC3Behavior());
    EXPECT_EQ(bvn_engine.UsesPerSetRowCounts(), row_counts == SQL_PARC_BATCH);
}

TEST_F(BvnStatementTest, AnOdbc2DataSourceCountsRowsPerSetWithoutAsking) {
    ScopedOdbcFunctions counting(CountingOdbc::Table());
    CountingOdbc::Reset();
    // Set after Reset(), which would clear it, and before Statement(), which connects and so lets
    // the bridge see the version.
    CountingOdbc::driver_odbc_version = u"02.50";
    auto engine = Statement().CreateDataEngine();
    auto& bvn_engine = static_cast<BvnDataEngine&>(*engine);
    EXPECT_FALSE(bvn_engine.IsODBC3Behavior());
    // Taken after the engine exists, so that reads made while connecting or creating the engine do
    // not disturb the comparison.
    const int asked = CountingOdbc::get_info;
    EXPECT_TRUE(bvn_engine.UsesPerSetRowCounts());
    EXPECT_EQ(CountingOdbc::get_info, asked) << "property 95 was not read";
}

TEST_F(BvnStatementTest, PreparesIntoAQueryExecutorOnTheStatementsHandle) {
    auto engine = Statement().CreateDataEngine();
    std::unique_ptr<Lumo::IQueryExecutor> executor =
        engine->Prepare(tavrin_wstring("SELECT name FROM customers"));
    // The checked cast yields null if the engine returns another kind of executor, and the
    // assertion then stops the test before the pointer is used.
    auto* bvn = dynamic_cast<BvnQueryExecutor*>(executor.get());
    ASSERT_NE(bvn, nullptr);
    EXPECT_TRUE(bvn->ReturnsResultSet());
    EXPECT_EQ(bvn->UsesPerSetRowCounts(), static_cast<BvnDataEngine&>(*engine).UsesPerSetRowCounts());
    EXPECT_FALSE(bvn->UsesSimulatedCancel()) << "the connection's switch is off";
    // The text is prepared on the statement's own handle.
    SQLSMALLINT columns = 0;
    // Statement() returns the statement that made the engine. Its handle reports the query's one
    // column only if Prepare used that handle and not one of its own.
    DriverManagerFunctions().SQLNumResultCols(Statement().GetStmtContext().GetHandle().handle, &columns);
    EXPECT_EQ(columns, 1);
}

TEST_F(BvnStatementTest, CatalogQueriesGoThroughTheCatalogSources) {
    ScopedOdbcFunctions counting(CountingOdbc::Table());
    CountingOdbc::Reset();
    auto engine = Statement().CreateDataEngine();

    // The position gives each restriction its meaning: the first two are empty and the third names
    // the table.
    const std::vector<Support::Variant> restrictions{Support::Variant(tavrin_wstring()),
                                                     Support::Variant(tavrin_wstring()),
                                                     Support::Variant(tavrin_wstring("customers"))};
    // Counting from here leaves out attributes set while the connection and the engine were made.
    const int set_before = CountingOdbc::set_stmt_attr;
    std::unique_ptr<Lumo::IResult> result = engine->MakeNewMetadataResult(
        Lumo::kMetadataPrimaryKeys, restrictions, tavrin_wstring("\\"), tavrin_wstring("\""), true);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(CountingOdbc::set_stmt_attr, set_before + 1) << "SQL_ATTR_METADATA_ID was set first";
    // A primary key result has one row per key column, so a single-column key gives one successful
    // move and then the end.
    EXPECT_TRUE(result->Move(2, 1)) << "the primary key of customers";
    EXPECT_FALSE(result->Move(2, 1));
    const auto& kept = static_cast<BvnDataEngine&>(*engine).GetRestrictions();
    // The engine keeps all three restrictions, the empty ones included, so positions stay as the
    // caller gave them.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[2].GetWString().GetAsUTF8(), "customers");
    EXPECT_EQ(RaisedKey([&] {
                  engine->MakeNewMetadataResult(99, restrictions, tavrin_wstring("\\"), tavrin_wstring("\""),
                                                false);
              }),
              "InvalidMetadataTableID 99");
}

TEST_F(BvnStatementTest, ACatalogQueryGoesOnWhenIdentifierModeIsRefused) {
    ScopedOdbcFunctions counting(CountingOdbc::Table());
    CountingOdbc::Reset();
    // Has to follow Reset(), which empties the set. The counting table then answers this attribute
    // with SQL_ERROR without calling the driver.
    CountingOdbc::refused_stmt_attributes = {SQL_ATTR_METADATA_ID};
    auto engine = Statement().CreateDataEngine();
    // All three restrictions carry the same text, so the test checks only that no error is raised
    // and says nothing about the rows found.
    const std::vector<Support::Variant> restrictions(3, Support::Variant(tavrin_wstring("customers")));
    // The catalog query is answered rather than failing with the data source's error.
    EXPECT_EQ(RaisedKey([&] {
                  engine->MakeNewMetadataResult(Lumo::kMetadataPrimaryKeys, restrictions,
                                                tavrin_wstring("\\"), tavrin_wstring("\""), true);
              }),
              "none");
    // The refused attribute leaves its trace in the log as a warning, which the fixture's
    // LOG_WARNING level lets through.
    const std::string log = Log();
    EXPECT_NE(log.find("WARN"), std::string::npos) << log;
    EXPECT_NE(log.find("BvnDataEngine::MakeNewMetadataTable: [Tavrin][Brovane] (200001) An ODBC call failed"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace Tavrin::Brovane::Testing
