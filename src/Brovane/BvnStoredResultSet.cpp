/*
 * Reads a whole result into memory and later serves it as if it came from a cursor. StoreRows
 * drives the reader row by row, and StoreRow turns each value into a cell, a small record that
 * points into shared byte blocks or marks a null or a kept failure. Afterwards MoveToNextRow steps
 * over the stored rows and GetData copies or attaches bytes from the current one, so StoreRows has
 * to run before the first move. Memory is charged through Count before it is taken, and a refusal
 * is thrown as an error that StoreRows keeps in failure_ for the move after the last row.
 */
#include "Brovane/BvnStoredResultSet.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "Brovane/BvnMessages.h"
#include "Brovane/BvnResultSet.h"
#include "Lumo/ICellmark.h"
#include "Lumo/IColumn.h"
#include "Lumo/IColumns.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/NumberConverter.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"

namespace Tavrin::Brovane {
namespace {

using Support::NumberConverter;
using Support::tavrin_wstring;

/// The cells a row count and a block index address are 32-bit, as are value lengths.
constexpr std::size_t kMaxBlocks = std::numeric_limits<std::uint32_t>::max();

// The bounds answer a refusal of stored rows with this key of the bridge's messages.
static_assert(Support::RefusesWith(Support::Resource::kStoredResultBytes,
                                   {kBvnStoredResultsTooLarge, kBvnStoredResultsTooLarge,
                                    kBvnStoredResultsTooLarge}));

}  // namespace

// The delegated constructor takes a plain reference first, and ownership moves in the body. Moving
// the unique_ptr leaves the object where it is, so reader_ stays valid.
BvnStoredResultSet::BvnStoredResultSet(std::unique_ptr<BvnResultSet> reader,
                                       std::shared_ptr<Support::ResourceTally> connection)
    : BvnStoredResultSet(*reader, std::move(connection)) {
    owned_reader_ = std::move(reader);
}

// A reader without columns gives a count of 0, and CellAt then refuses every column number.
BvnStoredResultSet::BvnStoredResultSet(BvnResultSet& described,
                                       std::shared_ptr<Support::ResourceTally> connection)
    : reader_(&described), bytes_(std::move(connection), Support::Resource::kStoredResultBytes) {
    Lumo::IColumns* columns = reader_->GetSelectColumns();
    columns_ = columns == nullptr ? 0 : columns->GetColumnCount();
}

BvnStoredResultSet::~BvnStoredResultSet() = default;

std::unique_ptr<Support::ResourceCharge> BvnStoredResultSet::NewCharge(
    std::shared_ptr<Support::ResourceTally> connection) {
    return std::make_unique<Support::ResourceCharge>(std::move(connection),
                                                     Support::Resource::kStoredResultBytes);
}

Support::ErrorException BvnStoredResultSet::BoundError(const char* key,
                                                       const Support::BoundRefusal& refusal) {
    return Support::ErrorException(
        Support::kDiagGeneralError, Support::kComponentBridge, tavrin_wstring(key),
        {NumberConverter::ConvertUInt64ToWString(refusal.bound), tavrin_wstring(refusal.setting)}, -1, -1);
}

Support::ErrorException BvnStoredResultSet::CutShortError(const Support::BoundRefusal& refusal) {
    return BoundError(kBvnStoredResultsCutShort, refusal);
}

// The refusal is recorded in bound_ before the throw, so EndedAtBound can tell a bound from a
// failed read once StoreRows has caught the error.
void BvnStoredResultSet::Count(std::uint64_t bytes) {
    if (std::optional<Support::BoundRefusal> refused = bytes_.TryAdd(bytes)) {
        bound_ = std::move(refused);
        throw BoundError(bound_->error, *bound_);
    }
}

// Replaces the failure kept by StoreRows, so it belongs after StoreRows and before the client
// moves past the last row. Without a refused bound it changes nothing.
void BvnStoredResultSet::MarkLaterResultsUnkept() {
    if (bound_) {
        failure_ = std::make_exception_ptr(CutShortError(*bound_));
    }
}

// One value object per column is made up front and reused for all rows; StoreRow copies its bytes
// out before the next read overwrites them.
bool BvnStoredResultSet::StoreRows(bool without_cursor) {
    Lumo::IColumns* columns = reader_->GetSelectColumns();
    std::vector<std::unique_ptr<TypedDataWrapper::SqlData>> values;
    for (std::uint16_t i = 0; i < columns_; ++i) {
        reader_->SetDataNeeded(i, true);
        values.push_back(
            TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(columns->GetColumn(i).GetMetadata()));
    }
    try {
        // Counted inside the try, so a refusal here leaves a result with no rows whose first move
        // raises the error. Three columns cost 3072 + 3 * 1024 = 6144 bytes.
        Count(kResultBytes + std::uint64_t{columns_} * kColumnBytes);
        while (!without_cursor && reader_->Move(Lumo::kTraverseNext, 1)) {
            StoreRow(values);
        }
    } catch (const Support::ThreadInterruptException&) {
        // An interruption leaves at once: it is not kept as the end of the rows, and the cursor is
        // not left here.
        throw;
    } catch (const Support::ErrorException&) {
        // The rows before stay; the move after them raises what ended them, as a fetch would.
        failure_ = std::current_exception();
    }
    reader_->LeaveCursor();
    return failure_ == nullptr;
}

// Hands out room from the end of the last block. With 65000 of 65536 bytes used, a request for
// 1000 starts a new block and the 536 left over stay unused; a request for 100000 gets a block of
// exactly that size. A request for 0 bytes also makes a block when there is none, so the cell's
// block index is valid.
BvnStoredResultSet::Cell BvnStoredResultSet::Reserve(std::size_t count) {
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < count) {
        if (blocks_.size() >= kMaxBlocks) {
            Count(std::numeric_limits<std::uint64_t>::max());
        }
        const std::size_t size = std::max(count, kBlockSize);
        // Counted before the allocation, so a refused block is never allocated.
        Count(size);
        Block block;
        // Left uninitialised: each value's bytes are written before any is read.
        block.bytes = std::make_unique_for_overwrite<std::byte[]>(size);
        block.size = size;
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    Cell cell;
    cell.block = static_cast<std::uint32_t>(blocks_.size() - 1);
    cell.offset = static_cast<std::uint32_t>(block.used);
    cell.length = static_cast<std::uint32_t>(count);
    block.used += count;
    return cell;
}

// Cells lie row after row in one vector, so each column must add exactly one cell, be it a value,
// a null or a failure. A skipped cell would shift all later ones in CellAt.
void BvnStoredResultSet::StoreRow(std::vector<std::unique_ptr<TypedDataWrapper::SqlData>>& values) {
    const std::size_t first = cells_.size();
    if (first + columns_ > cells_.capacity()) {
        // Capacity at least doubles and starts at 64 cells or more. With 10 columns the seventh
        // row needs 70 cells, so capacity goes from 64 to 128 and the 64 added cells are counted.
        const std::size_t capacity = std::max({cells_.capacity() * 2, first + columns_, std::size_t{64}});
        Count(static_cast<std::uint64_t>(capacity - cells_.capacity()) * sizeof(Cell));
        cells_.reserve(capacity);
    }
    try {
        for (std::uint16_t i = 0; i < columns_; ++i) {
            TypedDataWrapper::SqlData& value = *values[i];
            // Clears the null mark that the previous row may have left in the reused value.
            value.SetNull(false);
            bool long_value = false;
            std::unique_ptr<Lumo::ICellmark> cellmark;
            std::optional<std::uint32_t> total;
            try {
                long_value = reader_->GetData(i, value, 0, Lumo::kNoByteLimit);
                if (long_value && !value.IsNull()) {
                    // Spilled whole: read back from its cellmark in pieces.
                    cellmark = reader_->MarkCell(i);
                    total = cellmark->GetRemainingLength(0);
                    // Thrown inside this try, so a long value of unknown length fails its own cell
                    // and does not end the rows.
                    if (!total) {
                        throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                                      tavrin_wstring(kBvnIOError), -1, -1);
                    }
                }
            } catch (const Support::ThreadInterruptException&) {
                throw;
            } catch (const Support::ErrorException&) {
                // The value fails its cell only; the row and the rows after it are read on.
                KeepCellFailure(std::current_exception());
                continue;
            }
            if (value.IsNull()) {
                Cell cell;
                cell.null = true;
                cells_.push_back(cell);
                continue;
            }
            if (!long_value) {
                // A missing buffer is stored as zero bytes, while the data length the value
                // reports is kept separately.
                const std::uint32_t length = value.GetBuffer() == nullptr ? 0 : value.GetLength();
                Cell cell = Reserve(length);
                cell.data_length = value.GetDataLength();
                if (length > 0) {
                    std::memcpy(blocks_[cell.block].bytes.get() + cell.offset, value.GetBuffer(), length);
                }
                cells_.push_back(cell);
                continue;
            }
            // Reserved outside the try blocks that keep cell failures, so a refused bound ends the
            // rows instead of failing one cell.
            Cell cell = Reserve(*total);
            std::byte* target = blocks_[cell.block].bytes.get() + cell.offset;
            try {
                for (std::uint32_t read = 0; read < *total;) {
                    // A value of 2500000 bytes is asked for in pieces of 1048576, 1048576 and
                    // 402848. The loop advances by what was delivered, not by what was asked for.
                    cellmark->RetrieveData(value, read, std::min(*total - read, kLongValuePiece));
                    const std::uint32_t piece = value.GetBuffer() == nullptr ? 0 : value.GetLength();
                    // An empty piece would keep the loop from ending, and one longer than the rest
                    // would write past the reserved room.
                    if (piece == 0 || piece > *total - read) {
                        throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                                      tavrin_wstring(kBvnIOError), -1, -1);
                    }
                    std::memcpy(target + read, value.GetBuffer(), piece);
                    read += piece;
                }
            } catch (const Support::ThreadInterruptException&) {
                throw;
            } catch (const Support::ErrorException&) {
                // The room reserved for the value stays used and counted; the failure cell does
                // not point to it.
                KeepCellFailure(std::current_exception());
                continue;
            }
            cell.data_length = *total;
            cells_.push_back(cell);
        }
    } catch (...) {
        // A row is kept whole or not at all.
        cells_.resize(first);
        throw;
    }
    ++rows_;
}

