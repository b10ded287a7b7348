/*
 * Runs the server's side of one statement: its executor, current result, parameter caches, column
 * buffers and the cellmarks given to the client. Setting an executor or moving to another result
 * first releases whatever may point into the old one, then BuildColumnCache prepares buffers for
 * the new. Long values are copied into spill files that several cellmarks can share. Cancel and
 * Interrupt may come from another thread; lock_ guards the executor swap, and a count of running
 * cancels keeps the old executor alive until they finish.
 */
#include "Server/Dispatch/LumoContextStatement.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "Lumo/ICellmark.h"
#include "Lumo/IColumn.h"
#include "Lumo/IColumns.h"
#include "Lumo/IDataEngine.h"
#include "Lumo/IQueryExecutor.h"
#include "Lumo/IResult.h"
#include "Lumo/IResults.h"
#include "Lumo/IStatement.h"
#include "Server/Dispatch/DataResponseWriter.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/InputParameterDataCache.h"
#include "Server/Dispatch/LumoContextCellmark.h"
#include "Server/Dispatch/LumoContextConnection.h"
#include "Server/Dispatch/OutputParameterDataCache.h"
#include "Server/Dispatch/ParameterManager.h"
#include "Server/Dispatch/ParameterSetStatusCache.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Server/Dispatch/StatementDataReads.h"
#include "Support/ErrorBoundary.h"
#include "Support/IFile.h"
#include "Support/LumoFileFactory.h"
#include "Support/MemoryShare.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Server {

using Support::CriticalSectionLock;

