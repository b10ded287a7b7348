#include "Brovane/BvnQueryExecutor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Brovane/BvnMessages.h"
#include "Brovane/BvnResultSet.h"
#include "Brovane/BvnRowCountResult.h"
#include "Brovane/BvnStoredResultSet.h"
#include "Brovane/CDataAdaptor.h"
#include "Brovane/TextReading/DriverTextReading.h"
#include "Brovane/TextReading/PsqlodbcTransactionText.h"
#include "Brovane/IBvnResult.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "Brovane/ParameterBindings.h"
#include "Brovane/PostgresSession.h"
#include "Brovane/SqlStateTables.h"
#include "Brovane/SqlTypeGroups.h"
#include "Brovane/SqlTypeMaps.h"
#include "Brovane/TextTranscoding.h"
#include "Lumo/IParameterManager.h"
#include "Lumo/IParameterSet.h"
#include "Lumo/IParameterSetIter.h"
#include "Lumo/IParameterSetStatusSet.h"
#include "Lumo/IParameterSource.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoResults.h"
#include "Platform/MemoryRelease.h"
#include "Support/DiagState.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/IWarningListener.h"
#include "Support/NumberConverter.h"
#include "Support/ResourceBounds.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlCTypeMetadata.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Brovane {
namespace {

using Support::ErrorException;
using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnQueryExecutor";

// What a parameter the driver cannot describe is taken for.
constexpr std::int16_t kDefaultSqlType = SQL_CHAR;
constexpr std::uint32_t kDefaultLength = 1024;

// An interval's leading precision where the driver answers none in range (the ODBC default).
constexpr std::uint32_t kDefaultLeadingPrecision = 2;

/// The fractional-second digits of a time, timestamp or interval parameter: the driver's where they lie in
/// 0 to 9, else what its column size leaves after the seconds ("hh:mm:ss." and "yyyy-mm-dd hh:mm:ss."),
/// else 6.
SQLSMALLINT SecondsDigits(std::int16_t sql_type, SQLULEN size, SQLSMALLINT digits) {
    constexpr SQLSMALLINT kMost = 9;
    if (digits >= 0 && digits <= kMost) {
        return digits;
    }
    const SQLULEN whole = sql_type == SQL_TYPE_TIMESTAMP ? 19 : sql_type == SQL_TYPE_TIME ? 8 : 0;
    if (whole == 0) {
        return 6;
    }
    return size <= whole + 1 ? 0 : static_cast<SQLSMALLINT>(std::min<SQLULEN>(size - whole - 1, kMost));
}

std::int16_t ToInt16(SQLULEN value) {
    return static_cast<std::int16_t>(std::min<SQLULEN>(value, std::numeric_limits<std::int16_t>::max()));
}

/// The bytes of the C buffer that receives an output value: room for the whole value of the declared
/// size, with the terminator that the driver writes after text (two bytes for wide text) and, for the
/// decimal text of an exact numeric, its sign, a leading zero and its point.
std::uint32_t OutputBufferSize(Lumo::IParameterSource& source) {
    const std::int16_t sql_type = source.GetSqlType();
    const std::uint64_t size = source.GetColumnSize();
    std::uint64_t bytes = size;
    switch (sql_type) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
            bytes = std::uint64_t{source.GetOctetLength()} + 1;
            break;
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            bytes = std::uint64_t{source.GetOctetLength()} + sizeof(SQLWCHAR);
            break;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            bytes = source.GetOctetLength();
            break;
        default:
            if (IsExactNumeric(sql_type)) {
                bytes =
                    std::max<std::uint64_t>(
                        size, static_cast<std::uint64_t>(std::max<std::int16_t>(source.GetPrecision(), 0))) +
                    4;
            } else if (IsInterval(sql_type)) {
                bytes = ParameterBindings::kIntervalStructSize;
            }
            break;
    }
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytes, std::numeric_limits<std::int32_t>::max()));
}

/// The ODBC parameter status of a set as the server counts it.
std::int32_t SetStatusOf(SQLUSMALLINT status) {
    switch (status) {
        case SQL_PARAM_SUCCESS:
            return Lumo::kParamSetSuccess;
        case SQL_PARAM_SUCCESS_WITH_INFO:
            return Lumo::kParamSetSuccessWithInfo;
        case SQL_PARAM_UNUSED:
            return Lumo::kParamSetUnused;
        case SQL_PARAM_DIAG_UNAVAILABLE:
            return Lumo::kParamSetDiagnosticsUnavailable;
        default:
            return Lumo::kParamSetError;
    }
}

/// Whether the data source keeps a set of that ODBC parameter status.
bool IsStoredStatus(SQLUSMALLINT status) {
    return status == SQL_PARAM_SUCCESS || status == SQL_PARAM_SUCCESS_WITH_INFO;
}

/// Records the status of each set of the group that ran last, as the driver wrote it or, where it wrote
/// none, as the sets it ran through and the failure tell.
void RecordGroupStatuses(const ParameterBindings& bindings, bool failed,
                         Lumo::IParameterSetStatusSet& statuses) {
    const std::vector<SQLUSMALLINT>& set_statuses = bindings.GetStatuses();
    const std::uint32_t first = bindings.GroupFirst();
    const std::uint32_t size = bindings.GroupSize();
    const std::size_t processed = std::min<std::size_t>(bindings.GetProcessed(), size);
    for (std::uint32_t i = 0; i < size; ++i) {
        SQLUSMALLINT status = set_statuses[first - 1 + i];
        if (status == ParameterBindings::kStatusNotSet) {
            // A driver that writes no statuses (SQLite's) counts the sets it ran through; the one that
            // failed comes right after them.
            if (i < processed) {
                status = SQL_PARAM_SUCCESS;
            } else if (failed && i == processed) {
                status = SQL_PARAM_ERROR;
            } else {
                continue;
            }
        }
        statuses.SetStatus(first + i, SetStatusOf(status));
    }
}

// psqlODBC's connection attribute SQL_ATTR_PGOPT_BATCHSIZE (pgapifunc.h) and the batch size it takes
// when the connection names none (DEFAULT_BATCH_SIZE, dlg_specific.h).
constexpr SQLINTEGER kPsqlodbcBatchSizeAttribute = 65550;
constexpr SQLINTEGER kPsqlodbcDefaultBatchSize = 100;

// psqlODBC's connection attribute SQL_ATTR_PGOPT_USE_DECLAREFETCH (pgapifunc.h).
constexpr SQLINTEGER kPsqlodbcUseDeclareFetchAttribute = 65539;

