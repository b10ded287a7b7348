#pragma once

#include <span>

#include "TypedDataWrapper/ConverterTable.h"
#include "TypedDataWrapper/Registry/DirectionCreators.h"
#include "TypedDataWrapper/TDWType.h"

namespace Tavrin::TypedDataWrapper {

/// The factory functions of the converter class that converts a value of type source into one of
/// type target, one per table that holds the pair; empty for a pair without a conversion. Either
/// id may be an SQL or a C type id, so one answer serves the three tables: the SQL-to-C table reads
/// sql_to_c of (SQL id, C id), the C-to-SQL table c_to_sql of (C id, SQL id), the SQL-to-SQL table
/// sql_to_sql of (SQL id, SQL id).
DirectionCreators ConverterCreatorsFor(TDWType source, TDWType target);

/// The fill functions of the three tables, each given its table with every cell null: they store
/// the factory function of every pair that has a conversion, rows and columns of the table's
/// direction only (SQL types 38..77, C types 0..34), and nothing else.
void FillSqlToCConverterTable(std::span<SqlToCConverterCreator, kConverterTableCells> table);
void FillSqlToSqlConverterTable(std::span<SqlToSqlConverterCreator, kConverterTableCells> table);
void FillCToSqlConverterTable(std::span<CToSqlConverterCreator, kConverterTableCells> table);

/// The three fill functions, for the converter factory that the server installs at start-up.
ConverterTableFillers RegistryTableFillers();

}  // namespace Tavrin::TypedDataWrapper
