/*
 * Keeps a constant table of the driver manager's entry points and one atomic pointer that can put
 * another table in front of it. Callers look the table up through Odbc(), which falls back to the
 * constant one while the pointer is null, so no setup call is needed first. A swap changes only
 * that pointer: later lookups see the new table, while a reference obtained earlier still names
 * the old one.
 */
#include "Brovane/OdbcFunctions.h"

#include <atomic>

#include "Brovane/EmbeddedSqlite.h"

namespace Tavrin::Brovane {
namespace {

// Gives the table's one non-ODBC entry a plain function of the member's exact type; the handle is
// forwarded unchanged.
void InterruptSqliteDatabase(void* database) { SqliteDatabaseCalls::Interrupt(database); }

// Designated in declaration order, so a member left out or misplaced fails to compile.
constexpr OdbcFunctions kDriverManager{
    .SQLAllocHandle = &::SQLAllocHandle,
    .SQLFreeHandle = &::SQLFreeHandle,
    .SQLSetEnvAttr = &::SQLSetEnvAttr,
    .SQLGetDiagRecW = &::SQLGetDiagRecW,
    .SQLDriverConnectW = &::SQLDriverConnectW,
    .SQLDisconnect = &::SQLDisconnect,
    .SQLEndTran = &::SQLEndTran,
    .SQLGetConnectAttrW = &::SQLGetConnectAttrW,
    .SQLSetConnectAttrW = &::SQLSetConnectAttrW,
    .SQLNativeSql = &::SQLNativeSql,
    .SQLNativeSqlW = &::SQLNativeSqlW,
    .SQLGetInfo = &::SQLGetInfo,
    .SQLGetInfoW = &::SQLGetInfoW,
    .SQLPrepareW = &::SQLPrepareW,
    .SQLExecute = &::SQLExecute,
    .SQLExecDirectW = &::SQLExecDirectW,
    .SQLNumParams = &::SQLNumParams,
    .SQLDescribeParam = &::SQLDescribeParam,
    .SQLBindParameter = &::SQLBindParameter,
    .SQLParamData = &::SQLParamData,
    .SQLPutData = &::SQLPutData,
    .SQLNumResultCols = &::SQLNumResultCols,
    .SQLDescribeColW = &::SQLDescribeColW,
    .SQLColAttributeW = &::SQLColAttributeW,
    .SQLColAttributesW = &::SQLColAttributesW,
    .SQLFetch = &::SQLFetch,
    .SQLBindCol = &::SQLBindCol,
    .SQLGetData = &::SQLGetData,
    .SQLMoreResults = &::SQLMoreResults,
    .SQLRowCount = &::SQLRowCount,
    .SQLCloseCursor = &::SQLCloseCursor,
    .SQLFreeStmt = &::SQLFreeStmt,
    .SQLCancel = &::SQLCancel,
    .SQLGetStmtAttrW = &::SQLGetStmtAttrW,
    .SQLSetStmtAttrW = &::SQLSetStmtAttrW,
    .SQLGetDescFieldW = &::SQLGetDescFieldW,
    .SQLTablesW = &::SQLTablesW,
    .SQLColumnsW = &::SQLColumnsW,
    .SQLColumnPrivilegesW = &::SQLColumnPrivilegesW,
    .SQLTablePrivilegesW = &::SQLTablePrivilegesW,
    .SQLForeignKeysW = &::SQLForeignKeysW,
    .SQLPrimaryKeysW = &::SQLPrimaryKeysW,
    .SQLProceduresW = &::SQLProceduresW,
    .SQLProcedureColumnsW = &::SQLProcedureColumnsW,
    .SQLSpecialColumnsW = &::SQLSpecialColumnsW,
    .SQLStatisticsW = &::SQLStatisticsW,
    .SQLGetTypeInfoW = &::SQLGetTypeInfoW,
    .SQLDataSourcesW = &::SQLDataSourcesW,
    .InterruptSqlite = &InterruptSqliteDatabase,
};

// Null stands for "nothing installed". Both this and the table are constant-initialized, so
// lookups made during other files' static initialization already work.
std::atomic<const OdbcFunctions*> g_installed{nullptr};

}  // namespace

// Ignores any installed table, so a caller can copy this one, replace single entries and install
// the copy.
const OdbcFunctions& DriverManagerFunctions() { return kDriverManager; }

const OdbcFunctions& Odbc() {
    // Loaded once into a local, so the null test and the dereference use the same pointer even if
    // a swap falls between them. Acquire pairs with the exchange's release: whoever sees a new
    // table also sees the writes that filled it.
    const OdbcFunctions* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : kDriverManager;
}

const OdbcFunctions* SetOdbcFunctions(const OdbcFunctions* table) {
    // Swapping and reading the old value in one step lets installations nest: installing A returns
    // null, then B returns A; passing A and then null back undoes both.
    return g_installed.exchange(table, std::memory_order_acq_rel);
}

}  // namespace Tavrin::Brovane
