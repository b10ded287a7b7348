#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/LumoMetadataResult.h"

namespace Tavrin::Lumo {

/// A catalog result whose every column comes from the metadata source.
class LumoBasicMetadataResult final : public LumoMetadataResult {
public:
    /// See LumoMetadataResult; filtering as told.
    LumoBasicMetadataResult(std::unique_ptr<LumoMetadataSource> source, MetadataColumnVector& columns,
                            MetadataFilterVector& filters, Support::ILogger* logger, bool filtering);

    // LumoMetadataResult
    /// Throws LumoException "CannotGetDerivedDataOnBasicResult".
    bool GetDerivedData(std::int32_t derived_column_id, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                        std::uint32_t byte_limit) override;
};

}  // namespace Tavrin::Lumo
