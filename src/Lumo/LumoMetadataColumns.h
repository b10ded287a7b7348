#pragma once

#include <cstdint>

#include "Lumo/IColumns.h"
#include "Lumo/LumoMetadataTypes.h"

namespace Tavrin::Lumo {

/// The column list of a catalog result: the catalog columns, then the extra columns of the metadata
/// source. Owns neither vector; the catalog result that owns them outlives it.
class LumoMetadataColumns final : public IColumns {
public:
    LumoMetadataColumns(const MetadataColumnVector& columns, const MetadataColumnVector& extra_columns);

    // IColumns
    /// Throws BadColumnException "InvalidColumnNum" with the index past the last extra column.
    IColumn& GetColumn(std::uint16_t index) override;
    /// The count saturates at 65535.
    std::uint16_t GetColumnCount() override;
    void LogColumns(Support::ILogger& logger) override;

private:
    const MetadataColumnVector& columns_;
    const MetadataColumnVector& extra_columns_;
};

}  // namespace Tavrin::Lumo
