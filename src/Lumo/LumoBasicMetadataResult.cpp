/*
 * Hands its constructor arguments straight to LumoMetadataResult and turns down derived data,
 * since no column of this result is computed.
 */
#include "Lumo/LumoBasicMetadataResult.h"

#include <utility>

#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoMetadataSource.h"

namespace Tavrin::Lumo {

LumoBasicMetadataResult::LumoBasicMetadataResult(std::unique_ptr<LumoMetadataSource> source,
                                                 MetadataColumnVector& columns, MetadataFilterVector& filters,
                                                 Support::ILogger* logger, bool filtering)
    : LumoMetadataResult(std::move(source), columns, filters, logger, filtering) {}

// The parameters stay unnamed because the call throws whatever it is given; the data argument is
// left untouched.
bool LumoBasicMetadataResult::GetDerivedData(std::int32_t, TypedDataWrapper::SqlData&, std::uint32_t,
                                             std::uint32_t) {
    throw LumoException(tavrin_wstring(kCannotGetDerivedDataOnBasicResult), -1, -1);
}

}  // namespace Tavrin::Lumo
