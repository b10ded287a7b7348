#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "BridgeTestSupport.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "TestSupport/PostgresDataSource.h"

namespace Tavrin::Brovane::Testing {

/// A test with a connection context connected to a fresh PostgreSQL database; the connection reports to
/// listener_. Skipped where PostgreSQL is not installed.
class PostgresConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = ::Tavrin::Testing::PostgresDataSource::Unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        source_.emplace(DataSourceAttributes());
        connection_ = std::make_unique<ODBCConnContext>(&listener_, nullptr, DataSourceType());
        BeforeConnect(*connection_);
        tavrin_wstring completed;
        connection_->DriverConnect(nullptr, tavrin_wstring(source_->ConnectionString()), completed,
                                   SQL_DRIVER_NOPROMPT);
    }
    void TearDown() override {
        connection_.reset();
        source_.reset();
    }

    virtual std::int32_t DataSourceType() const { return 0; }
    /// Lines added to the data source's section of odbc.ini.
    virtual std::string DataSourceAttributes() const { return {}; }
    virtual void BeforeConnect(ODBCConnContext&) {}

    std::unique_ptr<ODBCStmtContext> Statement() {
        return std::make_unique<ODBCStmtContext>(*connection_, &listener_, nullptr);
    }

    OdbcTestEnvironment environment_;
    std::optional<::Tavrin::Testing::PostgresDataSource> source_;
    RecordingListener listener_;
    std::unique_ptr<ODBCConnContext> connection_;
};

}  // namespace Tavrin::Brovane::Testing
