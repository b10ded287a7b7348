#include "Brovane/ODBCStmtContext.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include "Brovane/BvnMessages.h"
#include "Brovane/DriverHeapReturn.h"
#include "Brovane/DriverMemory.h"
#include "Brovane/IBackgroundFetch.h"
#include "Brovane/IGetDataBuffer.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/Result.h"
#include "Brovane/SqlWCharBuffer.h"
#include "Platform/MemoryRelease.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/MemoryShare.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Brovane {
namespace {

// 08003, connection not open.
constexpr Support::DiagState kConnectionNotOpen = 23;
// 01004, string data right truncated.
constexpr Support::DiagState kStringTruncation = 4;
// The text buffer of a column attribute, in code units with the terminator.
constexpr std::size_t kAttributeCapacity = 512;
// The longest buffers, in code units with the terminator, that a 16-bit length word describes: counted in
// code units (SQLDescribeColW) and in bytes (SQLColAttributeW).
constexpr std::size_t kMaxNameUnits = std::numeric_limits<SQLSMALLINT>::max();
constexpr std::size_t kMaxAttributeUnits = kMaxNameUnits / sizeof(SQLWCHAR);

// The code units to ask a text with again, 0 when it fit in capacity (with its terminator) or capacity is the
// most. A driver that reports the whole length of a text its buffer cut (psqlODBC) is asked with a buffer as
// long as that; one that reports the part it filled, as SQLite's does for SQLDescribeColW (the driver
// manager gives it a narrow buffer of as many bytes, and a name cut inside a character would be converted
// byte by byte), with one twice as long. SQLite's lengths count bytes of UTF-8, at least as many as the code
// units the driver manager makes of them.
std::size_t LongerCapacity(SQLSMALLINT reported, std::size_t capacity, std::size_t most) {
    const auto units = static_cast<std::size_t>(std::max<SQLSMALLINT>(reported, 0));
    if (units + 1 < capacity || capacity >= most) {
        return 0;
    }
    return std::min(std::max(units + 1, 2 * capacity), most);
}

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

/// Wide arguments of one catalog call, as far as the connection's driver can take them.
struct Names {
    Names(const Support::tavrin_wstring& text, const ODBCConnContext& connection)
        : buffer(text, connection.GetWideReach()), length(buffer.GetLength16()) {}
    SqlWCharBuffer buffer;
    SQLSMALLINT length;
};

}  // namespace

ODBCStmtContext::ODBCStmtContext(ODBCConnContext& connection, Support::IWarningListener* listener,
                                 Support::ILogger* logger)
    : ODBCContext(listener, logger), connection_(connection), handle_(connection.AllocateStatementHandle()) {
    SetODBC3(connection.IsODBC3());
    // SQLite's memory is counted by its own allocator (EmbeddedSqlite.h); any other driver's on the
    // connection's count.
    memory_ = connection.GetDriverMemory();
    if (memory_ != nullptr) {
        cancel_ = std::make_unique<DriverMemory::Statement>(*memory_, handle_.get());
    }
    connection_.AddStatement(*this);
}

ODBCStmtContext::~ODBCStmtContext() {
    // The cursor is closed first, past a bound or not; a refusal is logged. The handle is freed here, its
    // driver's frees counted, and a refused free is logged.
    if (cancel_ != nullptr && cancel_->TakeRefusal()) {
        cancel_->Rearm();
    }
    if (handle_ != nullptr) {
        Support::RunReportingErrors(GetLogger(), {"Tavrin::Brovane", "ODBCStmtContext", "~ODBCStmtContext"},
                                    [this] { FreeStmt(); });
    }
    // The close may have closed the connection, and this handle with it.
    if (handle_ != nullptr) {
        Support::RunReportingErrors(GetLogger(), {"Tavrin::Brovane", "ODBCStmtContext", "~ODBCStmtContext"},
                                    [this] {
                                        (void)StopBackgroundFetch();
                                        const DriverMemory::Call counted(memory_, cancel_.get());
                                        FreeHandle(handle_);
                                    });
    }
    if (IBackgroundFetch* background = background_.load(std::memory_order_acquire)) {
        connection_.RemoveBackgroundFetch(*background);
    }
    connection_.RemoveStatement(*this);
}

