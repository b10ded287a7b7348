#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Brovane/DiagnosticRecord.h"
#include "Brovane/IBackgroundFetch.h"
#include "Brovane/OdbcFunctions.h"

namespace Tavrin::Brovane {

class ODBCStmtContext;

/// Fetches the rows of a statement on a thread of its own, ahead of the worker that reads them, and keeps a
/// copy of each row's values and indicators in a ring of blocks bounded in bytes (kRingBytes), so that the
/// driver's fetch overlaps the reader's encoding and sending.
///
/// The thread goes on only while SQLFetch returns exactly SQL_SUCCESS and every value fits its bound
/// buffer. A fetch that returns anything else (a warning, the end, an error) or brings a value that must be
/// read again through SQLGetData ends the run: the cursor stays on that row, its values in the bound
/// buffers, the statement's diagnostics unread, and the reader gets its return code after the rows before
/// it, to finish the fetch on its own thread as a fetch of its own would have (ODBCStmtContext::FinishFetch).
///
/// Columns of fixed-size C structures (dates, times, timestamps) may be unbound: the thread reads them after
/// each fetch with SQLGetData, in column order, into buffers of the reader's C type and length. A read that
/// is not a clean SQL_SUCCESS ends the run inside its row: the row is handed over with the values before
/// that column, that column's bytes and return code (the statement's diagnostics unread), and none after
/// it; the reader finishes that read (ODBCStmtContext::FinishGetData) and reads the rest of the row itself.
///
/// The thread's work runs inside the shared error boundary: what escapes it is logged, and the run ends.
/// When it escaped a call into the driver, where the cursor then is cannot be known: after the rows
/// copied before it, the reader gets kFailed instead of a row.
///
/// The life of a run is State, changed only by Enter. Start, TakeRow and End come from the worker that
/// reads the result; StopFetching, StopAndJoin and JoinEnded from any thread. No lock is held while waiting
/// for the thread: a stop waits on the condition (which lets the lock go), and a join with no lock held.
class BvnReadAhead final : public IBackgroundFetch {
public:
    /// One column of the result: a bound buffer of the statement (what the driver writes on every fetch),
    /// or, with read, a column the thread reads with SQLGetData as c_type into length bytes.
    struct Column {
        const std::byte* bytes = nullptr;
        const SQLLEN* indicator = nullptr;
        SQLLEN length = 0;
        // Bytes of the terminator after a text (0: a fixed-size value, copied whole).
        std::uint32_t terminator = 0;
        bool text = false;
        bool read = false;
        SQLUSMALLINT number = 0;
        SQLSMALLINT c_type = 0;
    };
    /// One value of a copied row, as the fetch left it in the bound buffer (bytes is null for a null value).
    struct Cell {
        SQLLEN indicator = 0;
        const std::byte* bytes = nullptr;
    };
    enum class Next {
        kRow,      // a copied row: the cells point into the ring until the next TakeRow or End
        kFetched,  // the fetch that ended the run: the cursor is on its row, code is its return code
        kNone,     // nothing fetched ahead: the reader fetches itself
        kFailed,   // the thread's work failed inside the driver: the cursor's row is unknown
    };
    enum class State : std::uint8_t {
        kIdle,      // no run: nothing held (an ended thread may be left to join)
        kRunning,   // the thread fetches
        kStopping,  // told to stop: the thread ends its fetch in progress and makes no call after it
        kEnded,     // the thread made its last call on the handle; what it left waits for the reader
        kFailed,    // as kEnded, after the thread's work failed inside a driver call
    };

    /// The ring's bound, for the copies of the rows fetched ahead and not yet read.
    static constexpr std::size_t kRingBytes = 1024 * 1024;
    /// Rows wider than this (their bound buffers with the indicators) are not read ahead.
    static constexpr std::size_t kMaxRowBytes = 32 * 1024;

