#include "Brovane/BvnReadAhead.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "Brovane/ODBCStmtContext.h"

namespace Tavrin::Brovane {
namespace {

// Copies are laid out in 8-byte steps, so that every indicator is aligned.
constexpr std::size_t kAlign = 8;
// A block holds the rows that the reader takes at once; the ring has at least kMinBlocks of them.
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kMinBlocks = 4;
// A waiting reader gets the rows fetched so far once there are this many or it has waited this long (the
// clock is read every kHungryClockRows rows). Waking the reader costs the fetching thread some ten
// microseconds, so it is woken once for many rows.
constexpr std::uint32_t kHungryRows = 1024;
constexpr std::uint32_t kHungryClockRows = 16;
constexpr std::chrono::microseconds kHungryWait{1000};

// The bound buffer of a fixed-size value.
constexpr std::size_t kFixedLength = 16;

constexpr std::size_t Rounded(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

// The bytes of a value's copy: a fixed-size value its whole buffer, a text its bytes without terminator.
std::size_t PayloadBytes(const BvnReadAhead::Column& column, SQLLEN indicator) {
    if (indicator == SQL_NULL_DATA) {
        return 0;
    }
    return column.text ? static_cast<std::size_t>(indicator) : static_cast<std::size_t>(column.length);
}

}  // namespace

BvnReadAhead::BvnReadAhead(ODBCStmtContext& statement) : statement_(statement) {}

BvnReadAhead::~BvnReadAhead() { Discard(); }

bool BvnReadAhead::Fits(const std::vector<Column>& columns) {
    std::size_t bytes = 0;
    for (const Column& column : columns) {
        if (column.bytes == nullptr || column.indicator == nullptr || column.length <= 0 ||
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
    if (active_ || !Fits(columns)) {
        return false;
    }
    columns_ = std::move(columns);
    row_bytes_ = 0;
    for (const Column& column : columns_) {
        row_bytes_ += kAlign + Rounded(static_cast<std::size_t>(column.length));
    }
    block_bytes_ = std::max(kBlockBytes, row_bytes_);
    const std::size_t count = std::max(kMinBlocks, kRingBytes / block_bytes_);
    std::lock_guard hold(mutex_);
    try {
        blocks_.resize(count);
        for (Block& block : blocks_) {
            block.bytes = std::make_unique<std::byte[]>(block_bytes_);
        }
    } catch (const std::bad_alloc&) {
        blocks_.clear();
        return false;
    }
    free_.clear();
    filled_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        free_.push_back(i);
    }
    stop_ = false;
    stopping_ = false;
    ended_ = false;
    fetched_ = false;
    fetched_code_ = SQL_SUCCESS;
    hungry_ = false;
    has_reading_ = false;
    active_ = true;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        active_ = false;
        blocks_.clear();
        free_.clear();
        return false;
    }
    return true;
}

bool BvnReadAhead::RowFits() const {
    for (const Column& column : columns_) {
        const SQLLEN indicator = *column.indicator;
        if (indicator == SQL_NULL_DATA) {
            continue;
        }
        // No total, or a text cut by its buffer: SQLGetData must read it again on this row.
        if (indicator < 0 || (column.text && indicator > column.length - static_cast<SQLLEN>(column.terminator))) {
            return false;
        }
    }
    return true;
}

void BvnReadAhead::CopyRow(Block& block) const {
    std::byte* out = block.bytes.get() + block.used;
    for (const Column& column : columns_) {
        const SQLLEN indicator = *column.indicator;
        std::memcpy(out, &indicator, sizeof indicator);
        out += kAlign;
        if (indicator == SQL_NULL_DATA) {
            continue;
        }
        if (!column.text && static_cast<std::size_t>(column.length) == kFixedLength) {
            // The common case in a form the compiler copies without a call.
            std::memcpy(out, column.bytes, kFixedLength);
            out += kFixedLength;
            continue;
        }
        const std::size_t payload = PayloadBytes(column, indicator);
        std::memcpy(out, column.bytes, payload);
        out += Rounded(payload);
    }
    block.used = static_cast<std::size_t>(out - block.bytes.get());
    ++block.rows;
}

void BvnReadAhead::Run() noexcept {
    std::size_t current = 0;
    bool has_block = false;
    bool fetched = false;
    SQLRETURN code = SQL_SUCCESS;
    std::chrono::steady_clock::time_point hungry_since{};
    try {
        for (;;) {
            if (!has_block) {
                std::unique_lock hold(mutex_);
                fetcher_waits_ = true;
                changed_.wait(hold, [this] { return stop_ || !free_.empty(); });
                fetcher_waits_ = false;
                if (stop_) {
                    break;
                }
                current = free_.front();
                free_.pop_front();
                has_block = true;
                Block& block = blocks_[current];
                block.used = 0;
                block.rows = 0;
                hungry_since = {};
            } else if (stopping_.load(std::memory_order_relaxed)) {
                // A stop asked for between two fetches ends the run before the next one.
                break;
            }
            code = statement_.FetchOnly();
            if (code != SQL_SUCCESS || !RowFits()) {
                fetched = true;
                break;
            }
            Block& block = blocks_[current];
            CopyRow(block);
            bool hand_over = block.used + row_bytes_ > block_bytes_;
            if (!hand_over && hungry_.load(std::memory_order_relaxed)) {
                if (block.rows >= kHungryRows) {
                    hand_over = true;
                } else if (block.rows % kHungryClockRows == 1) {
                    const auto now = std::chrono::steady_clock::now();
                    if (hungry_since == std::chrono::steady_clock::time_point{}) {
                        hungry_since = now;
                    }
                    hand_over = now - hungry_since >= kHungryWait;
                }
            }
            if (hand_over) {
                bool wake = false;
                {
                    std::lock_guard hold(mutex_);
                    filled_.push_back(current);
                    wake = reader_waits_;
                }
                has_block = false;
                if (wake) {
                    changed_.notify_all();
                }
            }
        }
    } catch (...) {
        // Only the locks can throw here; the run ends as if stopped.
    }
    {
        std::lock_guard hold(mutex_);
        if (has_block) {
            if (blocks_[current].rows > 0) {
                filled_.push_back(current);
            } else {
                free_.push_back(current);
            }
        }
        fetched_ = fetched;
        fetched_code_ = code;
        ended_ = true;
    }
    changed_.notify_all();
}

BvnReadAhead::Next BvnReadAhead::TakeRow(std::vector<Cell>& cells, SQLRETURN& code) {
    if (!active_) {
        return Next::kNone;
    }
    if (has_reading_ && read_at_ >= blocks_[reading_].used) {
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
    }
    if (!has_reading_) {
        std::unique_lock hold(mutex_);
        while (filled_.empty() && !ended_) {
            hungry_.store(true, std::memory_order_relaxed);
            reader_waits_ = true;
            changed_.wait(hold);
            reader_waits_ = false;
        }
        hungry_.store(false, std::memory_order_relaxed);
        if (filled_.empty()) {
            // Everything fetched ahead was read: the run's last fetch, if any, is the next row.
            const bool fetched = fetched_;
            code = fetched_code_;
            hold.unlock();
            std::lock_guard control(control_);
            Join();
            Release();
            return fetched ? Next::kFetched : Next::kNone;
        }
        reading_ = filled_.front();
        filled_.pop_front();
        read_at_ = 0;
        has_reading_ = true;
    }
    Block& block = blocks_[reading_];
    const std::byte* in = block.bytes.get() + read_at_;
    cells.resize(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        Cell& cell = cells[i];
        std::memcpy(&cell.indicator, in, sizeof cell.indicator);
        in += kAlign;
        const std::size_t payload = PayloadBytes(columns_[i], cell.indicator);
        cell.bytes = cell.indicator == SQL_NULL_DATA ? nullptr : in;
        in += Rounded(payload);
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
    blocks_.clear();
    has_reading_ = false;
    fetched_ = false;
    active_ = false;
}

}  // namespace Tavrin::Brovane
