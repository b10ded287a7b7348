#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Brovane/DiagnosticRecord.h"
#include "Brovane/DriverMemory.h"
#include "Brovane/IConnectionStatement.h"
#include "Brovane/ODBCContext.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Brovane {

class IBackgroundFetch;
class IGetDataBuffer;
class ODBCConnContext;
class Result;

/// What SQLDescribeColW reports of one result column.
struct DescribedColumn {
    std::vector<SQLWCHAR> name;   // as far as the buffer held it, without the terminator
    SQLSMALLINT name_length = 0;  // of the whole name, as reported
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;

    bool operator==(const DescribedColumn&) const = default;
};

/// The statement handle of one bridge statement and the wrappers of the ODBC functions called on it.
/// Catalog names are converted into wide arguments (a null name becomes a null pointer with length 0);
/// numbers pass unchanged. Failures raise ErrorException (see Result); warnings go to the listener.
/// CancelRunning may run on another thread while Execute or Fetch runs; every other call comes from the
/// worker that serves the statement, except the fetches of a registered background fetch (FetchOnly), which
/// every other call but Cancel and CancelRunning first stops.
/// On a data source other than SQLite, what the driver allocates in the calls counts on the connection's
/// tally (DriverMemory); a call that takes it past a bound is canceled, and it (or the next call that
/// finishes a background fetch) throws "BvnDriverMemoryTooLarge" once the statement's cursor is closed, or
/// "BvnDriverConnectionMemoryTooLarge" when the connection then still holds past it and was closed.
class ODBCStmtContext final : public ODBCContext, public IConnectionStatement {
public:
    using WString = Support::tavrin_wstring;

    /// Allocates a statement handle on the connection, which outlives this context, and takes its ODBC 3
    /// flag; throws when that fails.
    ODBCStmtContext(ODBCConnContext& connection, Support::IWarningListener* listener,
                    Support::ILogger* logger);
    /// Closes the cursor and frees the handle; never throws.
    ~ODBCStmtContext() override;

    ODBCConnContext& GetConnContext() const { return connection_; }
    /// The connection is being closed for what its driver holds (ODBCConnContext::ThrowIfPastDriverMemory):
    /// the background fetch is stopped and the handle freed; every later call on the statement throws
    /// "BvnNotConnected", the first the connection's error when it was closed between requests
    /// (ODBCConnContext::ThrowIfClosedForMemory). On the connection's worker.
    void ReleaseForClose() override;
    ODBCHandle GetHandle() const { return RecordOf(handle_); }
    /// Counts the calls that may open a cursor (Execute and the catalog calls), so that the owner of a
    /// cursor can tell whether a later call has replaced it.
    std::uint64_t GetCursorSerial() const { return cursor_serial_; }

