/*
 * Holds the process's one ODBC environment handle and looks up data source names through it.
 * Initialization publishes the handle only once its ODBC version is set, so the free and the
 * lookup meet either no environment or a ready one. Both test for that first: without an
 * environment the free does nothing and the lookup answers true.
 */
#include "Brovane/ODBCEnvironment.h"

#include <algorithm>
#include <cctype>
#include <string>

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
    // The version is an integer carried in the pointer argument itself, not the address of one.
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
                                    // Skipped when the check throws, which is how a refused handle
                                    // stays recorded.
                                    g_environment.Reset();
                                });
}

const ODBCHandle& GetODBCEnvironment() { return g_environment; }

bool IsKnownDataSource(const Support::tavrin_wstring& name) {
    if (!g_environment.IsValid()) {
        return true;
    }
    const std::u16string wanted = name.GetAsStdWString();
    SQLWCHAR found[SQL_MAX_DSN_LENGTH + 1];
    SQLWCHAR description[256];
    SQLSMALLINT found_length = 0;
    SQLSMALLINT description_length = 0;
    // The first call restarts the list; the driver manager keeps the position on the environment
    // handle for the calls after it.
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        const SQLRETURN rc = Odbc().SQLDataSourcesW(g_environment.handle, direction, found,
                                                    SQL_MAX_DSN_LENGTH + 1, &found_length, description,
                                                    sizeof description / sizeof description[0],
                                                    &description_length);
        direction = SQL_FETCH_NEXT;
        if (rc == SQL_NO_DATA) {
            return false;
        }
        // SQL_SUCCESS_WITH_INFO passes too, so an entry whose description was cut to 256 units is
        // still compared by name.
        if (!SQL_SUCCEEDED(rc)) {
            // A list that cannot be read says nothing about the name.
            return true;
        }
        // The driver manager may report a length beyond what it stored: 40 is taken as 32, and a
        // negative one as 0.
        const auto length =
            std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(found_length, 0)),
                                  SQL_MAX_DSN_LENGTH);
        // Folds ASCII letters only: "Sales" matches "SALES", but "É" and "é" differ.
        const auto lower = [](char16_t c) { return c < 128 ? static_cast<char16_t>(std::tolower(c)) : c; };
        // The sizes must agree first, as std::equal reads as many units of found as wanted has.
        if (length == wanted.size() &&
            std::equal(wanted.begin(), wanted.end(), found, [&lower](char16_t left, SQLWCHAR right) {
                return lower(left) == lower(static_cast<char16_t>(right));
            })) {
            return true;
        }
    }
}

}  // namespace Tavrin::Brovane
