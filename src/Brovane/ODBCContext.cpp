#include "Brovane/ODBCContext.h"

#include "Brovane/Result.h"

namespace Tavrin::Brovane {

ODBCContext::ODBCContext(Support::IWarningListener* listener, Support::ILogger* logger)
    : listener_(listener), logger_(logger) {}

ODBCHandlePtr ODBCContext::AllocateHandle(SQLSMALLINT type, const ODBCHandle& parent) {
    SQLHANDLE handle = SQL_NULL_HANDLE;
    const SQLRETURN code =
        Odbc().SQLAllocHandle(type, parent.IsValid() ? parent.handle : SQL_NULL_HANDLE, &handle);
    // Owned before the check, which may post warnings or raise.
    ODBCHandlePtr owned(handle, ODBCHandleFree{type, logger_});
    // An allocation that fails leaves its diagnostics on the parent.
    Result result(this, listener_, parent, true, nullptr);
    result.Check(code);
    return owned;
}

void ODBCContext::FreeHandle(ODBCHandlePtr& handle) {
    if (handle == nullptr) {
        return;
    }
    const SQLSMALLINT type = handle.get_deleter().type;
    SQLHANDLE released = handle.release();
    Result result(this, listener_, ODBCHandle{type, released}, true, nullptr);
    result.Check(Odbc().SQLFreeHandle(type, released));
}

}  // namespace Tavrin::Brovane
