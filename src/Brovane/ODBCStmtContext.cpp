#include "Brovane/ODBCStmtContext.h"

#include <array>
#include <utility>

#include "Brovane/IGetDataBuffer.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/Result.h"
#include "Brovane/SqlWCharBuffer.h"
#include "Support/ErrorException.h"

namespace Tavrin::Brovane {
namespace {

// 01004, string data right truncated.
constexpr Support::DiagState kStringTruncation = 4;
// The text buffer of a column attribute, in code units with the terminator.
constexpr std::size_t kAttributeCapacity = 512;

// ODBC 2 field numbers of SQLColAttributes and the ODBC 3 fields that replace them.
constexpr std::array<std::pair<SQLUSMALLINT, SQLUSMALLINT>, 6> kODBC3Fields{{
    {SQL_COLUMN_COUNT, SQL_DESC_COUNT},
    {SQL_COLUMN_NAME, SQL_DESC_NAME},
    {SQL_COLUMN_NULLABLE, SQL_DESC_NULLABLE},
    {SQL_COLUMN_LENGTH, SQL_DESC_LENGTH},
    {SQL_COLUMN_SCALE, SQL_DESC_SCALE},
    {SQL_COLUMN_PRECISION, SQL_DESC_PRECISION},
}};
static_assert(SQL_COLUMN_LENGTH == 3 && SQL_DESC_LENGTH == 1003);

/// Wide arguments of one catalog call.
struct Names {
    explicit Names(const Support::tavrin_wstring& text) : buffer(text), length(buffer.GetLength16()) {}
    SqlWCharBuffer buffer;
    SQLSMALLINT length;
};

}  // namespace

ODBCStmtContext::ODBCStmtContext(ODBCConnContext& connection, Support::IWarningListener* listener,
                                 Support::ILogger* logger)
    : ODBCContext(listener, logger), connection_(connection) {
    SetODBC3(connection.IsODBC3());
    handle_ = connection.AllocateStatementHandle();
}

ODBCStmtContext::~ODBCStmtContext() {
    try {
        FreeStmt();
    } catch (const Support::ErrorException&) {
    } catch (...) {
    }
    try {
        FreeHandle(handle_);
    } catch (const Support::ErrorException&) {
    } catch (...) {
    }
}

SQLRETURN ODBCStmtContext::Check(SQLRETURN code) {
    Result result(this, GetWarningListener(), handle_, true, nullptr);
    result.Check(code);
    return code;
}

void ODBCStmtContext::BindCol(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN length,
                              SQLLEN* indicator) {
    Check(Odbc().SQLBindCol(handle_.handle, column, c_type, buffer, length, indicator));
}

void ODBCStmtContext::Unbind() { Check(Odbc().SQLFreeStmt(handle_.handle, SQL_UNBIND)); }

void ODBCStmtContext::BindParameter(SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                                    SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT digits,
                                    SQLPOINTER value, SQLLEN buffer_length, SQLLEN* indicator) {
    Check(Odbc().SQLBindParameter(handle_.handle, number, io_type, c_type, sql_type, column_size, digits,
                                  value, buffer_length, indicator));
}

void ODBCStmtContext::Cancel() { Check(Odbc().SQLCancel(handle_.handle)); }

void ODBCStmtContext::CloseCursor() { Check(Odbc().SQLCloseCursor(handle_.handle)); }

void ODBCStmtContext::ColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, bool want_text, WString& text,
                                   SQLLEN& number) {
    bool odbc2_call = false;
    if (IsODBC3()) {
        for (const auto& [odbc2, odbc3] : kODBC3Fields) {
            if (field == odbc2) {
                field = odbc3;
                break;
            }
        }
    } else if (field == SQL_DESC_LENGTH || field == SQL_DESC_SCALE || field == SQL_DESC_PRECISION) {
        field = field == SQL_DESC_LENGTH  ? SQL_COLUMN_LENGTH
                : field == SQL_DESC_SCALE ? SQL_COLUMN_SCALE
                                          : SQL_COLUMN_PRECISION;
        odbc2_call = true;
    }
    SqlWCharBuffer buffer(kAttributeCapacity);
    const SQLSMALLINT capacity = want_text ? static_cast<SQLSMALLINT>(buffer.GetCapacityInBytes()) : 0;
    SQLSMALLINT byte_length = 0;
    const auto call = odbc2_call ? Odbc().SQLColAttributesW : Odbc().SQLColAttributeW;
    Check(call(handle_.handle, column, field, buffer.Get(), capacity, &byte_length, &number));
    if (want_text) {
        text = buffer.ToWString(byte_length / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)));
    }
}

