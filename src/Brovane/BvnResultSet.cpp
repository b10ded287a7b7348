#include "Brovane/BvnResultSet.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "Brovane/BvnCellmark.h"
#include "Brovane/BvnErrors.h"
#include "Brovane/BvnMessages.h"
#include "Brovane/CDataAdaptor.h"
#include "Brovane/ICancelCheck.h"
#include "Brovane/IGetDataBuffer.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "Brovane/ResultColumnDescription.h"
#include "Brovane/SqlTypeMaps.h"
#include "Brovane/SqliteOdbcWideText.h"
#include "Lumo/IColumn.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Support/DiagState.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/NumberConverter.h"
#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlCTypeMetadata.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Brovane {
namespace {

using Support::tavrin_wstring;
using TypedDataWrapper::SqlData;
using TypedDataWrapper::SqlTypeMetadata;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnResultSet";

// The bytes of the terminator that the driver puts after each piece of character data in a C buffer of
// the type: what must not reach the spill file.
std::uint32_t TerminatorSize(SQLSMALLINT c_type) {
    switch (c_type) {
        case SQL_C_CHAR:
            return 1;
        case SQL_C_WCHAR:
            return sizeof(SQLWCHAR);
        default:
            return 0;
    }
}

// Only the data of a piece goes to the spill file: a cut piece (or one of unknown length) ends in the
// driver's terminator, and its data is whole code units before it.
std::uint64_t PieceData(std::uint64_t delivered, std::uint32_t terminator, bool truncated,
                        std::int32_t status) {
    if ((truncated || status == kMoveTotalUnknown) && terminator > 0) {
        return delivered >= terminator ? (delivered - terminator) / terminator * terminator : 0;
    }
    return delivered;
}

/// The buffer into which the rest of a long value is read for the spill file: raw bytes of the adaptor's
/// C type, as the copy and attach strategies would have moved them.
class SpillPieceBuffer final : public IGetDataBuffer {
public:
    explicit SpillPieceBuffer(SQLSMALLINT c_type) : c_type_(c_type) {}

    void Reserve(std::uint32_t length) {
        if (length > capacity_) {
            // Left uninitialised: the driver writes the piece, and only what it wrote is read.
            bytes_ = std::make_unique_for_overwrite<std::byte[]>(length);
            capacity_ = length;
        }
        length_ = length;
    }
    const std::byte* Data() const { return bytes_.get(); }

    // IGetDataBuffer
    SQLSMALLINT GetCType() const override { return c_type_; }
    SQLPOINTER GetBuffer() override { return bytes_.get(); }
    SQLLEN GetBufferLength() const override { return static_cast<SQLLEN>(length_); }
    SQLLEN* GetLengthIndicator() override { return &indicator_; }
    void MoveData(Support::IWarningListener* /*listener*/, std::int32_t& status, SQLLEN& length) override {
        if (indicator_ == SQL_NULL_DATA) {
            status = kMoveNull;
            length = -1;
        } else if (indicator_ >= 0) {
            status = kMoveLengthKnown;
            length = std::min<SQLLEN>(indicator_, static_cast<SQLLEN>(length_));
        } else {
            status = kMoveTotalUnknown;
            length = static_cast<SQLLEN>(length_);
        }
    }

private:
    SQLSMALLINT c_type_;
    std::unique_ptr<std::byte[]> bytes_;
    std::uint32_t capacity_ = 0;
    std::uint32_t length_ = 0;
    SQLLEN indicator_ = 0;
};

// Fixed-size C types whose conversion from any stored value cannot fail: what a fetch of them delivers is
// what SQLGetData would have delivered, errors included (there are none).
bool IsBindableFixedType(SQLSMALLINT c_type) {
    switch (c_type) {
        case SQL_C_BIT:
        case SQL_C_STINYINT:
        case SQL_C_UTINYINT:
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
        case SQL_C_SLONG:
        case SQL_C_ULONG:
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
        case SQL_C_FLOAT:
        case SQL_C_DOUBLE:
            return true;
        default:
            return false;
    }
}

// C structures of a fixed size whose columns a run reads with SQLGetData after each fetch: a conversion to
// them may warn or fail, so they are not bound (a fetch would report it for the row), but the thread can
// stop at the cell whose read is not clean and leave it to the reader.
bool IsReadAheadStructType(SQLSMALLINT c_type) {
    switch (c_type) {
        case SQL_C_TYPE_DATE:
        case SQL_C_TYPE_TIME:
        case SQL_C_TYPE_TIMESTAMP:
            return true;
        default:
            return false;
    }
}

// A column length that declares no bound (SQL_NO_TOTAL as an unsigned 32-bit word).
constexpr std::uint32_t kUnknownLength = 0xFFFFFFFF;
// A bound fixed-size value takes at most this many bytes (the largest of the types above is 8).
constexpr SQLLEN kBoundFixedLength = 16;
// What the driver must allow for texts to be bound while other columns are read through SQLGetData: any
// unbound column in any order, and a bound column read again.
constexpr std::uint32_t kTextBindingExtensions = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND;
constexpr std::uint32_t kFixedBindingExtensions = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER;

// Writes the pieces of one value at the spill file's end and counts what it wrote. Re-encoded text goes
// through one transcoder for all pieces, which holds back a character cut at the end of a piece until the
// next one completes it; the count is then that of the re-encoded text. Text read as the driver's wide
// reading gives it goes through one wide reader the same way.
class SpilledValueWriter {
public:
    SpilledValueWriter(BvnSpillFile& spill, std::unique_ptr<TypedDataWrapper::TextPieceTranscoder> transcoder,
                       std::unique_ptr<SqliteOdbcWideReader> wide_reader)
        : spill_(spill), transcoder_(std::move(transcoder)), wide_reader_(std::move(wide_reader)) {}

