#pragma once

#include "TypedDataWrapper/ConverterTable.h"
#include "TypedDataWrapper/Registry/ConverterCreators.h"

namespace Tavrin::TypedDataWrapper {

/// The factory functions of one converter class, one per table; a direction the class does not
/// serve is null. The fill functions store each non-null one in the cells of its pair.
struct DirectionCreators {
    SqlToCConverterCreator sql_to_c = nullptr;
    SqlToSqlConverterCreator sql_to_sql = nullptr;
    CToSqlConverterCreator c_to_sql = nullptr;

    bool IsEmpty() const { return sql_to_c == nullptr && sql_to_sql == nullptr && c_to_sql == nullptr; }
};

/// The three factory functions of a class that serves every direction.
template <class Converter>
constexpr DirectionCreators AllDirections() {
    return {MakeSqlToCConverter<Converter>, MakeSqlToSqlConverter<Converter>, MakeCToSqlConverter<Converter>};
}

}  // namespace Tavrin::TypedDataWrapper
