#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "TypedDataWrapper/ICToSqlConverter.h"
#include "TypedDataWrapper/ISqlToCConverter.h"
#include "TypedDataWrapper/ISqlToSqlConverter.h"
#include "TypedDataWrapper/OwnedPtr.h"
#include "TypedDataWrapper/TDWType.h"

namespace Tavrin::TypedDataWrapper {

class SqlCTypeMetadata;
class SqlTypeMetadata;

// A cell of a converter table: a function that makes the converter for its pair of types. It gets
// both type descriptions so that it can choose a class (the character cells compare encodings);
// it returns a new converter owned by the caller and never an empty pointer.
using SqlToCConverterCreator = OwnedPtr<ISqlToCConverter> (*)(const SqlTypeMetadata& source,
                                                              const SqlCTypeMetadata& target);
using SqlToSqlConverterCreator = OwnedPtr<ISqlToSqlConverter> (*)(const SqlTypeMetadata& source,
                                                                  const SqlTypeMetadata& target);
using CToSqlConverterCreator = OwnedPtr<ICToSqlConverter> (*)(const SqlCTypeMetadata& source,
                                                              const SqlTypeMetadata& target);

/// Cells of one table: one per pair of the ids 0..77; cell (source, target) is source x 78 + target.
inline constexpr std::size_t kConverterTableCells =
    static_cast<std::size_t>(kTdwTableSize) * static_cast<std::size_t>(kTdwTableSize);
static_assert(kConverterTableCells == 6084);

template <class Creator>
using ConverterTable = std::array<Creator, kConverterTableCells>;

/// The index of a pair's cell. Both ids must be table ids (IsTableTypeId).
constexpr std::size_t ConverterTableCell(TDWType source, TDWType target) {
    return static_cast<std::size_t>(source) * static_cast<std::size_t>(kTdwTableSize) +
           static_cast<std::size_t>(target);
}

/// The functions that fill the three tables, each given its table with every cell null. They
/// belong to the converter registry, above this layer, and reach the factory through its maker;
/// a missing function leaves its table empty.
struct ConverterTableFillers {
    void (*fill_sql_to_c)(std::span<SqlToCConverterCreator, kConverterTableCells> table) = nullptr;
    void (*fill_sql_to_sql)(std::span<SqlToSqlConverterCreator, kConverterTableCells> table) = nullptr;
    void (*fill_c_to_sql)(std::span<CToSqlConverterCreator, kConverterTableCells> table) = nullptr;
};

}  // namespace Tavrin::TypedDataWrapper
