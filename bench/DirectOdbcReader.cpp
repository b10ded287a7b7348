#include "DirectOdbcReader.h"

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace Tavrin::Bench {
namespace {

struct HandleFree {
    SQLSMALLINT type;
    void operator()(SQLHANDLE handle) const noexcept { SQLFreeHandle(type, handle); }
};
using Handle = std::unique_ptr<void, HandleFree>;

std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (handle != nullptr &&
        SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length))) {
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
    }
    return "no diagnostic";
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    if (!SQL_SUCCEEDED(rc)) {
        throw std::runtime_error(std::string(what) + " failed: " + Diagnostic(type, handle));
    }
}

Handle Allocate(SQLSMALLINT type, SQLHANDLE parent) {
    SQLHANDLE handle = nullptr;
    Check(SQLAllocHandle(type, parent, &handle), type, parent, "SQLAllocHandle");
    return Handle(handle, HandleFree{type});
}

}  // namespace

ReadSummary ReadDirect(const std::string& connection_string, const std::string& query) {
    Handle environment = Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    Check(SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                        0),
          SQL_HANDLE_ENV, environment.get(), "SQLSetEnvAttr");
    Handle connection = Allocate(SQL_HANDLE_DBC, environment.get());
    std::string text = connection_string;
    Check(SQLDriverConnect(connection.get(), nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, connection.get(), "SQLDriverConnect");
    ReadSummary summary;
    {
        Handle statement = Allocate(SQL_HANDLE_STMT, connection.get());
        std::string sql = query;
        const auto start = std::chrono::steady_clock::now();
        Check(SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS),
              SQL_HANDLE_STMT, statement.get(), "SQLExecDirect");
        char label[128];
        char stamp[128];
        for (;;) {
            const SQLRETURN rc = SQLFetch(statement.get());
            if (rc == SQL_NO_DATA) {
                break;
            }
            Check(rc, SQL_HANDLE_STMT, statement.get(), "SQLFetch");
            SQLBIGINT id = 0;
            double value = 0;
            SQLLEN id_length = 0;
            SQLLEN value_length = 0;
            SQLLEN label_length = 0;
            SQLLEN stamp_length = 0;
            Check(SQLGetData(statement.get(), 1, SQL_C_SBIGINT, &id, 0, &id_length), SQL_HANDLE_STMT,
                  statement.get(), "SQLGetData");
            Check(SQLGetData(statement.get(), 2, SQL_C_DOUBLE, &value, 0, &value_length), SQL_HANDLE_STMT,
                  statement.get(), "SQLGetData");
            Check(SQLGetData(statement.get(), 3, SQL_C_CHAR, label, sizeof label, &label_length),
                  SQL_HANDLE_STMT, statement.get(), "SQLGetData");
            Check(SQLGetData(statement.get(), 4, SQL_C_CHAR, stamp, sizeof stamp, &stamp_length),
                  SQL_HANDLE_STMT, statement.get(), "SQLGetData");
            ++summary.rows;
            summary.id_sum += static_cast<std::uint64_t>(id);
            summary.value_sum += value;
            if (label_length > 0) {
                summary.AddText(label, static_cast<std::size_t>(label_length));
            }
            if (stamp_length > 0) {
                summary.AddText(stamp, static_cast<std::size_t>(stamp_length));
            }
        }
        summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    SQLDisconnect(connection.get());
    return summary;
}

}  // namespace Tavrin::Bench
