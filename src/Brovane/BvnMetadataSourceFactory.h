#pragma once

#include <memory>
#include <vector>

#include "Lumo/LumoMetadataTypes.h"
#include "Support/Variant.h"

namespace Tavrin::Lumo {
class IStatement;
class LumoMetadataSource;
}  // namespace Tavrin::Lumo

namespace Tavrin::Brovane {

class ODBCStmtContext;

/// Turns a catalog query into one ODBC catalog call on the statement's handle and the catalog source
/// over its cursor.
class BvnMetadataSourceFactory {
public:
    /// The source of catalog query `table_id` (0 to 13). Catalog arguments come from the restriction map
    /// where it holds their column tag, else from the raw values; every other text argument is its raw
    /// value, in the order of the ODBC function's arguments. A raw value that the list lacks is no
    /// restriction (a null argument); a numeric argument that the list lacks, or whose text is not a
    /// 16-bit number, throws the number conversion error, and type information without a data type asks
    /// for all types. Name columns are sized from the connection's maximum name lengths (connection
    /// properties of the statement's parent connection).
    ///
    /// Throws "BvnMetadataSourceIDNotSupported" for another id, and the ODBC errors of the call; nothing
    /// is left behind when it throws.
    static std::unique_ptr<Lumo::LumoMetadataSource> CreateMetadataSource(
        Lumo::IStatement& statement, ODBCStmtContext& context, Lumo::LumoMetadataTableId table_id,
        const Lumo::MetadataRestrictionMap& restrictions, const std::vector<Support::Variant>& values);
};

}  // namespace Tavrin::Brovane
