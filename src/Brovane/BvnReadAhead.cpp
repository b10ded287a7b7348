#include "Brovane/BvnReadAhead.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "Brovane/ODBCStmtContext.h"
#include "Platform/SystemInfo.h"

namespace Tavrin::Brovane {
namespace {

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

BvnReadAhead::~BvnReadAhead() { Discard(); }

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
    std::lock_guard control(control_);
    if (active_ || !Fits(columns) || !CountRunIn()) {
        return false;
    }
    // The thread of the last run, which has ended.
    Join();
    columns_ = std::move(columns);
    row_bytes_ = kRowHeader;
    read_bytes_.clear();
    read_indicators_.assign(columns_.size(), 0);
    for (const Column& column : columns_) {
        row_bytes_ += kAlign + Rounded(static_cast<std::size_t>(column.length));
        read_bytes_.push_back(column.read ? std::make_unique<std::byte[]>(static_cast<std::size_t>(column.length))
                                          : nullptr);
    }
    block_bytes_ = std::max(kBlockBytes, row_bytes_);
    const std::size_t count = std::max(kMinBlocks, kRingBytes / block_bytes_);
    std::lock_guard hold(mutex_);
    counted_ = true;
    try {
        blocks_ = std::make_unique<Block[]>(count);
        for (std::size_t i = 0; i < count; ++i) {
            blocks_[i].bytes = std::make_unique<std::byte[]>(block_bytes_);
        }
    } catch (const std::bad_alloc&) {
        blocks_.reset();
        counted_ = false;
        g_runs.fetch_sub(1);
        return false;
    }
    block_count_ = count;
    free_.clear();
    filled_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        free_.push_back(i);
    }
    stop_ = false;
    stopping_ = false;
    ended_ = false;
    fetched_ = false;
    stopped_in_row_ = false;
    fetched_code_ = SQL_SUCCESS;
    reader_sleeps_ = false;
    has_reading_ = false;
    active_ = true;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        active_ = false;
        blocks_.reset();
        free_.clear();
        counted_ = false;
        g_runs.fetch_sub(1);
        return false;
    }
    return true;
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
    Block* block = nullptr;
    std::size_t used = 0;
    std::uint32_t rows_for_sleeper = 0;
    bool fetched = false;
    bool stopped_in_row = false;
    SQLRETURN code = SQL_SUCCESS;
    try {
        for (;;) {
            if (block == nullptr) {
                std::unique_lock hold(mutex_);
                fetcher_waits_ = true;
                changed_.wait(hold, [this] { return stop_ || !free_.empty(); });
                fetcher_waits_ = false;
                if (stop_) {
                    break;
                }
                const std::size_t index = free_.front();
                Block& next = blocks_[index];
                next.visible.store(0, std::memory_order_relaxed);
                next.complete.store(false, std::memory_order_relaxed);
                // Queued before it leaves the free list: a push that throws leaves the block free.
                filled_.push_back(index);
                free_.pop_front();
                block = &next;
                used = 0;
            } else if (stopping_.load(std::memory_order_relaxed)) {
                // A stop asked for between two fetches ends the run before the next one.
                break;
            }
            code = statement_.FetchOnly();
            if (code != SQL_SUCCESS || !RowFits()) {
                fetched = true;
                break;
            }
            const std::int32_t stop = ReadColumns(code);
            used = CopyRow(*block, used, stop, code);
            // Sequentially consistent with the reader's going to sleep: either it sees the row or the
            // thread sees it asleep.
            block->visible.store(used);
            if (used + row_bytes_ > block_bytes_) {
                block->complete.store(true);
                block = nullptr;
            }
            if (stop >= 0) {
                // The reader finishes that read, on the row the cursor is on.
                stopped_in_row = true;
                break;
            }
            if (reader_sleeps_.load() && ++rows_for_sleeper >= kWakeRows) {
                rows_for_sleeper = 0;
                { std::lock_guard hold(mutex_); }
                changed_.notify_all();
            }
        }
    } catch (...) {
        // A lock or the queue of filled blocks failed (no memory); the driver's calls return codes and
        // the copies write into the ring. The run ends as if stopped, with every row it copied queued,
        // and the reader fetches the rest on its own: nothing of the result is lost.
    }
    {
        std::lock_guard hold(mutex_);
        if (block != nullptr) {
            block->complete.store(true);
        }
        fetched_ = fetched;
        stopped_in_row_ = stopped_in_row;
        fetched_code_ = code;
        ended_ = true;
    }
    changed_.notify_all();
}

bool BvnReadAhead::ReaderCanGoOn() const {
    if (!has_reading_) {
        return !filled_.empty() || ended_;
    }
    const Block& block = blocks_[reading_];
    return read_at_ < block.visible.load() || block.complete.load();
}

BvnReadAhead::Next BvnReadAhead::TakeRow(std::vector<Cell>& cells, SQLRETURN& code,
                                         std::optional<SavedDiagnostics>& saved) {
    if (!active_) {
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
        if (!has_reading_ && ended_) {
            // Everything fetched ahead was read: the run's last fetch, if any, is the next row.
            const bool fetched = fetched_;
            code = fetched_code_;
            saved = std::move(saved_);
            hold.unlock();
            // The thread makes no call after ending the run; it is joined by the next Start or by
            // Discard, so that the reader does not wait for it to exit (freeing its allocator's caches
            // can take milliseconds after a driver's many small allocations).
            std::lock_guard control(control_);
            Release();
            return fetched ? Next::kFetched : Next::kNone;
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
    if (!active_.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard control(control_);
    Join();
    std::lock_guard hold(mutex_);
    if (ended_ && (fetched_ || stopped_in_row_) && !saved_ &&
        (fetched_code_ == SQL_SUCCESS_WITH_INFO || fetched_code_ == SQL_ERROR)) {
        try {
            saved_ = statement_.SaveDiagnostics();
        } catch (...) {
            // Without them the reader finishes the fetch with what the handle then holds.
        }
    }
}

std::optional<SavedDiagnostics> BvnReadAhead::TakeStopDiagnostics() {
    std::lock_guard hold(mutex_);
    stopped_in_row_ = false;
    return std::move(saved_);
}

void BvnReadAhead::Join() noexcept {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard hold(mutex_);
        stop_ = true;
        stopping_ = true;
    }
    changed_.notify_all();
    try {
        thread_.join();
    } catch (const std::system_error&) {
        // Only a thread that cannot be joined throws, and this one can.
    }
}

void BvnReadAhead::Discard() noexcept {
    std::lock_guard control(control_);
    Join();
    Release();
}

void BvnReadAhead::Release() noexcept {
    std::lock_guard hold(mutex_);
    free_.clear();
    filled_.clear();
    blocks_.reset();
    block_count_ = 0;
    has_reading_ = false;
    fetched_ = false;
    stopped_in_row_ = false;
    stop_column_ = -1;
    saved_.reset();
    if (counted_) {
        counted_ = false;
        g_runs.fetch_sub(1);
    }
    active_ = false;
}

}  // namespace Tavrin::Brovane