    bool Transcodes() const { return transcoder_ != nullptr; }
    std::int64_t Total() const { return total_; }

    // last: no piece follows, so nothing may be held back.
    void WriteChunk(const std::byte* bytes, std::uint64_t count, bool last) {
        if (!transcoder_ && !wide_reader_) {
            spill_.Append(bytes, static_cast<std::uint32_t>(count));
            total_ += static_cast<std::int64_t>(count);
            return;
        }
        transcoded_.clear();
        if (transcoder_) {
            transcoder_->Transcode(bytes, static_cast<std::size_t>(count), last, transcoded_);
        } else {
            wide_reader_->Read(std::span<const std::byte>(bytes, static_cast<std::size_t>(count)), last,
                               transcoded_);
        }
        if (transcoded_.size() > static_cast<std::size_t>(BvnSpillFile::kMaxSize)) {
            ThrowBridge(kBvnSpillFileFull);
        }
        spill_.Append(transcoded_.data(), static_cast<std::uint32_t>(transcoded_.size()));
        total_ += static_cast<std::int64_t>(transcoded_.size());
    }

private:
    BvnSpillFile& spill_;
    std::unique_ptr<TypedDataWrapper::TextPieceTranscoder> transcoder_;
    std::unique_ptr<SqliteOdbcWideReader> wide_reader_;
    std::vector<std::byte> transcoded_;
    std::int64_t total_ = 0;
};

// The buffer of a text column of that declared length when it is bound, with the terminator; 0 for one
// that is not bound (no declared length, or too long).
std::uint32_t BoundTextLength(std::uint32_t declared, bool wide) {
    const std::uint64_t length = (std::uint64_t{declared} + 1) * (wide ? 2 : 1);
    if (declared == 0 || declared == kUnknownLength || length > BvnResultSet::kMaxBoundText) {
        return 0;
    }
    return static_cast<std::uint32_t>(length);
}

// The data of the first piece that SQLGetData delivers of a text too long for a buffer of that capacity:
// whole code units, with room left for the terminator.
SQLLEN CutPieceData(SQLLEN capacity, std::uint32_t terminator) {
    const auto unit = static_cast<SQLLEN>(terminator);
    return capacity >= unit ? (capacity - unit) / unit * unit : 0;
}

}  // namespace

BvnResultSet::BvnResultSet(Support::ILogger* logger, ODBCStmtContext& statement, ICancelCheck* executor,
                           const tavrin_wstring& sql, SpillFileMaker make_spill_file)
    : logger_(logger),
      statement_(statement),
      make_spill_file_(std::move(make_spill_file)),
      read_ahead_(statement),
      executor_(executor),
      sql_(sql) {
    LogEntry("BvnResultSet");
    DescribeColumns(false);
}

BvnResultSet::~BvnResultSet() {
    LogEntry("~BvnResultSet");
    StopReadAhead();
    Support::CriticalSectionLock hold(lock_);
    EndReadAhead();
    if (read_ahead_registered_) {
        statement_.UnregisterBackgroundFetch(read_ahead_);
    }
    CloseSpill();
    // The statement outlives this result set: it must not keep pointers to the bound buffers.
    UnbindColumns();
    adaptors_.clear();
}

void BvnResultSet::UnbindColumns() noexcept {
    // The copies of a run are those of the buffers about to go.
    EndReadAhead();
    bound_row_ = false;
    if (!any_bound_) {
        return;
    }
    try {
        statement_.Unbind();
    } catch (...) {
        if (logger_ != nullptr) {
            logger_->LogError(kNamespace, kClass, "UnbindColumns", "the driver did not unbind the columns");
        }
    }
    any_bound_ = false;
    bound_.clear();
}

