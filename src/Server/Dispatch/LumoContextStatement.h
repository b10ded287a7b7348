#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Protocol/IStatementContext.h"
#include "Server/Dispatch/ClientId.h"
#include "Server/Dispatch/DefaultCellmark.h"
#include "Server/Dispatch/HandleRegistry.h"
#include "Server/Dispatch/LumoContext.h"
#include "Support/CriticalSection.h"
#include "Support/MemoryShare.h"
#include "Support/ResourceBounds.h"

namespace Tavrin::Lumo {
class ICellmark;
class IDataEngine;
class IQueryExecutor;
class IResult;
class IResults;
class IStatement;
}  // namespace Tavrin::Lumo

namespace Tavrin::Support {
class IFile;
class MemoryShareScope;
}  // namespace Tavrin::Support

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Server {

class DiagnosticsManager;
class InputParameterDataCache;
class LumoContextConnection;
class OutputParameterDataCache;
class ParameterManager;
class ParameterSetStatusCache;

/// One value buffer per column of the current result, with what the read request needs to know of the
/// column's type.
struct ColumnCacheEntry {
    /// NUMERIC or DECIMAL: sent as decimal text.
    bool exact_numeric = false;
    /// Sent with a length: exact numeric, character, wide character and binary types.
    bool text_like = false;
    std::unique_ptr<TypedDataWrapper::SqlData> data;
};

/// The server's state of one client statement: the data-store statement with its diagnostics manager,
/// the connection context it was created on, what the last prepare and execution left (data engine,
/// query executor, parameter manager and caches, the current result with a value buffer per column), the
/// cellmarks handed out for large values of the current result, and the spill files that hold the large
/// values the data store keeps none of. It belongs to the client of its connection.
///
/// Everything but the cancel is used by the worker that serves the statement's connection. Cancel comes
/// from another worker: it takes the query executor under the statement's lock and calls it outside, and
/// an executor is only deleted once no cancel is calling it, so a cancel never reaches a deleted executor.
///
/// It holds its connection context, so the data-store connection outlives the statement; it is torn down
/// when its last holder lets go: cursor and cellmarks first, then what the execution left, then the
/// data-store statement, then the manager.
class LumoContextStatement final : public LumoContext, public Protocol::IStatementContext {
public:
    /// Bytes one spill file holds.
    static constexpr std::uint64_t kSpillFileSize = 268435456;
    /// The smallest piece in which a large value is read from the data store into the spill files.
    static constexpr std::uint32_t kSpillReadPiece = 16777216;
    /// Makes the spill files; tests give their own.
    using SpillFileFactory = std::function<std::unique_ptr<Support::IFile>()>;

    /// Takes the statement and the manager over; the manager becomes the statement's warning listener.
    /// Throws ServerException "IllegalArgument" for a null argument.
    LumoContextStatement(Support::ILogger* logger, std::unique_ptr<Lumo::IStatement> statement,
                         std::shared_ptr<LumoContextConnection> connection,
                         std::unique_ptr<DiagnosticsManager> diagnostics);
    ~LumoContextStatement() override;

    Lumo::IStatement& GetStatement() const { return *statement_; }
    LumoContextConnection& GetConnectionContext() const { return *connection_; }
    /// The manager that outlives requests; a request calls its BeginRequest before using it.
    DiagnosticsManager& GetDiagnosticsManager() const { return *diagnostics_; }
    /// The client of its connection.
    ClientId GetClient() const;
    /// The handle under which the registry filed it; 0 before that.
    std::uint32_t GetStatementHandle() const { return handle_.load(std::memory_order_acquire); }
    /// Recorded by the registry when it files the context.
    void SetStatementHandle(std::uint32_t handle) { handle_.store(handle, std::memory_order_release); }
    /// Recorded by the registry when it files the context: the statement's charge on its connection's
    /// tally, held until the data-store statement is freed.
    void SetCharge(Support::ResourceCharge charge) { charge_ = std::move(charge); }
    /// The cellmarks handed out for this statement; only the statement's own worker reaches them.
    HandleRegistry& GetCellmarkRegistry() { return cellmarks_; }

    /// Keeps the engine. A different engine replaces the query executor as well (it was made by the old
    /// engine) and with it everything the current result left.
    void SetDataEngine(std::unique_ptr<Lumo::IDataEngine> engine);
    Lumo::IDataEngine* GetDataEngine() const { return data_engine_.get(); }
    /// Drops what the last query left (cellmarks, column cache, own current result, parameter caches and
    /// manager, the old executor) and keeps the new executor (may be null); its results' current result
    /// becomes the current result. Clears the cancel state.
    void SetQueryExecutor(std::unique_ptr<Lumo::IQueryExecutor> executor);
    Lumo::IQueryExecutor* GetQueryExecutor() const { return executor_.get(); }
    /// Keeps a result of its own (a catalog result) as the current result, in place of the previous one;
    /// drops the cellmarks and the column cache first.
    void SetCurrentResult(std::unique_ptr<Lumo::IResult> result);
    /// The own current result, else the current result of the executor's results, else null.
    Lumo::IResult* GetCurrentResult() const;

    void SetInputParamDataCache(std::unique_ptr<InputParameterDataCache> cache);
    InputParameterDataCache* GetInputParamDataCache() const { return input_cache_.get(); }
    void SetOutputParamDataCache(std::unique_ptr<OutputParameterDataCache> cache);
    OutputParameterDataCache* GetOutputParamDataCache() const { return output_cache_.get(); }
    void SetParamSetStatusCache(std::unique_ptr<ParameterSetStatusCache> cache);
    ParameterSetStatusCache* GetParamSetStatusCache() const { return status_cache_.get(); }
    void SetParameterManager(std::unique_ptr<ParameterManager> manager);
    ParameterManager* GetParameterManager() const { return parameter_manager_.get(); }
    void SetParameterSetCount(std::uint32_t count) { parameter_set_count_ = count; }
    std::uint32_t GetParameterSetCount() const { return parameter_set_count_; }

    /// The worker that runs a request on the statement names the scope its SQLite allocations count under
    /// (null: none), until EndWork: a cancel from another worker then reaches the data store's call under
    /// way (a prepare too) by refusing those allocations, which ends the call with SQLite's out-of-memory
    /// error. EndWork serves the scope's allocations again.
    void BeginWork(Support::MemoryShareScope* scope);
    void EndWork();

    // IStatementContext
    /// From any thread: refuses the allocations of the request under way (BeginWork), cancels the running
    /// execution, when there is an executor (on SQLite by interrupting the connection's database handle,
    /// which ends a step that allocates nothing), and marks the statement cancelled.
    void Cancel() override;
    /// As Cancel, with the executor's interrupt, which ends the execution under every cancel setting.
    void Interrupt() override;
    /// Before an execution or a write: clears the executor's cancel state after a cancel.
    void ClearCancel();
    bool IsCanceled() const;

    /// Makes one value buffer per column of the current result and tells the result those columns are
    /// read; a row count (or no result) leaves the cache empty. Nothing of the result counts as sent.
    void BuildColumnCache();
    /// After an execution, whose results stand on their first: that one is current, with its buffers.
    void StartResults();
    /// Makes the executor's next result current, with its buffers; false, with nothing changed, when the
    /// current result is the last one or a result of the statement's own.
    bool MoveToNextResult();
    std::vector<ColumnCacheEntry>& GetColumnCache() { return column_cache_; }

    /// Releases what belongs to the current result: its cellmarks, the spill file, the parameter-set status
    /// cache, the result's cursor, a kept read failure, and an own current result with its column cache.
    void CloseCursor();
    /// Keeps the failure of a move to the next row that a read met after rows it sends: the next read of
    /// rows raises it, as a direct fetch after those rows would. refused: the bound on SQLite's
    /// memory that refused an allocation of the failed move, if one did. Dropped with the current result.
    void KeepReadFailure(std::exception_ptr failure, std::optional<Support::SqliteBound> refused = {}) {
        read_failure_ = std::move(failure);
        read_failure_refused_ = refused;
    }
    /// Raises the kept read failure, if any, and forgets it; the bound it met stays for TakeRaisedRefusal.
    void RaiseKeptReadFailure();
    /// The level of the bound on SQLite's memory that the failure RaiseKeptReadFailure raised last met, once:
    /// the failure is told with it however late it is raised.
    std::optional<Support::SqliteBound> TakeRaisedRefusal() { return std::exchange(raised_refusal_, {}); }
    /// Files the cellmark under a new handle of this statement, grouped by its row. Throws ServerException
    /// "IllegalArgument" for null.
    std::uint32_t InsertCellmark(std::unique_ptr<Lumo::ICellmark> cellmark);
    /// The cellmark filed under the handle; first releases the cellmarks of earlier rows. Throws
    /// ServerException "InvalidHandle" for a handle that is not filed.
    Lumo::ICellmark& GetCellmark(std::uint32_t handle);
    /// The row of the last cellmark group, 0 with none.
    std::uint32_t GetLastCellmarkRow() const;
    /// Keeps a large value of the result whose first piece is in data: reads the rest in pieces of at least
    /// kSpillReadPiece bytes and writes every piece to the spill files as it comes. Throws ServerException
    /// "CellValueTooLarge" for a value longer than a cellmark can address (4294967295 bytes),
    /// "UnknownReadError" when a spill file refuses bytes or the result stops delivering while it reports
    /// more, and what the result and the file layer throw.
    std::unique_ptr<DefaultCellmark> CreateDefaultCellmark(Lumo::IResult& result, std::uint16_t column,
                                                           std::uint32_t row,
                                                           TypedDataWrapper::SqlData& data);

    /// Tests: spill files from this factory, each holding segment_size bytes.
    void SetSpillFiles(SpillFileFactory factory, std::uint64_t segment_size);

private:
    /// Cancel, with the executor's interrupt instead of its cancel when interrupt is set.
    void Stop(bool interrupt);
    /// The executor's results, when its current result is the statement's (no result of its own).
    Lumo::IResults* ExecutorResults() const;

    struct CellmarkRow {
        std::uint32_t row;
        std::vector<std::uint32_t> handles;
    };
    using Segments = std::vector<std::shared_ptr<Support::IFile>>;

    /// Drops the cellmarks, the spill file and the column cache: what refers to the current result.
    void ReleaseResultState();
    void ReleaseCellmarks();
    void WriteCellData(const std::byte* bytes, std::uint64_t count, Segments& segments);
    /// Swaps the executor under the lock; the old one goes after the lock is left.
    std::unique_ptr<Lumo::IQueryExecutor> ExchangeExecutor(std::unique_ptr<Lumo::IQueryExecutor> executor);

    // Declared first: the statement counts against the bounds until everything below is gone.
    Support::ResourceCharge charge_;
    std::shared_ptr<LumoContextConnection> connection_;
    // The statement holds the manager as its warning listener, so the manager is declared first.
    std::unique_ptr<DiagnosticsManager> diagnostics_;
    std::unique_ptr<Lumo::IStatement> statement_;
    std::atomic<std::uint32_t> handle_{0};
    // The engine made the executor, and the executor's parameter work uses the manager and caches: the
    // engine goes last, the executor after the caches.
    std::unique_ptr<Lumo::IDataEngine> data_engine_;
    std::unique_ptr<Lumo::IQueryExecutor> executor_;
    std::unique_ptr<ParameterManager> parameter_manager_;
    std::unique_ptr<InputParameterDataCache> input_cache_;
    std::unique_ptr<OutputParameterDataCache> output_cache_;
    std::unique_ptr<ParameterSetStatusCache> status_cache_;
    std::unique_ptr<Lumo::IResult> own_result_;
    // Value buffers point at the current result's column metadata.
    std::vector<ColumnCacheEntry> column_cache_;
    std::exception_ptr read_failure_;
    std::optional<Support::SqliteBound> read_failure_refused_;
    std::optional<Support::SqliteBound> raised_refusal_;
    std::uint32_t parameter_set_count_ = 0;
    // Where the executor's results stand, counting from the first.
    std::uint32_t result_position_ = 0;
    mutable Support::CriticalSection lock_;
    bool canceled_ = false;
    // The scope of the request under way (BeginWork); lives until EndWork.
    Support::MemoryShareScope* work_scope_ = nullptr;
    // Cancels calling the executor outside the lock; counted under the lock, waited for without it.
    std::mutex cancel_mutex_;
    std::condition_variable cancel_done_;
    int cancels_running_ = 0;
    // Lent by the cellmarks, which are filed below and so go first.
    ScratchBuffer scratch_;
    SpillFileFactory spill_factory_;
    std::uint64_t spill_segment_size_ = kSpillFileSize;
    std::shared_ptr<Support::IFile> spill_file_;
    std::uint64_t spill_position_ = 0;
    std::list<CellmarkRow> cellmark_rows_;
    // Cellmarks may read through the statement's result, so they go before the statement.
    HandleRegistry cellmarks_;
};

}  // namespace Tavrin::Server
