#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/LumoColumn.h"

namespace Tavrin::Lumo {

/// A result-set column that also knows where its value comes from: its column number in the data
/// store's result, or for a catalog column its column tag and derived column id.
class LumoResultSetColumn : public LumoColumn {
public:
    LumoResultSetColumn(std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata,
                        std::unique_ptr<LumoColumnInfo> info);
    LumoResultSetColumn(std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata,
                        std::unique_ptr<LumoColumnInfo> info, std::int32_t number);
    /// A catalog column: the tag takes the place of the number; derived_column_id is
    /// kDerivedColumnFromSource or the id of a column that the catalog result computes.
    LumoResultSetColumn(std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata,
                        std::unique_ptr<LumoColumnInfo> info, std::int32_t column_tag,
                        std::int32_t derived_column_id);

    /// The column's number in its source (a catalog column's tag).
    std::int32_t GetColumnNumber() const { return number_; }
    std::int32_t GetColumnTag() const { return number_; }
    std::int32_t GetDerivedColumnId() const { return derived_column_id_; }

private:
    std::int32_t number_ = 0;
    std::int32_t derived_column_id_ = 0;
};

}  // namespace Tavrin::Lumo