void ODBCStmtContext::ReleaseForClose() {
    if (handle_ == nullptr) {
        return;
    }
    (void)StopBackgroundFetch();
    if (cancel_ != nullptr && cancel_->TakeRefusal()) {
        cancel_->Rearm();
    }
    Support::RunReportingErrors(GetLogger(), {"Tavrin::Brovane", "ODBCStmtContext", "ReleaseForClose"},
                                [this] {
                                    const DriverMemory::Call counted(memory_, cancel_.get());
                                    FreeHandle(handle_);
                                });
    handle_.reset();
}

SQLHSTMT ODBCStmtContext::StopBackgroundFetch() {
    IBackgroundFetch* background = background_.load(std::memory_order_acquire);
    if (background != nullptr) {
        background->StopFetching();
    }
    connection_.StopOtherBackgroundFetches(background);
    if (handle_ == nullptr) {
        connection_.ThrowIfClosedForMemory();
        throw Support::ErrorException(kConnectionNotOpen, Support::kComponentBridge,
                                      Support::tavrin_wstring(kBvnNotConnected), -1, -1);
    }
    return handle_.get();
}

void ODBCStmtContext::RegisterBackgroundFetch(IBackgroundFetch& background) {
    if (IBackgroundFetch* replaced = background_.exchange(&background, std::memory_order_acq_rel)) {
        connection_.RemoveBackgroundFetch(*replaced);
    }
    connection_.AddBackgroundFetch(background);
}

void ODBCStmtContext::UnregisterBackgroundFetch(IBackgroundFetch& background) {
    IBackgroundFetch* expected = &background;
    if (background_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
        connection_.RemoveBackgroundFetch(background);
    }
}

template <typename DriverCall>
SQLRETURN ODBCStmtContext::InDriver(DriverCall&& call) {
    const SQLHSTMT statement = StopBackgroundFetch();
    const std::uint64_t held = memory_ != nullptr ? memory_->GetBytes() : 0;
    SQLRETURN code = SQL_ERROR;
    {
        const DriverMemory::Call counted(memory_, cancel_.get());
        code = call(statement);
    }
    // The frees of a large result (a close, a next result) leave it in the allocator's arenas: the heap is
    // given back at once, off this worker's path.
    const std::uint64_t kept = memory_ != nullptr ? memory_->GetBytes() : 0;
    if (held > kept) {
        DriverHeapReturn::Freed(held - kept);
    }
    return code;
}

void ODBCStmtContext::ThrowIfPastDriverMemory() {
    if (cancel_ == nullptr) {
        return;
    }
    const std::optional<Support::BoundRefusal> refusal = cancel_->TakeRefusal();
    if (!refusal) {
        return;
    }
    // The driver's copy of the result goes, and what it frees is given back; the records of the canceled
    // call give way to the server's error.
    const std::uint64_t held = memory_->GetBytes();
    (void)InDriver([&](SQLHSTMT statement) { return Odbc().SQLFreeStmt(statement, SQL_CLOSE); });
    const std::uint64_t one_value_needs = cancel_->GetOneValueNeeds();
    cancel_->Rearm();
    const std::uint64_t kept = memory_->GetBytes();
    if (Support::ILogger* logger = GetLogger()) {
        logger->LogWarning(
            "Tavrin::Brovane", "ODBCStmtContext", "ThrowIfPastDriverMemory",
            "The data source's driver held %llu bytes for a statement's data-source connection (%llu once "
            "the statement's result was closed), and its memory for the %s would exceed its bound of %llu "
            "bytes (setting %s): the statement was canceled",
            static_cast<unsigned long long>(held), static_cast<unsigned long long>(kept),
            Support::NameOf(refusal->level), static_cast<unsigned long long>(refusal->bound),
            refusal->setting != nullptr ? refusal->setting : "none");
    }
    // What the connection still holds past the bound closes it, and so does a connection the driver lost
    // for the refusal.
    connection_.ThrowIfPastDriverMemory(&*refusal);
    // The driver's blocks went back to the heap, which keeps them unless asked (the read was ended for
    // the process's memory).
    Platform::ReturnFreeMemory();
    throw DriverMemory::RefusalError(*refusal, one_value_needs);
}

