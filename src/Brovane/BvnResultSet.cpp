#include "Brovane/BvnResultSet.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "Brovane/BvnCellmark.h"
#include "Brovane/BvnMessages.h"
#include "Brovane/CDataAdaptor.h"
#include "Brovane/ICancelCheck.h"
#include "Brovane/ODBCConnContext.h"
#include "Brovane/ODBCStmtContext.h"
#include "Brovane/ResultColumnDescription.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/NumberConverter.h"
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

[[noreturn]] void ThrowBridge(const char* key) {
    throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge, tavrin_wstring(key),
                                  -1, -1);
}

}  // namespace

BvnResultSet::BvnResultSet(Support::ILogger* logger, ODBCStmtContext& statement, ICancelCheck* executor,
                           const tavrin_wstring& sql, SpillFileMaker make_spill_file)
    : logger_(logger),
      statement_(statement),
      make_spill_file_(std::move(make_spill_file)),
      executor_(executor),
      sql_(sql) {
    LogEntry("BvnResultSet");
    UpdateMetadata();
}

BvnResultSet::~BvnResultSet() {
    LogEntry("~BvnResultSet");
    Support::CriticalSectionLock hold(lock_);
    CloseSpill();
    adaptors_.clear();
}

void BvnResultSet::LogEntry(const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry(kNamespace, kClass, method);
    }
}

void BvnResultSet::UpdateMetadata() {
    LogEntry("UpdateMetadata");
    Support::CriticalSectionLock hold(lock_);
    // The adaptors point at the columns about to go.
    adaptors_.clear();
    while (columns_.GetColumnCount() > 0) {
        columns_.RemoveColumn(0);
    }

    const SQLSMALLINT count = std::max<SQLSMALLINT>(statement_.NumResultCols(), 0);
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(count); ++c) {
        ResultColumnDescription described = DescribeResultColumn(statement_, c, logger_, kClass);
        columns_.AddColumn(std::make_unique<Lumo::LumoResultSetColumn>(std::move(described.metadata),
                                                                       std::move(described.info)));
    }

    const std::uint16_t columns = columns_.GetColumnCount();
    new_adaptor_marks_.assign(columns, 0);
    for (std::uint16_t i = 0; i < columns; ++i) {
        new_adaptor_marks_[i] = IsDataNeeded(i) ? 1 : 0;
    }
    refresh_pending_ = true;
}

void BvnResultSet::Reopen() {
    LogEntry("Reopen");
    Support::CriticalSectionLock hold(lock_);
    open_ = true;
}

bool BvnResultSet::IsOpen() {
    Support::CriticalSectionLock hold(lock_);
    return open_;
}

void BvnResultSet::CloseCursor() {
    Support::CriticalSectionLock hold(lock_);
    LumoSimpleResultSet::CloseCursor();
}

bool BvnResultSet::Move(std::int32_t direction, std::int32_t offset) {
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
        adaptors_[column] = std::make_unique<CDataAdaptor>(&columns_.GetColumn(column));
    }
    return *adaptors_[column];
}

bool BvnResultSet::MoveToNextRow() {
    LogEntry("MoveToNextRow");
    Support::CriticalSectionLock hold(lock_);
    if (refresh_pending_) {
        const std::uint16_t count = columns_.GetColumnCount();
        adaptors_.resize(count);
        new_adaptor_marks_.resize(count, 0);
        for (std::uint16_t i = 0; i < count; ++i) {
            if (new_adaptor_marks_[i] != 0) {
                adaptors_[i] = std::make_unique<CDataAdaptor>(&columns_.GetColumn(i));
                new_adaptor_marks_[i] = 0;
            }
        }
        refresh_pending_ = false;
    }
    if (executor_ != nullptr) {
        executor_->CheckCancel();
    }
    return statement_.Fetch();
}

bool BvnResultSet::GetData(std::uint16_t column, SqlData& value, std::uint32_t /*offset*/,
                           std::uint32_t maximum) {
    LogEntry("SetDataNeeded");
    Support::CriticalSectionLock hold(lock_);
    if (maximum == Lumo::kNoByteLimit || maximum > kMaxReadLength) {
        maximum = kMaxReadLength;
    }
    CDataAdaptor& adaptor = AdaptorFor(column);
    adaptor.Prepare(value, maximum);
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
                                      std::int64_t first_length, std::int32_t status) {
    SQLLEN out_length = first_length;
    BvnSpillFile& spill = Spill();
    const std::uint32_t terminator = TerminatorSize(adaptor.GetCType());
    const std::int32_t start = spill.BeginValue();
    std::int64_t total = 0;
    try {
        bool truncated = true;
        for (;;) {
            // Only the data of each piece goes to the file: a cut piece (or one of unknown length) ends in
            // the driver's terminator, and its data is whole code units before it.
            std::uint64_t n =
                out_length > 0 && status != kMoveNull ? static_cast<std::uint64_t>(out_length) : 0;
            n = std::min<std::uint64_t>(n, value.GetLength());
            if ((truncated || status == kMoveTotalUnknown) && terminator > 0) {
                n = n >= terminator ? (n - terminator) / terminator * terminator : 0;
            }
            if (truncated && n == 0) {
                // A piece that brings nothing would have the driver deliver the same piece forever.
                ThrowBridge(kBvnIOError);
            }
            spill.Append(value.GetBuffer(), static_cast<std::uint32_t>(n));
            total += static_cast<std::int64_t>(n);
            if (!truncated) {
                break;
            }
            truncated =
                statement_.GetData(static_cast<SQLUSMALLINT>(column + 1), &adaptor, out_length, status);
        }
    } catch (...) {
        spill.AbandonValue(start);
        throw;
    }
    spilled_start_ = start;
    // The spill file's 32-bit limit keeps one value's length within 32 bits too.
    return static_cast<std::int32_t>(total);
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
    CloseSpill();
    if (open_) {
        open_ = false;
        statement_.FreeStmt();
    }
}

}  // namespace Tavrin::Brovane
