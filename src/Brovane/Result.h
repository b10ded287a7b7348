#pragma once

#include <vector>

#include "Brovane/DiagnosticRecord.h"
#include "Brovane/ODBCHandle.h"
#include "Support/DiagState.h"

namespace Tavrin::Support {
class ILogger;
class IWarningListener;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

class ODBCContext;

/// Turns the return code of one ODBC call into the system's errors and warnings. SQL_INVALID_HANDLE
/// raises "BvnInvalidHandle"; SQL_ERROR posts the warnings and all but the last error record and raises
/// the last as a preformatted ErrorException with the data source's text; SQL_SUCCESS_WITH_INFO posts
/// the warnings. Without a listener the records go to the logger; with neither they are dropped.
class Result {
public:
    /// context gives the ODBC 3 flag (none: ODBC 3); handle is the record whose diagnostics are read.
    /// Without post_truncation, string truncation warnings (01004) are collected but not posted.
    Result(const ODBCContext* context, Support::IWarningListener* listener, const ODBCHandle& handle,
           bool post_truncation, Support::ILogger* logger);

    /// Stores the code and handles it as above; may throw ErrorException.
    void Check(SQLRETURN code);
    /// Reads the records from saved (which outlives the checks) instead of the handle.
    void ReadFrom(const SavedDiagnostics& saved) { saved_ = &saved; }

    SQLRETURN GetReturnCode() const { return code_; }
    /// SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
    bool IsSuccess() const { return code_ == SQL_SUCCESS || code_ == SQL_SUCCESS_WITH_INFO; }
    /// Whether the last Check met a warning record of that diagnostic state.
    bool HasWarningState(Support::DiagState state) const;

private:
    void HandleError();
    void HandleWarning();
    bool IsODBC3() const;
    DiagnosticRecord Records() const;

    SQLRETURN code_ = SQL_SUCCESS;
    const ODBCContext* context_;
    ODBCHandle handle_;
    const SavedDiagnostics* saved_ = nullptr;
    Support::IWarningListener* listener_;
    bool post_truncation_;
    std::vector<Support::DiagState> warning_states_;
    Support::ILogger* logger_;
};

}  // namespace Tavrin::Brovane