void ODBCStmtContext::ColumnPrivileges(const WString& catalog, const WString& schema, const WString& table,
                                       const WString& column) {
    Names c(catalog), s(schema), t(table), n(column);
    Check(Odbc().SQLColumnPrivilegesW(handle_.handle, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                      t.buffer.Get(), t.length, n.buffer.Get(), n.length));
}

void ODBCStmtContext::Columns(const WString& catalog, const WString& schema, const WString& table,
                              const WString& column) {
    Names c(catalog), s(schema), t(table), n(column);
    Check(Odbc().SQLColumnsW(handle_.handle, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                             t.buffer.Get(), t.length, n.buffer.Get(), n.length));
}

SQLSMALLINT ODBCStmtContext::DescribeColType(SQLUSMALLINT column) {
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    // The name is read through ColAttribute; a buffer is passed all the same, as wide as there, since
    // psqlodbc fails the call without one.
    SqlWCharBuffer name(kAttributeCapacity);
    SQLSMALLINT name_length = 0;
    Check(Odbc().SQLDescribeColW(handle_.handle, column, name.Get(),
                                 static_cast<SQLSMALLINT>(name.GetCapacity()), &name_length, &type, &size,
                                 &digits, &nullable));
    return type;
}

void ODBCStmtContext::DescribeParam(SQLUSMALLINT number, SQLSMALLINT& type, SQLULEN& size,
                                    SQLSMALLINT& digits, SQLSMALLINT& nullable) {
    type = 0;
    size = 0;
    digits = 0;
    nullable = 0;
    Check(Odbc().SQLDescribeParam(handle_.handle, number, &type, &size, &digits, &nullable));
}

bool ODBCStmtContext::Execute(Support::IWarningListener* listener) {
    const SQLRETURN code = Odbc().SQLExecute(handle_.handle);
    Result result(this, listener, handle_, true, nullptr);
    result.Check(code);
    return code == SQL_NEED_DATA;
}

