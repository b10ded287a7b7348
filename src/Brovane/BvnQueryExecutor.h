#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Brovane/BvnSpillFile.h"
#include "Brovane/ICancelCheck.h"
#include "Brovane/PostgresSession.h"
#include "Brovane/ProcedureParameters.h"
#include "Brovane/PushedParamData.h"
#include "Lumo/IQueryExecutor.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
class ResourceCharge;
}  // namespace Tavrin::Support

namespace Tavrin::Lumo {
class IParameterMetadata;
class LumoResults;
}  // namespace Tavrin::Lumo

namespace Tavrin::Brovane {

class CDataAdaptor;
class ODBCConnContext;
class ODBCStmtContext;
class ParameterBindings;

/// The bridge's prepared query over one ODBC statement handle: describes the parameters, binds parameter
/// values (one set, or every set in arrays for a statement without result columns), executes, and turns
/// what the data source reports into the results and the per-set statuses that the server sends back.
///
/// Made by BvnDataEngine::Prepare and owned by the server's statement context. Every operation runs on
/// the worker that serves the statement, except CancelExecute, which another worker may call while
/// Execute or a fetch runs: a real cancel is SQLCancel on the same handle (the driver manager allows it),
/// a simulated one only sets a flag that the fetching worker reads before each row.
class BvnQueryExecutor final : public Lumo::IQueryExecutor, public ICancelCheck {
public:
    /// Prepares the text on the statement, which outlives the executor (as does the logger, which may be
    /// null); a procedure call's parameters are found first. Throws the driver's errors, and before any
    /// driver call that takes the text the error of the first bound of the connection's driver that the
    /// text goes past, naming the count and the bound (ReadTextForDriver). make_spill_file goes to the
    /// result set (empty: swap files in "SWAPFILEPATH").
    BvnQueryExecutor(Support::ILogger* logger, const Support::tavrin_wstring& sql, ODBCStmtContext& statement,
                     bool simulated_cancel, bool per_set_row_counts,
                     SpillFileMaker make_spill_file = nullptr);
    ~BvnQueryExecutor() override;
    BvnQueryExecutor(const BvnQueryExecutor&) = delete;
    BvnQueryExecutor& operator=(const BvnQueryExecutor&) = delete;

    // IQueryExecutor
    /// Never fails: a driver that refuses the cancel is logged. A simulated cancel only stops the next
    /// fetch.
    void CancelExecute() override;
    /// The driver's cancel whatever the setting (on SQLite the database handle's interrupt), and under a
    /// simulated cancel the next fetch stops too. Never fails, as CancelExecute.
    void InterruptExecute() override;
    void ClearCancel() override;
    /// Describes parameters 1 to GetNumParams from the driver; once the driver fails to describe one, that
    /// and every later parameter get the defaults (SQL_CHAR, length 1024). A procedure call's directions
    /// and names are added.
    void PopulateParameters(Lumo::IParameterManager& manager) override;
    /// Keeps a copy of the piece for the next execution; set_number counts from 1.
    void PushParamData(std::uint16_t set_number, Lumo::IParameterSource& piece) override;
    void DiscardPushedParamData() override;
    void FinalizePushedParamData() override;
    /// Runs the statement with the input sets. Each execution starts afresh: the last one's results and
    /// what it left open on the statement go first, and its input bindings and pushed values are released
    /// on every path out. Throws the driver's and the parameters' errors, "BvnParamArrayNotSupported",
    /// "BvnParamValueTooLong", "BvnParamArrayTooLarge", "BvnCannotConvertSQLTypeToCType"; before anything
    /// runs, "BvnSeveralStatementsParamSets" for a text
    /// of several statements with more than one parameter set and "BvnTooManyParamSets" for a statement
    /// without result columns with more sets than Lumo::kMaxResultCount.
    void Execute(Support::IWarningListener& listener, Lumo::IParameterSetIter& input,
                 Lumo::IParameterSetIter& output, Lumo::IParameterSetStatusSet& statuses) override;
    /// Owned by the executor. After an execution of a text with several statements, one result per
    /// result of the data source that the execution kept, in order: a row count, or a result set read
    /// whole into memory.
    Lumo::IResults* GetResults() override;
    std::uint16_t GetNumParams() override { return num_params_; }