/// With UseDeclareFetch=1 psqlODBC parses a text it is asked to prepare and describe outside the
/// savepoint it keeps around each execution (_EXEC_SVP_...), and when that parse fails inside a
/// transaction it rolls the whole transaction back (DiscardStatementSvp finds no savepoint of its own),
/// where a direct program's SQLExecDirect parses inside the savepoint and loses its failed statement
/// alone. So inside an open block a single statement without markers or escapes is parsed first, through
/// libpq past the driver, in a savepoint of the bridge's that is rolled back to and released before the
/// driver's prepare (which parses the text anew): one that PostgreSQL refuses is refused with its error,
/// the transaction as it was.
void RefuseUnparsableInBlock(ODBCStmtContext& statement, const tavrin_wstring& sql,
                             const DriverTextReading& reading) {
    ODBCConnContext& connection = statement.GetConnContext();
    const std::u16string_view text(sql.GetConstBuffer() != nullptr ? sql.GetConstBuffer() : u"",
                                   static_cast<std::size_t>(sql.GetLength()));
    // libpq takes the text up to its first zero.
    if (reading.several || reading.markers > 0 || text.find_first_of(std::u16string_view(u"{\0", 2)) !=
                                                      std::u16string_view::npos ||
        connection.GetTextDialect() != TextDialect::kPsqlodbc ||
        connection.GetPostgresBlock() != PostgresBlock::kOpen) {
        return;
    }
    SQLINTEGER declare_fetch = 0;
    try {
        connection.GetConnectAttr(kPsqlodbcUseDeclareFetchAttribute, &declare_fetch, SQL_IS_INTEGER, nullptr);
    } catch (const ErrorException&) {
        declare_fetch = 0;
    }
    const PostgresSession session = connection.GetPostgresSession();
    if (declare_fetch == 0 || !PostgresRun(session, "SAVEPOINT tavrin_parse")) {
        return;
    }
    const std::optional<PostgresRefusal> refusal = PostgresParse(session, sql.GetAsUTF8());
    // Rolled back to either way, so that the parse leaves no lock with the transaction.
    (void)PostgresRun(session, "ROLLBACK TO SAVEPOINT tavrin_parse; RELEASE SAVEPOINT tavrin_parse");
    if (!refusal) {
        return;
    }
    // The text leads with PostgreSQL's state, as the driver's records of a state outside the table do.
    const Support::SqlState state(refusal->sql_state);
    const std::optional<ODBC3SqlStateRow> row = FindODBC3SqlState(state.Text());
    throw ErrorException(true, row && row->is_error ? row->state : Support::kDiagGeneralError, state, 0,
                         tavrin_wstring(refusal->sql_state + ": ERROR:  " + refusal->message), -1, -1);
}

/// psqlODBC describes a prepared statement inside a transaction in a savepoint of its own
/// (SetStatementSvp: "_EXEC_SVP_" and the address of its connection), which it releases into the
/// transaction when it runs the statement ("RELEASE _EXEC_SVP_...; SAVEPOINT _EXEC_SVP_..."): the table
/// locks of the describe would then stay with the transaction past an error that aborts only the
/// execution's savepoint, where a direct program's statement, described and run in one call, takes them
/// inside that savepoint, or at the top of a manual-commit transaction it opened, and PostgreSQL drops them
/// with the error. So the describe of a single INSERT, UPDATE or DELETE (which the driver prepares as a
/// named statement, left alone by a simple query) is rolled back to through libpq, the driver's savepoint
/// left where the driver expects it: in an open block, a savepoint of the driver's name set before the
/// describe is rolled back to and released after it (whether the driver set its own inside it, released
/// an older one and set its own, or set none); in a transaction the describe opened, the driver's savepoint
/// is rolled back to. A savepoint of the bridge's ("tavrin_describe") takes back a rollback that finds no
/// such savepoint.
class DescribeLocksTakenBack {
public:
    DescribeLocksTakenBack(ODBCConnContext& connection, const tavrin_wstring& sql,
                           const DriverTextReading& reading, PostgresBlock before, Support::ILogger* logger)
        : connection_(connection), before_(before) {
        if (reading.several || connection.GetTextDialect() != TextDialect::kPsqlodbc ||
            (before != PostgresBlock::kOpen && before != PostgresBlock::kNone) || !ChangesRows(sql) ||
            connection.GetPostgresSession() == nullptr) {
            return;
        }
        try {
            char name[64];
            std::snprintf(name, sizeof name, "_EXEC_SVP_%p", connection.GetDriverConnection());
            savepoint_ = name;
        } catch (const ErrorException& error) {
            if (logger != nullptr) {
                logger->LogWarning(
                    kNamespace, kClass, "BvnQueryExecutor",
                    "The driver's connection could not be read (%s): the describe's locks stay.",
                    error.GetMessageKey().GetAsUTF8().c_str());
            }
            return;
        }
        session_ = connection.GetPostgresSession();
        if (before_ == PostgresBlock::kOpen) {
            set_ = PostgresRun(session_, ("SAVEPOINT " + savepoint_).c_str());
        }
    }
    DescribeLocksTakenBack(const DescribeLocksTakenBack&) = delete;
    DescribeLocksTakenBack& operator=(const DescribeLocksTakenBack&) = delete;

    /// After the describe, whether it succeeded or not.
    void TakeBack() {
        if (session_ == nullptr || (before_ == PostgresBlock::kOpen && !set_) ||
            connection_.GetPostgresBlock() != PostgresBlock::kOpen ||
            !PostgresRun(session_, "SAVEPOINT tavrin_describe")) {
            return;
        }
        const std::string rollback = "ROLLBACK TO SAVEPOINT " + savepoint_;
        const std::string release = rollback + "; RELEASE SAVEPOINT " + savepoint_;
        if (!PostgresRun(session_, set_ ? release.c_str() : rollback.c_str())) {
            (void)PostgresRun(session_,
                              "ROLLBACK TO SAVEPOINT tavrin_describe; RELEASE SAVEPOINT tavrin_describe");
        }
    }

private:
    static bool IsWordChar(char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'_' || c >= 0x80;
    }

    /// Whether the text starts with INSERT, UPDATE or DELETE, as psqlODBC tells its statement's type.
    static bool ChangesRows(const tavrin_wstring& sql) {
        const char16_t* text = sql.GetConstBuffer();
        if (text == nullptr) {
            return false;
        }
        std::u16string_view rest(text, static_cast<std::size_t>(sql.GetLength()));
        while (!rest.empty() && (rest.front() == u' ' || (rest.front() >= u'\t' && rest.front() <= u'\r'))) {
            rest.remove_prefix(1);
        }
        for (const std::u16string_view word : {std::u16string_view(u"INSERT"), std::u16string_view(u"UPDATE"),
                                               std::u16string_view(u"DELETE")}) {
            const auto same = [](char16_t upper, char16_t c) {
                return c == upper || c == upper + (u'a' - u'A');
            };
            if (rest.size() > word.size() && std::equal(word.begin(), word.end(), rest.begin(), same) &&
                !IsWordChar(rest[word.size()])) {
                return true;
            }
        }
        return false;
    }

    ODBCConnContext& connection_;
    const PostgresBlock before_;
    PostgresSession session_ = nullptr;
    std::string savepoint_;
    bool set_ = false;
};

