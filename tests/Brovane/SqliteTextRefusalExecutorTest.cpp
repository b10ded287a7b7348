// Texts that SQLite's driver or SQLite cannot take in time or memory are refused by the executor before
// any call that prepares, describes or executes them: a recording table of ODBC functions sees none.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Brovane/BvnMessages.h"
#include "Brovane/SqliteOdbcTextReading.h"
#include "BvnTestSupport.h"
#include "ExecutorTestSupport.h"

namespace Tavrin::Brovane::Testing {
namespace {

/// Records the calls that prepare, describe or execute a text. While `refuse` is set it answers them
/// with an error itself and never lets the driver have the text: a reading that let a costly text
/// through fails the test by its count, without the driver spending minutes or gigabytes on it.
struct RecordingOdbc {
    static inline int prepare = 0;
    static inline int describe = 0;
    static inline int execute = 0;
    static inline bool refuse = true;

    static void Reset() { prepare = describe = execute = 0; }
    static int Calls() { return prepare + describe + execute; }

    static SQLRETURN SQL_API PrepareW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
        ++prepare;
        return refuse ? SQL_ERROR : DriverManagerFunctions().SQLPrepareW(statement, text, length);
    }
    static SQLRETURN SQL_API NumParams(SQLHSTMT statement, SQLSMALLINT* count) {
        ++describe;
        return refuse ? SQL_ERROR : DriverManagerFunctions().SQLNumParams(statement, count);
    }
    static SQLRETURN SQL_API NumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
        ++describe;
        return refuse ? SQL_ERROR : DriverManagerFunctions().SQLNumResultCols(statement, count);
    }
    static SQLRETURN SQL_API DescribeParam(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT* type,
                                           SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
        ++describe;
        return refuse ? SQL_ERROR
                      : DriverManagerFunctions().SQLDescribeParam(statement, number, type, size, digits, nullable);
    }
    static SQLRETURN SQL_API DescribeColW(SQLHSTMT statement, SQLUSMALLINT number, SQLWCHAR* name,
                                          SQLSMALLINT length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                                          SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
        ++describe;
        return refuse ? SQL_ERROR
                      : DriverManagerFunctions().SQLDescribeColW(statement, number, name, length, name_length,
                                                                 type, size, digits, nullable);
    }
    static SQLRETURN SQL_API Execute(SQLHSTMT statement) {
        ++execute;
        return refuse ? SQL_ERROR : DriverManagerFunctions().SQLExecute(statement);
    }

    static const OdbcFunctions& Table() {
        static const OdbcFunctions table = [] {
            OdbcFunctions functions = DriverManagerFunctions();
            functions.SQLPrepareW = PrepareW;
            functions.SQLNumParams = NumParams;
            functions.SQLNumResultCols = NumResultCols;
            functions.SQLDescribeParam = DescribeParam;
            functions.SQLDescribeColW = DescribeColW;
            functions.SQLExecute = Execute;
            return functions;
        }();
        return table;
    }
};

std::string Repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

std::string Names(std::size_t count) {
    std::string sql = "SELECT 1 AS x WHERE 1 IN (:p0";
    for (std::size_t i = 1; i < count; ++i) {
        sql += ",:p" + std::to_string(i);
    }
    return sql + ")";
}

std::string TwoLevelEscapes(std::size_t count) {
    std::string sql = "SELECT 1 AS x WHERE 1 IN ({fn ABS({fn ABS(1)})}";
    for (std::size_t i = 1; i < count; ++i) {
        sql += ",{fn ABS({fn ABS(1)})}";
    }
    return sql + ")";
}

class SqliteTextRefusalExecutorTest : public SqliteExecutorTest {};

