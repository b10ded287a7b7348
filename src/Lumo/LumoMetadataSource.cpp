/*
 * Supplies the defaults for a metadata source that has no extra columns and applies no filters
 * itself.
 */
#include "Lumo/LumoMetadataSource.h"

#include "Lumo/IMetadataFilter.h"
#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoResultSetColumn.h"

namespace Tavrin::Lumo {

LumoMetadataSource::LumoMetadataSource(const MetadataRestrictionMap& restrictions)
    : restrictions_(restrictions) {}

LumoMetadataSource::~LumoMetadataSource() = default;

void LumoMetadataSource::AddExtraColumns(MetadataColumnVector&) {}

// Reached when a source appends extra columns but does not override this method; a catalog result
// calls it only for appended columns.
bool LumoMetadataSource::GetExtraColumnData(std::uint16_t, TypedDataWrapper::SqlData&, std::uint32_t,
                                            std::uint32_t) {
    throw LumoException(tavrin_wstring(kFuncNotSupported), -1, -1);
}

void LumoMetadataSource::TakeFilters(MetadataFilterVector&) {}

}  // namespace Tavrin::Lumo