LumoContextStatement::LumoContextStatement(Support::ILogger* logger,
                                           std::unique_ptr<Lumo::IStatement> statement,
                                           std::shared_ptr<LumoContextConnection> connection,
                                           std::unique_ptr<DiagnosticsManager> diagnostics)
    : LumoContext(logger),
      connection_(std::move(connection)),
      diagnostics_(std::move(diagnostics)),
      statement_(std::move(statement)),
      spill_factory_([] { return Support::LumoFileFactory::CreateFile(); }) {
    if (connection_ == nullptr || diagnostics_ == nullptr || statement_ == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    // The statement receives a bare pointer. The destructor resets statement_ in its body, while
    // the diagnostics manager is still alive.
    statement_->RegisterWarningListener(diagnostics_.get());
    LogEntry("LumoContextStatement", "LumoContextStatement");
}

// Dependants go before what they may refer to: cellmarks and buffers, then results and caches,
// then the executor, the engine and last the statement. Changing this order can leave a later
// destructor reading freed objects.
LumoContextStatement::~LumoContextStatement() {
    // A failure is logged and the statement goes all the same; what the cursor held is released below.
    Support::RunReportingErrors(&GetLogger(),
                                {"Tavrin::Server", "LumoContextStatement", "~LumoContextStatement"},
                                [this] { CloseCursor(); });
    ReleaseResultState();
    // Cellmarks filed by others than InsertCellmark go as well, before what they may read through.
    cellmarks_.Clear();
    own_result_.reset();
    status_cache_.reset();
    output_cache_.reset();
    input_cache_.reset();
    parameter_manager_.reset();
    ExchangeExecutor(nullptr).reset();
    data_engine_.reset();
    statement_.reset();
}

ClientId LumoContextStatement::GetClient() const { return connection_->GetClient(); }

// Installs the new executor and hands back the old one, which the caller may delete at once. Stop
// raises its count while holding lock_, so after the swap a cancel either is already counted or
// sees the new executor; once the count is 0, nobody is still using the old one.
std::unique_ptr<Lumo::IQueryExecutor> LumoContextStatement::ExchangeExecutor(
    std::unique_ptr<Lumo::IQueryExecutor> executor) {
    {
        CriticalSectionLock guard(lock_);
        std::swap(executor_, executor);
        // The flag described the executor that has just been swapped out.
        canceled_ = false;
    }
    // A cancel that took the old executor before the swap calls it outside the lock: it stays until then.
    std::unique_lock cancels(cancel_mutex_);
    cancel_done_.wait(cancels, [this] { return cancels_running_ == 0; });
    return executor;
}

void LumoContextStatement::SetDataEngine(std::unique_ptr<Lumo::IDataEngine> engine) {
    if (engine.get() == data_engine_.get()) {
        // The argument owns the engine that data_engine_ already owns. Without the release, it
        // would be deleted on return and leave data_engine_ dangling.
        engine.release();
        return;
    }
    // The old executor goes before the engine, in the same order as in the destructor.
    if (executor_ != nullptr) {
        SetQueryExecutor(nullptr);
    }
    data_engine_ = std::move(engine);
}

// Drops everything tied to the old executor, parameter manager and caches included, so these must
// be set again after this call. A null argument just removes the executor.
void LumoContextStatement::SetQueryExecutor(std::unique_ptr<Lumo::IQueryExecutor> executor) {
    LogEntry("LumoContextStatement", "SetQueryExecutor");
    // Cellmarks and value buffers may point into the old executor's results.
    ReleaseResultState();
    own_result_.reset();
    output_cache_.reset();
    input_cache_.reset();
    status_cache_.reset();
    parameter_manager_.reset();
    ExchangeExecutor(std::move(executor)).reset();
    result_position_ = 0;
    if (executor_ != nullptr) {
        LogEntry("LumoContextStatement", "SetResults");
    }
}

// Installs a result owned by the statement itself. While it is set, GetCurrentResult prefers it
// and ExecutorResults returns null, so MoveToNextResult reports no further result.
// BuildColumnCache is not run here; StartResults does that.
void LumoContextStatement::SetCurrentResult(std::unique_ptr<Lumo::IResult> result) {
    ReleaseResultState();
    own_result_ = std::move(result);
}

Lumo::IResult* LumoContextStatement::GetCurrentResult() const {
    if (own_result_ != nullptr) {
        return own_result_.get();
    }
    if (executor_ == nullptr) {
        return nullptr;
    }
    Lumo::IResults* results = executor_->GetResults();
    return results == nullptr ? nullptr : results->GetCurrentResult();
}

void LumoContextStatement::SetInputParamDataCache(std::unique_ptr<InputParameterDataCache> cache) {
    LogEntry("LumoContextStatement", "SetInputParamDataCache");
    input_cache_ = std::move(cache);
}

void LumoContextStatement::SetOutputParamDataCache(std::unique_ptr<OutputParameterDataCache> cache) {
    LogEntry("LumoContextStatement", "SetOutputParamDataCache");
    output_cache_ = std::move(cache);
}

void LumoContextStatement::SetParamSetStatusCache(std::unique_ptr<ParameterSetStatusCache> cache) {
    LogEntry("LumoContextStatement", "SetParamSetStatusCache");
    status_cache_ = std::move(cache);
}

void LumoContextStatement::SetParameterManager(std::unique_ptr<ParameterManager> manager) {
    LogEntry("LumoContextStatement", "SetParameterManager");
    parameter_manager_ = std::move(manager);
}

// The scope is not owned: it must stay alive until EndWork, because Stop may use it from another
// thread in between.
void LumoContextStatement::BeginWork(Support::MemoryShareScope* scope) {
    CriticalSectionLock guard(lock_);
    work_scope_ = scope;
}

void LumoContextStatement::EndWork() {
    CriticalSectionLock guard(lock_);
    if (work_scope_ != nullptr) {
        // Lifts a refusal that Stop may have set. Doing it under lock_ means that a late Stop
        // finds either the scope or null, and cannot refuse allocations after they were allowed
        // again. A second EndWork does nothing.
        work_scope_->Allow();
        work_scope_ = nullptr;
    }
}

void LumoContextStatement::Cancel() {
    LogEntry("LumoContextStatement", "Cancel");
    Stop(false);
}

void LumoContextStatement::Interrupt() {
    LogEntry("LumoContextStatement", "Interrupt");
    Stop(true);
}

// Works in two stages: under lock_ it refuses further allocations, marks the statement canceled
// and picks the executor; outside it calls the executor. With no executor only the refusal takes
// effect, and canceled_ stays false.
void LumoContextStatement::Stop(bool interrupt) {
    Lumo::IQueryExecutor* executor = nullptr;
    {
        CriticalSectionLock guard(lock_);
        // SQLite's interrupt, which the executor's cancel sends to its database handle, does not reach a
        // prepare: refused allocations end the call at its next one.
        if (work_scope_ != nullptr) {
            work_scope_->Refuse();
        }
        if (executor_ == nullptr) {
            return;
        }
        executor = executor_.get();
        canceled_ = true;
        // Counted while lock_ is still held. If lock_ were dropped first, ExchangeExecutor could
        // swap, see a count of 0 and let the executor be deleted before it is called here.
        std::lock_guard cancels(cancel_mutex_);
        ++cancels_running_;
    }
    // Outside the lock, since the data store may take its time: the statement's worker must not wait for
    // it. The executor is not deleted before the count drops back (ExchangeExecutor waits for it).
    struct Finish {
        // A destructor lowers the count, so it drops even when the executor's cancel throws;
        // otherwise ExchangeExecutor would wait for ever.
        LumoContextStatement& statement;
        ~Finish() {
            {
                std::lock_guard cancels(statement.cancel_mutex_);
                --statement.cancels_running_;
            }
            statement.cancel_done_.notify_all();
        }
    } finish{*this};
    if (interrupt) {
        executor->InterruptExecute();
    } else {
        executor->CancelExecute();
    }
}

// Resets the executor only if a cancel was recorded. It holds lock_ throughout, so a new Stop
// cannot set the flag between the two resets and be lost.
void LumoContextStatement::ClearCancel() {
    CriticalSectionLock guard(lock_);
    if (canceled_) {
        if (executor_ != nullptr) {
            executor_->ClearCancel();
        }
        canceled_ = false;
    }
}

bool LumoContextStatement::IsCanceled() const {
    CriticalSectionLock guard(lock_);
    return canceled_;
}

// Makes one typed buffer per column, with the flags CellKindOf derives from its metadata. Without
// a result, for a row count or without columns, the cache stays empty. Entries gather in a local
// vector, so a throw halfway leaves an empty cache, not a partial one.
void LumoContextStatement::BuildColumnCache() {
    LogEntry("LumoContextStatement", "BuildColumnCache");
    column_cache_.clear();
    read_failure_ = nullptr;
    read_failure_refused_.reset();
    Lumo::IResult* result = GetCurrentResult();
    if (result == nullptr || result->GetResultType() == Lumo::kResultTypeRowCount) {
        return;
    }
    Lumo::IColumns* columns = result->GetSelectColumns();
    if (columns == nullptr) {
        return;
    }
    const std::uint16_t count = columns->GetColumnCount();
    std::vector<ColumnCacheEntry> cache;
    cache.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        // Marks every column as needed, since each one gets a buffer here.
        result->SetDataNeeded(i, true);
        const TypedDataWrapper::SqlTypeMetadata& metadata = columns->GetColumn(i).GetMetadata();
        const CellKind kind = CellKindOf(metadata);
        ColumnCacheEntry entry;
        entry.exact_numeric = kind.exact_numeric;
        entry.text_like = kind.text_like;
        entry.data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(metadata);
        cache.push_back(std::move(entry));
    }
    column_cache_ = std::move(cache);
}