// Runs inside StoreRow's handlers. If the count is refused here, the new error leaves StoreRow,
// drops the row and ends the rows.
void BvnStoredResultSet::KeepCellFailure(std::exception_ptr failure) {
    Count(kCellFailureBytes);
    if (cell_failures_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
        Count(std::numeric_limits<std::uint64_t>::max());
    }
    cell_failures_.push_back(std::move(failure));
    Cell cell;
    // Taken after the push, so the first failure gets 1 and is found at index 0, which leaves 0
    // free to mean no failure.
    cell.failure = static_cast<std::uint32_t>(cell_failures_.size());
    cells_.push_back(cell);
}

// Null and failure cells hold default positions, so callers test for those before asking for
// bytes.
const std::byte* BvnStoredResultSet::BytesOf(const Cell& cell) const {
    return blocks_[cell.block].bytes.get() + cell.offset;
}

const BvnStoredResultSet::Cell& BvnStoredResultSet::CellAt(std::uint16_t column) {
    // Off a row no column has a value to read.
    if (column >= columns_ || !on_row_) {
        throw Lumo::BadColumnException(tavrin_wstring(Lumo::kInvalidColumnNum),
                                       {NumberConverter::ConvertUInt16ToWString(column)}, -1, -1);
    }
    // With 5 columns, column 3 of row 2 is cell 2 * 5 + 3 = 13, both counted from 0.
    return cells_[current_row_ * columns_ + column];
}

