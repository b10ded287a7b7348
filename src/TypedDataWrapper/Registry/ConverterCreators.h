#pragma once

#include <memory>

#include "TypedDataWrapper/ConverterTable.h"
#include "TypedDataWrapper/OwnedPtr.h"

namespace Tavrin::TypedDataWrapper {

class SqlCTypeMetadata;
class SqlTypeMetadata;

// The plain converter factory functions: one per converter class and table, each making a new
// object of its class and handing out the interface of its table's direction. They ignore both
// type descriptions; only the factory functions that choose a class by encoding read them.
// Deleting the converter through that interface frees the whole object, whichever of its
// interfaces it was handed out as. An allocation failure throws std::bad_alloc.

template <class Converter>
OwnedPtr<ISqlToCConverter> MakeSqlToCConverter(const SqlTypeMetadata& /*source*/,
                                               const SqlCTypeMetadata& /*target*/) {
    return std::make_unique<Converter>();
}

template <class Converter>
OwnedPtr<ISqlToSqlConverter> MakeSqlToSqlConverter(const SqlTypeMetadata& /*source*/,
                                                   const SqlTypeMetadata& /*target*/) {
    return std::make_unique<Converter>();
}

template <class Converter>
OwnedPtr<ICToSqlConverter> MakeCToSqlConverter(const SqlCTypeMetadata& /*source*/,
                                               const SqlTypeMetadata& /*target*/) {
    return std::make_unique<Converter>();
}

}  // namespace Tavrin::TypedDataWrapper
