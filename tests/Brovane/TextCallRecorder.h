#pragma once

// A function table that records the ODBC calls handing a statement text to the driver or asking it about
// one (prepare, describe, execute), forwarding them to the driver manager or, while a test has it answer
// them itself, answering each with an error so that no driver gets a text that would cost it minutes or
// gigabytes; and that reports a driver name of the test's choosing: a test over one data source then has
// the server read its texts as those of another driver, and sees whether a text reached the driver at all.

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
    /// While set, the recorded calls are answered with SQL_ERROR here and never reach the driver.
    static inline bool answers_itself = false;

    static bool SawAny() { return !calls.empty(); }
    static bool Saw(const std::string& function) {
        return std::find(calls.begin(), calls.end(), function) != calls.end();
    }
    static std::size_t Count(const std::string& function) {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), function));
    }

    /// Records the call, and makes it through the driver manager unless the recorder answers itself.
    template <auto Member, typename... Arguments>
    static SQLRETURN Forward(const char* function, Arguments... arguments) {
        calls.emplace_back(function);
        return answers_itself ? SQL_ERROR : (DriverManagerFunctions().*Member)(arguments...);
    }

    static SQLRETURN SQL_API PrepareW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
        return Forward<&OdbcFunctions::SQLPrepareW>("SQLPrepareW", statement, text, length);
    }
    static SQLRETURN SQL_API Execute(SQLHSTMT statement) {
        return Forward<&OdbcFunctions::SQLExecute>("SQLExecute", statement);
    }
    static SQLRETURN SQL_API NumParams(SQLHSTMT statement, SQLSMALLINT* count) {
        return Forward<&OdbcFunctions::SQLNumParams>("SQLNumParams", statement, count);
    }
    static SQLRETURN SQL_API DescribeParam(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT* type,
                                           SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
        return Forward<&OdbcFunctions::SQLDescribeParam>("SQLDescribeParam", statement, number, type, size,
                                                         digits, nullable);
    }
    static SQLRETURN SQL_API NumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
        return Forward<&OdbcFunctions::SQLNumResultCols>("SQLNumResultCols", statement, count);
    }
    static SQLRETURN SQL_API DescribeColW(SQLHSTMT statement, SQLUSMALLINT column, SQLWCHAR* name,
                                          SQLSMALLINT length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                                          SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
        return Forward<&OdbcFunctions::SQLDescribeColW>("SQLDescribeColW", statement, column, name, length,
                                                        name_length, type, size, digits, nullable);
    }
    static SQLRETURN SQL_API ColAttributeW(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                                           SQLPOINTER text, SQLSMALLINT length, SQLSMALLINT* out_length,
                                           SQLLEN* number) {
        return Forward<&OdbcFunctions::SQLColAttributeW>("SQLColAttributeW", statement, column, field, text,
                                                         length, out_length, number);
    }
    static SQLRETURN SQL_API MoreResults(SQLHSTMT statement) {
        return Forward<&OdbcFunctions::SQLMoreResults>("SQLMoreResults", statement);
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
    const char16_t* file;  ///< what SQL_DRIVER_NAME answers; empty: SQLite's driver's own name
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
        TextCallRecorder::answers_itself = false;
        TextCallRecorder::driver_name = GetParam().file;
        recording_.emplace(TextCallRecorder::Table());
        SqliteExecutorTest::SetUp();
        TextCallRecorder::calls.clear();
    }
    void TearDown() override {
        SqliteExecutorTest::TearDown();
        recording_.reset();
        TextCallRecorder::driver_name.clear();
        TextCallRecorder::answers_itself = false;
    }

private:
    std::optional<ScopedOdbcFunctions> recording_;
};

}  // namespace Tavrin::Brovane::Testing
