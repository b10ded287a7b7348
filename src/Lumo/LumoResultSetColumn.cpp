/*
 * Sends the type metadata and the column info on to the LumoColumn base, which takes over both by
 * move, and keeps only the two numbers that say where the value comes from. A constructor that is
 * not given one of them leaves it at its member default of 0.
 */
#include "Lumo/LumoResultSetColumn.h"

#include <utility>

#include "Lumo/LumoColumnInfo.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Lumo {

LumoResultSetColumn::LumoResultSetColumn(std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata,
                                         std::unique_ptr<LumoColumnInfo> info)
    : LumoColumn(std::move(metadata), std::move(info)) {}

LumoResultSetColumn::LumoResultSetColumn(std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata,
                                         std::unique_ptr<LumoColumnInfo> info, std::int32_t number)
    : LumoColumn(std::move(metadata), std::move(info)), number_(number) {}

// The tag goes into number_, so GetColumnNumber and GetColumnTag return the same value.
LumoResultSetColumn::LumoResultSetColumn(std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata,
                                         std::unique_ptr<LumoColumnInfo> info, std::int32_t column_tag,
                                         std::int32_t derived_column_id)
    : LumoColumn(std::move(metadata), std::move(info)),
      number_(column_tag),
      derived_column_id_(derived_column_id) {}

}  // namespace Tavrin::Lumo
