#pragma once

#include "Brovane/OdbcFunctions.h"

namespace Tavrin::Brovane {

/// An ODBC handle with its type (SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT or SQL_HANDLE_DESC),
/// which SQLFreeHandle and SQLGetDiagRecW need beside it. It owns nothing: its context frees it.
struct ODBCHandle {
    SQLSMALLINT type = 0;
    SQLHANDLE handle = nullptr;

    bool IsValid() const { return handle != nullptr; }
    void Reset() {
        type = 0;
        handle = nullptr;
    }
};

}  // namespace Tavrin::Brovane