SQLRETURN ODBCStmtContext::Check(SQLRETURN code) {
    Result result(this, GetWarningListener(), GetHandle(), true, nullptr);
    CheckMending(result, code, GetWarningListener());
    return code;
}

void ODBCStmtContext::CheckMending(Result& result, SQLRETURN code, Support::IWarningListener* listener) {
    ThrowIfPastDriverMemory();
    CheckCode(result, code, listener);
}

void ODBCStmtContext::CheckCode(Result& result, SQLRETURN code, Support::IWarningListener* listener) {
    if (code != SQL_ERROR) {
        result.Check(code);
        return;
    }
    // The statement's records are read first: the mending calls on the connection.
    try {
        result.Check(code);
    } catch (...) {
        if (connection_.MendSqliteTransaction() && listener != nullptr) {
            listener->PostError(
                Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                        Support::tavrin_wstring(kBvnSqliteTransactionRolledBack), -1, -1));
        }
        throw;
    }
}

void ODBCStmtContext::BindCol(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN length,
                              SQLLEN* indicator) {
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLBindCol(statement, column, c_type, buffer, length, indicator);
    }));
}

void ODBCStmtContext::Unbind() {
    Check(InDriver([&](SQLHSTMT statement) { return Odbc().SQLFreeStmt(statement, SQL_UNBIND); }));
}

void ODBCStmtContext::BindParameter(SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                                    SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT digits,
                                    SQLPOINTER value, SQLLEN buffer_length, SQLLEN* indicator) {
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLBindParameter(statement, number, io_type, c_type, sql_type, column_size, digits,
                                       value, buffer_length, indicator);
    }));
}

// SQLCancel on the handle as it is, without stopping a background fetch: made by the statement's worker, or
// by CancelRunning from another thread on a driver whose SQLCancel may run beside a call on the handle.
void ODBCStmtContext::Cancel() {
    if (handle_ == nullptr) {
        // Released with its connection, closed for its driver's memory: nothing runs on it.
        return;
    }
    // A refusal of the statement's memory is for its own worker to answer, not for a cancel's.
    Result result(this, GetWarningListener(), GetHandle(), true, nullptr);
    CheckCode(result, Odbc().SQLCancel(handle_.get()), GetWarningListener());
}

void ODBCStmtContext::CancelRunning() {
    if (connection_.InterruptSqlite()) {
        return;
    }
    Cancel();
}

void ODBCStmtContext::CloseCursor() {
    Check(InDriver([&](SQLHSTMT statement) { return Odbc().SQLCloseCursor(statement); }));
}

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
    const auto call = odbc2_call ? Odbc().SQLColAttributesW : Odbc().SQLColAttributeW;
    // A text cut by its buffer is asked again with a longer one (LongerCapacity).
    std::size_t units = kAttributeCapacity;
    for (;;) {
        SqlWCharBuffer buffer(units);
        const SQLSMALLINT capacity = want_text ? static_cast<SQLSMALLINT>(buffer.GetCapacityInBytes()) : 0;
        SQLSMALLINT byte_length = 0;
        const SQLRETURN code = InDriver([&](SQLHSTMT statement) {
            return call(statement, column, field, buffer.Get(), capacity, &byte_length, &number);
        });
        const SQLSMALLINT reported = byte_length / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR));
        if (want_text && SQL_SUCCEEDED(code)) {
            if (const std::size_t longer = LongerCapacity(reported, units, kMaxAttributeUnits)) {
                units = longer;
                continue;
            }
        }
        Check(code);
        if (want_text) {
            text = buffer.ToWString(buffer.ToTerminator(reported));
        }
        return;
    }
}

void ODBCStmtContext::ColumnPrivileges(const WString& catalog, const WString& schema, const WString& table,
                                       const WString& column) {
    ++cursor_serial_;
    Names c(catalog, connection_), s(schema, connection_), t(table, connection_), n(column, connection_);
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLColumnPrivilegesW(statement, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                           t.buffer.Get(), t.length, n.buffer.Get(), n.length);
    }));
}

void ODBCStmtContext::Columns(const WString& catalog, const WString& schema, const WString& table,
                              const WString& column) {
    ++cursor_serial_;
    Names c(catalog, connection_), s(schema, connection_), t(table, connection_), n(column, connection_);
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLColumnsW(statement, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                  t.buffer.Get(), t.length, n.buffer.Get(), n.length);
    }));
}

