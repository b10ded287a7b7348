#pragma once

#include "Brovane/ODBCHandle.h"

namespace Tavrin::Support {
class ILogger;
class IWarningListener;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

/// The base of the connection and statement contexts: where their calls report, and whether the data
/// source speaks ODBC 3.
class ODBCContext {
public:
    /// The listener receives warnings and errors; the logger takes them where no listener is given. Both
    /// may be null and are not owned: the connection or statement that makes the context outlives it.
    ODBCContext(Support::IWarningListener* listener, Support::ILogger* logger);
    virtual ~ODBCContext() = default;
    ODBCContext(const ODBCContext&) = delete;
    ODBCContext& operator=(const ODBCContext&) = delete;

    /// Allocates a handle of the type under the parent (none for an environment); throws on failure. The
    /// owner frees it and logs a failed free to this context's logger.
    ODBCHandlePtr AllocateHandle(SQLSMALLINT type, const ODBCHandle& parent);
    /// Frees the handle now, when there is one, and throws when the driver manager refuses; the handle is
    /// no longer owned either way (a refused handle is not freed again).
    void FreeHandle(ODBCHandlePtr& handle);

    bool IsODBC3() const { return odbc3_; }
    Support::IWarningListener* GetWarningListener() const { return listener_; }
    Support::ILogger* GetLogger() const { return logger_; }

protected:
    void SetODBC3(bool odbc3) { odbc3_ = odbc3; }

private:
    Support::IWarningListener* listener_;
    Support::ILogger* logger_;
    bool odbc3_ = true;
};

}  // namespace Tavrin::Brovane
