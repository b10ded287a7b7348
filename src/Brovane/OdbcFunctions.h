#pragma once

// The ODBC functions that the bridge's wrappers call, gathered in one table so that a test can put a
// function of its own in place of one the driver manager offers: several diagnostic records for one
// call, or an ODBC 2 version text, are cases that no real driver gives on demand.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace Tavrin::Brovane {

// The wrappers hand lengths and indicators through as 64-bit words; a 32-bit SQLLEN build of the driver
// manager would write past them.
static_assert(sizeof(SQLLEN) == 8 && sizeof(SQLULEN) == 8, "the driver manager must use 64-bit SQLLEN");
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "wide ODBC text must be UTF-16 code units");

/// One pointer per ODBC function, named after it. Narrow SQLGetInfo serves numeric information only;
/// texts travel through the wide functions so that the process locale cannot change them, except a
/// translation for a driver without wide functions (narrow SQLNativeSql, see ODBCConnContext).
struct OdbcFunctions {
    decltype(&::SQLAllocHandle) SQLAllocHandle;
    decltype(&::SQLFreeHandle) SQLFreeHandle;
    decltype(&::SQLSetEnvAttr) SQLSetEnvAttr;
    decltype(&::SQLGetDiagRecW) SQLGetDiagRecW;
    decltype(&::SQLDriverConnectW) SQLDriverConnectW;
    decltype(&::SQLDisconnect) SQLDisconnect;
    decltype(&::SQLEndTran) SQLEndTran;
    decltype(&::SQLGetConnectAttrW) SQLGetConnectAttrW;
    decltype(&::SQLSetConnectAttrW) SQLSetConnectAttrW;
    decltype(&::SQLNativeSql) SQLNativeSql;
    decltype(&::SQLNativeSqlW) SQLNativeSqlW;
    decltype(&::SQLGetInfo) SQLGetInfo;
    decltype(&::SQLGetInfoW) SQLGetInfoW;
    decltype(&::SQLPrepareW) SQLPrepareW;
    decltype(&::SQLExecute) SQLExecute;
    decltype(&::SQLExecDirectW) SQLExecDirectW;
    decltype(&::SQLNumParams) SQLNumParams;
    decltype(&::SQLDescribeParam) SQLDescribeParam;
    decltype(&::SQLBindParameter) SQLBindParameter;
    decltype(&::SQLParamData) SQLParamData;
    decltype(&::SQLPutData) SQLPutData;
    decltype(&::SQLNumResultCols) SQLNumResultCols;
    decltype(&::SQLDescribeColW) SQLDescribeColW;
    decltype(&::SQLColAttributeW) SQLColAttributeW;
    decltype(&::SQLColAttributesW) SQLColAttributesW;
    decltype(&::SQLFetch) SQLFetch;
    decltype(&::SQLBindCol) SQLBindCol;
    decltype(&::SQLGetData) SQLGetData;
    decltype(&::SQLMoreResults) SQLMoreResults;
    decltype(&::SQLRowCount) SQLRowCount;
    decltype(&::SQLCloseCursor) SQLCloseCursor;
    decltype(&::SQLFreeStmt) SQLFreeStmt;
    decltype(&::SQLCancel) SQLCancel;
    decltype(&::SQLGetStmtAttrW) SQLGetStmtAttrW;
    decltype(&::SQLSetStmtAttrW) SQLSetStmtAttrW;
    decltype(&::SQLGetDescFieldW) SQLGetDescFieldW;
    decltype(&::SQLTablesW) SQLTablesW;
    decltype(&::SQLColumnsW) SQLColumnsW;
    decltype(&::SQLColumnPrivilegesW) SQLColumnPrivilegesW;
    decltype(&::SQLTablePrivilegesW) SQLTablePrivilegesW;
    decltype(&::SQLForeignKeysW) SQLForeignKeysW;
    decltype(&::SQLPrimaryKeysW) SQLPrimaryKeysW;
    decltype(&::SQLProceduresW) SQLProceduresW;
    decltype(&::SQLProcedureColumnsW) SQLProcedureColumnsW;
    decltype(&::SQLSpecialColumnsW) SQLSpecialColumnsW;
    decltype(&::SQLStatisticsW) SQLStatisticsW;
    decltype(&::SQLGetTypeInfoW) SQLGetTypeInfoW;
    decltype(&::SQLDataSourcesW) SQLDataSourcesW;
    /// Not ODBC: how a cancel reaches a SQLite database handle (sqlite3_interrupt), kept beside the
    /// driver's SQLCancel that it stands in for, so that a test watches either.
    void (*InterruptSqlite)(void* database);
};

/// The driver manager's own functions.
const OdbcFunctions& DriverManagerFunctions();

/// The table that every wrapper calls through: the driver manager's unless another was installed.
const OdbcFunctions& Odbc();

/// Installs a table (null restores the driver manager's) and returns the one it replaces (null for the
/// driver manager's). The table must outlive its installation. Meant for tests, on a thread that makes no
/// ODBC call at that moment.
const OdbcFunctions* SetOdbcFunctions(const OdbcFunctions* table);

}  // namespace Tavrin::Brovane
