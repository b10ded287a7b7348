#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "Brovane/BvnConnection.h"
#include "Brovane/BvnDriver.h"
#include "Brovane/BvnQueryExecutor.h"
#include "Brovane/BvnStatement.h"
#include "FakeParameters.h"
#include "Lumo/IColumn.h"
#include "Lumo/IColumns.h"
#include "Lumo/IDataEngine.h"
#include "Lumo/IEnvironment.h"
#include "Lumo/IResult.h"
#include "Lumo/IResults.h"
#include "Lumo/LumoDriverSingleton.h"
#include "Lumo/LumoSimpleResultSet.h"
#include "Support/TavrinSettingReader.h"
#include "TestSupport/DirectOdbcConnect.h"
#include "TestSupport/PostgresDataSource.h"
#include "TestSupport/SqliteDataSource.h"
#include "TestSupport/TempDirectory.h"
#include "TypedDataWrapper/SqlDataFactory.h"

namespace Tavrin::Brovane::Testing {

enum class Backend { kSqlite, kPostgres };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::kSqlite ? "SQLite" : "PostgreSQL";
}

using Rows = std::vector<std::vector<std::string>>;

/// A bridge driver, connection, statement and data engine over a fresh database of the backend, the way
/// the server makes them: settings with "ServerDSN" naming the data source, the driver installed as the
/// process's driver, listener_ registered with the connection and the statement. Settings a test needs
/// (such as "UseSimulatedCancel") go into settings_ before SetUp. PostgreSQL tests are skipped where
/// PostgreSQL is not installed.
class ExecutorTest : public ::testing::Test {
protected:
    virtual Backend GetBackend() const = 0;
    bool IsPostgres() const { return GetBackend() == Backend::kPostgres; }

    void SetUp() override {
        if (IsPostgres()) {
            if (const std::string why = ::Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) {
                GTEST_SKIP() << why;
            }
            postgres_.emplace();
        } else {
            sqlite_.emplace();
        }
        const char* source_dir = std::getenv("TAVRIN_SOURCE_DIR");
        Support::TavrinSettingReader::Initialize(tavrin_wstring(u"Tavrin"), tavrin_wstring(u"Server"));
        Support::TavrinSettingReader::SetErrorMessagesPath(
            std::string(source_dir == nullptr ? "" : source_dir) + "/messages");
        Support::TavrinSettingReader::SetLogPath(log_dir_.Path());
        Support::TavrinSettingReader::SetLogLevel("LOG_WARNING");
        Support::TavrinSettingReader::SetSetting("ServerDSN",
                                                 IsPostgres() ? postgres_->DsnName() : sqlite_->DsnName());
        Support::TavrinSettingReader::SetSetting("SWAPFILEPATH", swap_dir_.Path());
        for (const auto& [name, value] : settings_) {
            Support::TavrinSettingReader::SetSetting(name, value);
        }
        driver_ = std::make_unique<BvnDriver>(true);
        Lumo::LumoDriverSingleton::SetDriver(driver_.get(), 0);
        environment_ = driver_->CreateEnvironment();
        connection_.reset(static_cast<BvnConnection*>(environment_->CreateConnection().release()));
        connection_->RegisterWarningListener(&listener_);
        connection_->Connect({});
        statement_.reset(static_cast<BvnStatement*>(connection_->CreateStatement().release()));
        statement_->RegisterWarningListener(&listener_);
        engine_ = statement_->CreateDataEngine();
    }

    void TearDown() override {
        engine_.reset();
        statement_.reset();
        connection_.reset();
        environment_.reset();
        if (driver_) {
            Lumo::LumoDriverSingleton::SetDriver(nullptr, 0);
            driver_.reset();
            Support::TavrinSettingReader::Destroy();
        }
        postgres_.reset();
        sqlite_.reset();
    }

    /// Runs SQL on the database past the bridge.
    void RunSql(const std::string& sql) {
        if (IsPostgres()) {
            postgres_->RunSql(sql);
        } else {
            sqlite_->RunSql(sql);
        }
    }

    /// An executor on the test's statement; a later Prepare replaces the text on the statement's handle.
    std::unique_ptr<BvnQueryExecutor> Prepare(const std::string& sql) {
        std::unique_ptr<Lumo::IQueryExecutor> executor = engine_->Prepare(tavrin_wstring(sql));
        return std::unique_ptr<BvnQueryExecutor>(static_cast<BvnQueryExecutor*>(executor.release()));
    }

    /// Executes with the parameters' current values as one set; no outputs.
    void ExecuteOnce(Lumo::IQueryExecutor& executor, std::vector<FakeParameter*> inputs = {},
                     std::vector<FakeParameter*> outputs = {}) {
        FakeParameterSetIter input(std::move(inputs), 1);
        FakeParameterSetIter output(std::move(outputs), 1);
        FakeStatusSet statuses(1);
        executor.Execute(listener_, input, output, statuses);
        EXPECT_EQ(statuses.GetStatus(1), Lumo::kParamSetSuccess);
    }

