/*
 * Answers the computed columns of a catalog result, while LumoMetadataResult keeps the source,
 * columns and filters it is handed.
 */
#include "Lumo/LumoDerivedMetadataResult.h"

#include <utility>

#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoMetadataSource.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Lumo {

// The final true turns on row filtering in the base, without a look at driver property 22.
LumoDerivedMetadataResult::LumoDerivedMetadataResult(std::unique_ptr<LumoMetadataSource> source,
                                                     MetadataColumnVector& columns,
                                                     MetadataFilterVector& filters, Support::ILogger* logger)
    : LumoMetadataResult(std::move(source), columns, filters, logger, true) {}

bool LumoDerivedMetadataResult::GetDerivedData(std::int32_t derived_column_id,
                                               TypedDataWrapper::SqlData& data, std::uint32_t,
                                               std::uint32_t) {
    // The check comes first, so a refused id leaves the data untouched.
    if (derived_column_id != kDerivedColumnNull) {
        throw LumoException(tavrin_wstring(kInvalidDerivedColumnID), -1, -1);
    }
    data.SetNull(true);
    return false;
}

}  // namespace Tavrin::Lumo
