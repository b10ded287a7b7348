#pragma once

#include <memory>

#include "Brovane/OdbcFunctions.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

/// The record of an ODBC handle with its type (SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT or
/// SQL_HANDLE_DESC), which SQLFreeHandle and SQLGetDiagRecW need beside it. A view: ODBCHandlePtr owns.
struct ODBCHandle {
    SQLSMALLINT type = 0;
    SQLHANDLE handle = nullptr;

    bool IsValid() const { return handle != nullptr; }
    void Reset() {
        type = 0;
        handle = nullptr;
    }
};

/// Frees an ODBC handle of its type. A free that the driver manager refuses is logged with its
/// diagnostics (through the logger, or the process's when it is null): the owner can do nothing else
/// about it, and must not throw from its destructor.
struct ODBCHandleFree {
    SQLSMALLINT type = 0;
    Support::ILogger* logger = nullptr;
    void operator()(SQLHANDLE handle) const noexcept;
};

/// The owner of one ODBC handle (SQLHANDLE is void*).
using ODBCHandlePtr = std::unique_ptr<void, ODBCHandleFree>;

/// The record of an owned handle, for the calls that take one.
inline ODBCHandle RecordOf(const ODBCHandlePtr& owner) { return {owner.get_deleter().type, owner.get()}; }

}  // namespace Tavrin::Brovane