void LumoContextStatement::StartResults() {
    result_position_ = 0;
    BuildColumnCache();
}

Lumo::IResults* LumoContextStatement::ExecutorResults() const {
    return own_result_ == nullptr && executor_ != nullptr ? executor_->GetResults() : nullptr;
}

bool LumoContextStatement::MoveToNextResult() {
    LogEntry("LumoContextStatement", "MoveToNextResult");
    Lumo::IResults* results = ExecutorResults();
    // With three results and position 2, 2 + 1 >= 3 ends the walk. Nothing has been released at
    // this point, so the last result stays usable.
    if (results == nullptr || result_position_ + 1 >= results->GetResultCount()) {
        return false;
    }
    // Cellmarks and value buffers belong to the result that goes.
    ReleaseResultState();
    // The old result's buffers are already gone here. On false the position stays as it was and no
    // new cache is built.
    if (!results->MoveToNextResult()) {
        return false;
    }
    ++result_position_;
    BuildColumnCache();
    return true;
}

// Removes only handles recorded by InsertCellmark; cellmarks filed directly in the registry stay
// until the destructor clears it.
void LumoContextStatement::ReleaseCellmarks() {
    for (const CellmarkRow& group : cellmark_rows_) {
        for (std::uint32_t handle : group.handles) {
            cellmarks_.RemoveCellmark(handle);
        }
    }
    cellmark_rows_.clear();
}

void LumoContextStatement::ReleaseResultState() {
    ReleaseCellmarks();
    // Drops only the statement's share of the file. A cellmark that someone still holds keeps its
    // segments alive.
    spill_file_.reset();
    spill_position_ = 0;
    column_cache_.clear();
    read_failure_ = nullptr;
    read_failure_refused_.reset();
}

