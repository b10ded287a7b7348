#pragma once

#include <cstdint>
#include <span>

#include "Lumo/LumoMetadataTypes.h"

namespace Tavrin::Lumo {

class IStatement;

/// The declared length of a catalog column: a connection property that gives it (a maximum name length),
/// a fixed number, or neither (numeric columns).
struct CatalogColumnLength {
    std::int32_t property;
    std::uint32_t fixed;
};

/// One column of a catalog query's fixed list. The list is the contract with the clients and with the
/// bridge, which reads the data source's catalog results in this layout.
struct CatalogColumn {
    const char* name;
    LumoMetadataColumnTag tag;
    std::int16_t sql_type;
    bool is_unsigned;
    CatalogColumnLength length;
    bool nullable;
};

/// Builds the fixed output columns of each catalog query.
class MetadataColumnFactory {
public:
    /// The list of a table id, in list order; the catalogs, schemas, table types and catalogs-with-schemas
    /// queries answer with the tables list. An id above 14 throws LumoException "InvalidMetadataTableID"
    /// with the id. The lists are static.
    static std::span<const CatalogColumn> GetColumnList(LumoMetadataTableId table_id);
    /// Appends the columns of the table id's list, in list order. Name lengths come from the statement's
    /// connection properties (0 standing for 1024), all read before the first column is made. An id
    /// above 14 throws LumoException "InvalidMetadataTableID" with the id; a property that is not an
    /// unsigned 16-bit value throws the AttributeData error. Columns appended before a failure stay.
    static void MakeColumns(IStatement& statement, LumoMetadataTableId table_id,
                            MetadataColumnVector& columns);
};

}  // namespace Tavrin::Lumo
