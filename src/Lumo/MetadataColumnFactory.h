#pragma once

#include "Lumo/LumoMetadataTypes.h"

namespace Tavrin::Lumo {

class IStatement;

/// Builds the fixed output columns of each catalog query.
class MetadataColumnFactory {
public:
    /// Appends the columns of the table id's list, in list order. Name lengths come from the statement's
    /// connection properties (0 standing for 1024), all read before the first column is made. An id
    /// above 14 throws LumoException "InvalidMetadataTableID" with the id; a property that is not an
    /// unsigned 16-bit value throws the AttributeData error. Columns appended before a failure stay.
    static void MakeColumns(IStatement& statement, LumoMetadataTableId table_id,
                            MetadataColumnVector& columns);
};

}  // namespace Tavrin::Lumo
