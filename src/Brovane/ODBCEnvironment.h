#pragma once

#include "Brovane/ODBCHandle.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
}

namespace Tavrin::Brovane {

// The process-wide ODBC environment handle. It is made and freed on the start-up thread, while no other
// thread makes ODBC calls, and only read in between; so it takes no lock.

/// Allocates the environment handle and declares ODBC 3 behaviour, unless it is allocated already.
/// Failures raise the ErrorException of the failing call; the logger takes the diagnostics the exception
/// does not carry. A handle whose version could not be set is freed again, so a later call starts over.
void InitializeODBCEnvironment(Support::ILogger* logger);

/// Frees the environment handle when it is allocated; a failure is logged, never thrown. The handle stays
/// allocated when the driver manager refuses to free it (connections still open).
void FreeODBCEnvironment(Support::ILogger* logger);

/// The environment handle, invalid while not allocated.
const ODBCHandle& GetODBCEnvironment();

/// True when the driver manager lists a data source of the name (letter case aside), user or system;
/// also true when the environment is not allocated or the list cannot be read, as nothing is known then.
bool IsKnownDataSource(const Support::tavrin_wstring& name);

}  // namespace Tavrin::Brovane
