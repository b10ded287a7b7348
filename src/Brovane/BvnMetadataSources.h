#pragma once

// The catalog sources that fill catalog columns which the driver's result lacks: this system's own
// columns ("USER_DATA_TYPE", "IS RESULT SET COLUMN"), the table of a special-columns request, and the
// columns that ODBC 3 added to SQLColumns, SQLProcedureColumns and SQLGetTypeInfo, derived from an ODBC 2
// driver's columns. Every class takes the layout of its catalog query from the factory; the driver's own
// columns follow the layout (see BvnMetadataSource).

#include <cstdint>
#include <optional>
#include <string>

#include "Brovane/BvnMetadataSource.h"

namespace Tavrin::Brovane {

/// Columns of an ODBC 3 driver without "USER_DATA_TYPE" (source column 19, always 0).
///
/// With a name pattern the driver was asked for every column of the tables, and the source keeps only the
/// rows whose COLUMN_NAME the pattern matches as SQLite's driver matches it (MatchSqliteOdbcName): the
/// column restriction is then applied by nobody else.
class BvnColumnsMetadataSource : public BvnMetadataSource {
public:
    BvnColumnsMetadataSource(ODBCStmtContext& statement, MetadataTagMap tags, MetadataColumnBuffers buffers,
                             const Lumo::MetadataRestrictionMap& restrictions, std::uint16_t standard_count,
                             std::optional<std::string> sqlite_name_pattern = std::nullopt);

    /// The next row whose column name the pattern matches, when there is one.
    bool Move(std::int32_t direction, std::int32_t offset) override;

protected:
    bool FetchColumn(std::uint16_t column, std::size_t index) override;
    bool HasNamePattern() const { return name_pattern_.has_value(); }

private:
    std::optional<std::string> name_pattern_;  // as SQLite's driver reads it (ReadSqliteOdbcColumnPattern)
};

/// Columns of an ODBC 2 driver, whose 12 columns are those of ODBC 3 SQLColumns: COLUMN_DEF is NULL,
/// SQL_DATA_TYPE, SQL_DATETIME_SUB, CHAR_OCTET_LENGTH and IS_NULLABLE come from the type and nullability,
/// and ORDINAL_POSITION counts the rows of each table from 1 (the rows a name pattern skips included). The
/// driver is asked for every column of the tables, so the column-name filter stays with the catalog result
/// unless the source has a name pattern of its own.
class BvnColumnsMetadataSource2x final : public BvnColumnsMetadataSource {
public:
    using BvnColumnsMetadataSource::BvnColumnsMetadataSource;

    void TakeFilters(Lumo::MetadataFilterVector& filters) override;

protected:
    bool FetchColumn(std::uint16_t column, std::size_t index) override;

private:
    std::optional<std::string> last_table_;  // the bytes of the last TABLE_NAME; none for NULL
    std::int32_t ordinal_ = 0;
};

/// Procedure columns of an ODBC 3 driver without this system's two columns: "IS RESULT SET COLUMN"
/// (source column 20) is 1 on the rows of result-set columns (COLUMN_TYPE 3) and 0 on the others;
/// "USER_DATA_TYPE" (21) is 0.
class BvnProcedureColumnsMetadataSource : public BvnMetadataSource {
public:
    BvnProcedureColumnsMetadataSource(ODBCStmtContext& statement, MetadataTagMap tags,
                                      MetadataColumnBuffers buffers,
                                      const Lumo::MetadataRestrictionMap& restrictions,
                                      std::uint16_t standard_count);

protected:
    bool FetchColumn(std::uint16_t column, std::size_t index) override;
};

/// Procedure columns of an ODBC 2 driver (13 columns), derived as for BvnColumnsMetadataSource2x; within
/// one procedure the return value has ORDINAL_POSITION 0, the parameters count from 1, and the result-set
/// columns count from 1 again.
class BvnProcedureColumnsMetadataSource2x final : public BvnProcedureColumnsMetadataSource {
public:
    using BvnProcedureColumnsMetadataSource::BvnProcedureColumnsMetadataSource;

    bool Move(std::int32_t direction, std::int32_t offset) override;

protected:
    bool FetchColumn(std::uint16_t column, std::size_t index) override;

private:
    std::optional<std::string> last_procedure_;
    std::int32_t ordinal_ = 0;
    bool result_columns_pending_ = true;
};

/// Special columns, whose catalog, schema and table (source columns 9 to 11) are the names that the
/// request gave, NULL where it gave none.
class BvnSpecialColumnsMetadataSource final : public BvnMetadataSource {
public:
    BvnSpecialColumnsMetadataSource(ODBCStmtContext& statement, MetadataTagMap tags,
                                    MetadataColumnBuffers buffers,
                                    const Lumo::MetadataRestrictionMap& restrictions,
                                    std::uint16_t standard_count, const Support::tavrin_wstring& catalog,
                                    const Support::tavrin_wstring& schema,
                                    const Support::tavrin_wstring& table);

protected:
    bool FetchColumn(std::uint16_t column, std::size_t index) override;

private:
    Support::tavrin_wstring catalog_;
    Support::tavrin_wstring schema_;
    Support::tavrin_wstring table_;
};

/// Type information of an ODBC 3 driver without "USER_DATA_TYPE" (source column 20, always 0).
class BvnTypeInfoMetadataSource : public BvnMetadataSource {
public:
    BvnTypeInfoMetadataSource(ODBCStmtContext& statement, MetadataTagMap tags, MetadataColumnBuffers buffers,
                              const Lumo::MetadataRestrictionMap& restrictions, std::uint16_t standard_count);

protected:
    bool FetchColumn(std::uint16_t column, std::size_t index) override;
};

/// Type information of an ODBC 2 driver (15 columns): SQL_DATA_TYPE, SQL_DATETIME_SUB and NUM_PREC_RADIX
/// come from the type; INTERVAL_PRECISION is NULL.
class BvnTypeInfoMetadataSource2x final : public BvnTypeInfoMetadataSource {
public:
    using BvnTypeInfoMetadataSource::BvnTypeInfoMetadataSource;

protected:
    bool FetchColumn(std::uint16_t column, std::size_t index) override;
};

}  // namespace Tavrin::Brovane
