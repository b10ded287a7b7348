#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "Brovane/IGetDataBuffer.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "TestSupport/SqliteDataSource.h"

namespace Tavrin::Brovane::Testing {

/// A test with a connection context connected to a fresh SQLite data source; the connection reports to
/// listener_.
class SqliteConnectionTest : public ::testing::Test {
protected:
    SqliteConnectionTest() { connection_ = Connect(listener_); }

    std::unique_ptr<ODBCConnContext> Connect(RecordingListener& listener) {
        auto connection = std::make_unique<ODBCConnContext>(&listener, nullptr, 0);
        tavrin_wstring completed;
        connection->DriverConnect(nullptr, tavrin_wstring(source_.ConnectionString()), completed,
                                  SQL_DRIVER_NOPROMPT);
        return connection;
    }

    std::unique_ptr<ODBCStmtContext> Statement() {
        return std::make_unique<ODBCStmtContext>(*connection_, &listener_, nullptr);
    }

    /// The rows of a query, each value read whole as text; "NULL" for a null value.
    std::vector<std::vector<std::string>> Query(const std::string& sql);

    OdbcTestEnvironment environment_;
    ::Tavrin::Testing::SqliteDataSource source_;
    RecordingListener listener_;
    std::unique_ptr<ODBCConnContext> connection_;
};

/// A C buffer of exactly its length on the heap (so that AddressSanitizer sees a driver writing past
/// it); each move appends what the driver delivered to `moved`.
class TestBuffer final : public IGetDataBuffer {
public:
    TestBuffer(SQLSMALLINT c_type, std::size_t length) : c_type_(c_type), bytes_(length) {}

    std::string moved;
    std::vector<SQLLEN> indicators;

    SQLSMALLINT GetCType() const override { return c_type_; }
    SQLPOINTER GetBuffer() override { return bytes_.data(); }
    SQLLEN GetBufferLength() const override { return static_cast<SQLLEN>(bytes_.size()); }
    SQLLEN* GetLengthIndicator() override { return &indicator_; }
    void MoveData(Support::IWarningListener*, std::int32_t& status, SQLLEN& length) override {
        indicators.push_back(indicator_);
        if (indicator_ == SQL_NULL_DATA) {
            status = 2;
            length = -1;
            return;
        }
        status = indicator_ == SQL_NO_TOTAL ? 1 : 0;
        std::size_t count = indicator_ >= 0 ? static_cast<std::size_t>(indicator_) : bytes_.size();
        count = std::min(count, bytes_.size());
        // Text arrives with a terminator that is not part of the value.
        if (c_type_ == SQL_C_CHAR && count == bytes_.size() && count > 0) {
            --count;
        }
        moved.append(bytes_.data(), count);
        length = static_cast<SQLLEN>(count);
    }
    template <typename T>
    T As() const {
        T value{};
        std::memcpy(&value, bytes_.data(), std::min(sizeof value, bytes_.size()));
        return value;
    }

private:
    SQLSMALLINT c_type_;
    std::vector<char> bytes_;
    SQLLEN indicator_ = 0;
};

inline std::vector<std::vector<std::string>> SqliteConnectionTest::Query(const std::string& sql) {
    auto statement = Statement();
    statement->Prepare(tavrin_wstring(sql));
    statement->Execute(&listener_);
    const SQLSMALLINT columns = statement->NumResultCols();
    std::vector<std::vector<std::string>> rows;
    while (statement->Fetch()) {
        std::vector<std::string>& row = rows.emplace_back();
        for (SQLUSMALLINT column = 1; column <= columns; ++column) {
            TestBuffer buffer(SQL_C_CHAR, 16);
            SQLLEN length = 0;
            std::int32_t status = 0;
            while (statement->GetData(column, &buffer, length, status)) {
            }
            row.push_back(status == 2 ? "NULL" : buffer.moved);
        }
    }
    return rows;
}

}  // namespace Tavrin::Brovane::Testing