bool InAutoCommit(ODBCConnContext& connection) {
    SQLUINTEGER mode = SQL_AUTOCOMMIT_ON;
    connection.GetConnectAttr(SQL_ATTR_AUTOCOMMIT, &mode, SQL_IS_UINTEGER, nullptr);
    return mode != SQL_AUTOCOMMIT_OFF;
}

/// The manual-commit mode in which the groups of an array run for a client in auto-commit mode, so that
/// what a batch of the driver stores is committed or rolled back whole. Auto-commit comes back on every
/// path out; what is neither committed nor rolled back by then is rolled back.
class ArrayTransaction {
public:
    ArrayTransaction(ODBCConnContext& connection, Support::ILogger* logger)
        : connection_(connection), logger_(logger) {
        connection_.SetConnectAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                   SQL_IS_UINTEGER);
    }
    ~ArrayTransaction() {
        if (finished_) {
            return;
        }
        Support::RunReportingErrors(logger_, {kNamespace, kClass, "ExecuteSets"}, [this] {
            connection_.EndTran(SQL_ROLLBACK);
        });
        Support::RunReportingErrors(logger_, {kNamespace, kClass, "ExecuteSets"}, [this] { RestoreMode(); });
    }
    ArrayTransaction(const ArrayTransaction&) = delete;
    ArrayTransaction& operator=(const ArrayTransaction&) = delete;

    void Commit() { connection_.EndTran(SQL_COMMIT); }
    /// Commits what is left and goes back to auto-commit.
    void Finish() {
        Commit();
        RestoreMode();
        finished_ = true;
    }

private:
    void RestoreMode() {
        connection_.SetConnectAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                                   SQL_IS_UINTEGER);
    }

    ODBCConnContext& connection_;
    Support::ILogger* logger_;
    bool finished_ = false;
};

/// The driver marks every set of the batch whose set failed an error, and leaves the later ones unused.
void MarkBatchFailed(std::uint32_t failed, std::uint32_t batch, std::uint32_t count,
                     Lumo::IParameterSetStatusSet& statuses) {
    const std::uint32_t batch_first = (failed - 1) / batch * batch + 1;
    const std::uint32_t batch_last = std::min(count, batch_first + batch - 1);
    for (std::uint32_t set = batch_first; set <= batch_last; ++set) {
        statuses.SetStatus(set, Lumo::kParamSetError);
    }
}

/// Whether psqlODBC takes back a failing statement alone inside a transaction (its own savepoint around
/// each execution) rather than the whole transaction or nothing: the level that ends the "Protocol"
/// setting of the connection string it completed ("7.4-2"; abbreviated "A1"), statement rollback when
/// none is named.
bool RollsBackStatementsOnly(const ODBCConnContext& connection) {
    const tavrin_wstring& completed = connection.GetCompletedConnectionString();
    const std::int32_t at = completed.Find(tavrin_wstring(u"=7.4-"));
    if (at < 0 || at + 5 >= completed.GetLength()) {
        return true;
    }
    return completed.Substr(at + 5, 1) == tavrin_wstring(u"2");
}

/// A savepoint of the bridge's own around an array that runs as several executions inside the client's
/// transaction, so that a failing set takes back the sets of the executions before it too, as the one
/// execution of the driver's own array would. Its name differs from the driver's own savepoint, which the
/// driver sets and releases around each execution after this one was taken: releasing the driver's, set
/// later, leaves this one in place, and the driver forgets its own once it sees one of the application's.
/// What is neither released nor rolled back by the end is rolled back.
class ArraySavepoint {
public:
    ArraySavepoint(ODBCConnContext& connection, Support::ILogger* logger)
        : statement_(connection, nullptr, logger), logger_(logger) {
        Run(u"SAVEPOINT tavrin_array_sets");
    }
    ~ArraySavepoint() {
        if (!ended_) {
            Support::RunReportingErrors(logger_, {kNamespace, kClass, "ExecuteSets"}, [this] { RollBack(); });
        }
    }
    ArraySavepoint(const ArraySavepoint&) = delete;
    ArraySavepoint& operator=(const ArraySavepoint&) = delete;

    void Release() {
        ended_ = true;
        Run(u"RELEASE SAVEPOINT tavrin_array_sets");
    }
    /// Takes back what ran since the savepoint, and the savepoint with it.
    void RollBack() {
        ended_ = true;
        Run(u"ROLLBACK TO SAVEPOINT tavrin_array_sets");
        Run(u"RELEASE SAVEPOINT tavrin_array_sets");
    }

private:
    void Run(const char16_t* sql) {
        statement_.ExecDirect(tavrin_wstring(sql));
        statement_.FreeStmt();
    }

    ODBCStmtContext statement_;
    Support::ILogger* logger_;
    bool ended_ = false;
};

/// The set of the group that ran last that failed: the first the driver marked an error, else the one
/// after those it processed.
std::uint32_t FailedSet(const ParameterBindings& bindings) {
    const std::vector<SQLUSMALLINT>& set_statuses = bindings.GetStatuses();
    const std::uint32_t first = bindings.GroupFirst();
    for (std::uint32_t i = 0; i < bindings.GroupSize(); ++i) {
        if (set_statuses[first - 1 + i] == SQL_PARAM_ERROR) {
            return first + i;
        }
    }
    const auto processed = static_cast<std::uint32_t>(
        std::min<SQLULEN>(bindings.GetProcessed(), std::max<std::uint32_t>(bindings.GroupSize(), 1)));
    return first + (processed > 0 ? processed - 1 : 0);
}

IBvnResult& AsBvnResult(Lumo::IResult& result) { return dynamic_cast<IBvnResult&>(result); }

/// The statement's row count, for a result set whose rows are there whether or not the driver can count
/// them: an unknown count stays unknown.
void SetRowCountIfKnown(IBvnResult& result, ODBCStmtContext& statement) {
    try {
        result.SetRowCount(statement.RowCount());
    } catch (const ErrorException&) {
    }
}

std::atomic<BvnQueryExecutor::DriverCopyReturn>& DriverCopyReturnOfProcess() {
    static std::atomic<BvnQueryExecutor::DriverCopyReturn> give_back{Platform::ReturnFreeMemory};
    return give_back;
}

// When the last of these returns ran, in steady-clock ticks; the lowest value for none yet.
std::atomic<std::chrono::steady_clock::rep>& LastDriverCopyReturn() {
    static std::atomic<std::chrono::steady_clock::rep> last{
        std::numeric_limits<std::chrono::steady_clock::rep>::min()};
    return last;
}