// No read position is kept between calls: the caller passes the offset, and a cell may be read
// again, a failed one raising its failure each time.
bool BvnStoredResultSet::GetData(std::uint16_t column, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                                 std::uint32_t maximum) {
    const Cell& cell = CellAt(column);
    if (cell.failure != 0) {
        std::rethrow_exception(cell_failures_[cell.failure - 1]);
    }
    data.SetNull(cell.null);
    if (cell.null) {
        return false;
    }
    const TypedDataWrapper::SqlTypeMetadata& metadata = data.GetMetadata();
    const bool pieces = metadata.IsCharacter() || metadata.IsWideCharacter() || metadata.IsBinary();
    if (!pieces) {
        // A fixed-length value comes whole into its own buffer.
        const std::uint32_t length = std::min(cell.length, data.GetLength());
        if (length > 0 && data.GetBuffer() != nullptr) {
            std::memcpy(data.GetBuffer(), BytesOf(cell), length);
        }
        data.SetDataLength(cell.data_length);
        return false;
    }
    // An offset past the end gives an empty last piece. For 10 bytes read 4 at a time, offset 4
    // gives 4 bytes and true, and offset 8 gives 2 bytes and false.
    const std::uint32_t start = std::min(offset, cell.length);
    const std::uint32_t count = std::min(cell.length - start, maximum);
    if (metadata.IsAttachedBuffer()) {
        // The value reads the bytes where they are kept, until the next read or the close.
        data.AttachBuffer(count > 0 ? const_cast<std::byte*>(BytesOf(cell) + start) : nullptr, count);
    } else {
        data.SetLength(count);
        if (count > 0) {
            std::memcpy(data.GetBuffer(), BytesOf(cell) + start, count);
        }
    }
    // Here the data length is that of the piece, not of the whole value.
    data.SetDataLength(count);
    return start + count < cell.length;
}

// Answers from the count given to SetRowCount, which starts at -1, and not from the number of
// stored rows.
bool BvnStoredResultSet::HasRowCount() { return IsRowCountKnown(row_count_); }

std::uint32_t BvnStoredResultSet::GetRowCount() { return ReportedRowCount(row_count_); }

void BvnStoredResultSet::SetRowCount(std::int64_t count) { row_count_ = count; }

Lumo::IColumns* BvnStoredResultSet::GetSelectColumns() { return reader_->GetSelectColumns(); }

// A failure not yet raised is dropped with the rows, but bound_ stays, so EndedAtBound still
// answers after the close.
void BvnStoredResultSet::DoCloseCursor() {
    cells_.clear();
    cells_.shrink_to_fit();
    blocks_.clear();
    cell_failures_.clear();
    cell_failures_.shrink_to_fit();
    bytes_.Release();
    rows_ = 0;
    next_row_ = 0;
    on_row_ = false;
    failure_ = nullptr;
}

bool BvnStoredResultSet::MoveToNextRow() {
    if (next_row_ < rows_) {
        current_row_ = next_row_++;
        on_row_ = true;
        return true;
    }
    // Cleared before the failure is raised, so a read after the failed move is refused by CellAt.
    on_row_ = false;
    if (failure_ != nullptr) {
        // The exchange empties failure_ first, so later moves return false instead of raising it
        // again.
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    return false;
}

}  // namespace Tavrin::Brovane
