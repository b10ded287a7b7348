#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brovane/ODBCHandle.h"
#include "Brovane/SqlStateTables.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Brovane {

/// A diagnostic record as SQLGetDiagRecW gave it, kept to be read after the handle's records are gone.
struct SavedDiagnostic {
    std::string sql_state;
    std::int32_t native_error = 0;
    Support::tavrin_wstring message;
};
using SavedDiagnostics = std::vector<SavedDiagnostic>;

/// Walks the diagnostic records of one handle with SQLGetDiagRecW, from record 1 until the driver manager
/// has no more. The wide function keeps the texts independent of the process locale.
class DiagnosticRecord {
public:
    /// odbc3 tells whether the handle belongs to an ODBC 3 data source, whose SQLSTATEs need no
    /// translation. A null handle has no records.
    DiagnosticRecord(bool odbc3, const ODBCHandle& handle);
    /// Walks records saved earlier instead, which outlive the walk.
    DiagnosticRecord(bool odbc3, const SavedDiagnostics& saved);

    /// Every record of the handle, read without clearing them.
    static SavedDiagnostics Save(bool odbc3, const ODBCHandle& handle);

    /// Reads the next record and makes it current; false once there is none.
    bool Next();

    /// The current record's SQLSTATE: at most five characters, a non-ASCII code unit read as '?'.
    const std::string& GetSqlState() const { return sql_state_; }
    std::int32_t GetNativeError() const { return native_error_; }
    const Support::tavrin_wstring& GetMessage() const { return message_; }

    /// The current record's SQLSTATE in its ODBC 3 form (an ODBC 2 SQLSTATE translated where it has a
    /// translation).
    std::string_view GetODBC3SqlState() const;
    /// The row of the ODBC 3 SQLSTATE table for the current record, after an ODBC 2 SQLSTATE was
    /// translated; none when the state has no row.
    std::optional<ODBC3SqlStateRow> MapState() const;

private:
    // SQLGetDiagRecW takes a 16-bit record number; a driver manager that never runs out stops here.
    static constexpr SQLSMALLINT kLastRecordNumber = 32767;

    bool odbc3_;
    ODBCHandle handle_;
    const SavedDiagnostics* saved_ = nullptr;
    SQLSMALLINT next_record_ = 1;
    std::string sql_state_;
    std::int32_t native_error_ = 0;
    Support::tavrin_wstring message_;
};

}  // namespace Tavrin::Brovane