void BvnResultSet::BindNeededColumns() {
    if (getdata_extensions_ < 0) {
        std::uint32_t extensions = 0;
        try {
            statement_.GetConnContext().GetInfo32(SQL_GETDATA_EXTENSIONS, extensions);
        } catch (const Support::ErrorException&) {
            extensions = 0;
        }
        getdata_extensions_ = extensions;
    }
    const auto extensions = static_cast<std::uint32_t>(getdata_extensions_);
    if ((extensions & kFixedBindingExtensions) != kFixedBindingExtensions) {
        return;
    }
    const bool texts = (extensions & kTextBindingExtensions) == kTextBindingExtensions;
    const std::uint16_t count = columns_.GetColumnCount();
    bound_.resize(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (bound_[i] != nullptr || i >= adaptors_.size() || adaptors_[i] == nullptr) {
            continue;
        }
        const SqlTypeMetadata& metadata = columns_.GetColumn(i).GetMetadata();
        auto column = std::make_unique<BoundColumn>();
        column->c_type = CDataAdaptor::ReadCType(metadata, WidensIntegers());
        if (metadata.IsExactNumeric() || metadata.IsInterval() || metadata.IsBinary()) {
            continue;
        }
        if (metadata.IsCharacter() || metadata.IsWideCharacter()) {
            const std::uint32_t length =
                BoundTextLength(columns_.GetColumn(i).GetColumnInfo().length, metadata.IsWideCharacter());
            if (!texts || length == 0 || TerminatorSize(column->c_type) == 0) {
                continue;
            }
            column->text = true;
            column->length = static_cast<SQLLEN>(length);
        } else if (IsBindableFixedType(column->c_type)) {
            column->length = kBoundFixedLength;
        } else {
            continue;
        }
        column->bytes = std::make_unique<std::byte[]>(static_cast<std::size_t>(column->length));
        statement_.BindCol(static_cast<SQLUSMALLINT>(i + 1), column->c_type, column->bytes.get(),
                           column->length, &column->indicator);
        bound_[i] = std::move(column);
        any_bound_ = true;
    }
}

bool BvnResultSet::MoveBoundValue(std::uint16_t column, CDataAdaptor& adaptor) {
    if (!bound_row_ || column >= bound_.size() || bound_[column] == nullptr) {
        return false;
    }
    const BoundColumn& bound = *bound_[column];
    return MoveFetchedValue(bound, bound.indicator, bound.bytes.get(), adaptor);
}

bool BvnResultSet::MoveFetchedValue(const BoundColumn& bound, SQLLEN indicator, const std::byte* bytes,
                                    CDataAdaptor& adaptor) {
    if (bound.c_type != adaptor.GetCType()) {
        return false;
    }
    SQLLEN copy = 0;
    if (indicator == SQL_NULL_DATA) {
        copy = 0;
    } else if (indicator < 0) {
        return false;
    } else if (bound.text) {
        // Whole, terminator included, in the bound buffer and in the adaptor's: else SQLGetData reads it
        // (and spills what does not fit) as it would have without the binding.
        const SQLLEN needed = indicator + static_cast<SQLLEN>(TerminatorSize(bound.c_type));
        if (needed > bound.length || needed > adaptor.GetBufferLength()) {
            return false;
        }
        copy = indicator;
    } else {
        copy = std::min(adaptor.GetBufferLength(), kBoundFixedLength);
    }
    if (copy > 0) {
        if (adaptor.GetBuffer() == nullptr) {
            return false;
        }
        std::memcpy(adaptor.GetBuffer(), bytes, static_cast<std::size_t>(copy));
    }
    *adaptor.GetLengthIndicator() = indicator;
    std::int32_t status = kMoveLengthKnown;
    SQLLEN length = 0;
    adaptor.MoveData(statement_.GetWarningListener(), status, length);
    return true;
}