/// Once the walk has freed the driver's copy of a text's results, when it was large, gives the heap's free
/// memory back: a walk of the whole heap, every arena, which the client's answer waits for. So at most
/// once per interval over all workers; a copy freed meanwhile goes with the next return or trim.
void ReturnFreedDriverCopy(std::uint64_t kept) {
    if (kept < BvnQueryExecutor::kReturnDriverCopyBytes) {
        return;
    }
    const std::chrono::steady_clock::rep now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::chrono::steady_clock::rep last = LastDriverCopyReturn().load();
    const auto interval =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(Platform::kReturnFreeMemoryInterval)
            .count();
    if (last != std::numeric_limits<std::chrono::steady_clock::rep>::min() && now - last < interval) {
        return;
    }
    // One worker returns; another that came at the same moment leaves it to that one.
    if (LastDriverCopyReturn().compare_exchange_strong(last, now)) {
        DriverCopyReturnOfProcess().load()();
    }
}

/// Refuses a text past one of the bounds below: the key names what was counted, the count and the bound.
[[noreturn]] void ThrowTextBound(const char* key, std::uint64_t count, std::uint64_t bound) {
    throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge, tavrin_wstring(key),
                         std::vector<tavrin_wstring>{Support::NumberConverter::ConvertUInt64ToWString(count),
                                                     Support::NumberConverter::ConvertUInt64ToWString(bound)},
                         -1, -1);
}

/// Reads the text as the connection's driver reads it and refuses one past that driver's bounds
/// (DriverTextReading.h). Nothing reaches the driver before.
DriverTextReading ReadPreparableText(const tavrin_wstring& sql, ODBCStmtContext& statement) {
    const char16_t* text = sql.GetConstBuffer();
    if (text == nullptr) {
        return {};
    }
    const DriverTextReading reading =
        ReadTextForDriver(std::u16string_view(text, static_cast<std::size_t>(sql.GetLength())),
                          statement.GetConnContext().GetTextDialect());
    if (reading.refusal) {
        ThrowTextBound(reading.refusal->key, reading.refusal->count, reading.refusal->bound);
    }
    return reading;
}

/// Whether the text must reach the connection's driver as a direct program sends it, unprepared: on
/// PostgreSQL a text that controls the transaction or that the driver keeps out of its own (see
/// PsqlodbcTransactionText.h).
bool RunsUnprepared(const tavrin_wstring& sql, ODBCStmtContext& statement) {
    const char16_t* text = sql.GetConstBuffer();
    return text != nullptr && statement.GetConnContext().GetTextDialect() == TextDialect::kPsqlodbc &&
           PsqlodbcTransactionText(std::u16string_view(text, static_cast<std::size_t>(sql.GetLength())))
               .RunsDirect();
}

}  // namespace

BvnQueryExecutor::BvnQueryExecutor(Support::ILogger* logger, const tavrin_wstring& sql,
                                   ODBCStmtContext& statement, bool simulated_cancel, bool per_set_row_counts,
                                   SpillFileMaker make_spill_file)
    : logger_(logger),
      statement_(statement),
      sql_(sql),
      results_(std::make_unique<Lumo::LumoResults>()),
      make_spill_file_(make_spill_file),
      procedure_(statement, logger),
      simulated_cancel_(simulated_cancel),
      per_set_row_counts_(per_set_row_counts) {
    const DriverTextReading reading = ReadPreparableText(sql, statement);
    several_ = reading.several;
    direct_ = !reading.several && reading.markers == 0 && RunsUnprepared(sql, statement);
    LogEntry("BvnQueryExecutor");
    statement_.FreeStmt();
    if (direct_) {
        // Neither columns nor parameters: the text runs at execution as a direct program sends it.
        results_->AddResult(std::make_unique<BvnRowCountResult>(logger_, statement_));
        returns_result_set_ = false;
        return;
    }
    procedure_.InitializeProcedureParameterTypes(sql_);
    RefuseUnparsableInBlock(statement_, sql_, reading);
    const PostgresBlock before = statement_.GetConnContext().GetPostgresBlock();
    DescribeLocksTakenBack describe(statement_.GetConnContext(), sql_, reading, before, logger_);
    SQLSMALLINT columns = 0;
    try {
        statement_.Prepare(sql_);
        num_params_ = static_cast<std::uint16_t>(std::max<SQLSMALLINT>(statement_.NumParams(), 0));
        columns = statement_.NumResultCols();
    } catch (const ErrorException&) {
        describe.TakeBack();
        NoteTransactionLost(before);
        throw;
    }
    describe.TakeBack();
    if (columns > 0) {
        results_->AddResult(
            std::make_unique<BvnResultSet>(logger_, statement_, this, sql_, std::move(make_spill_file)));
    } else {
        results_->AddResult(std::make_unique<BvnRowCountResult>(logger_, statement_));
        returns_result_set_ = false;
    }
}

BvnQueryExecutor::~BvnQueryExecutor() {
    LogEntry("~BvnQueryExecutor");
    pushed_.Clear();
    // The result set's cursor and spill file go with the results, before the output buffers.
    stored_.reset();
    stored_bytes_.reset();
    results_.reset();
    ReleaseOutputBindings();
}

void BvnQueryExecutor::LogEntry(const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry(kNamespace, kClass, method);
    }
}

void BvnQueryExecutor::SetDriverCopyReturn(DriverCopyReturn give_back) {
    DriverCopyReturnOfProcess() = give_back;
    LastDriverCopyReturn() = std::numeric_limits<std::chrono::steady_clock::rep>::min();
}

void BvnQueryExecutor::CancelExecute() {
    LogEntry("CancelExecute");
    if (simulated_cancel_) {
        cancel_requested_ = true;
        return;
    }
    // A cancel that fails changes nothing for the caller: it is logged.
    Support::RunReportingErrors(logger_, {kNamespace, kClass, "CancelExecute"},
                                [this] { statement_.CancelRunning(); });
}

void BvnQueryExecutor::InterruptExecute() {
    LogEntry("InterruptExecute");
    if (simulated_cancel_) {
        cancel_requested_ = true;
    }
    Support::RunReportingErrors(logger_, {kNamespace, kClass, "InterruptExecute"},
                                [this] { statement_.CancelRunning(); });
}

void BvnQueryExecutor::ClearCancel() {
    LogEntry("ClearCancel");
    cancel_requested_ = false;
}

void BvnQueryExecutor::CheckCancel() {
    if (simulated_cancel_ && cancel_requested_) {
        throw Lumo::OperationCanceledException(Support::kComponentBridge, tavrin_wstring(kOperationCanceled));
    }
}

void BvnQueryExecutor::PopulateParameters(Lumo::IParameterManager& manager) {
    LogEntry("PopulateParameters");
    bool describe = true;
    for (std::uint16_t number = 1; number <= num_params_ && number != 0; ++number) {
        Lumo::IParameterMetadata& parameter = manager.GetParameter(number);
        // One parameter the driver cannot describe leaves the description of the others as it is.
        bool described = false;
        if (describe) {
            try {
                described = DescribeParameter(parameter, number, describe);
            } catch (const ErrorException&) {
                described = false;
            }
        }
        if (!described) {
            SetDefaultParameterMetadata(parameter, number);
        }
        if (const tavrin_wstring* name = procedure_.GetProcedureParameterName(number)) {
            parameter.SetName(*name);
            parameter.SetUnnamed(false);
        }
    }
}

