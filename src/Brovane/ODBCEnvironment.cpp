#include "Brovane/ODBCEnvironment.h"

#include "Brovane/Result.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"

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
    const ODBCHandle environment{SQL_HANDLE_ENV, handle};
    try {
        Result version(nullptr, nullptr, environment, true, logger);
        version.Check(Odbc().SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION,
                                           reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER));
    } catch (...) {
        // Without its version the handle would refuse every connection; never keep it.
        Odbc().SQLFreeHandle(SQL_HANDLE_ENV, handle);
        throw;
    }
    g_environment = environment;
}

void FreeODBCEnvironment(Support::ILogger* logger) {
    if (!g_environment.IsValid()) {
        return;
    }
    try {
        Result result(nullptr, nullptr, g_environment, true, logger);
        result.Check(Odbc().SQLFreeHandle(SQL_HANDLE_ENV, g_environment.handle));
        g_environment.Reset();
    } catch (const Support::ErrorException& error) {
        try {
            if (logger != nullptr) {
                logger->LogError("Tavrin::Brovane", "ODBCEnvironment", "FreeODBCEnvironment", error);
            }
        } catch (...) {
        }
    } catch (...) {
    }
}

const ODBCHandle& GetODBCEnvironment() { return g_environment; }

}  // namespace Tavrin::Brovane
