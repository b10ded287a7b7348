/*
 * Serves a catalog query's rows by translating column positions into reads of a metadata source.
 * Construction gathers the source, the columns and the filters, and then builds the column list
 * over the result's own vectors. Move positions the source and, with filtering on, tests each row;
 * GetData then reads the current row by tag, by derived column id or by extra column number.
 * Nothing read is kept between calls.
 */
#include "Lumo/LumoMetadataResult.h"

#include <utility>

#include "Lumo/ICellmark.h"
#include "Lumo/IMetadataFilter.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoMetadataColumns.h"
#include "Lumo/LumoMetadataSource.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Support/NumberConverter.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Lumo {

namespace {

using Support::NumberConverter;

// ASC_OR_DESC in the statistics list.
constexpr std::uint16_t kAscOrDescColumn = 9;

}  // namespace

LumoMetadataResult::LumoMetadataResult(std::unique_ptr<LumoMetadataSource> source,
                                       MetadataColumnVector& columns, MetadataFilterVector& filters,
                                       Support::ILogger* logger, bool filtering)
    : logger_(logger), filtering_(filtering) {
    // Checked before anything is taken over, so a failure here leaves the caller's columns and
    // filters untouched.
    if (source == nullptr) {
        throw LumoException(tavrin_wstring(kMetadataSourceNotFound), -1, -1);
    }
    source_ = std::move(source);
    // Must come before the swap: the source picks from the caller's vector, and only the filters
    // it leaves behind become this result's to apply.
    if (filtering_) {
        source_->TakeFilters(filters);
    }
    columns_.swap(columns);
    filters_.swap(filters);
    source_->AddExtraColumns(extra_columns_);
    column_list_ = std::make_unique<LumoMetadataColumns>(columns_, extra_columns_);
}

// The column list refers to both vectors, so it goes first. The source is released before the
// extra columns it appended; the members' default destruction order would release it after them.
LumoMetadataResult::~LumoMetadataResult() {
    column_list_.reset();
    filters_.clear();
    columns_.clear();
    source_.reset();
    extra_columns_.clear();
}

void LumoMetadataResult::CloseCursor() { source_->CloseCursor(); }

void LumoMetadataResult::SetDataNeeded(std::uint16_t column, bool needed) {
    const std::uint16_t count = column_list_->GetColumnCount();
    if (column >= count) {
        throw BadColumnException(tavrin_wstring(kInvalidColumnNum),
                                 {NumberConverter::ConvertUInt16ToWString(column)}, -1, -1);
    }
    // Grows on demand, with the new entries unset: a first call for column 5 makes six entries, of
    // which 0 to 4 read as not needed.
    if (column >= data_needed_.size()) {
        data_needed_.resize(static_cast<std::size_t>(column) + 1, 0);
    }
    data_needed_[column] = needed ? 1 : 0;
}

// A column that was never set, or that does not exist, reads as not needed instead of throwing.
bool LumoMetadataResult::IsDataNeeded(std::uint16_t column) {
    return column < data_needed_.size() && data_needed_[column] != 0;
}

bool LumoMetadataResult::GetData(std::uint16_t column, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                                 std::uint32_t byte_limit) {
    // Tested by position, not by tag, and ahead of the other branches, so neither the source nor a
    // derived column is consulted.
    if (asc_or_desc_null_ && column == kAscOrDescColumn) {
        data.SetNull(true);
        return false;
    }
    // Sources only ever set the flag; a NULL of an earlier row must not stick to this one.
    data.SetNull(false);
    if (column < columns_.size()) {
        const LumoResultSetColumn& catalog_column = *columns_[column];
        if (catalog_column.GetDerivedColumnId() == kDerivedColumnFromSource) {
            return source_->GetMetadata(catalog_column.GetColumnTag(), data, offset, byte_limit);
        }
        return GetDerivedData(catalog_column.GetDerivedColumnId(), data, offset, byte_limit);
    }
    // The position selects the extra column, but the source is asked by that column's own number,
    // which may differ. With 13 catalog columns, column 14 is extra entry 1.
    const std::size_t extra = column - columns_.size();
    if (extra < extra_columns_.size()) {
        return source_->GetExtraColumnData(
            static_cast<std::uint16_t>(extra_columns_[extra]->GetColumnNumber()), data, offset, byte_limit);
    }
    throw BadColumnException(tavrin_wstring(kInvalidColumnNum),
                             {NumberConverter::ConvertUInt16ToWString(column)}, -1, -1);
}

std::unique_ptr<ICellmark> LumoMetadataResult::MarkCell(std::uint16_t) { return nullptr; }

IColumns* LumoMetadataResult::GetSelectColumns() { return column_list_.get(); }

void LumoMetadataResult::SetCursorType(std::int32_t cursor_type) {
    if (cursor_type != 0) {
        throw LumoException(tavrin_wstring(kCursorTypeNotSupported),
                            {NumberConverter::ConvertInt32ToWString(cursor_type)}, -1, -1);
    }
}

bool LumoMetadataResult::Move(std::int32_t direction, std::int32_t offset) {
    // Filters still held are not applied in this mode.
    if (!filtering_) {
        return source_->Move(direction, offset);
    }
    for (;;) {
        if (!source_->Move(direction, offset)) {
            return false;
        }
        bool passes = true;
        // A row must pass every filter, and the first rejection ends the test. The source writes
        // straight into the filter's own cell, so the read has to precede Filter(). With no
        // filters left, each row passes.
        for (const auto& filter : filters_) {
            TypedDataWrapper::SqlData& cell = filter->GetSqlData();
            // Sources set the null flag for a NULL cell and never clear it, so each row starts clean.
            cell.SetNull(false);
            source_->GetMetadata(filter->GetColumnTag(), cell, 0, kNoByteLimit);
            if (!filter->Filter()) {
                passes = false;
                break;
            }
        }
        if (passes) {
            return true;
        }
    }
}

}  // namespace Tavrin::Lumo
