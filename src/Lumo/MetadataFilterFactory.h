#pragma once

#include <vector>

#include "Lumo/LumoMetadataTypes.h"
#include "Support/Variant.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

/// Makes the restriction filters of a catalog query: one per restriction that names an output column,
/// of the kind that the argument's role calls for.
class MetadataFilterFactory {
public:
    /// Appends the filters of the table id to the vector, in argument order. In identifier mode the
    /// identifier filter takes the place of the ordinary-argument and pattern-value filters. A value
    /// missing from the list counts as NULL; type information without a data type asks for every type.
    /// An id above 14 throws LumoException "InvalidMetadataTableID" with the id; a numeric argument that
    /// is not a signed 16-bit number throws the number-conversion error. Filters appended before a
    /// failure stay in the vector.
    static void MakeFilters(const std::vector<Support::Variant>& values, LumoMetadataTableId table_id,
                            const Support::tavrin_wstring& escape,
                            const Support::tavrin_wstring& identifier_quote, bool identifier_mode,
                            bool odbc3_behavior, MetadataFilterVector& filters);
};

}  // namespace Tavrin::Lumo
