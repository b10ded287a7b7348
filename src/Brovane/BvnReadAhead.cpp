#include "Brovane/BvnReadAhead.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "Brovane/ODBCStmtContext.h"
#include "Platform/SystemInfo.h"
#include "Support/ErrorBoundary.h"
#include "Support/MemoryShare.h"

namespace Tavrin::Brovane {
namespace {

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnReadAhead";

// Copies are laid out in 8-byte steps, so that every indicator is aligned.
constexpr std::size_t kAlign = 8;
// A block holds the rows that the reader takes at once; the ring has at least kMinBlocks of them.
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kMinBlocks = 4;
// A reader that has read every row fetched so far sleeps until the thread has fetched this many more or
// this time has passed: waking it costs the fetching thread some ten microseconds, so it is woken once for
// many rows, and the time bounds how long a row fetched before a slow fetch waits.
constexpr std::uint32_t kWakeRows = 1024;
constexpr std::chrono::microseconds kReaderNap{1000};
// The bound buffer of a fixed-size value.
constexpr std::size_t kFixedLength = 16;

constexpr std::size_t Rounded(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

// Each copied row starts with the column whose read ended the run inside it (-1: none) and that read's code.
constexpr std::size_t kRowHeader = 2 * kAlign;

// The bytes of a value's copy: a fixed-size value (or a column read after the fetch) its whole buffer, a
// bound text its bytes without terminator.
std::size_t PayloadBytes(const BvnReadAhead::Column& column, SQLLEN indicator) {
    if (indicator == SQL_NULL_DATA) {
        return 0;
    }
    return column.text ? static_cast<std::size_t>(indicator) : static_cast<std::size_t>(column.length);
}

// Twice the processors the process may run on (its affinity, not the machine's), at least 4.
std::size_t DefaultMaxRuns() {
    return std::max<std::size_t>(4, 2 * std::size_t{Platform::UsableProcessorCount()});
}

std::atomic<std::size_t> g_max_runs{DefaultMaxRuns()};
std::atomic<std::size_t> g_runs{0};
std::atomic<BvnReadAhead::AllocationHook> g_allocation_hook{nullptr};

// Joins a thread that has made its last call and only exits.
void JoinThread(std::thread& thread) noexcept {
    try {
        thread.join();
    } catch (const std::system_error&) {
        // Only a thread that cannot be joined throws, and this one can.
    }
}

// Counts a run in when the limit allows it.
bool CountRunIn() {
    std::size_t runs = g_runs.load();
    do {
        if (runs >= g_max_runs.load()) {
            return false;
        }
    } while (!g_runs.compare_exchange_weak(runs, runs + 1));
    return true;
}

}  // namespace

std::size_t BvnReadAhead::GetMaxRuns() { return g_max_runs.load(); }

std::size_t BvnReadAhead::SetMaxRuns(std::size_t runs) { return g_max_runs.exchange(runs); }

std::size_t BvnReadAhead::GetRunCount() { return g_runs.load(); }

BvnReadAhead::BvnReadAhead(ODBCStmtContext& statement) : statement_(statement) {}

BvnReadAhead::~BvnReadAhead() {
    StopAndJoin();
    End();
}

bool BvnReadAhead::Fits(const std::vector<Column>& columns) {
    std::size_t bytes = 0;
    for (const Column& column : columns) {
        if ((!column.read && (column.bytes == nullptr || column.indicator == nullptr)) ||
            (column.read && (column.text || column.number == 0)) || column.length <= 0 ||
            static_cast<std::size_t>(column.length) > kMaxRowBytes) {
            return false;
        }
        bytes += kAlign + Rounded(static_cast<std::size_t>(column.length));
        if (bytes > kMaxRowBytes) {
            return false;
        }
    }
    return !columns.empty();
}

bool BvnReadAhead::Start(std::vector<Column> columns) {
    // The thread of the last run is joined by JoinEnded, which the reader calls before it takes the result
    // set's lock; Start runs under that lock, where no join is made, so until then no run starts.
    if (Holds() || !Fits(columns) || left_to_join_.load(std::memory_order_acquire)) {
        return false;
    }
    if (!CountRunIn()) {
        return false;
    }
    // The slot counted goes back on every way out until the run's state holds it (Release gives it back).
    struct Slot {
        bool held = true;
        ~Slot() {
            if (held) {
                g_runs.fetch_sub(1);
            }
        }
    } slot;
    std::size_t count = 0;
    try {
        columns_ = std::move(columns);
        row_bytes_ = kRowHeader;
        read_bytes_.clear();
        Allocating();
        read_indicators_.assign(columns_.size(), 0);
        for (const Column& column : columns_) {
            row_bytes_ += kAlign + Rounded(static_cast<std::size_t>(column.length));
            if (column.read) {
                Allocating();
            }
            read_bytes_.push_back(
                column.read ? std::make_unique<std::byte[]>(static_cast<std::size_t>(column.length)) : nullptr);
        }
        block_bytes_ = std::max(kBlockBytes, row_bytes_);
        count = std::max(kMinBlocks, kRingBytes / block_bytes_);
        Allocating();
        blocks_ = std::make_unique<Block[]>(count);
        for (std::size_t i = 0; i < count; ++i) {
            Allocating();
            blocks_[i].bytes = std::make_unique<std::byte[]>(block_bytes_);
        }
    } catch (const std::bad_alloc&) {
        blocks_.reset();
        read_bytes_.clear();
        return false;
    }
    std::lock_guard hold(mutex_);
    free_.clear();
    filled_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        free_.push_back(i);
    }
    fetched_ = false;
    stopped_in_row_ = false;
    fetched_code_ = SQL_SUCCESS;
    reader_sleeps_ = false;
    has_reading_ = false;
    // Before the thread exists: its first look at the state sees the run, which holds the slot from here.
    Enter(State::kRunning);
    slot.held = false;
    try {
        // SQLite's allocations on the thread count on the share of the client whose reader started it.
        const Support::MemoryShareScope* scope = Support::MemoryShareScope::Current();
        thread_ = std::thread(
            [this, share = Support::MemoryShareHolder::Of(scope != nullptr ? scope->GetShare() : nullptr)] {
                const Support::MemoryShareScope counted(share.Get());
                Run();
            });
    } catch (const std::system_error&) {
        Release();
        return false;
    }
    return true;
}

void BvnReadAhead::Allocating() {
    if (const AllocationHook hook = g_allocation_hook.load()) {
        hook();
    }
}

BvnReadAhead::AllocationHook BvnReadAhead::SetAllocationHook(AllocationHook hook) {
    return g_allocation_hook.exchange(hook);
}

void BvnReadAhead::Enter(State next) {
    state_.store(next, std::memory_order_release);
    changed_.notify_all();
}

bool BvnReadAhead::RowFits() const {
    for (const Column& column : columns_) {
        if (column.read) {
            continue;
        }
        const SQLLEN indicator = *column.indicator;
        if (indicator == SQL_NULL_DATA) {
            continue;
        }
        // No total, or a text cut by its buffer: SQLGetData must read it again on this row.
        if (indicator < 0 ||
            (column.text && indicator > column.length - static_cast<SQLLEN>(column.terminator))) {
            return false;
        }
    }
    return true;
}

std::int32_t BvnReadAhead::ReadColumns(SQLRETURN& code) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& column = columns_[i];
        if (!column.read) {
            continue;
        }
        SQLLEN& indicator = read_indicators_[i];
        code = statement_.GetDataOnly(column.number, column.c_type, read_bytes_[i].get(), column.length, &indicator);
        if (code != SQL_SUCCESS || (indicator < 0 && indicator != SQL_NULL_DATA) || indicator > column.length) {
            return static_cast<std::int32_t>(i);
        }
    }
    code = SQL_SUCCESS;
    return -1;
}