bool BvnQueryExecutor::DescribeParameter(Lumo::IParameterMetadata& parameter, std::uint16_t number,
                                         bool& describe) {
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    try {
        statement_.DescribeParam(number, type, size, digits, nullable);
    } catch (const ErrorException& error) {
        // A driver without the function is not asked about the others.
        const std::string_view state = error.HasSqlState() ? error.GetSqlState().Text() : std::string_view();
        describe = state != "IM001" && state != "HYC00";
        return false;
    }
    const std::int16_t sql_type = GetODBC3SqlType(type);
    parameter.SetSqlType(sql_type);
    const auto length =
        static_cast<std::uint32_t>(std::min<SQLULEN>(size, std::numeric_limits<std::uint32_t>::max()));
    try {
        parameter.SetLength(length);
    } catch (const ErrorException&) {
        // An interval's leading precision out of its range: the type's own default.
        parameter.SetLength(kDefaultLeadingPrecision);
    }
    // Digits are the fraction of a second where the type has one; the precision of other types is their size.
    if (IsInterval(sql_type) || sql_type == SQL_TYPE_TIMESTAMP || sql_type == SQL_TYPE_TIME) {
        digits = SecondsDigits(sql_type, size, digits);
        parameter.SetPrecision(digits);
    } else {
        digits = std::max<SQLSMALLINT>(digits, 0);
        parameter.SetPrecision(ToInt16(size));
    }
    parameter.SetScale(digits);
    // Drivers that keep no implementation descriptor leave the sign as the type gives it.
    try {
        SQLHDESC descriptor = SQL_NULL_HDESC;
        statement_.GetStmtAttr(SQL_ATTR_IMP_PARAM_DESC, &descriptor, SQL_IS_POINTER, nullptr);
        SQLSMALLINT is_unsigned = SQL_FALSE;
        auto* source = dynamic_cast<Lumo::IParameterSource*>(&parameter);
        if (descriptor != SQL_NULL_HDESC && source != nullptr &&
            statement_.GetDescField(descriptor, static_cast<SQLSMALLINT>(number), SQL_DESC_UNSIGNED,
                                    &is_unsigned, SQL_IS_SMALLINT, nullptr)) {
            source->SetUnsigned(is_unsigned == SQL_TRUE);
        }
    } catch (const ErrorException&) {
    }
    parameter.SetInputOutputType(procedure_.GetProcedureParameterType(number));
    return true;
}

void BvnQueryExecutor::SetDefaultParameterMetadata(Lumo::IParameterMetadata& parameter,
                                                   std::uint16_t number) {
    parameter.SetSqlType(kDefaultSqlType);
    parameter.SetLength(kDefaultLength);
    parameter.SetPrecision(0);
    parameter.SetScale(0);
    parameter.SetInputOutputType(procedure_.GetProcedureParameterType(number));
}

void BvnQueryExecutor::PushParamData(std::uint16_t set_number, Lumo::IParameterSource& piece) {
    LogEntry("PushParamData");
    const std::uint16_t parameter = piece.GetParameterNumber();
    if (piece.IsNull()) {
        pushed_.PushNull(set_number, parameter);
        return;
    }
    std::uint32_t length = 0;
    const std::byte* bytes = piece.GetInputDataBuffer(length);
    const TypedDataWrapper::SqlData& value = piece.GetInputData();
    const SQLSMALLINT c_type = GetDefaultCType(piece.GetSqlType(), piece.IsUnsigned());
    if (bytes != nullptr && BindTranscodes(value, c_type)) {
        // Text of another encoding than the C type's is re-encoded as it arrives.
        pushed_.PushTranscoded(set_number, parameter, bytes, length, value.GetMetadata().GetEncoding(),
                               TypedDataWrapper::SqlCData(c_type).GetMetadata().GetEncoding());
        return;
    }
    pushed_.Push(set_number, parameter, bytes, bytes == nullptr ? 0 : length);
}

void BvnQueryExecutor::FinalizePushedParamData() { LogEntry("FinalizePushedParamData"); }

void BvnQueryExecutor::DiscardPushedParamData() {
    LogEntry("DiscardPushedParamData");
    pushed_.Clear();
}

Lumo::IResults* BvnQueryExecutor::GetResults() {
    LogEntry("GetResults");
    return stored_ != nullptr ? stored_.get() : results_.get();
}

void BvnQueryExecutor::StartExecution() {
    // The rows kept from the last execution go, and their bytes with them.
    stored_.reset();
    stored_bytes_.reset();
    if (returns_result_set_) {
        // Back before the first row with the cursor closed, whether or not the caller closed it.
        results_->Reset();
        results_->GetCurrentResult()->CloseCursor();
        return;
    }
    results_->Truncate(1);
    // Results still pending from the last execution would refuse the next one.
    statement_.FreeStmt();
}

void BvnQueryExecutor::Execute(Support::IWarningListener& listener, Lumo::IParameterSetIter& input,
                               Lumo::IParameterSetIter& output, Lumo::IParameterSetStatusSet& statuses) {
    LogEntry("Execute");
    try {
        StartExecution();
        const std::uint32_t count = input.GetParameterSetCount();
        RefuseUnanswerableSets(count);
        // Unbinds and frees the input buffers on every path out.
        ParameterBindings bindings(statement_, logger_);
        if (direct_) {
            ExecuteUnprepared(listener);
            RecordResults(statuses);
        } else if (returns_result_set_ || count <= 1) {
            if (several_) {
                // Its statements may open a block of the client's own (BEGIN; SELECT 1).
                statement_.GetConnContext().GetPostgresTransaction().NoteBlockText();
            }
            // A query runs its first parameter set only.
            bindings.HandleInputParameters(input, pushed_, listener);
            BindOutputParameters(output, bindings);
            if (statement_.Execute(&listener)) {
                bindings.SendPushedParamData(pushed_);
            }
            if (several_) {
                StoreEveryResult(listener, statuses);
            } else {
                RecordResults(statuses);
            }
        } else {
            bindings.HandleInputParameterSets(input, pushed_, listener);
            for (std::uint32_t i = 1; i < count; ++i) {
                results_->AddResult(std::make_unique<BvnRowCountResult>(logger_, statement_));
            }
            BindOutputParameters(output, bindings);
            ExecuteSets(bindings, listener, statuses);
        }
        MoveOutputParameterData(listener, output);
    } catch (...) {
        pushed_.Clear();
        throw;
    }
    pushed_.Clear();
    if (returns_result_set_ && stored_ == nullptr) {
        static_cast<BvnResultSet&>(*results_->GetCurrentResult()).Reopen(statement_.ExecutedWithoutData());
    }
}

