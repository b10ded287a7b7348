/*
 * Presents two separately owned column vectors as one zero-based list, with the catalog columns
 * first and the extra columns after them. Both vectors are held by reference, so columns appended
 * to either after construction show up here.
 */
#include "Lumo/LumoMetadataColumns.h"

#include <algorithm>
#include <limits>

#include "Lumo/LumoException.h"
#include "Lumo/LumoMessages.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Support/ILogger.h"
#include "Support/NumberConverter.h"

namespace Tavrin::Lumo {

LumoMetadataColumns::LumoMetadataColumns(const MetadataColumnVector& columns,
                                         const MetadataColumnVector& extra_columns)
    : columns_(columns), extra_columns_(extra_columns) {}

IColumn& LumoMetadataColumns::GetColumn(std::uint16_t index) {
    if (index < columns_.size()) {
        return *columns_[index];
    }
    // Cannot wrap, since the index is at least the catalog count here. With 18 catalog and 2 extra
    // columns, index 19 gives extra column 1.
    const std::size_t extra = index - columns_.size();
    if (extra < extra_columns_.size()) {
        return *extra_columns_[extra];
    }
    throw BadColumnException(tavrin_wstring(kInvalidColumnNum),
                             {Support::NumberConverter::ConvertUInt16ToWString(index)}, -1, -1);
}

std::uint16_t LumoMetadataColumns::GetColumnCount() {
    // Without the cap, a sum of 65536 would be cast to 0.
    return static_cast<std::uint16_t>(std::min<std::size_t>(columns_.size() + extra_columns_.size(),
                                                            std::numeric_limits<std::uint16_t>::max()));
}

void LumoMetadataColumns::LogColumns(Support::ILogger& logger) {
    // The level gates only this entry line; the columns are logged below at every level.
    if (logger.GetLogLevel() > Support::kLogDebug) {
        logger.LogFunctionEntry("Tavrin::Lumo", "LumoMetadataColumns", "LogColumns");
    }
    for (const auto& column : columns_) {
        column->LogColumn(logger);
    }
    for (const auto& column : extra_columns_) {
        column->LogColumn(logger);
    }
}

}  // namespace Tavrin::Lumo
