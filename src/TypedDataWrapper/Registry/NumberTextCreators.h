#pragma once

#include "TypedDataWrapper/Registry/DirectionCreators.h"
#include "TypedDataWrapper/Registry/FixedNumericCreators.h"

namespace Tavrin::TypedDataWrapper {

// Factory functions of the converters between numbers or bits and character text, and of the
// conversions into and out of a bit that involve exact numerics. Each class serves all three
// directions and writes or reads text in the encoding of the character side, narrow or wide.

/// A bit, an integer, REAL or DOUBLE into character text.
DirectionCreators FixedNumberToCharCreators(FixedNumericKind source);
/// Character text into a bit, an integer, REAL or DOUBLE.
DirectionCreators CharToFixedNumberCreators(FixedNumericKind target);
/// An integer, REAL or DOUBLE into a bit; empty for a bit (the copy of FixedNumericCreators).
DirectionCreators FixedNumberToBitCreators(FixedNumericKind source);
/// NUMERIC/DECIMAL, or SQL_C_NUMERIC C-to-SQL, into a bit.
DirectionCreators NumericToBitCreators();
/// A bit into NUMERIC/DECIMAL, or SQL-to-C into SQL_C_NUMERIC.
DirectionCreators BitToNumericCreators();

}  // namespace Tavrin::TypedDataWrapper