    /// SQLBindCol: the buffer and the indicator stay valid until Unbind (or the handle goes).
    void BindCol(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN length,
                 SQLLEN* indicator);
    /// SQLFreeStmt(SQL_UNBIND): the statement forgets every column buffer bound to it.
    void Unbind();
    void BindParameter(SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                       SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN buffer_length,
                       SQLLEN* indicator);
    /// SQLCancel, from the statement's own worker: ends a need-data sequence. Not from another thread while
    /// the worker is in a call on SQLite's driver, which frees the statement that call uses: CancelRunning.
    void Cancel();
    /// From another thread, while the statement's worker may be in a call: on SQLite interrupts the
    /// connection's database handle (its driver's SQLCancel would free the statement that worker is using);
    /// elsewhere SQLCancel.
    void CancelRunning();
    void CloseCursor();
    /// A column attribute under its ODBC 3 field number (ODBC 2 numbers are moved over) or, on an ODBC 2
    /// data source, through SQLColAttributesW for the fields it knows. The text is set only when wanted.
    void ColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, bool want_text, WString& text, SQLLEN& number);
    void ColumnPrivileges(const WString& catalog, const WString& schema, const WString& table,
                          const WString& column);
    void Columns(const WString& catalog, const WString& schema, const WString& table, const WString& column);
    /// SQLDescribeColW into described, whose name keeps its storage from one call to the next; a name the
    /// buffer cut is asked again with a longer buffer, up to the longest the call can describe.
    void DescribeCol(SQLUSMALLINT column, DescribedColumn& described);
    /// The outputs are zeroed before the call.
    void DescribeParam(SQLUSMALLINT number, SQLSMALLINT& type, SQLULEN& size, SQLSMALLINT& digits,
                       SQLSMALLINT& nullable);
    /// Reports to the given listener instead of the context's; true when data at execution is needed.
    bool Execute(Support::IWarningListener* listener);
    /// SQLExecDirectW of a text without parameters, which the driver sends as it is (no prepared statement
    /// on the data source: a driver that follows the transaction commands it sends sees it).
    void ExecDirect(const WString& sql);
    /// As ExecDirect, reporting to the given listener instead of the context's.
    void ExecDirect(const WString& sql, Support::IWarningListener* listener);
    /// Whether the last execution (SQLExecute, or the SQLParamData that ended its data at execution)
    /// returned SQL_NO_DATA: a statement that matched no row, which opens no cursor even where it
    /// describes result columns (an UPDATE or DELETE with RETURNING on PostgreSQL).
    bool ExecutedWithoutData() const { return executed_without_data_; }
    /// True on a row, false past the last one. Without post_truncation a string truncation warning (of a
    /// bound column whose value the caller reads again) is not posted.
    bool Fetch(bool post_truncation = true);
    /// SQLFetch alone, for the registered background fetch: the code, with the diagnostics left unread on
    /// the handle. The background's own thread calls it, nothing else running on the handle.
    SQLRETURN FetchOnly();
    /// What Fetch does with the code of its SQLFetch, for a code that FetchOnly returned; called on the
    /// worker before any other call on the handle, so that the diagnostics are those of that fetch, or
    /// with the records saved from the handle before such a call.
    bool FinishFetch(SQLRETURN code, bool post_truncation, const SavedDiagnostics* saved = nullptr);
    /// The statement's diagnostic records, read without clearing them.
    SavedDiagnostics SaveDiagnostics() const;
    /// Registers the fetching that every call but Cancel and FetchOnly stops first; it stays valid until
    /// it is unregistered (or replaced by another).
    void RegisterBackgroundFetch(IBackgroundFetch& background);
    /// Forgets the background fetch when it is the one registered.
    void UnregisterBackgroundFetch(IBackgroundFetch& background);
    void ForeignKeys(const WString& pk_catalog, const WString& pk_schema, const WString& pk_table,
                     const WString& fk_catalog, const WString& fk_schema, const WString& fk_table);
    /// SQLFreeStmt(SQL_CLOSE).
    void FreeStmt();
    /// Fetches part of a column into the buffer and has it moved into its value. String truncation is
    /// not posted: the result tells it (true: the value continues beyond what was moved). False for a
    /// null buffer.
    bool GetData(SQLUSMALLINT column, IGetDataBuffer* buffer, SQLLEN& length, std::int32_t& status);
    /// SQLGetData alone, for the registered background fetch (see FetchOnly).
    SQLRETURN GetDataOnly(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN length,
                          SQLLEN* indicator);
    /// What GetData does with the code of its SQLGetData, for a code that GetDataOnly returned into a
    /// buffer whose bytes and indicator are now in buffer (see FinishFetch for saved).
    bool FinishGetData(SQLRETURN code, IGetDataBuffer* buffer, SQLLEN& length, std::int32_t& status,
                       const SavedDiagnostics* saved = nullptr);
    /// A field of a descriptor of this statement; its diagnostics are the descriptor's.
    bool GetDescField(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER buffer,
                      SQLINTEGER length, SQLINTEGER* out_length);
    void GetStmtAttr(SQLINTEGER attribute, SQLPOINTER buffer, SQLINTEGER length, SQLINTEGER* out_length);
    void GetTypeInfo(SQLSMALLINT type);
    bool MoreResults();
    /// -1 unless the driver answers.
    SQLSMALLINT NumParams();
    SQLSMALLINT NumResultCols();
    /// True when another parameter wants data; token is the value pointer bound for it.
    bool ParamData(SQLPOINTER& token);
    void Prepare(const WString& sql);
    void PrimaryKeys(const WString& catalog, const WString& schema, const WString& table);
    void ProcedureColumns(const WString& catalog, const WString& schema, const WString& procedure,
                          const WString& column);
    void Procedures(const WString& catalog, const WString& schema, const WString& procedure);
    void PutData(SQLPOINTER data, SQLLEN length);
    /// SQLFreeStmt(SQL_RESET_PARAMS): the statement forgets every parameter buffer bound to it.
    void ResetParams();
    /// 0 unless the driver answers.
    SQLLEN RowCount();
    bool SetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length);
    void SpecialColumns(SQLUSMALLINT identifier_type, const WString& catalog, const WString& schema,
                        const WString& table, SQLUSMALLINT scope, SQLUSMALLINT nullable);
    void Statistics(const WString& catalog, const WString& schema, const WString& table, SQLUSMALLINT unique,
                    SQLUSMALLINT reserved);
    void TablePrivileges(const WString& catalog, const WString& schema, const WString& table);
    void Tables(const WString& catalog, const WString& schema, const WString& table,
                const WString& table_type);

private:
    /// Hands the code to a Result with this context's listener; returns it after the check.
    SQLRETURN Check(SQLRETURN code);
    /// Hands the code to the result. After a failure the connection's transaction is mended (see
    /// ODBCConnContext::MendSqliteTransaction): where SQLite had rolled it back, an error that says so goes
    /// to the listener beside the call's own. Before all, a statement past a bound of the driver's memory
    /// throws the refusal (ThrowIfPastDriverMemory).
    void CheckMending(Result& result, SQLRETURN code, Support::IWarningListener* listener);
    /// CheckMending without the look at the driver's memory (ThrowIfPastDriverMemory) first.
    void CheckCode(Result& result, SQLRETURN code, Support::IWarningListener* listener);
    /// Stops the registered background fetch, waiting until it made its last call on the handle (its thread
    /// is not joined here), and returns the handle. Every call on the handle but Cancel and the background's
    /// own passes its handle through this, so that no two threads use it at once.
    SQLHSTMT StopBackgroundFetch();
    /// Runs the call on the handle (StopBackgroundFetch's) with the driver's allocations counted.
    template <typename DriverCall>
    SQLRETURN InDriver(DriverCall&& call);
    /// After a call: when the statement passed a bound of the driver's memory, closes its cursor and throws
    /// the refusal's error.
    void ThrowIfPastDriverMemory();

    ODBCConnContext& connection_;  // owns the connection handle this statement lives under
    ODBCHandlePtr handle_;
    // The connection's count of the driver's memory, null for SQLite's driver; and the statement's cancel,
    // which goes before the handle.
    DriverMemory* memory_ = nullptr;
    std::unique_ptr<DriverMemory::Statement> cancel_;
    std::uint64_t cursor_serial_ = 0;
    bool executed_without_data_ = false;
    // Read on every call, possibly on a thread other than the one that registers it.
    std::atomic<IBackgroundFetch*> background_{nullptr};
};

}  // namespace Tavrin::Brovane