bool BvnResultSet::ReadAheadRead(std::uint16_t column, SqlData& value, CDataAdaptor& adaptor) {
    const BvnReadAhead::Column& read = read_ahead_.GetColumns()[column];
    const BvnReadAhead::Cell& cell = ahead_cells_[column];
    // The thread read it as this adaptor reads it, or the row cannot serve the read.
    if (read.c_type != adaptor.GetCType() || read.length != adaptor.GetBufferLength() ||
        adaptor.GetBuffer() == nullptr) {
        ThrowBridge(kBvnCannotConvertSQLTypeToCType);
    }
    if (cell.bytes != nullptr) {
        std::memcpy(adaptor.GetBuffer(), cell.bytes, static_cast<std::size_t>(read.length));
    }
    *adaptor.GetLengthIndicator() = cell.indicator;
    SQLLEN out_length = 0;
    std::int32_t status = kMoveLengthKnown;
    if (column != read_ahead_.GetStopColumn()) {
        adaptor.MoveData(statement_.GetWarningListener(), status, out_length);
        return false;
    }
    // What that read delivered is now in the adaptor's buffer, as if it had read it itself.
    const std::optional<SavedDiagnostics> saved = read_ahead_.TakeStopDiagnostics();
    if (!statement_.FinishGetData(read_ahead_.GetStopCode(), &adaptor, out_length, status,
                                  saved ? &*saved : nullptr)) {
        return false;
    }
    spilled_length_ = SpillValue(column, value, adaptor, out_length, status);
    return true;
}

bool BvnResultSet::ReadAheadValue(std::uint16_t column, SqlData& value, CDataAdaptor& adaptor) {
    if (read_ahead_.GetColumns()[column].read) {
        return ReadAheadRead(column, value, adaptor);
    }
    const BoundColumn& bound = *bound_[column];
    const BvnReadAhead::Cell& cell = ahead_cells_[column];
    if (MoveFetchedValue(bound, cell.indicator, cell.bytes, adaptor)) {
        return false;
    }
    // The row is gone from the cursor: only a text longer than the adaptor's buffer can be served from its
    // copy, which holds it whole (a run copies no other). A read as another C type cannot.
    if (bound.c_type != adaptor.GetCType() || !bound.text || cell.indicator < 0 ||
        adaptor.GetBuffer() == nullptr) {
        ThrowBridge(kBvnCannotConvertSQLTypeToCType);
    }
    // The first piece as SQLGetData cuts it into the adaptor's buffer, then the whole rest into the spill.
    const std::uint32_t terminator = TerminatorSize(bound.c_type);
    const SQLLEN capacity = std::max<SQLLEN>(adaptor.GetBufferLength(), 0);
    const SQLLEN piece = std::min(CutPieceData(capacity, terminator), cell.indicator);
    auto* target = static_cast<std::byte*>(adaptor.GetBuffer());
    if (piece > 0) {
        std::memcpy(target, cell.bytes, static_cast<std::size_t>(piece));
    }
    if (capacity >= piece + static_cast<SQLLEN>(terminator)) {
        std::memset(target + piece, 0, terminator);
    }
    *adaptor.GetLengthIndicator() = cell.indicator;
    SQLLEN out_length = 0;
    std::int32_t status = kMoveLengthKnown;
    adaptor.MoveData(statement_.GetWarningListener(), status, out_length);
    spilled_length_ = SpillValue(column, value, adaptor, out_length, status, cell.bytes);
    return true;
}

void BvnResultSet::StartReadAhead() {
    const std::uint16_t count = columns_.GetColumnCount();
    std::vector<BvnReadAhead::Column> columns;
    bool servable = open_ && bound_.size() == count && adaptors_.size() >= count;
    for (std::uint16_t i = 0; i < count && servable; ++i) {
        const BoundColumn* bound = bound_[i].get();
        const CDataAdaptor* adaptor = adaptors_[i].get();
        if (adaptor == nullptr) {
            servable = false;
        } else if (bound != nullptr) {
            // A column read as another C type than it is bound as would need SQLGetData on its row.
            servable = adaptor->GetCType() == bound->c_type;
            columns.push_back({bound->bytes.get(), &bound->indicator, bound->length,
                               bound->text ? TerminatorSize(bound->c_type) : 0, bound->text});
        } else {
            // A date, time or timestamp the thread reads after each fetch as the adaptor reads it.
            servable = IsReadAheadStructType(adaptor->GetCType()) && adaptor->GetBufferLength() > 0;
            BvnReadAhead::Column read;
            read.length = adaptor->GetBufferLength();
            read.read = true;
            read.number = static_cast<SQLUSMALLINT>(i + 1);
            read.c_type = adaptor->GetCType();
            columns.push_back(read);
        }
    }
    if (!servable || !BvnReadAhead::Fits(columns)) {
        rows_in_a_row_ = 0;
        return;
    }
    if (!read_ahead_registered_) {
        statement_.RegisterBackgroundFetch(read_ahead_);
        read_ahead_registered_ = true;
    }
    ahead_serial_ = statement_.GetCursorSerial();
    if (!read_ahead_.Start(std::move(columns))) {
        rows_in_a_row_ = 0;
    }
}