void BvnQueryExecutor::NoteTransactionLost(PostgresBlock before) {
    ODBCConnContext& connection = statement_.GetConnContext();
    if ((before == PostgresBlock::kOpen || before == PostgresBlock::kAborted) &&
        connection.GetPostgresBlock() == PostgresBlock::kNone) {
        connection.GetPostgresTransaction().NoteRolledBackByDriver();
        if (logger_ != nullptr) {
            logger_->LogWarning(kNamespace, kClass, "BvnQueryExecutor",
                                "PostgreSQL's driver rolled the transaction back after the statement's prepare "
                                "failed: its commit will be refused.");
        }
    }
}

void BvnQueryExecutor::ExecuteUnprepared(Support::IWarningListener& listener) {
    // A text that may open or end a block of the client's own: whatever it did, the connection is asked
    // before the server relies on auto-commit's mode again.
    const PsqlodbcTransactionText text(
        std::u16string_view(sql_.GetConstBuffer(), static_cast<std::size_t>(sql_.GetLength())));
    ODBCConnContext& connection = statement_.GetConnContext();
    if (text.ControlsBlock()) {
        connection.GetPostgresTransaction().NoteBlockText();
    }
    statement_.ExecDirect(sql_, &listener);
    if (text.GetKind() == PsqlodbcTransactionText::Kind::kEnd &&
        connection.GetPostgresBlock() == PostgresBlock::kOpen && !InAutoCommit(connection)) {
        KeepChainedTransaction(connection);
    }
}

void BvnQueryExecutor::KeepChainedTransaction(ODBCConnContext& connection) {
    // COMMIT AND CHAIN, ROLLBACK AND CHAIN in manual commit: PostgreSQL opened the next transaction, while
    // the driver took the command for the end of its transaction and believes none open. It learns what
    // PostgreSQL holds after each command it sends: a direct program's next statement teaches it, with a
    // BEGIN of the driver's before it (PostgreSQL warns and keeps the transaction), and runs; the server's
    // prepare and describe of its next statement would run on the driver's wrong belief and fail it. A
    // command that does nothing teaches it first. (In a client's block in auto-commit the direct
    // program's next statement fails, its driver's savepoint gone, and so does the server's.)
    try {
        ODBCStmtContext teach(connection, nullptr, logger_);
        teach.ExecDirect(tavrin_wstring(u"DO $$BEGIN END$$"));
        teach.FreeStmt();
    } catch (const ErrorException& error) {
        if (logger_ != nullptr) {
            logger_->LogWarning(kNamespace, kClass, "KeepChainedTransaction",
                                "The driver could not be shown the chained transaction (%s).",
                                error.GetMessageKey().GetAsUTF8().c_str());
        }
    }
}

void BvnQueryExecutor::RefuseUnanswerableSets(std::uint32_t count) const {
    // Their results would come set after set, each set's as a text of one statement.
    if (several_ && count > 1) {
        throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                             tavrin_wstring(kBvnSeveralStatementsParamSets), -1, -1);
    }
    // A statement without rows gives one result per set, and the answer announces only so many: no set runs
    // whose count the client never sees.
    if (!returns_result_set_ && count > Lumo::kMaxResultCount) {
        throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                             tavrin_wstring(kBvnTooManyParamSets),
                             std::vector<tavrin_wstring>{
                                 Support::NumberConverter::ConvertUInt32ToWString(count),
                                 Support::NumberConverter::ConvertUInt32ToWString(Lumo::kMaxResultCount)},
                             -1, -1);
    }
}

void BvnQueryExecutor::ExecuteSets(ParameterBindings& bindings, Support::IWarningListener& listener,
                                   Lumo::IParameterSetStatusSet& statuses) {
    const std::uint32_t count = static_cast<std::uint32_t>(bindings.GetStatuses().size());
    std::vector<std::int64_t> counts(count, -1);
    // The sets run as the driver's own array runs them (AtomicBatchSize): SQLite's driver executes set
    // after set, keeps the sets before the one that fails and stops there. psqlODBC's loses, in
    // auto-commit mode, the whole batch of the set that fails (the batches before stay committed): the
    // groups never cross a batch and run in a transaction committed at the end of each batch. Inside the
    // client's transaction it loses the whole array: the sets then run as one group where they fit the
    // room of one, and the driver's savepoint of the execution takes them back together; where they run
    // as several executions (long values, values pushed at execution), a savepoint of the bridge's own
    // around them all takes them back when the driver takes back a failing statement alone.
    ODBCConnContext& connection = statement_.GetConnContext();
    const std::uint32_t batch = AtomicBatchSize();
    // A block of the client's own (its BEGIN) holds the array as the client's transaction does.
    const bool autocommit =
        batch > 1 && InAutoCommit(connection) &&
        !connection.GetPostgresTransaction().InClientBlock(connection.GetPostgresBlock());
    bindings.SetGroupBoundary(autocommit ? batch : 0);
    std::optional<ArrayTransaction> transaction;
    if (autocommit) {
        transaction.emplace(connection, logger_);
    }
    std::optional<ArraySavepoint> savepoint;
    std::optional<ErrorException> failure;
    // A driver without a count per set counts the whole array once (SQLite's adds up its sets'): the
    // groups' counts add up to it.
    std::optional<std::int64_t> total;
    for (bool first_group = true; !failure && bindings.BindNextGroup(); first_group = false) {
        if (!first_group) {
            statement_.FreeStmt();
        } else if (batch > 1 && !autocommit && bindings.GroupSize() < count &&
                   RollsBackStatementsOnly(connection)) {
            savepoint.emplace(connection, logger_);
        }
        try {
            if (statement_.Execute(&listener)) {
                bindings.SendPushedParamData(pushed_);
            }
        } catch (const ErrorException& error) {
            failure = error;
        }
        RecordGroupStatuses(bindings, failure.has_value(), statuses);
        if (failure) {
            break;
        }
        if (per_set_row_counts_) {
            ReadGroupRowCounts(bindings, counts);
        } else {
            AddGroupRowCount(total);
        }
        const std::uint32_t group_end = bindings.GroupFirst() + bindings.GroupSize() - 1;
        if (transaction && (group_end % batch == 0 || group_end == count)) {
            try {
                transaction->Commit();
            } catch (const ErrorException& error) {
                // A commit that fails stores none of the batch: the driver's own would end so.
                failure = error;
                MarkBatchFailed(group_end, batch, count, statuses);
                break;
            }
        }
    }
    if (failure) {
        if (batch > 1) {
            MarkBatchFailed(FailedSet(bindings), batch, count, statuses);
        }
        // The direct call ends in the driver's error, whatever it kept of the sets before; the transaction
        // rolls the failing batch back on the way out, and the savepoint the array's earlier executions, a
        // failure of either only logged.
        throw *failure;
    }
    if (savepoint) {
        savepoint->Release();
    }
    if (transaction) {
        transaction->Finish();
    }
    if (total && !counts.empty()) {
        counts[0] = *total;
    }
    SetRowCountsOfSets(counts);
}