std::size_t BvnReadAhead::CopyRow(Block& block, std::size_t used, std::int32_t stop, SQLRETURN code) const {
    std::byte* const start = block.bytes.get();
    std::byte* out = start + used;
    const std::int64_t header[2] = {stop, code};
    std::memcpy(out, header, sizeof header);
    out += kRowHeader;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (stop >= 0 && i > static_cast<std::size_t>(stop)) {
            break;
        }
        const Column& column = columns_[i];
        const SQLLEN indicator = column.read ? read_indicators_[i] : *column.indicator;
        std::memcpy(out, &indicator, sizeof indicator);
        out += kAlign;
        if (indicator == SQL_NULL_DATA) {
            continue;
        }
        if (!column.text && !column.read && static_cast<std::size_t>(column.length) == kFixedLength) {
            // The common case in a form the compiler copies without a call.
            std::memcpy(out, column.bytes, kFixedLength);
            out += kFixedLength;
            continue;
        }
        const std::size_t payload = PayloadBytes(column, indicator);
        std::memcpy(out, column.read ? read_bytes_[i].get() : column.bytes, payload);
        out += Rounded(payload);
    }
    return static_cast<std::size_t>(out - start);
}

void BvnReadAhead::Run() noexcept {
    Progress progress;
    bool completed = false;
    // Whatever escapes (a lock, or the queue of filled blocks without memory) is logged; the driver's calls
    // return codes and the copies write into the ring.
    Support::RunReportingErrors(statement_.GetLogger(), {kNamespace, kClass, "Run"}, [&] {
        Fetch(progress);
        completed = true;
    });
    Finish(progress, completed);
}