void BvnResultSet::StopReadAhead() noexcept { read_ahead_.StopAndJoin(); }

void BvnResultSet::EndReadAhead() noexcept {
    // Stopped and joined already by the caller's StopReadAhead before it took the lock, unless the reader
    // started a run in between; End then stops it here and leaves its thread to the next join, which is
    // made with no lock held.
    read_ahead_.End();
    ahead_row_ = false;
    rows_in_a_row_ = 0;
}

void BvnResultSet::LogEntry(const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry(kNamespace, kClass, method);
    }
}

void BvnResultSet::UpdateMetadata() {
    LogEntry("UpdateMetadata");
    StopReadAhead();
    DescribeColumns(true);
}

bool BvnResultSet::AskColumns() {
    try {
        const SQLSMALLINT count = std::max<SQLSMALLINT>(statement_.NumResultCols(), 0);
        asked_.resize(static_cast<std::size_t>(count));
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(count); ++c) {
            statement_.DescribeCol(c, asked_[c - 1]);
        }
    } catch (const Support::ErrorException&) {
        return false;
    }
    return true;
}

void BvnResultSet::DescribeColumns(bool after_execution) {
    Support::CriticalSectionLock hold(lock_);
    EndReadAhead();
    // A refusal is left to the description below, which meets it where it always did.
    const bool asked = after_execution && AskColumns();
    if (asked && described_after_execution_ && asked_ == described_) {
        KeepColumns();
        return;
    }
    described_after_execution_ = false;
    // The adaptors and the bindings belong to the columns about to go.
    UnbindColumns();
    adaptors_.clear();
    while (columns_.GetColumnCount() > 0) {
        columns_.RemoveColumn(0);
    }

    const SQLSMALLINT count = asked ? static_cast<SQLSMALLINT>(asked_.size())
                                    : std::max<SQLSMALLINT>(statement_.NumResultCols(), 0);
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(count); ++c) {
        ResultColumnDescription described = DescribeResultColumn(
            statement_, c, logger_, kClass, &refused_attributes_, asked ? &asked_[c - 1] : nullptr);
        columns_.AddColumn(std::make_unique<Lumo::LumoResultSetColumn>(std::move(described.metadata),
                                                                       std::move(described.info)));
    }

    MarkNewAdaptors();
    // A description made before any execution is not kept: a driver may know more of a result once it runs.
    if (asked) {
        described_.swap(asked_);
        described_after_execution_ = true;
    }
}

void BvnResultSet::KeepColumns() {
    // The bound buffers hold the last execution's row until the next fetch.
    bound_row_ = false;
    // The adaptors and bindings stay when they are those that the columns marked as needed would get
    // afresh; else they go, and the marked columns get new ones before the next fetch.
    const std::uint16_t columns = columns_.GetColumnCount();
    bool as_fresh = adaptors_.size() <= columns;
    for (std::uint16_t i = 0; i < columns && as_fresh; ++i) {
        const bool adapted = i < adaptors_.size() && adaptors_[i] != nullptr;
        as_fresh = adapted == IsDataNeeded(i);
    }
    if (!as_fresh) {
        UnbindColumns();
        adaptors_.clear();
    }
    // A value read last time may be gone with that execution's reader: each adaptor lets go of it.
    for (const auto& adaptor : adaptors_) {
        if (adaptor != nullptr) {
            adaptor->Release();
        }
    }
    MarkNewAdaptors();
}

void BvnResultSet::MarkNewAdaptors() {
    const std::uint16_t columns = columns_.GetColumnCount();
    new_adaptor_marks_.assign(columns, 0);
    for (std::uint16_t i = 0; i < columns; ++i) {
        new_adaptor_marks_[i] = IsDataNeeded(i) && (i >= adaptors_.size() || adaptors_[i] == nullptr) ? 1 : 0;
    }
    refresh_pending_ = true;
}

void BvnResultSet::Reopen(bool without_cursor) {
    LogEntry("Reopen");
    StopReadAhead();
    Support::CriticalSectionLock hold(lock_);
    EndReadAhead();
    open_ = true;
    without_cursor_ = without_cursor;
    bound_row_ = false;
}

void BvnResultSet::LeaveCursor() {
    LogEntry("LeaveCursor");
    StopReadAhead();
    Support::CriticalSectionLock hold(lock_);
    UnbindColumns();
    adaptors_.clear();
    MarkNewAdaptors();
    CloseSpill();
    // The cursor is the statement's next result's now: a close must not free it.
    open_ = false;
    without_cursor_ = true;
}

bool BvnResultSet::IsOpen() {
    Support::CriticalSectionLock hold(lock_);
    return open_;
}

