#include "Brovane/ODBCEnvironment.h"

#include "Brovane/Result.h"
#include "Support/ErrorBoundary.h"

namespace Tavrin::Brovane {
namespace {

ODBCHandle g_environment;

}  // namespace

void InitializeODBCEnvironment(Support::ILogger* logger) {
    if (g_environment.IsValid()) {
        return;
    }
    SQLHANDLE handle = SQL_NULL_HANDLE;
    Result allocation(nullptr, nullptr, ODBCHandle{}, true, logger);
    allocation.Check(Odbc().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle));
    if (handle == SQL_NULL_HANDLE) {
        return;
    }
    // Without its version the handle would refuse every connection: the owner frees it unless it is kept.
    ODBCHandlePtr environment(handle, ODBCHandleFree{SQL_HANDLE_ENV, logger});
    Result version(nullptr, nullptr, RecordOf(environment), true, logger);
    version.Check(Odbc().SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION,
                                       reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER));
    g_environment = ODBCHandle{SQL_HANDLE_ENV, environment.release()};
}

void FreeODBCEnvironment(Support::ILogger* logger) {
    if (!g_environment.IsValid()) {
        return;
    }
    // A refusal (connections still open) is logged and keeps the handle.
    Support::RunReportingErrors(logger, {"Tavrin::Brovane", "ODBCEnvironment", "FreeODBCEnvironment"},
                                [logger] {
                                    Result result(nullptr, nullptr, g_environment, true, logger);
                                    result.Check(Odbc().SQLFreeHandle(SQL_HANDLE_ENV, g_environment.handle));
                                    g_environment.Reset();
                                });
}

const ODBCHandle& GetODBCEnvironment() { return g_environment; }

}  // namespace Tavrin::Brovane