void BvnReadAhead::Fetch(Progress& progress) {
    std::uint32_t rows_for_sleeper = 0;
    for (;;) {
        if (progress.block == nullptr) {
            std::unique_lock hold(mutex_);
            fetcher_waits_ = true;
            changed_.wait(hold, [this] { return state_.load() != State::kRunning || !free_.empty(); });
            fetcher_waits_ = false;
            if (state_.load() != State::kRunning) {
                return;
            }
            const std::size_t index = free_.front();
            Block& next = blocks_[index];
            next.visible.store(0, std::memory_order_relaxed);
            next.complete.store(false, std::memory_order_relaxed);
            // Queued before it leaves the free list: a push that throws leaves the block free.
            filled_.push_back(index);
            free_.pop_front();
            progress.block = &next;
            progress.used = 0;
        } else if (state_.load(std::memory_order_relaxed) != State::kRunning) {
            // A stop asked for between two fetches ends the run before the next one.
            return;
        }
        progress.in_driver = true;
        progress.code = statement_.FetchOnly();
        if (progress.code != SQL_SUCCESS || !RowFits()) {
            // The reader finishes this fetch, on the row the cursor is on.
            progress.in_driver = false;
            progress.fetched = true;
            return;
        }
        const std::int32_t stop = ReadColumns(progress.code);
        Block& block = *progress.block;
        progress.used = CopyRow(block, progress.used, stop, progress.code);
        // Sequentially consistent with the reader's going to sleep: either it sees the row or the
        // thread sees it asleep.
        block.visible.store(progress.used);
        progress.in_driver = false;
        if (progress.used + row_bytes_ > block_bytes_) {
            block.complete.store(true);
            progress.block = nullptr;
        }
        if (stop >= 0) {
            // The reader finishes that read, on the row the cursor is on.
            progress.stopped_in_row = true;
            return;
        }
        if (reader_sleeps_.load() && ++rows_for_sleeper >= kWakeRows) {
            rows_for_sleeper = 0;
            { std::lock_guard hold(mutex_); }
            changed_.notify_all();
        }
    }
}

void BvnReadAhead::Finish(const Progress& progress, bool completed) noexcept {
    std::lock_guard hold(mutex_);
    if (progress.block != nullptr) {
        progress.block->complete.store(true);
    }
    // A run that failed outside the driver ends as if stopped, with every row it copied queued: the
    // cursor is on the last of them, and the reader fetches the rest on its own.
    const bool lost = !completed && progress.in_driver;
    fetched_ = completed && progress.fetched;
    stopped_in_row_ = completed && progress.stopped_in_row;
    fetched_code_ = progress.code;
    Enter(lost ? State::kFailed : State::kEnded);
    left_to_join_.store(true, std::memory_order_release);
}

bool BvnReadAhead::ReaderCanGoOn() const {
    if (!has_reading_) {
        return !filled_.empty() || state_.load() == State::kEnded || state_.load() == State::kFailed;
    }
    const Block& block = blocks_[reading_];
    return read_at_ < block.visible.load() || block.complete.load();
}