void BvnResultSet::CloseCursor() {
    // The thread first, with no lock held: a close from another worker stops it while the reader may be
    // waiting for its next row under the lock, and then waits on the lock for that read only.
    StopReadAhead();
    Support::CriticalSectionLock hold(lock_);
    LumoSimpleResultSet::CloseCursor();
}

bool BvnResultSet::Move(std::int32_t direction, std::int32_t offset) {
    // The thread of a run that ended, before the next run (or the end of this one) would join it under the
    // lock.
    read_ahead_.JoinEnded();
    Support::CriticalSectionLock hold(lock_);
    return LumoSimpleResultSet::Move(direction, offset);
}

void BvnResultSet::SetDataNeeded(std::uint16_t column, bool needed) {
    LogEntry("SetDataNeeded");
    Support::CriticalSectionLock hold(lock_);
    // The base refuses a column beyond the list before any mark is touched.
    LumoSimpleResultSet::SetDataNeeded(column, needed);
    if (needed) {
        if (column >= new_adaptor_marks_.size()) {
            new_adaptor_marks_.resize(columns_.GetColumnCount(), 0);
        }
        new_adaptor_marks_[column] = 1;
        refresh_pending_ = true;
    }
}

bool BvnResultSet::WidensIntegers() {
    if (widen_integers_ < 0) {
        widen_integers_ = statement_.GetConnContext().WrapsNarrowIntegers() ? 1 : 0;
    }
    return widen_integers_ == 1;
}

bool BvnResultSet::MendsText() {
    // SQLite keeps in a TEXT value whatever bytes it was given, UTF-8 or not, and its driver hands narrow
    // text out as it is: a value that is not UTF-8 goes as a direct program reading it as text gets it.
    return statement_.GetConnContext().GetTextDialect() == TextDialect::kSqliteOdbc;
}

bool BvnResultSet::ReadsNarrow(std::uint16_t column) {
    Lumo::IColumn& described = columns_.GetColumn(column);
    if (!described.GetMetadata().IsWideCharacter() ||
        BoundTextLength(described.GetColumnInfo().length, true) > 0 ||
        TypedDataWrapper::SqlCData(SQL_C_CHAR).GetMetadata().GetEncoding() != Support::kEncodingUtf8) {
        return false;
    }
    return statement_.GetConnContext().ReadsTextNarrowAsUtf8();
}

std::unique_ptr<CDataAdaptor> BvnResultSet::MakeAdaptor(std::uint16_t column) {
    return std::make_unique<CDataAdaptor>(&columns_.GetColumn(column), WidensIntegers(), MendsText(),
                                          ReadsNarrow(column));
}

CDataAdaptor& BvnResultSet::AdaptorFor(std::uint16_t column) {
    const std::uint16_t count = columns_.GetColumnCount();
    if (column >= count) {
        throw Lumo::BadColumnException(tavrin_wstring(Lumo::kInvalidColumnNum),
                                       {Support::NumberConverter::ConvertUInt16ToWString(column)}, -1, -1);
    }
    if (adaptors_.size() < count) {
        adaptors_.resize(count);
    }
    // A column read without having been marked as needed gets its adaptor now.
    if (!adaptors_[column]) {
        adaptors_[column] = MakeAdaptor(column);
    }
    return *adaptors_[column];
}

