#pragma once

// The tests' own connects straight through the driver manager (to compare what the server gives with what
// a direct ODBC program gets), made as the bridge makes its connects: in the driver's locale scope. A
// driver that sets the process's locale while it connects (the PostgreSQL driver's
// setlocale(LC_CTYPE, "")) then leaves the test process under the locale the server keeps, and the tests
// that run after it in the same process see what the server sees.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "Brovane/DriverLocale.h"

namespace Tavrin::Testing {

/// SQLDriverConnectW without a window or completion, in the driver's locale scope.
inline SQLRETURN DirectDriverConnect(SQLHDBC connection, const std::string& connection_string) {
    std::u16string text(connection_string.begin(), connection_string.end());
    const Brovane::DriverLocaleScope locale;
    return SQLDriverConnectW(connection, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS, nullptr,
                             0, nullptr, SQL_DRIVER_NOPROMPT);
}

/// An environment, a connection and one statement handle of their own, straight through the driver
/// manager (DirectDriverConnect); the handles go with the object.
class DirectStatement {
public:
    explicit DirectStatement(const std::string& connection_string) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        connected_ = SQL_SUCCEEDED(DirectDriverConnect(dbc_, connection_string));
        if (connected_) {
            SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement_);
        }
    }
    ~DirectStatement() {
        if (statement_ != SQL_NULL_HSTMT) {
            SQLFreeHandle(SQL_HANDLE_STMT, statement_);
        }
        if (connected_) {
            SQLDisconnect(dbc_);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    DirectStatement(const DirectStatement&) = delete;
    DirectStatement& operator=(const DirectStatement&) = delete;

    bool Connected() const { return connected_; }
    SQLHSTMT Handle() const { return statement_; }
    SQLHDBC Connection() const { return dbc_; }

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHSTMT statement_ = SQL_NULL_HSTMT;
    bool connected_ = false;
};

/// The process's LC_CTYPE after the step ran under an environment whose locale is plain C (LC_ALL=C), where
/// a driver that set the locale from the environment would leave "C"; the process's locale is then put
/// back as the test main set it.
inline std::string LocaleAfterUnderPlainC(const std::function<void()>& step) {
    const char* saved = std::getenv("LC_ALL");
    const std::optional<std::string> saved_value =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    setenv("LC_ALL", "C", 1);
    step();
    if (saved_value) {
        setenv("LC_ALL", saved_value->c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string after = current != nullptr ? current : "(null)";
    std::setlocale(LC_ALL, "C.UTF-8");
    return after;
}

}  // namespace Tavrin::Testing