    /// The statement outlives this object.
    explicit BvnReadAhead(ODBCStmtContext& statement);
    /// Stops and joins the thread, then ends the run (see End).
    ~BvnReadAhead() override;
    BvnReadAhead(const BvnReadAhead&) = delete;
    BvnReadAhead& operator=(const BvnReadAhead&) = delete;

    /// How many runs may hold a thread and a ring at once in the process (twice the processors, at least
    /// 4), so that results left half-read cannot pile up threads and rings; a result beyond it reads on its
    /// own fetches and tries again later. SetMaxRuns returns the limit it replaces.
    static std::size_t GetMaxRuns();
    static std::size_t SetMaxRuns(std::size_t runs);
    /// How many runs hold a thread and a ring now.
    static std::size_t GetRunCount();

    /// Whether rows of these columns can be read ahead (they are described whole and narrow enough).
    static bool Fits(const std::vector<Column>& columns);
    /// Starts fetching from the row after the current one into fresh buffers; false when no run could be
    /// started (the reader then fetches itself). Only when nothing is held (Holds is false) and the thread
    /// of the last run was joined (JoinEnded): Start makes no join. A run that cannot start (no slot, no
    /// memory, no thread) gives its slot back.
    bool Start(std::vector<Column> columns);
    /// The next row, waiting for the thread when it is still fetching. With kFetched, saved holds the
    /// fetch's diagnostic records when another call on the statement came before it (and cleared them).
    Next TakeRow(std::vector<Cell>& cells, SQLRETURN& code, std::optional<SavedDiagnostics>& saved);
    /// Whether a run is under way or has rows or its last fetch left to be taken.
    bool Holds() const { return state_.load(std::memory_order_acquire) != State::kIdle; }
    /// Of the row TakeRow gave last: the column whose read ended the run inside it (its cell holds what
    /// that read delivered; the cells after it hold nothing), or -1; and that read's return code.
    std::int32_t GetStopColumn() const { return stop_column_; }
    SQLRETURN GetStopCode() const { return stop_code_; }
    /// The diagnostics of the read that ended the run inside the row, when another call on the statement
    /// came before the reader finished it; the read counts as finished from then on.
    std::optional<SavedDiagnostics> TakeStopDiagnostics();
    /// The columns of the run.
    const std::vector<Column>& GetColumns() const { return columns_; }
    /// StopFetching, then joins the thread; the rows it fetched stay. Any thread.
    void StopAndJoin() noexcept;
    /// Joins the thread of a run that has ended, with no lock held; a running thread goes on. Cheap when
    /// there is none (the reader calls it before each row). Any thread.
    void JoinEnded() noexcept;
    /// StopFetching, then forgets whatever the run fetched (a closed cursor, a new execution). Makes no
    /// join: the thread, which only exits then, is left to JoinEnded or to the destructor. From the reader,
    /// or from a holder of the reader's lock.
    void End() noexcept;

    /// Called before each allocation of Start after the run's slot is counted; it may throw std::bad_alloc
    /// as a failed allocation would (for tests). SetAllocationHook returns the hook it replaces.
    using AllocationHook = void (*)();
    static AllocationHook SetAllocationHook(AllocationHook hook);

    // IBackgroundFetch
    /// Tells the thread to stop and waits until it made its last call on the handle, without joining it;
    /// the rows it fetched stay. Before the call that follows clears them, saves the diagnostics of a
    /// fetch that ended the run with a warning or an error, for the reader to finish it with.
    void StopFetching() noexcept override;

private:
    // The thread appends rows to the block it holds; each whole row becomes visible to the reader at once
    // through visible (release), so that no fetched row waits for the block to fill. complete: the thread
    // writes no more into it (visible is final).
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        std::atomic<std::size_t> visible{0};
        std::atomic<bool> complete{false};
    };