bool ODBCStmtContext::Fetch(bool post_truncation) {
    const SQLRETURN code = Odbc().SQLFetch(handle_.handle);
    Result result(this, GetWarningListener(), handle_, post_truncation, nullptr);
    result.Check(code);
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

void ODBCStmtContext::ForeignKeys(const WString& pk_catalog, const WString& pk_schema,
                                  const WString& pk_table, const WString& fk_catalog,
                                  const WString& fk_schema, const WString& fk_table) {
    Names pc(pk_catalog), ps(pk_schema), pt(pk_table), fc(fk_catalog), fs(fk_schema), ft(fk_table);
    Check(Odbc().SQLForeignKeysW(handle_.handle, pc.buffer.Get(), pc.length, ps.buffer.Get(), ps.length,
                                 pt.buffer.Get(), pt.length, fc.buffer.Get(), fc.length, fs.buffer.Get(),
                                 fs.length, ft.buffer.Get(), ft.length));
}

void ODBCStmtContext::FreeStmt() { Check(Odbc().SQLFreeStmt(handle_.handle, SQL_CLOSE)); }

bool ODBCStmtContext::GetData(SQLUSMALLINT column, IGetDataBuffer* buffer, SQLLEN& length,
                              std::int32_t& status) {
    if (buffer == nullptr) {
        return false;
    }
    const SQLRETURN code = Odbc().SQLGetData(handle_.handle, column, buffer->GetCType(), buffer->GetBuffer(),
                                             buffer->GetBufferLength(), buffer->GetLengthIndicator());
    bool truncated = false;
    if (code != SQL_SUCCESS) {
        // The caller reads on while the value is truncated, so 01004 is collected, not posted.
        Result result(this, GetWarningListener(), handle_, false, nullptr);
        result.Check(code);
        truncated = code == SQL_SUCCESS_WITH_INFO && result.HasWarningState(kStringTruncation);
    }
    buffer->MoveData(GetWarningListener(), status, length);
    return truncated;
}

bool ODBCStmtContext::GetDescField(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER buffer, SQLINTEGER length, SQLINTEGER* out_length) {
    const SQLRETURN code = Odbc().SQLGetDescFieldW(descriptor, record, field, buffer, length, out_length);
    Result result(this, GetWarningListener(), ODBCHandle{SQL_HANDLE_DESC, descriptor}, true, nullptr);
    result.Check(code);
    return result.IsSuccess();
}

void ODBCStmtContext::GetStmtAttr(SQLINTEGER attribute, SQLPOINTER buffer, SQLINTEGER length,
                                  SQLINTEGER* out_length) {
    Check(Odbc().SQLGetStmtAttrW(handle_.handle, attribute, buffer, length, out_length));
}

void ODBCStmtContext::GetTypeInfo(SQLSMALLINT type) { Check(Odbc().SQLGetTypeInfoW(handle_.handle, type)); }

bool ODBCStmtContext::MoreResults() {
    const SQLRETURN code = Check(Odbc().SQLMoreResults(handle_.handle));
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

SQLSMALLINT ODBCStmtContext::NumParams() {
    SQLSMALLINT count = -1;
    Check(Odbc().SQLNumParams(handle_.handle, &count));
    return count;
}

SQLSMALLINT ODBCStmtContext::NumResultCols() {
    SQLSMALLINT count = -1;
    Check(Odbc().SQLNumResultCols(handle_.handle, &count));
    return count;
}

bool ODBCStmtContext::ParamData(SQLPOINTER& token) {
    return Check(Odbc().SQLParamData(handle_.handle, &token)) == SQL_NEED_DATA;
}

void ODBCStmtContext::Prepare(const WString& sql) {
    SqlWCharBuffer text(sql);
    Check(Odbc().SQLPrepareW(handle_.handle, text.Get(), text.GetLength32()));
}

void ODBCStmtContext::PrimaryKeys(const WString& catalog, const WString& schema, const WString& table) {
    Names c(catalog), s(schema), t(table);
    Check(Odbc().SQLPrimaryKeysW(handle_.handle, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                 t.buffer.Get(), t.length));
}

void ODBCStmtContext::ProcedureColumns(const WString& catalog, const WString& schema,
                                       const WString& procedure, const WString& column) {
    Names c(catalog), s(schema), p(procedure), n(column);
    Check(Odbc().SQLProcedureColumnsW(handle_.handle, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                      p.buffer.Get(), p.length, n.buffer.Get(), n.length));
}

void ODBCStmtContext::Procedures(const WString& catalog, const WString& schema, const WString& procedure) {
    Names c(catalog), s(schema), p(procedure);
    Check(Odbc().SQLProceduresW(handle_.handle, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                p.buffer.Get(), p.length));
}

void ODBCStmtContext::PutData(SQLPOINTER data, SQLLEN length) {
    Check(Odbc().SQLPutData(handle_.handle, data, length));
}

void ODBCStmtContext::ResetParams() { Check(Odbc().SQLFreeStmt(handle_.handle, SQL_RESET_PARAMS)); }

SQLLEN ODBCStmtContext::RowCount() {
    SQLLEN count = 0;
    Check(Odbc().SQLRowCount(handle_.handle, &count));
    return count;
}

bool ODBCStmtContext::SetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length) {
    const SQLRETURN code = Check(Odbc().SQLSetStmtAttrW(handle_.handle, attribute, value, string_length));
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

void ODBCStmtContext::SpecialColumns(SQLUSMALLINT identifier_type, const WString& catalog,
                                     const WString& schema, const WString& table, SQLUSMALLINT scope,
                                     SQLUSMALLINT nullable) {
    Names c(catalog), s(schema), t(table);
    Check(Odbc().SQLSpecialColumnsW(handle_.handle, identifier_type, c.buffer.Get(), c.length, s.buffer.Get(),
                                    s.length, t.buffer.Get(), t.length, scope, nullable));
}

void ODBCStmtContext::Statistics(const WString& catalog, const WString& schema, const WString& table,
                                 SQLUSMALLINT unique, SQLUSMALLINT reserved) {
    Names c(catalog), s(schema), t(table);
    Check(Odbc().SQLStatisticsW(handle_.handle, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                t.buffer.Get(), t.length, unique, reserved));
}

void ODBCStmtContext::TablePrivileges(const WString& catalog, const WString& schema, const WString& table) {
    Names c(catalog), s(schema), t(table);
    Check(Odbc().SQLTablePrivilegesW(handle_.handle, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                     t.buffer.Get(), t.length));
}

void ODBCStmtContext::Tables(const WString& catalog, const WString& schema, const WString& table,
                             const WString& table_type) {
    Names c(catalog), s(schema), t(table), y(table_type);
    Check(Odbc().SQLTablesW(handle_.handle, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                            t.buffer.Get(), t.length, y.buffer.Get(), y.length));
}

}  // namespace Tavrin::Brovane
