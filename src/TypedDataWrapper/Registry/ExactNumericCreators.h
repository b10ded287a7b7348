#pragma once

#include "TypedDataWrapper/Registry/DirectionCreators.h"
#include "TypedDataWrapper/Registry/FixedNumericCreators.h"

namespace Tavrin::TypedDataWrapper {

// Factory functions of the exact numeric converters. Each class serves all three directions; the
// C side of an exact numeric is the SQL_C_NUMERIC structure, read and written at its descriptor's
// precision and scale.

/// NUMERIC/DECIMAL (or SQL_C_NUMERIC, C-to-SQL) into an integer, REAL or DOUBLE representation;
/// empty for a bit.
DirectionCreators NumericToFixedNumberCreators(FixedNumericKind target);
/// An integer, REAL or DOUBLE into NUMERIC/DECIMAL (SQL-to-SQL, C-to-SQL) or SQL_C_NUMERIC
/// (SQL-to-C); empty for a bit.
DirectionCreators FixedNumberToNumericCreators(FixedNumericKind source);
/// NUMERIC/DECIMAL into NUMERIC/DECIMAL or SQL_C_NUMERIC, and SQL_C_NUMERIC into NUMERIC/DECIMAL.
DirectionCreators NumericToNumericCreators();
/// NUMERIC/DECIMAL (or SQL_C_NUMERIC) into character text of any encoding.
DirectionCreators NumericToCharCreators();
/// Character text of any encoding into NUMERIC/DECIMAL or SQL_C_NUMERIC.
DirectionCreators CharToNumericCreators();
/// SQL_GUID and SQL_C_GUID into each other.
DirectionCreators GuidToGuidCreators();

}  // namespace Tavrin::TypedDataWrapper
