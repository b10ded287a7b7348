#pragma once

#include <cstdint>
#include <map>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ErrorException;
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Brovane {

class ODBCStmtContext;

/// What a procedure call written in the ODBC call escape ({call p(?, ?)}, {? = call p(?)}) tells about its
/// markers: the direction of each (the ODBC codes 1 input, 2 input/output, 4 output, 5 return value) and
/// the name the procedure gives it. Found once, before the query executor prepares the text for good:
/// from the implementation parameter descriptor where the driver fills it, else from SQLProcedureColumns
/// matched against the call's argument list. Read-only afterwards.
class ProcedureParameters {
public:
    /// The statement context and the logger (may be null) outlive the object.
    ProcedureParameters(ODBCStmtContext& statement, Support::ILogger* logger);

    /// The procedure's name, lower case with any qualifier, or the null string when the text is no call
    /// escape.
    static Support::tavrin_wstring FindProcName(const Support::tavrin_wstring& sql);

    /// Fills the maps for a call escape; does nothing for any other text. Prepares the text itself and
    /// may run SQLProcedureColumns on the handle, whose cursor is closed afterwards. Only a failure of
    /// that prepare escapes; a catalog read that fails leaves the maps as far as they were filled and
    /// posts "BvnProcParamTypesUnread" or "BvnProcParamNamesUnread" to the statement's listener.
    void InitializeProcedureParameterTypes(const Support::tavrin_wstring& sql);
    /// Types and names from the implementation parameter descriptor; false when the driver cannot tell.
    bool InitializeProcedureParameterTypesDesc(const Support::tavrin_wstring& sql);
    /// Names from SQLProcedureColumns, one per row in row order.
    void InitializeProcedureParameterNamesCatalog(const Support::tavrin_wstring& sql,
                                                  const Support::tavrin_wstring& procedure);
    /// Types and names from SQLProcedureColumns, matched by position against the call's argument list:
    /// only arguments written as a lone "?" are parameters.
    void InitializeProcedureParameterTypesCatalog(const Support::tavrin_wstring& sql,
                                                  const Support::tavrin_wstring& procedure);

    /// The direction found for the parameter (numbers from 1), or 1 (input) when none was.
    std::uint32_t GetProcedureParameterType(std::uint16_t number) const;
    /// The name found for the parameter, or null.
    const Support::tavrin_wstring* GetProcedureParameterName(std::uint16_t number) const;

    const std::map<std::uint16_t, std::uint32_t>& GetTypes() const { return types_; }
    const std::map<std::uint16_t, Support::tavrin_wstring>& GetNames() const { return names_; }

private:
    /// Closes the cursor of a catalog query; a refusal is logged, and the parameters keep what they have.
    void CloseCatalogCursor();
    /// SQL_MAX_COLUMN_NAME_LEN, or fallback when the driver reports 0 or fails to answer.
    std::uint16_t MaxColumnNameLength(std::uint16_t fallback) const;
    /// Files a non-empty name for the parameter. With data source type 1, names arrive with a leading
    /// character that is not part of them.
    void StoreName(std::uint16_t number, const Support::tavrin_wstring& name);
    void LogEntry(const char* method) const;
    /// The call still runs, but not as the procedure declares it: the client gets the warning (key,
    /// with the procedure's name) and the log says why.
    void WarnCatalogUnread(const char* key, const Support::tavrin_wstring& procedure,
                           const Support::ErrorException& error) const;

    ODBCStmtContext& statement_;
    Support::ILogger* logger_;
    std::map<std::uint16_t, std::uint32_t> types_;
    std::map<std::uint16_t, Support::tavrin_wstring> names_;
};

}  // namespace Tavrin::Brovane
