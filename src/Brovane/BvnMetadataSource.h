#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Lumo/LumoMetadataSource.h"
#include "Lumo/LumoMetadataTypes.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::TypedDataWrapper {
class SqlData;
class SqlTypeMetadata;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Brovane {

class CDataAdaptor;
class ODBCStmtContext;

/// One column of a catalog layout: the value that each row's column is fetched into, and the most bytes
/// that one fetch may bring (0 standing for 65536).
struct MetadataColumnBuffer {
    MetadataColumnBuffer(std::uint32_t size, std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata);
    MetadataColumnBuffer(MetadataColumnBuffer&&) noexcept;
    MetadataColumnBuffer& operator=(MetadataColumnBuffer&&) noexcept;
    ~MetadataColumnBuffer();

    std::uint32_t size;
    std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata;
    std::unique_ptr<TypedDataWrapper::SqlData> value;  // over metadata
};
using MetadataColumnBuffers = std::vector<MetadataColumnBuffer>;
/// Column tag to the position (from 0) of its buffer.
using MetadataTagMap = std::map<Lumo::LumoMetadataColumnTag, std::size_t>;

/// The bridge's catalog source: the cursor that one ODBC catalog call left open on a statement handle,
/// read row by row into values that the source owns and reuses.
///
/// Source columns are numbered from 1: first the layout's buffers (B of them), then the columns that the
/// driver returns beyond the standard count s of the layout. ODBC column c ≤ s is source column c; a
/// driver's own column d > s is source column d + (B − s), and it is known to the catalog result under
/// the number d (AddExtraColumns, GetExtraColumnData). The buffers between s and B are the columns that a
/// specialised source fills itself (FetchColumn). A source column whose ODBC column the driver does not
/// return reads NULL. Every row's null flags come from that row.
///
/// Used by one request at a time; takes no lock.
class BvnMetadataSource : public Lumo::LumoMetadataSource {
public:
    /// Where an ODBC 2 result's columns and the columns that ODBC 3 added to it lie (source columns).
    struct Odbc2Columns {
        std::uint16_t data_type, column_size, nullable;
        std::uint16_t column_def, sql_data_type, datetime_sub, octet_length, ordinal_position, is_nullable;
    };

    /// The statement context outlives the source; its cursor is open. catalog_pattern: the catalog
    /// restriction was not passed to the data source, so its filter stays with the catalog result.
    BvnMetadataSource(ODBCStmtContext& statement, MetadataTagMap tags, MetadataColumnBuffers buffers,
                      const Lumo::MetadataRestrictionMap& restrictions, std::uint16_t standard_count,
                      bool catalog_pattern);
    /// Closes a cursor that CloseCursor did not close, ignoring its failure. A cursor that a later call on
    /// the statement replaced is not the source's any more and is left alone.
    ~BvnMetadataSource() override;

    // LumoMetadataSource
    /// Throws the ODBC error and leaves the cursor counted as open. Nothing is called when a later call on
    /// the statement replaced the cursor.
    void CloseCursor() override;
    /// Appends one column per driver column beyond the standard count, described as result-set columns
    /// are and numbered by their ODBC column, then makes the adaptors. Once per source; throws the ODBC
    /// errors of the description.
    void AddExtraColumns(Lumo::MetadataColumnVector& columns) override;
    /// The current row's value of the tagged column from the byte offset, at most byte_limit bytes of it;
    /// true while more remains. With data source type 1 a procedure name ends before its last ";". Throws
    /// "BvnMetadataColumnNotFound" for a tag the layout lacks.
    bool GetMetadata(Lumo::LumoMetadataColumnTag tag, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                     std::uint32_t byte_limit) override;
    /// As GetMetadata, for a column that AddExtraColumns appended, by its number there; another number
    /// throws "BvnMetadataColumnNotFound".
    bool GetExtraColumnData(std::uint16_t number, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                            std::uint32_t byte_limit) override;
    /// Leaves in the vector only the catalog filter when the catalog restriction was not passed to the
    /// data source; every other filter was applied by the catalog call and is deleted.
    void TakeFilters(Lumo::MetadataFilterVector& filters) override;
    /// Only the next row (2); another direction throws "BvnResultSetTraverseDirNotSupported". Fetches the
    /// row and every column of it; false after the last row, leaving the values of the last row.
    bool Move(std::int32_t direction, std::int32_t offset) override;

    std::uint16_t GetStandardCount() const { return standard_count_; }
    /// B − s: how far the source numbers of the driver's own columns lie beyond their ODBC numbers.
    std::uint16_t GetExtraColumnOffset() const { return extra_offset_; }
    bool HasCatalogPattern() const { return catalog_pattern_; }

protected:
    /// Fills source column `column` of the current row through the adaptor at `index` (column − 1). The
    /// base fetches ODBC column `column` for the layout's buffers and the one `column` − (B − s) beyond
    /// them. True when the value was cut.
    virtual bool FetchColumn(std::uint16_t column, std::size_t index);

    /// SQLGetData of ODBC column `odbc_column` into the adaptor at `index`; NULL when the driver's result
    /// has no such column. True when the value was cut.
    bool FetchOdbcColumn(std::uint16_t odbc_column, std::size_t index);
    /// The value of a layout buffer by source column (1 to B).
    TypedDataWrapper::SqlData& ValueOf(std::uint16_t column);
    /// A number of a layout buffer (16 or 32 bits), or null when the value is NULL.
    std::optional<std::int32_t> NumberOf(std::uint16_t column);
    /// Writes a number in the buffer's width, a text in its encoding, or NULL.
    void WriteNumber(std::uint16_t column, std::int32_t number);
    void WriteText(std::uint16_t column, const Support::tavrin_wstring& text);
    void WriteNull(std::uint16_t column);
    std::uint16_t GetBufferCount() const { return static_cast<std::uint16_t>(buffers_.size()); }

    /// Writes an ODBC 3 column of an ODBC 2 result from the row's type, size and nullability (COLUMN_DEF
    /// NULL, ORDINAL_POSITION the ordinal); false when `column` is none of them.
    bool DeriveOdbc3Column(std::uint16_t column, const Odbc2Columns& columns, std::int32_t ordinal);

private:
    bool Deliver(const TypedDataWrapper::SqlData& value, bool cut_procedure_name,
                 TypedDataWrapper::SqlData& data, std::uint32_t offset, std::uint32_t byte_limit) const;

    bool OwnsCursor() const;

    ODBCStmtContext& statement_;
    std::uint64_t cursor_serial_;  // the statement's when the catalog call opened the cursor
    MetadataTagMap tags_;
    MetadataColumnBuffers buffers_;
    std::vector<std::unique_ptr<CDataAdaptor>> adaptors_;
    std::vector<MetadataColumnBuffer> extra_values_;
    std::vector<std::uint16_t> extra_numbers_;  // the ODBC column of each extra value
    std::uint16_t standard_count_;
    std::uint16_t extra_offset_;
    std::uint16_t result_columns_ = 0;  // what the driver's result has, known once the adaptors exist
    bool catalog_pattern_;
    bool closed_ = false;
};

}  // namespace Tavrin::Brovane
