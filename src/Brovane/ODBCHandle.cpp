#include "Brovane/ODBCHandle.h"

#include "Brovane/Result.h"
#include "Support/ErrorBoundary.h"

namespace Tavrin::Brovane {

void ODBCHandleFree::operator()(SQLHANDLE handle) const noexcept {
    Support::RunReportingErrors(logger, {"Tavrin::Brovane", "ODBCHandle", "Free"}, [this, handle] {
        // The diagnostics of a refused free are read from the handle itself, which is still there.
        Result result(nullptr, nullptr, ODBCHandle{type, handle}, true, logger);
        result.Check(Odbc().SQLFreeHandle(type, handle));
    });
}

}  // namespace Tavrin::Brovane