    /// Where the thread's work is; what the run leaves to the reader when it ends.
    struct Progress {
        Block* block = nullptr;
        std::size_t used = 0;
        bool fetched = false;
        bool stopped_in_row = false;
        SQLRETURN code = SQL_SUCCESS;
        // Between a call into the driver and the hand-over of its row: the cursor is past the copies.
        bool in_driver = false;
    };

    /// The one change of state, along the life of a run: idle, running, stopping, then ended or failed,
    /// then idle again (straight from running when no thread could be started for it); mutex_ held. Wakes
    /// whoever waits for one.
    void Enter(State next);
    /// Runs the allocation hook, if any.
    static void Allocating();
    /// The thread: Fetch inside the shared error boundary, then Finish.
    void Run() noexcept;
    /// Fetches and copies rows until the run ends; throws what escapes the queue or the locks.
    void Fetch(Progress& progress);
    /// Hands what the run left to the reader and ends it (kEnded, or kFailed when the work threw inside
    /// the driver).
    void Finish(const Progress& progress, bool completed) noexcept;
    /// Whether the row in the bound buffers can be served from a copy (no value to be read again).
    bool RowFits() const;
    /// Reads the columns that are read after a fetch; the index of the first whose read is not clean,
    /// or -1, with its code.
    std::int32_t ReadColumns(SQLRETURN& code);
    /// Copies the row (up to the stop column, if any) into the block at used; returns where the next row
    /// goes.
    std::size_t CopyRow(Block& block, std::size_t used, std::int32_t stop, SQLRETURN code) const;
    /// Whether the reader has something to take (a row, a block to move on from, the run's end); mutex_.
    bool ReaderCanGoOn() const;
    /// Waits (no lock held) until the thread made its last call on the handle.
    void WaitUntilEnded(std::unique_lock<std::mutex>& hold);
    /// Forgets what the run left and returns to kIdle; mutex_ held, the thread ended.
    void Release() noexcept;

    ODBCStmtContext& statement_;  // the result set's, which outlives it
    std::vector<Column> columns_;
    std::size_t row_bytes_ = 0;
    std::size_t block_bytes_ = 0;
    std::unique_ptr<Block[]> blocks_;
    // The thread's buffers for the columns it reads, by column index (empty for bound ones).
    std::vector<std::unique_ptr<std::byte[]>> read_bytes_;
    std::vector<SQLLEN> read_indicators_;

    // Guards what follows, shared by the thread, the reader and callers of StopFetching.
    std::mutex mutex_;
    std::condition_variable changed_;
    // Written under mutex_ (Enter); read without it by Holds, by StopFetching to return at once when
    // there is no run, and by the thread between two fetches to see a stop. A run counts towards
    // GetRunCount while it is not kIdle.
    std::atomic<State> state_{State::kIdle};
    // The thread of the last run until joined; taken out under mutex_ and joined outside it.
    std::thread thread_;
    // The thread has ended and is left to join: JoinEnded's look without the lock.
    std::atomic<bool> left_to_join_{false};
    std::deque<std::size_t> free_;
    // The blocks the thread began, in order; the reader takes them from the front.
    std::deque<std::size_t> filled_;
    bool fetched_ = false;
    // The run ended inside its last row, at a column's read; until the reader finished that read.
    bool stopped_in_row_ = false;
    SQLRETURN fetched_code_ = SQL_SUCCESS;
    std::optional<SavedDiagnostics> saved_;
    bool fetcher_waits_ = false;
    // Read by the thread after each row without the lock, on a cache line of its own so that the
    // reader's writes elsewhere do not slow the thread's reads.
    alignas(64) std::atomic<bool> reader_sleeps_{false};

    // The reader's block and where its next row starts.
    alignas(64) std::size_t reading_ = 0;
    std::size_t read_at_ = 0;
    bool has_reading_ = false;
    std::int32_t stop_column_ = -1;
    SQLRETURN stop_code_ = SQL_SUCCESS;
};

}  // namespace Tavrin::Brovane