bool BvnResultSet::MoveToNextRow() {
    LogEntry("MoveToNextRow");
    Support::CriticalSectionLock hold(lock_);
    bound_row_ = false;
    if (refresh_pending_) {
        const std::uint16_t count = columns_.GetColumnCount();
        adaptors_.resize(count);
        new_adaptor_marks_.resize(count, 0);
        for (std::uint16_t i = 0; i < count; ++i) {
            if (new_adaptor_marks_[i] != 0) {
                adaptors_[i] = MakeAdaptor(i);
                new_adaptor_marks_[i] = 0;
            }
        }
        refresh_pending_ = false;
        BindNeededColumns();
    }
    if (executor_ != nullptr) {
        executor_->CheckCancel();
    }
    ahead_row_ = false;
    if (without_cursor_) {
        // A fetch would find no cursor (24000); the empty result simply has no row.
        return false;
    }
    if (rows_in_a_row_ >= kRowsBeforeReadAhead && !read_ahead_.Holds()) {
        StartReadAhead();
    }
    // A bound text cut by its buffer is read again whole, so its truncation is no warning of the fetch.
    const bool post_truncation = !any_bound_;
    if (read_ahead_.Holds()) {
        if (statement_.GetCursorSerial() != ahead_serial_) {
            // Another cursor replaced the one read ahead: its rows are no longer the statement's.
            EndReadAhead();
        } else {
            SQLRETURN code = SQL_SUCCESS;
            std::optional<SavedDiagnostics> saved;
            switch (read_ahead_.TakeRow(ahead_cells_, code, saved)) {
                case BvnReadAhead::Next::kRow:
                    ahead_row_ = true;
                    bound_row_ = true;
                    return true;
                case BvnReadAhead::Next::kFetched: {
                    // The fetch that ended the run left its row in the bound buffers and its diagnostics.
                    rows_in_a_row_ = 0;
                    const bool fetched =
                        statement_.FinishFetch(code, post_truncation, saved ? &*saved : nullptr);
                    bound_row_ = fetched && any_bound_;
                    return fetched;
                }
                case BvnReadAhead::Next::kNone:
                    rows_in_a_row_ = 0;
                    break;
                case BvnReadAhead::Next::kFailed:
                    // The thread's work failed inside the driver (it was logged): the cursor may be past
                    // rows that no copy holds, so no row can follow as if nothing happened.
                    rows_in_a_row_ = 0;
                    ThrowBridge(kBvnUnknownODBCError);
            }
        }
    }
    const bool fetched = statement_.Fetch(post_truncation);
    bound_row_ = fetched && any_bound_;
    rows_in_a_row_ = fetched ? std::min(rows_in_a_row_ + 1, kRowsBeforeReadAhead) : 0;
    return fetched;
}

bool BvnResultSet::GetData(std::uint16_t column, SqlData& value, std::uint32_t /*offset*/,
                           std::uint32_t maximum) {
    // No entry trace: this runs once per cell of every row read.
    Support::CriticalSectionLock hold(lock_);
    if (maximum == Lumo::kNoByteLimit || maximum > kMaxReadLength) {
        maximum = kMaxReadLength;
    }
    CDataAdaptor& adaptor = AdaptorFor(column);
    adaptor.Prepare(value, maximum);
    if (ReadValue(column, value, adaptor)) {
        return true;
    }
    // A whole text whose wide reading or re-encoding outgrew a cell goes behind a cellmark, as a long one
    // does.
    if (const std::vector<std::byte>* outgrown = adaptor.GetOutgrownText()) {
        spilled_length_ = SpillWhole(*outgrown);
        return true;
    }
    return false;
}

bool BvnResultSet::ReadValue(std::uint16_t column, SqlData& value, CDataAdaptor& adaptor) {
    // Past the column whose read ended the run inside the row, the cursor's row is this one: read on there.
    if (ahead_row_ && (read_ahead_.GetStopColumn() < 0 || column <= read_ahead_.GetStopColumn())) {
        return ReadAheadValue(column, value, adaptor);
    }
    if (MoveBoundValue(column, adaptor)) {
        return false;
    }
    SQLLEN out_length = 0;
    std::int32_t status = kMoveLengthKnown;
    const auto odbc_column = static_cast<SQLUSMALLINT>(column + 1);
    if (!statement_.GetData(odbc_column, &adaptor, out_length, status)) {
        return false;
    }
    spilled_length_ = SpillValue(column, value, adaptor, out_length, status);
    return true;
}