    // ICancelCheck
    /// Throws OperationCanceledException (component 200, "OperationCanceled") while a simulated cancel
    /// is pending.
    void CheckCancel() override;

    /// The driver may read every result of a text of several statements into memory at execution, and
    /// frees that copy with the statement once the results are walked. The allocator keeps what is freed
    /// as free memory of the arena it came from, which other threads attached to that arena may reuse.
    /// From this many bytes kept of the results, the worker gives the heap's free memory back to the
    /// system before its turn ends: the trim walks every arena of the heap, not only the one the copy came
    /// from, and returns what any thread left free there; at most once per
    /// Platform::kReturnFreeMemoryInterval over all workers.
    static constexpr std::uint64_t kReturnDriverCopyBytes = std::uint64_t{8} << 20;
    /// What gives it back: the allocator's trim by default (Platform::ReturnFreeMemory); tests count it.
    /// Setting it starts the interval afresh: the next large text gives back at once.
    using DriverCopyReturn = void (*)();
    static void SetDriverCopyReturn(DriverCopyReturn give_back);

    bool ReturnsResultSet() const { return returns_result_set_; }
    /// Whether the text may hold several statements, whose results an execution then walks and stores:
    /// the driver may hold every one of them in memory while it executes.
    bool RunsSeveralStatements() const override { return several_; }
    bool UsesSimulatedCancel() const { return simulated_cancel_; }
    bool UsesPerSetRowCounts() const { return per_set_row_counts_; }
    const ProcedureParameters& GetProcedureParameters() const { return procedure_; }

private:
    /// The driver's description of the parameter, each field that it answers out of its range taken from
    /// the others (psqlODBC describes a timestamp with -1 decimal digits). False when the driver does not
    /// describe it or names a type the server does not know; describe turns false when the driver
    /// describes no parameter at all.
    bool DescribeParameter(Lumo::IParameterMetadata& parameter, std::uint16_t number, bool& describe);
    void SetDefaultParameterMetadata(Lumo::IParameterMetadata& parameter, std::uint16_t number);
    /// Closes what an earlier execution left on the statement and puts the results back to the one made
    /// at preparation.
    void StartExecution();
    void BindOutputParameters(Lumo::IParameterSetIter& output, const ParameterBindings& inputs);
    void ReleaseOutputBindings();
    void MoveOutputParameterData(Support::IWarningListener& listener, Lumo::IParameterSetIter& output);
    void RecordResults(Lumo::IParameterSetStatusSet& statuses);
    /// Walks every result of the execution as SQLMoreResults gives them and keeps each in the stored
    /// results: a row count, or a result set read whole. A result set that ends in a failure ends the walk
    /// (the failure follows its rows); a failure to reach the next result ends the execution. Where the
    /// bounds or the most results kept end the walk before the data source's results end, the later
    /// results are walked without being kept, and the failure after the last rows kept, or else a warning
    /// of the execution, says so.
    void StoreEveryResult(Support::IWarningListener& listener, Lumo::IParameterSetStatusSet& statuses);
    struct ResultsWalk;
    /// A result of a text of several statements as the walk meets it: the first result set, which opened
    /// no cursor and is kept with the columns described at preparation; a later result set; a row count.
    enum class ResultKind { kDescribedFirst, kResultSet, kRowCount };
    /// Keeps the current result and each next one, until the data source's results end, a result set ends
    /// in a failure or a bound, or the walk may keep no more.
    void KeepResults(ResultsWalk& walk);
    ResultKind KindOfCurrentResult(bool without_cursor);
    /// Reads the current result set whole into the walk's results; false when its rows ended early.
    bool KeepResultSet(ResultsWalk& walk, ResultKind kind);
    /// Keeps the current row count; false when the bounds leave no room for it.
    bool KeepRowCount(ResultsWalk& walk);
    /// The statements after the last result kept ran: their results are walked without keeping anything,
    /// so that the client can be told and no application runs them again.
    void WalkUnkeptResults(ResultsWalk& walk);
    /// Tells the client that results went unkept: the failure after the rows that ended at a bound, where
    /// any statement ran after them, or else a warning of the execution.
    void ReportUnkeptResults(ResultsWalk& walk, Support::IWarningListener& listener);
    /// Frees the statement, and with it the driver's copy of the results; gives the heap's free memory
    /// back after a large copy (kReturnDriverCopyBytes).
    void FreeDriverCopy(std::uint64_t kept_bytes);
    /// Executes the bound parameter sets group by group (ParameterBindings::BindNextGroup) and records
    /// each set's status and row count as one execution of the whole array reports them. A set that
    /// fails ends the execution with the driver's error, and the data source keeps what the driver's own
    /// array keeps of the sets before it (AtomicBatchSize).
    void ExecuteSets(ParameterBindings& bindings, Support::IWarningListener& listener,
                     Lumo::IParameterSetStatusSet& statuses);
    /// How many sets the driver's own array keeps or loses together: 1 where each set stands alone.
    std::uint32_t AtomicBatchSize();
    /// Runs a text that reaches the driver unprepared (SQLExecDirect), as a direct program sends it.
    void ExecuteUnprepared(Support::IWarningListener& listener);
    /// After a text that ended a transaction in manual commit on PostgreSQL, PostgreSQL holding the next one
    /// open (AND CHAIN).
    void KeepChainedTransaction(ODBCConnContext& connection);
    /// After the prepare failed: notes a transaction that PostgreSQL held before and holds no longer.
    void NoteTransactionLost(PostgresBlock before);
    /// Throws, before anything runs, for a count of parameter sets whose results the answer cannot carry.
    void RefuseUnanswerableSets(std::uint32_t count) const;
    /// Reads the row count of each set of the group that ran last, as the results of the array give them.
    void ReadGroupRowCounts(const ParameterBindings& bindings, std::vector<std::int64_t>& counts);
    /// Adds the row count the driver reports for the group's array as a whole, when it reports one.
    void AddGroupRowCount(std::optional<std::int64_t>& total);
    /// Sets counts (-1: none) on the execution's results, one per set, and goes back to the first.
    void SetRowCountsOfSets(const std::vector<std::int64_t>& counts);
    void LogEntry(const char* method) const;

    Support::ILogger* logger_;
    ODBCStmtContext& statement_;  // owned by the statement, which outlives its executors
    Support::tavrin_wstring sql_;
    std::vector<std::unique_ptr<CDataAdaptor>> output_bindings_;
    std::unique_ptr<Lumo::LumoResults> results_;
    // The results of the last execution of a text with several statements; null before one and after one
    // that failed. The bytes that its row counts hold count on stored_bytes_.
    std::unique_ptr<Lumo::LumoResults> stored_;
    std::unique_ptr<Support::ResourceCharge> stored_bytes_;
    SpillFileMaker make_spill_file_;
    std::uint16_t num_params_ = 0;
    ProcedureParameters procedure_;
    PushedParamData pushed_;
    bool simulated_cancel_;
    // Set by CancelExecute on another worker, read before each fetch.
    std::atomic<bool> cancel_requested_{false};
    bool per_set_row_counts_;
    bool returns_result_set_ = true;
    bool several_ = false;
    // Runs unprepared (ExecuteUnprepared): no columns nor parameters are described.
    bool direct_ = false;
};

}  // namespace Tavrin::Brovane