// Throws a kept read failure once: both exchanges empty their source, so the next call passes. The
// refusal that belongs to it moves to raised_refusal_ before the throw, where it can still be read
// afterwards.
void LumoContextStatement::RaiseKeptReadFailure() {
    if (read_failure_ != nullptr) {
        raised_refusal_ = std::exchange(read_failure_refused_, {});
        std::rethrow_exception(std::exchange(read_failure_, nullptr));
    }
}

// Unlike ReleaseResultState, this keeps the column buffers when the result belongs to the
// executor, since that result stays in place. Calling it without a result is allowed and just
// clears the state.
void LumoContextStatement::CloseCursor() {
    LogEntry("LumoContextStatement", "CloseCursor");
    ReleaseCellmarks();
    spill_file_.reset();
    spill_position_ = 0;
    read_failure_ = nullptr;
    read_failure_refused_.reset();
    status_cache_.reset();
    if (Lumo::IResult* result = GetCurrentResult();
        result != nullptr && result->GetResultType() != Lumo::kResultTypeRowCount) {
        result->CloseCursor();
    }
    if (own_result_ != nullptr) {
        // The value buffers point at the result's column descriptions.
        column_cache_.clear();
        own_result_.reset();
    }
}

std::uint32_t LumoContextStatement::InsertCellmark(std::unique_ptr<Lumo::ICellmark> cellmark) {
    LogEntry("LumoContextStatement", "InsertCellmark");
    if (cellmark == nullptr) {
        throw ServerException(kIllegalArgument);
    }
    // Read before the cellmark is moved into its context.
    const std::uint32_t row = cellmark->GetRow();
    const std::uint32_t handle =
        cellmarks_.AddCellmark(std::make_shared<LumoContextCellmark>(&GetLogger(), std::move(cellmark)));
    // Groups stay in strictly ascending row order. Rows 5, 5, 7 give a group for 5 with two
    // handles and one for 7; a cellmark of row 6 arriving after that joins the group for 7, so it
    // is released no earlier than that group.
    if (cellmark_rows_.empty() || cellmark_rows_.back().row < row) {
        cellmark_rows_.push_back(CellmarkRow{row, {}});
    }
    cellmark_rows_.back().handles.push_back(handle);
    return handle;
}

// Looks the handle up and releases groups of lower rows: with groups 5, 6 and 7, asking for a
// cellmark of row 7 drops 5 and 6. A cellmark is filed in a group whose row is at least its own,
// so the loop does not drop the one it returns. The reference is valid only while the cellmark
// stays registered.
Lumo::ICellmark& LumoContextStatement::GetCellmark(std::uint32_t handle) {
    LogEntry("LumoContextStatement", "GetCellmark");
    std::shared_ptr<LumoContextCellmark> context = cellmarks_.GetCellmark(handle);
    if (context == nullptr) {
        throw ServerException(kInvalidHandle);
    }
    Lumo::ICellmark& cellmark = context->GetLumoCellmark();
    const std::uint32_t row = cellmark.GetRow();
    // Reading a cellmark of a row gives up the cellmarks of every earlier row.
    while (!cellmark_rows_.empty() && cellmark_rows_.front().row < row) {
        for (std::uint32_t earlier : cellmark_rows_.front().handles) {
            cellmarks_.RemoveCellmark(earlier);
        }
        cellmark_rows_.pop_front();
    }
    return cellmark;
}

// Returns 0 when no cellmark is recorded.
std::uint32_t LumoContextStatement::GetLastCellmarkRow() const {
    return cellmark_rows_.empty() ? 0 : cellmark_rows_.back().row;
}

void LumoContextStatement::SetSpillFiles(SpillFileFactory factory, std::uint64_t segment_size) {
    spill_factory_ = std::move(factory);
    spill_segment_size_ = segment_size == 0 ? kSpillFileSize : segment_size;
    // The current file was filled under the old segment size, so the next value starts a new one.
    spill_file_.reset();
    spill_position_ = 0;
}