void ODBCStmtContext::DescribeCol(SQLUSMALLINT column, DescribedColumn& described) {
    // A name buffer as wide as ColAttribute's at first, since psqlodbc fails the call without one; a name it
    // cut is asked again with a longer one (LongerCapacity).
    std::size_t capacity = kAttributeCapacity;
    for (;;) {
        described.name.assign(capacity, 0);
        described.name_length = 0;
        described.type = 0;
        described.size = 0;
        described.digits = 0;
        described.nullable = 0;
        const SQLRETURN code = InDriver([&](SQLHSTMT statement) {
            return Odbc().SQLDescribeColW(statement, column, described.name.data(),
                                          static_cast<SQLSMALLINT>(capacity), &described.name_length,
                                          &described.type, &described.size, &described.digits,
                                          &described.nullable);
        });
        if (SQL_SUCCEEDED(code)) {
            if (const std::size_t longer = LongerCapacity(described.name_length, capacity, kMaxNameUnits)) {
                capacity = longer;
                continue;
            }
        }
        Check(code);
        break;
    }
    const auto units = static_cast<std::size_t>(std::max<SQLSMALLINT>(described.name_length, 0));
    described.name.resize(std::min(units, capacity - 1));
    // The terminator, where a driver reports the length in UTF-8 bytes (SQLite's).
    described.name.erase(std::find(described.name.begin(), described.name.end(), SQLWCHAR{0}),
                         described.name.end());
}

void ODBCStmtContext::DescribeParam(SQLUSMALLINT number, SQLSMALLINT& type, SQLULEN& size,
                                    SQLSMALLINT& digits, SQLSMALLINT& nullable) {
    type = 0;
    size = 0;
    digits = 0;
    nullable = 0;
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLDescribeParam(statement, number, &type, &size, &digits, &nullable);
    }));
}

bool ODBCStmtContext::Execute(Support::IWarningListener* listener) {
    ++cursor_serial_;
    executed_without_data_ = false;
    const SQLRETURN code = InDriver([&](SQLHSTMT statement) { return Odbc().SQLExecute(statement); });
    Result result(this, listener, GetHandle(), true, nullptr);
    CheckMending(result, code, listener);
    executed_without_data_ = code == SQL_NO_DATA;
    return code == SQL_NEED_DATA;
}

void ODBCStmtContext::ExecDirect(const WString& sql) { ExecDirect(sql, GetWarningListener()); }

void ODBCStmtContext::ExecDirect(const WString& sql, Support::IWarningListener* listener) {
    ++cursor_serial_;
    executed_without_data_ = false;
    SqlWCharBuffer text(sql, connection_.GetWideReach());
    const SQLRETURN code = InDriver(
        [&](SQLHSTMT statement) { return Odbc().SQLExecDirectW(statement, text.Get(), text.GetLength32()); });
    Result result(this, listener, GetHandle(), true, nullptr);
    CheckMending(result, code, listener);
    executed_without_data_ = code == SQL_NO_DATA;
}

bool ODBCStmtContext::Fetch(bool post_truncation) {
    return FinishFetch(InDriver([&](SQLHSTMT statement) { return Odbc().SQLFetch(statement); }),
                       post_truncation);
}

SavedDiagnostics ODBCStmtContext::SaveDiagnostics() const {
    return DiagnosticRecord::Save(IsODBC3(), GetHandle());
}

SQLRETURN ODBCStmtContext::FetchOnly() {
    const DriverMemory::Call call(memory_, cancel_.get());
    return Odbc().SQLFetch(handle_.get());
}

bool ODBCStmtContext::FinishFetch(SQLRETURN code, bool post_truncation, const SavedDiagnostics* saved) {
    Result result(this, GetWarningListener(), GetHandle(), post_truncation, nullptr);
    if (saved != nullptr) {
        result.ReadFrom(*saved);
    }
    CheckMending(result, code, GetWarningListener());
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

void ODBCStmtContext::ForeignKeys(const WString& pk_catalog, const WString& pk_schema,
                                  const WString& pk_table, const WString& fk_catalog,
                                  const WString& fk_schema, const WString& fk_table) {
    ++cursor_serial_;
    Names pc(pk_catalog, connection_), ps(pk_schema, connection_), pt(pk_table, connection_),
        fc(fk_catalog, connection_), fs(fk_schema, connection_), ft(fk_table, connection_);
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLForeignKeysW(statement, pc.buffer.Get(), pc.length, ps.buffer.Get(), ps.length,
                                      pt.buffer.Get(), pt.length, fc.buffer.Get(), fc.length, fs.buffer.Get(),
                                      fs.length, ft.buffer.Get(), ft.length);
    }));
}