std::int32_t BvnResultSet::SpillValue(std::uint16_t column, SqlData& value, CDataAdaptor& adaptor,
                                      std::int64_t first_length, std::int32_t status,
                                      const std::byte* whole) {
    BvnSpillFile& spill = Spill();
    const std::uint32_t terminator = TerminatorSize(adaptor.GetCType());
    const std::int32_t start = spill.BeginValue();
    std::int64_t total = 0;
    try {
        SpilledValueWriter writer(spill, adaptor.MakePieceTranscoder(), adaptor.MakeWideReader());
        // The first piece is in the value, as the adaptor moved it; text to be re-encoded stays raw in
        // the adaptor's buffer.
        std::uint64_t first =
            first_length > 0 && status != kMoveNull ? static_cast<std::uint64_t>(first_length) : 0;
        const std::byte* first_bytes = value.GetBuffer();
        if (writer.Transcodes()) {
            // A cut piece fills the buffer.
            first = status != kMoveNull ? static_cast<std::uint64_t>(std::max<SQLLEN>(adaptor.GetBufferLength(), 0)) : 0;
            first_bytes = static_cast<const std::byte*>(adaptor.GetBuffer());
        } else {
            first = std::min<std::uint64_t>(first, value.GetLength());
        }
        const std::uint64_t first_data = PieceData(first, terminator, true, status);
        if (first_data == 0) {
            // A piece that brings nothing would have the driver deliver the same piece forever.
            ThrowBridge(kBvnIOError);
        }
        writer.WriteChunk(first_bytes, first_data, false);
        // The rest comes in pieces of their own buffer, as large as what the driver said remains (else
        // growing) up to the largest piece, so that a driver that converts the whole rest of a value on
        // every call (wide text) is called a few times, not once per 64 KiB.
        const SQLLEN announced = *adaptor.GetLengthIndicator();
        std::uint64_t remaining =
            announced >= 0 && status == kMoveLengthKnown && static_cast<std::uint64_t>(announced) > first_data
                ? static_cast<std::uint64_t>(announced) - first_data
                : 0;
        if (whole != nullptr) {
            // The value as the fetch left it: the rest follows the first piece in one.
            writer.WriteChunk(whole + first_data, remaining, true);
            remaining = 0;
        }
        std::uint64_t piece = kMaxReadLength;
        const std::uint64_t largest =
            adaptor.GetCType() != SQL_C_WCHAR &&
                    statement_.GetConnContext().GetTextDialect() == TextDialect::kPsqlodbc
                ? kMaxCopiedSpillPiece
                : kMaxSpillPiece;
        SpillPieceBuffer buffer(adaptor.GetCType());
        for (bool truncated = whole == nullptr; truncated;) {
            piece = remaining > 0 ? std::min<std::uint64_t>(remaining, largest)
                                  : std::min<std::uint64_t>(piece * 2, largest);
            buffer.Reserve(static_cast<std::uint32_t>(piece) + terminator);
            SQLLEN length = 0;
            std::int32_t piece_status = kMoveLengthKnown;
            truncated =
                statement_.GetData(static_cast<SQLUSMALLINT>(column + 1), &buffer, length, piece_status);
            const std::uint64_t delivered =
                length > 0 && piece_status != kMoveNull ? static_cast<std::uint64_t>(length) : 0;
            const std::uint64_t data = PieceData(delivered, terminator, truncated, piece_status);
            if (truncated && data == 0) {
                ThrowBridge(kBvnIOError);
            }
            writer.WriteChunk(buffer.Data(), data, !truncated);
            remaining = remaining > data ? remaining - data : 0;
        }
        total = writer.Total();
    } catch (...) {
        spill.AbandonValue(start);
        throw;
    }
    spilled_start_ = start;
    // The spill file's 32-bit limit keeps one value's length within 32 bits too.
    return static_cast<std::int32_t>(total);
}

std::int32_t BvnResultSet::SpillWhole(const std::vector<std::byte>& bytes) {
    if (bytes.size() > static_cast<std::uint64_t>(BvnSpillFile::kMaxSize)) {
        ThrowBridge(kBvnSpillFileFull);
    }
    BvnSpillFile& spill = Spill();
    const std::int32_t start = spill.BeginValue();
    try {
        spill.Append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    } catch (...) {
        spill.AbandonValue(start);
        throw;
    }
    spilled_start_ = start;
    return static_cast<std::int32_t>(bytes.size());
}

BvnSpillFile& BvnResultSet::Spill() {
    if (!spill_) {
        spill_ = std::make_shared<BvnSpillFile>(make_spill_file_);
    }
    return *spill_;
}

void BvnResultSet::CloseSpill() {
    if (spill_) {
        spill_->Close();
        spill_.reset();
    }
    spilled_start_ = 0;
    spilled_length_ = 0;
}

std::unique_ptr<Lumo::ICellmark> BvnResultSet::MarkCell(std::uint16_t column) {
    LogEntry("MarkCell");
    Support::CriticalSectionLock hold(lock_);
    Spill();
    return std::make_unique<BvnCellmark>(spill_, logger_, column, GetCurrentRow(), spilled_start_,
                                         spilled_length_);
}

bool BvnResultSet::HasRowCount() {
    LogEntry("HasRowCount");
    return IsRowCountKnown(row_count_);
}

std::uint32_t BvnResultSet::GetRowCount() {
    LogEntry("GetRowCount");
    return ReportedRowCount(row_count_);
}

void BvnResultSet::SetRowCount(std::int64_t count) {
    LogEntry("SetRowCount");
    row_count_ = count;
}

Lumo::IColumns* BvnResultSet::GetSelectColumns() {
    LogEntry("GetSelectColumns");
    return &columns_;
}

void BvnResultSet::DoCloseCursor() {
    LogEntry("DoCloseCursor");
    Support::CriticalSectionLock hold(lock_);
    // Before the cursor closes: no fetch may run on it then.
    EndReadAhead();
    bound_row_ = false;
    CloseSpill();
    if (open_) {
        open_ = false;
        statement_.FreeStmt();
    }
}

}  // namespace Tavrin::Brovane