TEST_F(SqliteTextRefusalExecutorTest, RefusesCostlyTextsBeforeAnyDriverCall) {
    const struct {
        const char* name;
        std::string sql;
        const char* key;
    } cases[] = {
        {"70000 named parameters", Names(70000), kBvnNamedParameters},
        {"a named parameter", "SELECT :a", kBvnNamedParameters},
        {"names SQLite reads at length", "SELECT :p0" + [] {
             std::string names;
             for (int i = 1; i < 3000; ++i) {
                 names += ", :p" + std::to_string(i);
             }
             return names;
         }() + " -- " + Repeated("?", 3000),
         kBvnParameterNamesTooCostly},
        {"32768 markers", "SELECT 1 AS x WHERE 1 IN (?" + Repeated(",?", 32767) + ")", kBvnTooManyParamMarkers},
        {"markers in a comment", "SELECT 1 -- " + Repeated("?", 40000), kBvnTooManyParamMarkers},
        {"braces without keywords", "SELECT " + Repeated("{{{1}}}", 20) + " AS x", kBvnUnpairedBracesTooCostly},
        {"escapes left open", "SELECT " + Repeated("{fn ABS({fn ABS({fn ABS(1)})", 10),
         kBvnUnpairedBracesTooCostly},
        {"16 braces never closed", "SELECT " + Repeated("{", 16) + "1 AS x", kBvnUnpairedBracesTooCostly},
        {"20 braces never closed in a comment", "SELECT 1 /* " + Repeated("{", 20) + " */",
         kBvnUnpairedBracesTooCostly},
        {"20000 two-level escapes", TwoLevelEscapes(20000), kBvnNestedEscapesTooLong},
        {"escapes 33 deep", "SELECT " + Repeated("{fn ABS(", 33) + "1" + Repeated(")}", 33), kBvnEscapesTooDeep},
    };
    ScopedOdbcFunctions recording(RecordingOdbc::Table());
    RecordingOdbc::refuse = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOdbc::Reset();
        const auto started = std::chrono::steady_clock::now();
        const std::string raised = RaisedKey([&] { Prepare(c.sql); });
        // A guard only: the reading stops at the bound, where the driver would go on for seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(raised.substr(0, raised.find(' ')), c.key);
        EXPECT_EQ(RecordingOdbc::Calls(), 0);
    }
}

// Braces in a comment before a literal full of them, and the texts at the bounds, go to the driver and are
// prepared and run.
TEST_F(SqliteTextRefusalExecutorTest, PreparesWhatTheDriverRunsQuickly) {
    std::string objects;
    for (int i = 0; i < 40; ++i) {
        objects += (i == 0 ? "" : ",") + std::string("{\"id\":") + std::to_string(i) + "}";
    }
    const struct {
        std::string sql;
        std::uint16_t parameters;
        std::string value;  // of a text without parameters, once run
    } cases[] = {
        {"-- each item looks like {\"id\": 1}\nSELECT CAST(json_array_length('[" + objects + "]') AS TEXT) AS n", 0, "40"},
        {"/* TODO: handle { later */\nSELECT CAST(json_array_length('[" + objects + "]') AS TEXT) AS n", 0, "40"},
        {"SELECT CAST({fn ABS({fn ABS(-1)})} AS TEXT) AS n", 0, "1"},
        // SQLite's count and the driver's agree.
        {"SELECT :a AS n -- ?", 1, ""},
        {"SELECT ?2 AS n, ?1 AS m", 2, ""},
    };
    ScopedOdbcFunctions recording(RecordingOdbc::Table());
    RecordingOdbc::refuse = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        RecordingOdbc::Reset();
        std::unique_ptr<BvnQueryExecutor> executor;
        ASSERT_EQ(RaisedKey([&] { executor = Prepare(c.sql); }), "none");
        EXPECT_EQ(RecordingOdbc::prepare, 1);
        EXPECT_EQ(executor->GetNumParams(), c.parameters);
        if (c.parameters == 0) {
            ExecuteOnce(*executor);
            const Rows rows = FetchCurrent(*executor);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0][0], c.value);
        }
    }
    RecordingOdbc::refuse = true;
}

}  // namespace
}  // namespace Tavrin::Brovane::Testing