void ODBCStmtContext::FreeStmt() {
    Check(InDriver([&](SQLHSTMT statement) { return Odbc().SQLFreeStmt(statement, SQL_CLOSE); }));
}

bool ODBCStmtContext::GetData(SQLUSMALLINT column, IGetDataBuffer* buffer, SQLLEN& length,
                              std::int32_t& status) {
    if (buffer == nullptr) {
        return false;
    }
    const SQLRETURN code = InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLGetData(statement, column, buffer->GetCType(), buffer->GetBuffer(),
                                 buffer->GetBufferLength(), buffer->GetLengthIndicator());
    });
    return FinishGetData(code, buffer, length, status);
}

SQLRETURN ODBCStmtContext::GetDataOnly(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer,
                                       SQLLEN length, SQLLEN* indicator) {
    const DriverMemory::Call call(memory_, cancel_.get());
    return Odbc().SQLGetData(handle_.get(), column, c_type, buffer, length, indicator);
}

bool ODBCStmtContext::FinishGetData(SQLRETURN code, IGetDataBuffer* buffer, SQLLEN& length,
                                    std::int32_t& status, const SavedDiagnostics* saved) {
    bool truncated = false;
    if (code == SQL_SUCCESS) {
        ThrowIfPastDriverMemory();
    } else {
        // The caller reads on while the value is truncated, so 01004 is collected, not posted.
        Result result(this, GetWarningListener(), GetHandle(), false, nullptr);
        if (saved != nullptr) {
            result.ReadFrom(*saved);
        }
        CheckMending(result, code, GetWarningListener());
        truncated = code == SQL_SUCCESS_WITH_INFO && result.HasWarningState(kStringTruncation);
    }
    buffer->MoveData(GetWarningListener(), status, length);
    return truncated;
}

bool ODBCStmtContext::GetDescField(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER buffer, SQLINTEGER length, SQLINTEGER* out_length) {
    // A descriptor of the statement's: its driver's memory counts as in the statement's own calls.
    const SQLRETURN code = InDriver([&](SQLHSTMT) {
        return Odbc().SQLGetDescFieldW(descriptor, record, field, buffer, length, out_length);
    });
    Result result(this, GetWarningListener(), ODBCHandle{SQL_HANDLE_DESC, descriptor}, true, nullptr);
    result.Check(code);
    return result.IsSuccess();
}

void ODBCStmtContext::GetStmtAttr(SQLINTEGER attribute, SQLPOINTER buffer, SQLINTEGER length,
                                  SQLINTEGER* out_length) {
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLGetStmtAttrW(statement, attribute, buffer, length, out_length);
    }));
}

void ODBCStmtContext::GetTypeInfo(SQLSMALLINT type) {
    ++cursor_serial_;
    Check(InDriver([&](SQLHSTMT statement) { return Odbc().SQLGetTypeInfoW(statement, type); }));
}