// Splits the bytes over files of spill_segment_size_. With a size of 100 and the position at 80,
// 50 bytes become 20 at the end of the current file and 30 at the start of a new one. Each file
// used is added to segments in order; a count of 0 writes nothing and opens no file.
void LumoContextStatement::WriteCellData(const std::byte* bytes, std::uint64_t count, Segments& segments) {
    while (count > 0) {
        if (spill_file_ == nullptr || spill_position_ >= spill_segment_size_) {
            std::unique_ptr<Support::IFile> file = spill_factory_();
            if (file == nullptr) {
                throw ServerException(kUnknownReadError);
            }
            spill_file_ = std::move(file);
            spill_position_ = 0;
        }
        // Later pieces of a value usually continue in the same file, which must be listed once for
        // offsets to map to the right segment.
        if (segments.empty() || segments.back() != spill_file_) {
            segments.push_back(spill_file_);
        }
        const std::uint64_t piece = std::min(count, spill_segment_size_ - spill_position_);
        const auto position = static_cast<std::int64_t>(spill_position_);
        // Seeks before each write, because cellmarks share this file object and its position
        // cannot be relied on.
        if (spill_file_->Seek(position, Support::kSeekFromStart) != position ||
            spill_file_->Write(bytes, static_cast<std::int64_t>(piece)) != static_cast<std::int64_t>(piece)) {
            throw ServerException(kUnknownReadError);
        }
        spill_position_ += piece;
        bytes += piece;
        count -= piece;
    }
}

// Copies a long value to the spill files piece by piece and returns a cellmark over them. The
// caller has read the first piece into data; the rest is fetched from the offset already written
// until the result reports no more. On failure the spill position is wound back and the exception
// passes on.
std::unique_ptr<DefaultCellmark> LumoContextStatement::CreateDefaultCellmark(
    Lumo::IResult& result, std::uint16_t column, std::uint32_t row, TypedDataWrapper::SqlData& data) {
    LogEntry("LumoContextStatement", "CreateDefaultCellmark");
    // A value that begins where the current file is full begins a new file at position 0.
    if (spill_file_ != nullptr && spill_position_ >= spill_segment_size_) {
        spill_file_.reset();
        spill_position_ = 0;
    }
    // Kept to tell later whether the value began in this file and whether writing has since moved
    // to another.
    const std::shared_ptr<Support::IFile> first_file = spill_file_;
    const std::uint64_t start = spill_file_ == nullptr ? 0 : spill_position_;
    Segments segments;
    std::uint64_t written = 0;
    try {
        // Later reads ask for at least kSpillReadPiece, or for as much as the first piece held if
        // that was more.
        const std::uint32_t piece_limit = std::max(data.GetLength(), kSpillReadPiece);
        const auto write_piece = [&] {
            const std::uint32_t piece = data.GetLength();
            // A cellmark addresses its bytes with 32-bit offsets; a longer value cannot be served.
            if (piece > std::numeric_limits<std::uint32_t>::max() - written) {
                throw ServerException(kCellValueTooLarge);
            }
            if (piece != 0 && data.GetBuffer() == nullptr) {
                throw ServerException(kUnknownReadError);
            }
            WriteCellData(data.GetBuffer(), piece, segments);
            // The check above keeps the total within 32 bits, so the casts of written lose
            // nothing. It subtracts instead of adding so that the comparison itself cannot
            // overflow.
            written += piece;
        };
        // The caller read the first piece and was told more remains.
        write_piece();
        for (bool more = true; more;) {
            more = result.GetData(column, data, static_cast<std::uint32_t>(written), piece_limit);
            // A result that reports more but delivers nothing would keep this loop going for ever.
            if (more && data.GetLength() == 0) {
                throw ServerException(kUnknownReadError);
            }
            // Also runs for the final piece, which may be empty.
            write_piece();
        }
    } catch (...) {
        // The bytes written so far belong to no cellmark: the next value starts where this one started,
        // or in a new file when this one had moved on to another.
        if (first_file != nullptr && spill_file_ == first_file) {
            spill_position_ = start;
        } else {
            spill_file_.reset();
            spill_position_ = 0;
        }
        throw;
    }
    // A value that continued an existing file starts at that file's old position; one that opened
    // a new file, or has no bytes, starts at 0.
    const std::uint64_t value_start = segments.empty() || segments.front() != first_file ? 0 : start;
    // The segment size goes along because it fixes where bytes lie: with size 100 and start 80,
    // byte 30 of the value is at position 10 of the second segment.
    return std::make_unique<DefaultCellmark>(column, row, std::move(segments), value_start,
                                             static_cast<std::uint32_t>(written), spill_segment_size_,
                                             scratch_);
}

}  // namespace Tavrin::Server
