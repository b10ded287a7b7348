#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/IResult.h"
#include "Lumo/LumoMetadataTypes.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Lumo {

class LumoMetadataColumns;
class LumoMetadataSource;

/// The result of a catalog query: a metadata source read by column tag under the query's fixed column
/// list, optionally filtered by the restriction filters, with derived columns that the result
/// computes itself. The server reads it like any result set. Values are never cached: each read goes
/// to the source, so chunked reads pass through.
class LumoMetadataResult : public IResult {
public:
    ~LumoMetadataResult() override;
    LumoMetadataResult(const LumoMetadataResult&) = delete;
    LumoMetadataResult& operator=(const LumoMetadataResult&) = delete;

    // IResult
    void CloseCursor() override;
    /// Throws BadColumnException "InvalidColumnNum" for a column the result does not have, so that no
    /// flag is ever kept beyond the column list. The result itself never consults the flags.
    void SetDataNeeded(std::uint16_t column, bool needed) override;
    bool IsDataNeeded(std::uint16_t column) override;
    /// Catalog columns by tag from the source (or derived), then the source's extra columns; beyond
    /// them BadColumnException "InvalidColumnNum". The null flag is cleared before the source writes.
    bool GetData(std::uint16_t column, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                 std::uint32_t byte_limit) override;
    /// Null: the result keeps no cellmarks, so the caller keeps a long value itself, reading the rest
    /// through GetData at later offsets.
    std::unique_ptr<ICellmark> MarkCell(std::uint16_t column) override;
    std::int32_t GetResultType() override { return kResultTypeResultSet; }
    bool HasRowCount() override { return false; }
    std::uint32_t GetRowCount() override { return row_count_; }
    IColumns* GetSelectColumns() override;
    /// Accepts 0; any other type throws LumoException "CursorTypeNotSupported".
    void SetCursorType(std::int32_t cursor_type) override;
    void SetFetchSize(std::uint32_t) override {}
    /// With filtering on, skips the rows that a filter rejects; each filter reads its column afresh on
    /// every row.
    bool Move(std::int32_t direction, std::int32_t offset) override;

    /// The value of a derived column (kDerivedColumnNull); true while more of it remains.
    virtual bool GetDerivedData(std::int32_t derived_column_id, TypedDataWrapper::SqlData& data,
                                std::uint32_t offset, std::uint32_t byte_limit) = 0;

    /// Makes column 9 (ASC_OR_DESC of a statistics result) read NULL on every row without asking the
    /// source.
    void SetAscOrDescNull() { asc_or_desc_null_ = true; }
    bool IsFiltering() const { return filtering_; }
    /// The statement's logger, kept with the result; may be null.
    Support::ILogger* GetLog() const { return logger_; }
    const MetadataFilterVector& GetFilters() const { return filters_; }

protected:
    /// Takes the source; takes over the contents of both vectors, leaving them empty, except the filters
    /// that the source takes itself when filtering is on. Throws LumoException "MetadataSourceNotFound"
    /// for a null source, leaving the vectors to the caller. The logger (not owned) is the statement's.
    LumoMetadataResult(std::unique_ptr<LumoMetadataSource> source, MetadataColumnVector& columns,
                       MetadataFilterVector& filters, Support::ILogger* logger, bool filtering);

private:
    std::unique_ptr<LumoMetadataSource> source_;
    MetadataColumnVector columns_;
    MetadataColumnVector extra_columns_;
    MetadataFilterVector filters_;
    Support::ILogger* logger_;
    std::vector<std::uint8_t> data_needed_;
    std::unique_ptr<LumoMetadataColumns> column_list_;
    std::uint32_t row_count_ = kRowCountUnknown;
    bool asc_or_desc_null_ = false;
    bool filtering_;
};

}  // namespace Tavrin::Lumo