std::uint32_t BvnQueryExecutor::AtomicBatchSize() {
    ODBCConnContext& connection = statement_.GetConnContext();
    if (connection.GetTextDialect() != TextDialect::kPsqlodbc) {
        return 1;
    }
    // psqlODBC (execute.c, PGAPI_Execute and Exec_with_parameters_resolved) runs an array of a statement
    // it has not yet prepared on the server (a plain SQLPrepare, SQLBindParameter, SQLExecute) as
    // "deferred" executions: it joins the statements of up to its batch size of sets (the BatchSize
    // keyword, 100 by default) into one text of several statements, sent as one query, which PostgreSQL
    // runs in one transaction. A set that fails rolls its whole batch back; the driver marks every set of
    // the batch SQL_PARAM_ERROR, leaves the later ones SQL_PARAM_UNUSED and returns SQL_ERROR. In
    // auto-commit mode the batches before it stay committed; inside a transaction the driver's savepoint
    // of the statement, taken once per SQLExecute (SetStatementSvp, DiscardStatementSvp), takes them back
    // too. The bridge describes its statement before it runs, after which the driver would execute the
    // sets one by one: the batches are kept by the groups (ExecuteSets).
    SQLINTEGER size = kPsqlodbcDefaultBatchSize;
    try {
        connection.GetConnectAttr(kPsqlodbcBatchSizeAttribute, &size, SQL_IS_INTEGER, nullptr);
    } catch (const ErrorException& error) {
        size = kPsqlodbcDefaultBatchSize;
        if (logger_ != nullptr) {
            logger_->LogWarning(kNamespace, kClass, "AtomicBatchSize",
                                "The driver's batch size could not be read (%s): taken as %d.",
                                error.GetMessageKey().GetAsUTF8().c_str(), static_cast<int>(size));
        }
    }
    return size > 1 ? static_cast<std::uint32_t>(size) : 1;
}

void BvnQueryExecutor::ReadGroupRowCounts(const ParameterBindings& bindings,
                                          std::vector<std::int64_t>& counts) {
    const std::vector<SQLUSMALLINT>& set_statuses = bindings.GetStatuses();
    const std::uint32_t first = bindings.GroupFirst();
    const std::size_t processed = std::min<std::size_t>(bindings.GetProcessed(), bindings.GroupSize());
    for (std::size_t i = 0; i < processed; ++i) {
        counts[first - 1 + i] = IsStoredStatus(set_statuses[first - 1 + i]) ? statement_.RowCount() : -1;
        if (!statement_.MoreResults()) {
            break;
        }
    }
}

void BvnQueryExecutor::AddGroupRowCount(std::optional<std::int64_t>& total) {
    std::int64_t count = -1;
    try {
        count = statement_.RowCount();
    } catch (const ErrorException&) {
        count = -1;
    }
    if (count >= 0) {
        total = total.value_or(0) + count;
    }
}

void BvnQueryExecutor::SetRowCountsOfSets(const std::vector<std::int64_t>& counts) {
    results_->Reset();
    for (const std::int64_t count : counts) {
        AsBvnResult(*results_->GetCurrentResult()).SetRowCount(count);
        results_->MoveToNextResult();
    }
    results_->Reset();
}

void BvnQueryExecutor::ReleaseOutputBindings() {
    for (const auto& adaptor : output_bindings_) {
        adaptor->Release();
    }
    output_bindings_.clear();
}

void BvnQueryExecutor::BindOutputParameters(Lumo::IParameterSetIter& output,
                                            const ParameterBindings& inputs) {
    LogEntry("BindOutputParameters");
    ReleaseOutputBindings();
    std::vector<Lumo::IParameterSource*> sources;
    output.GetParameterSet().GetParameters(sources);
    output.Next();
    for (Lumo::IParameterSource* source : sources) {
        const std::uint16_t number = source->GetParameterNumber();
        if (source->HasPushedData() || inputs.IsPushed(number)) {
            continue;
        }
        // Every set of an array would write its output into one buffer.
        if (inputs.HasArrays()) {
            throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                 tavrin_wstring(kBvnParamArrayNotSupported), -1, -1);
        }
        const std::uint32_t direction = source->GetInputOutputType();
        auto adaptor = std::make_unique<CDataAdaptor>(nullptr);
        adaptor->Prepare(source->GetOutputData(), OutputBufferSize(*source));
        auto* buffer = static_cast<std::byte*>(adaptor->GetBuffer());
        const SQLLEN capacity = adaptor->GetBufferLength();
        SQLLEN& indicator = *adaptor->GetLengthIndicator();
        indicator = 0;
        if (direction == SQL_PARAM_INPUT_OUTPUT) {
            const ParameterBindings::InputBuffer* input = inputs.FindInput(number);
            indicator = input == nullptr ? 0 : input->length;
            if (indicator >= 0) {
                // The input never reaches beyond the output buffer; what fits is what is sent.
                indicator = std::min(indicator, capacity);
                if (indicator > 0 && input->bytes != nullptr && buffer != nullptr) {
                    std::memcpy(buffer, input->bytes.get(), static_cast<std::size_t>(indicator));
                }
            }
        }
        // A return value is bound as the output it is; SQLBindParameter knows no other code for it.
        const SQLSMALLINT bound_direction =
            direction == Lumo::kParamReturnValue ? SQL_PARAM_OUTPUT : static_cast<SQLSMALLINT>(direction);
        CDataAdaptor& bound = *output_bindings_.emplace_back(std::move(adaptor));
        statement_.BindParameter(number, bound_direction, bound.GetCType(), source->GetSqlType(),
                                 source->GetColumnSize(), source->GetScale(), bound.GetBuffer(), capacity,
                                 bound.GetLengthIndicator());
    }
}

void BvnQueryExecutor::MoveOutputParameterData(Support::IWarningListener& listener,
                                               Lumo::IParameterSetIter& output) {
    LogEntry("MoveOutputParameterData");
    for (const auto& adaptor : output_bindings_) {
        std::int32_t status = 0;
        SQLLEN length = 0;
        adaptor->MoveData(&listener, status, length);
    }
    output.Next();
}

void BvnQueryExecutor::RecordResults(Lumo::IParameterSetStatusSet& statuses) {
    results_->Reset();
    if (returns_result_set_) {
        auto& result_set = static_cast<BvnResultSet&>(*results_->GetCurrentResult());
        // An execution that matched no row opened no cursor to describe (the driver manager refuses to
        // describe it): the columns stay as described before.
        if (!statement_.ExecutedWithoutData()) {
            result_set.UpdateMetadata();
        }
        statuses.SetStatus(1, Lumo::kParamSetSuccess);
        SetRowCountIfKnown(result_set, statement_);
        return;
    }
    AsBvnResult(*results_->GetCurrentResult()).SetRowCount(statement_.RowCount());
    statuses.SetStatus(1, Lumo::kParamSetSuccess);
}