    /// Every row of a result set, each value as text: character values as their bytes (wide ones as
    /// UTF-8); "NULL" for a null value. Queries cast what they select to text.
    static Rows Fetch(Lumo::IResult& result) {
        Lumo::IColumns& columns = *result.GetSelectColumns();
        std::vector<std::unique_ptr<TypedDataWrapper::SqlData>> values;
        for (std::uint16_t i = 0; i < columns.GetColumnCount(); ++i) {
            result.SetDataNeeded(i, true);
            values.push_back(TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(
                columns.GetColumn(i).GetMetadata()));
        }
        Rows rows;
        while (result.Move(Lumo::kTraverseNext, 1)) {
            auto& row = rows.emplace_back();
            for (std::uint16_t i = 0; i < columns.GetColumnCount(); ++i) {
                TypedDataWrapper::SqlData& value = *values[i];
                EXPECT_FALSE(result.GetData(i, value, 0, Lumo::kNoByteLimit)) << "a short value";
                row.push_back(Text(value));
            }
        }
        return rows;
    }

    /// The rows of the executor's current result.
    static Rows FetchCurrent(Lumo::IQueryExecutor& executor) {
        return Fetch(*executor.GetResults()->GetCurrentResult());
    }

    /// A query's rows, run through the bridge on a statement of its own: a statement handle holds one
    /// prepared text at a time, so the tests' executor keeps its own.
    Rows Query(const std::string& sql) {
        std::unique_ptr<Lumo::IStatement> statement = connection_->CreateStatement();
        statement->RegisterWarningListener(&listener_);
        std::unique_ptr<Lumo::IDataEngine> engine = statement->CreateDataEngine();
        std::unique_ptr<Lumo::IQueryExecutor> executor = engine->Prepare(tavrin_wstring(sql));
        ExecuteOnce(*executor);
        return FetchCurrent(*executor);
    }

    static std::string Text(const TypedDataWrapper::SqlData& value) {
        if (value.IsNull()) {
            return "NULL";
        }
        const auto* bytes = reinterpret_cast<const char*>(value.GetBuffer());
        if (value.GetMetadata().IsWideCharacter()) {
            return tavrin_wstring(reinterpret_cast<const char16_t*>(bytes),
                                  static_cast<Support::TextLength>(value.GetLength() / 2))
                .GetAsUTF8();
        }
        return std::string(bytes, value.GetLength());
    }

    std::map<std::string, std::string> settings_;
    OdbcTestEnvironment odbc_;
    std::optional<::Tavrin::Testing::SqliteDataSource> sqlite_;
    std::optional<::Tavrin::Testing::PostgresDataSource> postgres_;
    ::Tavrin::Testing::TempDirectory log_dir_;
    ::Tavrin::Testing::TempDirectory swap_dir_;
    RecordingListener listener_;
    std::unique_ptr<BvnDriver> driver_;
    std::unique_ptr<Lumo::IEnvironment> environment_;
    std::unique_ptr<BvnConnection> connection_;
    std::unique_ptr<BvnStatement> statement_;
    std::unique_ptr<Lumo::IDataEngine> engine_;
};

/// A query executed straight through the driver manager on a connection of its own, past the bridge and
/// its function table; the handles go with the object. Fetch from Handle() while Executed().
class DirectQuery {
public:
    DirectQuery(const std::string& dsn, const std::string& sql) : direct_("DSN=" + dsn + ";") {
        if (!direct_.Connected()) {
            ADD_FAILURE() << "no direct connection";
            return;
        }
        std::u16string query(sql.begin(), sql.end());
        executed_ = SQL_SUCCEEDED(
            SQLExecDirectW(direct_.Handle(), reinterpret_cast<SQLWCHAR*>(query.data()), SQL_NTS));
        EXPECT_TRUE(executed_);
    }

    bool Executed() const { return executed_; }
    SQLHSTMT Handle() const { return direct_.Handle(); }

private:
    ::Tavrin::Testing::DirectStatement direct_;
    bool executed_ = false;
};

/// Runs a test once on each backend.
class BothBackendsTest : public ExecutorTest, public ::testing::WithParamInterface<Backend> {
protected:
    Backend GetBackend() const override { return GetParam(); }
};

class SqliteExecutorTest : public ExecutorTest {
protected:
    Backend GetBackend() const override { return Backend::kSqlite; }
};

class PostgresExecutorTest : public ExecutorTest {
protected:
    Backend GetBackend() const override { return Backend::kPostgres; }
};

}  // namespace Tavrin::Brovane::Testing
