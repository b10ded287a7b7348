#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/LumoMetadataResult.h"

namespace Tavrin::Lumo {

/// A catalog result over the tables list that takes some columns from the source and computes the
/// others (catalogs, schemas, table types, catalogs with their schemas). Always filters.
class LumoDerivedMetadataResult final : public LumoMetadataResult {
public:
    /// See LumoMetadataResult.
    LumoDerivedMetadataResult(std::unique_ptr<LumoMetadataSource> source, MetadataColumnVector& columns,
                              MetadataFilterVector& filters, Support::ILogger* logger);

    // LumoMetadataResult
    /// kDerivedColumnNull reads NULL; any other id throws LumoException "InvalidDerivedColumnID".
    bool GetDerivedData(std::int32_t derived_column_id, TypedDataWrapper::SqlData& data, std::uint32_t offset,
                        std::uint32_t byte_limit) override;
};

}  // namespace Tavrin::Lumo