// What the walk of a text's results has kept, counted against the bounds, and where it stopped keeping
// while the data source had more results.
struct BvnQueryExecutor::ResultsWalk {
    /// Counts on the data-source connection's tally, under its bounds.
    explicit ResultsWalk(const ODBCConnContext& connection_context)
        : connection(connection_context.GetResourceTally()),
          row_count_bytes(BvnStoredResultSet::NewCharge(connection)),
          // The answer's count carries no more.
          most(static_cast<std::uint32_t>(std::min<std::uint64_t>(
              connection_context.GetResourceBounds().GetResultsPerExecution(), Lumo::kMaxResultCount))) {}

    /// False, with the reason kept as unkept, when the walk keeps the most results already.
    bool HasRoomForResult() {
        if (results->GetResultCount() < most) {
            return true;
        }
        unkept.emplace(
            Support::kDiagGeneralError, Support::kComponentBridge, tavrin_wstring(kBvnTooManyResults),
            std::vector<tavrin_wstring>{Support::NumberConverter::ConvertUInt32ToWString(most)}, -1, -1);
        return false;
    }
    /// Counts what one more row count holds; false, with the refusal kept as unkept, over a bound.
    bool ChargeRowCount() {
        const std::optional<Support::BoundRefusal> refused =
            row_count_bytes->TryAdd(BvnStoredResultSet::kRowCountBytes);
        if (!refused) {
            return true;
        }
        unkept.emplace(BvnStoredResultSet::CutShortError(*refused));
        return false;
    }
    bool StoppedKeeping() const { return ended_at_bound != nullptr || unkept.has_value(); }

    std::shared_ptr<Support::ResourceTally> connection;
    std::unique_ptr<Lumo::LumoResults> results = std::make_unique<Lumo::LumoResults>();
    std::unique_ptr<Support::ResourceCharge> row_count_bytes;
    // The results one execution keeps.
    const std::uint32_t most;
    // The bytes kept of the results: the driver's copy, freed with the statement, is at least as large
    // when the driver read every result at execution.
    std::uint64_t kept_bytes = 0;
    // Where the walk stopped keeping while the data source had more: the result set whose rows ended at a
    // bound, or why the current result is not kept.
    BvnStoredResultSet* ended_at_bound = nullptr;
    std::optional<ErrorException> unkept;
    // Whether any statement ran after the last result kept.
    bool ran_after_kept = false;
};

void BvnQueryExecutor::StoreEveryResult(Support::IWarningListener& listener,
                                        Lumo::IParameterSetStatusSet& statuses) {
    LogEntry("StoreEveryResult");
    ResultsWalk walk(statement_.GetConnContext());
    try {
        KeepResults(walk);
        if (walk.StoppedKeeping()) {
            WalkUnkeptResults(walk);
            ReportUnkeptResults(walk, listener);
        }
    } catch (...) {
        FreeDriverCopy(walk.kept_bytes);
        throw;
    }
    FreeDriverCopy(walk.kept_bytes);
    statuses.SetStatus(1, Lumo::kParamSetSuccess);
    stored_ = std::move(walk.results);
    stored_bytes_ = std::move(walk.row_count_bytes);
}

void BvnQueryExecutor::KeepResults(ResultsWalk& walk) {
    // An execution that returned SQL_NO_DATA opened no cursor for its first result.
    for (bool without_cursor = statement_.ExecutedWithoutData();; without_cursor = false) {
        if (!walk.HasRoomForResult()) {
            return;
        }
        const ResultKind kind = KindOfCurrentResult(without_cursor);
        const bool kept = kind == ResultKind::kRowCount ? KeepRowCount(walk) : KeepResultSet(walk, kind);
        if (!kept || !statement_.MoreResults()) {
            return;
        }
    }
}

BvnQueryExecutor::ResultKind BvnQueryExecutor::KindOfCurrentResult(bool without_cursor) {
    // What the current result is, as it runs: the prepared text may describe only the first. A first result
    // without a cursor cannot be described now: it has the columns described at preparation, and no rows.
    if (without_cursor) {
        return returns_result_set_ ? ResultKind::kDescribedFirst : ResultKind::kRowCount;
    }
    return statement_.NumResultCols() > 0 ? ResultKind::kResultSet : ResultKind::kRowCount;
}

bool BvnQueryExecutor::KeepResultSet(ResultsWalk& walk, ResultKind kind) {
    const bool described_first = kind == ResultKind::kDescribedFirst;
    auto result = described_first
                      ? std::make_unique<BvnStoredResultSet>(
                            static_cast<BvnResultSet&>(*results_->GetCurrentResult()), walk.connection)
                      : std::make_unique<BvnStoredResultSet>(
                            std::make_unique<BvnResultSet>(logger_, statement_, this, sql_, make_spill_file_),
                            walk.connection);
    SetRowCountIfKnown(*result, statement_);
    const bool whole = result->StoreRows(described_first);
    BvnStoredResultSet& kept = *result;
    walk.kept_bytes += kept.GetHeldBytes();
    walk.results->AddResult(std::move(result));
    // The data source's results end at a failure, as a direct program's fetch meets it; a bound ends only
    // what is kept.
    if (!whole && kept.EndedAtBound()) {
        walk.ended_at_bound = &kept;
    }
    return whole;
}

bool BvnQueryExecutor::KeepRowCount(ResultsWalk& walk) {
    if (!walk.ChargeRowCount()) {
        return false;
    }
    auto result = std::make_unique<BvnRowCountResult>(logger_, statement_);
    result->SetRowCount(statement_.RowCount());
    walk.results->AddResult(std::move(result));
    return true;
}

void BvnQueryExecutor::WalkUnkeptResults(ResultsWalk& walk) {
    // A result that the walk did not keep ran already.
    walk.ran_after_kept = walk.unkept.has_value();
    try {
        while (statement_.MoreResults()) {
            walk.ran_after_kept = true;
        }
    } catch (const ErrorException& error) {
        // The client hears that later statements ran; what ended the walk is the log's.
        if (logger_ != nullptr) {
            logger_->LogError(kNamespace, kClass, "WalkUnkeptResults", error);
        }
        walk.ran_after_kept = true;
    }
}

void BvnQueryExecutor::ReportUnkeptResults(ResultsWalk& walk, Support::IWarningListener& listener) {
    if (walk.ran_after_kept && walk.ended_at_bound != nullptr) {
        walk.ended_at_bound->MarkLaterResultsUnkept();
    } else if (walk.unkept) {
        listener.PostWarning(*walk.unkept, walk.unkept->GetDiagState());
    }
}

void BvnQueryExecutor::FreeDriverCopy(std::uint64_t kept_bytes) {
    // The results are kept or walked, or the execution failed: nothing stays open on the statement.
    statement_.FreeStmt();
    ReturnFreedDriverCopy(kept_bytes);
}

}  // namespace Tavrin::Brovane
