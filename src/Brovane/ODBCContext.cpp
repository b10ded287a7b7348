#include "Brovane/ODBCContext.h"

#include "Brovane/Result.h"

namespace Tavrin::Brovane {

ODBCContext::ODBCContext(Support::IWarningListener* listener, Support::ILogger* logger)
    : listener_(listener), logger_(logger) {}

ODBCHandle ODBCContext::AllocateHandle(SQLSMALLINT type, const ODBCHandle& parent) {
    SQLHANDLE handle = SQL_NULL_HANDLE;
    // An allocation that fails leaves its diagnostics on the parent.
    Result result(this, listener_, parent, true, nullptr);
    result.Check(Odbc().SQLAllocHandle(type, parent.IsValid() ? parent.handle : SQL_NULL_HANDLE, &handle));
    return ODBCHandle{type, handle};
}

void ODBCContext::FreeHandle(ODBCHandle& handle) {
    if (!handle.IsValid()) {
        return;
    }
    Result result(this, listener_, handle, true, nullptr);
    result.Check(Odbc().SQLFreeHandle(handle.type, handle.handle));
    handle.Reset();
}

}  // namespace Tavrin::Brovane