bool ODBCStmtContext::MoreResults() {
    const SQLRETURN code =
        Check(InDriver([&](SQLHSTMT statement) { return Odbc().SQLMoreResults(statement); }));
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

SQLSMALLINT ODBCStmtContext::NumParams() {
    SQLSMALLINT count = -1;
    Check(InDriver([&](SQLHSTMT statement) { return Odbc().SQLNumParams(statement, &count); }));
    return count;
}

SQLSMALLINT ODBCStmtContext::NumResultCols() {
    SQLSMALLINT count = -1;
    Check(InDriver([&](SQLHSTMT statement) { return Odbc().SQLNumResultCols(statement, &count); }));
    return count;
}

bool ODBCStmtContext::ParamData(SQLPOINTER& token) {
    const SQLRETURN code =
        Check(InDriver([&](SQLHSTMT statement) { return Odbc().SQLParamData(statement, &token); }));
    executed_without_data_ = code == SQL_NO_DATA;
    return code == SQL_NEED_DATA;
}

void ODBCStmtContext::Prepare(const WString& sql) {
    SqlWCharBuffer text(sql, connection_.GetWideReach());
    // What SQLite takes to prepare a text grows with its shape (doubling with each level of some), not with
    // the client's data: it meets a ceiling below the client's share.
    const Support::MemoryPrepareScope preparing;
    Check(InDriver(
        [&](SQLHSTMT statement) { return Odbc().SQLPrepareW(statement, text.Get(), text.GetLength32()); }));
}

void ODBCStmtContext::PrimaryKeys(const WString& catalog, const WString& schema, const WString& table) {
    ++cursor_serial_;
    Names c(catalog, connection_), s(schema, connection_), t(table, connection_);
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLPrimaryKeysW(statement, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                      t.buffer.Get(), t.length);
    }));
}

void ODBCStmtContext::ProcedureColumns(const WString& catalog, const WString& schema,
                                       const WString& procedure, const WString& column) {
    ++cursor_serial_;
    Names c(catalog, connection_), s(schema, connection_), p(procedure, connection_), n(column, connection_);
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLProcedureColumnsW(statement, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                           p.buffer.Get(), p.length, n.buffer.Get(), n.length);
    }));
}

void ODBCStmtContext::Procedures(const WString& catalog, const WString& schema, const WString& procedure) {
    ++cursor_serial_;
    Names c(catalog, connection_), s(schema, connection_), p(procedure, connection_);
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLProceduresW(statement, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                     p.buffer.Get(), p.length);
    }));
}

void ODBCStmtContext::PutData(SQLPOINTER data, SQLLEN length) {
    Check(InDriver([&](SQLHSTMT statement) { return Odbc().SQLPutData(statement, data, length); }));
}

void ODBCStmtContext::ResetParams() {
    Check(InDriver([&](SQLHSTMT statement) { return Odbc().SQLFreeStmt(statement, SQL_RESET_PARAMS); }));
}

SQLLEN ODBCStmtContext::RowCount() {
    SQLLEN count = 0;
    Check(InDriver([&](SQLHSTMT statement) { return Odbc().SQLRowCount(statement, &count); }));
    return count;
}

bool ODBCStmtContext::SetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length) {
    const SQLRETURN code = Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLSetStmtAttrW(statement, attribute, value, string_length);
    }));
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

void ODBCStmtContext::SpecialColumns(SQLUSMALLINT identifier_type, const WString& catalog,
                                     const WString& schema, const WString& table, SQLUSMALLINT scope,
                                     SQLUSMALLINT nullable) {
    ++cursor_serial_;
    Names c(catalog, connection_), s(schema, connection_), t(table, connection_);
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLSpecialColumnsW(statement, identifier_type, c.buffer.Get(), c.length, s.buffer.Get(),
                                         s.length, t.buffer.Get(), t.length, scope, nullable);
    }));
}

void ODBCStmtContext::Statistics(const WString& catalog, const WString& schema, const WString& table,
                                 SQLUSMALLINT unique, SQLUSMALLINT reserved) {
    ++cursor_serial_;
    Names c(catalog, connection_), s(schema, connection_), t(table, connection_);
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLStatisticsW(statement, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                     t.buffer.Get(), t.length, unique, reserved);
    }));
}

void ODBCStmtContext::TablePrivileges(const WString& catalog, const WString& schema, const WString& table) {
    ++cursor_serial_;
    Names c(catalog, connection_), s(schema, connection_), t(table, connection_);
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLTablePrivilegesW(statement, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                          t.buffer.Get(), t.length);
    }));
}

void ODBCStmtContext::Tables(const WString& catalog, const WString& schema, const WString& table,
                             const WString& table_type) {
    ++cursor_serial_;
    Names c(catalog, connection_), s(schema, connection_), t(table, connection_), y(table_type, connection_);
    Check(InDriver([&](SQLHSTMT statement) {
        return Odbc().SQLTablesW(statement, c.buffer.Get(), c.length, s.buffer.Get(), s.length,
                                 t.buffer.Get(), t.length, y.buffer.Get(), y.length);
    }));
}

}  // namespace Tavrin::Brovane
