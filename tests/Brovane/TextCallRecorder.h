#pragma once

// A function table that records the ODBC calls handing a statement text to the driver or asking it about
// one (prepare, describe, execute), forwarding every call to the driver manager, and that reports a driver
// name of the test's choosing: a test over one data source then has the server read its texts as those of
// another driver, and sees whether a text reached the driver at all.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "Brovane/OdbcFunctions.h"
#include "ExecutorTestSupport.h"

namespace Tavrin::Brovane::Testing {

struct TextCallRecorder {
    static inline std::vector<std::string> calls;
    /// What SQLGetInfoW answers for SQL_DRIVER_NAME; empty: the driver's own name.
    static inline std::u16string driver_name;

    static bool SawAny() { return !calls.empty(); }
    static bool Saw(const std::string& function) {
        return std::find(calls.begin(), calls.end(), function) != calls.end();
    }

    static SQLRETURN SQL_API PrepareW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
        calls.emplace_back("SQLPrepareW");
        return DriverManagerFunctions().SQLPrepareW(statement, text, length);
    }
    static SQLRETURN SQL_API Execute(SQLHSTMT statement) {
        calls.emplace_back("SQLExecute");
        return DriverManagerFunctions().SQLExecute(statement);
    }
    static SQLRETURN SQL_API NumParams(SQLHSTMT statement, SQLSMALLINT* count) {
        calls.emplace_back("SQLNumParams");
        return DriverManagerFunctions().SQLNumParams(statement, count);
    }
    static SQLRETURN SQL_API DescribeParam(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT* type,
                                           SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
        calls.emplace_back("SQLDescribeParam");
        return DriverManagerFunctions().SQLDescribeParam(statement, number, type, size, digits, nullable);
    }
    static SQLRETURN SQL_API NumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
        calls.emplace_back("SQLNumResultCols");
        return DriverManagerFunctions().SQLNumResultCols(statement, count);
    }
    static SQLRETURN SQL_API DescribeColW(SQLHSTMT statement, SQLUSMALLINT column, SQLWCHAR* name,
                                          SQLSMALLINT length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                                          SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
        calls.emplace_back("SQLDescribeColW");
        return DriverManagerFunctions().SQLDescribeColW(statement, column, name, length, name_length, type,
                                                        size, digits, nullable);
    }
    static SQLRETURN SQL_API ColAttributeW(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                                           SQLPOINTER text, SQLSMALLINT length, SQLSMALLINT* out_length,
                                           SQLLEN* number) {
        calls.emplace_back("SQLColAttributeW");
        return DriverManagerFunctions().SQLColAttributeW(statement, column, field, text, length, out_length,
                                                         number);
    }
    static SQLRETURN SQL_API MoreResults(SQLHSTMT statement) {
        calls.emplace_back("SQLMoreResults");
        return DriverManagerFunctions().SQLMoreResults(statement);
    }
    static SQLRETURN SQL_API GetInfoW(SQLHDBC connection, SQLUSMALLINT type, SQLPOINTER value,
                                      SQLSMALLINT length, SQLSMALLINT* out_length) {
        if (type != SQL_DRIVER_NAME || driver_name.empty()) {
            return DriverManagerFunctions().SQLGetInfoW(connection, type, value, length, out_length);
        }
        const std::size_t bytes = (driver_name.size() + 1) * sizeof(SQLWCHAR);
        if (value == nullptr || length < 0 || static_cast<std::size_t>(length) < bytes) {
            return SQL_ERROR;
        }
        std::copy_n(driver_name.c_str(), driver_name.size() + 1, static_cast<SQLWCHAR*>(value));
        if (out_length != nullptr) {
            *out_length = static_cast<SQLSMALLINT>(driver_name.size() * sizeof(SQLWCHAR));
        }
        return SQL_SUCCESS;
    }

    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLPrepareW = &PrepareW;
            functions.SQLExecute = &Execute;
            functions.SQLNumParams = &NumParams;
            functions.SQLDescribeParam = &DescribeParam;
            functions.SQLNumResultCols = &NumResultCols;
            functions.SQLDescribeColW = &DescribeColW;
            functions.SQLColAttributeW = &ColAttributeW;
            functions.SQLMoreResults = &MoreResults;
            functions.SQLGetInfoW = &GetInfoW;
            return functions;
        }();
        return table;
    }
};

/// The driver a test has the server take the connection's driver for, by its file name.
struct RecordedDriver {
    const char* name;      ///< for the test's name
    const char16_t* file;  ///< what SQL_DRIVER_NAME answers
};

inline void PrintTo(const RecordedDriver& driver, std::ostream* out) { *out << driver.name; }

inline std::string RecordedDriverName(const ::testing::TestParamInfo<RecordedDriver>& info) {
    return info.param.name;
}

/// An executor test over a fresh SQLite database whose connection reports the parameter's driver name,
/// with TextCallRecorder installed from before the connection until after it: the server reads the texts
/// as that driver's, and calls.empty() after a Prepare that threw says that the text reached no driver.
class RecordedDriverTest : public SqliteExecutorTest, public ::testing::WithParamInterface<RecordedDriver> {
protected:
    void SetUp() override {
        TextCallRecorder::calls.clear();
        TextCallRecorder::driver_name = GetParam().file;
        recording_.emplace(TextCallRecorder::Table());
        SqliteExecutorTest::SetUp();
        TextCallRecorder::calls.clear();
    }
    void TearDown() override {
        SqliteExecutorTest::TearDown();
        recording_.reset();
        TextCallRecorder::driver_name.clear();
    }

private:
    std::optional<ScopedOdbcFunctions> recording_;
};

}  // namespace Tavrin::Brovane::Testing