BvnReadAhead::Next BvnReadAhead::TakeRow(std::vector<Cell>& cells, SQLRETURN& code,
                                         std::optional<SavedDiagnostics>& saved) {
    if (!Holds()) {
        return Next::kNone;
    }
    for (;;) {
        if (has_reading_) {
            Block& block = blocks_[reading_];
            if (read_at_ < block.visible.load(std::memory_order_acquire)) {
                break;
            }
            // visible is final once complete is seen, so a row stored before it is not missed.
            if (block.complete.load(std::memory_order_acquire)) {
                if (read_at_ < block.visible.load(std::memory_order_acquire)) {
                    break;
                }
                bool wake = false;
                {
                    std::lock_guard hold(mutex_);
                    free_.push_back(reading_);
                    wake = fetcher_waits_;
                }
                has_reading_ = false;
                if (wake) {
                    changed_.notify_all();
                }
                continue;
            }
        }
        std::unique_lock hold(mutex_);
        if (!has_reading_ && !filled_.empty()) {
            reading_ = filled_.front();
            filled_.pop_front();
            read_at_ = 0;
            has_reading_ = true;
            continue;
        }
        if (const State state = state_.load();
            !has_reading_ && (state == State::kEnded || state == State::kFailed)) {
            // Everything fetched ahead was read: the run's last fetch, if any, is the next row.
            const Next next = state == State::kFailed ? Next::kFailed
                              : fetched_              ? Next::kFetched
                                                      : Next::kNone;
            code = fetched_code_;
            saved = std::move(saved_);
            // The thread makes no call after ending the run; it is joined by the next Start or by End,
            // so that the reader does not wait for it to exit (freeing its allocator's caches can take
            // milliseconds after a driver's many small allocations).
            Release();
            return next;
        }
        // Sequentially consistent with the thread's publishing of a row (see Run).
        reader_sleeps_.store(true);
        if (!ReaderCanGoOn()) {
            changed_.wait_for(hold, kReaderNap);
        }
        reader_sleeps_.store(false);
    }
    const Block& block = blocks_[reading_];
    const std::byte* in = block.bytes.get() + read_at_;
    std::int64_t header[2] = {};
    std::memcpy(header, in, sizeof header);
    in += kRowHeader;
    stop_column_ = static_cast<std::int32_t>(header[0]);
    stop_code_ = static_cast<SQLRETURN>(header[1]);
    cells.resize(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        Cell& cell = cells[i];
        if (stop_column_ >= 0 && i > static_cast<std::size_t>(stop_column_)) {
            cell = Cell{};
            continue;
        }
        std::memcpy(&cell.indicator, in, sizeof cell.indicator);
        in += kAlign;
        cell.bytes = cell.indicator == SQL_NULL_DATA ? nullptr : in;
        in += Rounded(PayloadBytes(columns_[i], cell.indicator));
    }
    read_at_ = static_cast<std::size_t>(in - block.bytes.get());
    return Next::kRow;
}

void BvnReadAhead::StopFetching() noexcept {
    if (!Holds()) {
        return;
    }
    std::unique_lock hold(mutex_);
    WaitUntilEnded(hold);
    // The thread has made its last call: the handle's diagnostics are those of the fetch or read that
    // ended the run, until the caller's own call. Read here under the lock, which the thread no longer
    // takes, so that a second caller finds them saved.
    if (state_.load() == State::kEnded && (fetched_ || stopped_in_row_) && !saved_ &&
        (fetched_code_ == SQL_SUCCESS_WITH_INFO || fetched_code_ == SQL_ERROR)) {
        try {
            saved_ = statement_.SaveDiagnostics();
        } catch (...) {
            // Without them the reader finishes the fetch with what the handle then holds.
        }
    }
}

void BvnReadAhead::WaitUntilEnded(std::unique_lock<std::mutex>& hold) {
    if (state_.load() == State::kRunning) {
        Enter(State::kStopping);
    }
    // The wait lets the lock go: the thread takes it to hand over its last row and its end.
    changed_.wait(hold, [this] {
        const State state = state_.load();
        return state != State::kRunning && state != State::kStopping;
    });
}

std::optional<SavedDiagnostics> BvnReadAhead::TakeStopDiagnostics() {
    std::lock_guard hold(mutex_);
    stopped_in_row_ = false;
    return std::move(saved_);
}

void BvnReadAhead::StopAndJoin() noexcept {
    StopFetching();
    JoinEnded();
}

void BvnReadAhead::JoinEnded() noexcept {
    if (!left_to_join_.load(std::memory_order_acquire)) {
        return;
    }
    std::thread ending;
    {
        std::lock_guard hold(mutex_);
        if (!left_to_join_.load(std::memory_order_relaxed) || !thread_.joinable()) {
            return;
        }
        ending = std::move(thread_);
        left_to_join_.store(false, std::memory_order_relaxed);
    }
    // No lock held: the thread only exits now.
    JoinThread(ending);
}

void BvnReadAhead::End() noexcept {
    // Stopped, the thread has made its last call and only exits: it is left to JoinEnded (or to the
    // destructor), so that a caller holding the reader's lock makes no join under it.
    StopFetching();
    std::lock_guard hold(mutex_);
    // Only the reader starts a run, so this one has ended; the check keeps a ring that a thread could
    // still write into should that ever change.
    if (state_.load() != State::kRunning && state_.load() != State::kStopping) {
        Release();
    }
}

void BvnReadAhead::Release() noexcept {
    free_.clear();
    filled_.clear();
    blocks_.reset();
    has_reading_ = false;
    fetched_ = false;
    stopped_in_row_ = false;
    stop_column_ = -1;
    saved_.reset();
    if (state_.load() != State::kIdle) {
        g_runs.fetch_sub(1);
        Enter(State::kIdle);
    }
}

}  // namespace Tavrin::Brovane
