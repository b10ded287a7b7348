/*
 * Sets NULL and returns false for each column asked, whatever the tag, offset or byte limit.
 */
#include "Lumo/LumoEmptyMetadataSource.h"

#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::Lumo {

bool LumoEmptyMetadataSource::GetMetadata(LumoMetadataColumnTag, TypedDataWrapper::SqlData& data,
                                          std::uint32_t, std::uint32_t) {
    data.SetNull(true);
    return false;
}

}  // namespace Tavrin::Lumo
