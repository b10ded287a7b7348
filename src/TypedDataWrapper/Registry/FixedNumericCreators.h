#pragma once

#include <optional>

#include "TypedDataWrapper/Registry/DirectionCreators.h"
#include "TypedDataWrapper/TDWType.h"

namespace Tavrin::TypedDataWrapper {

/// The fixed-size numeric representations; each has one SQL type id (FLOAT and DOUBLE share one)
/// and one or more C type ids.
enum class FixedNumericKind {
    kBit,
    kSTinyInt,
    kUTinyInt,
    kSSmallInt,
    kUSmallInt,
    kSInteger,
    kUInteger,
    kSBigInt,
    kUBigInt,
    kReal,
    kDouble,
};

/// The representation of an SQL or C type id (SQL_C_TINYINT, SQL_C_SHORT and SQL_C_LONG read as
/// unsigned 8-bit, signed 16-bit and signed 32-bit), or none for a type that is not one of them.
std::optional<FixedNumericKind> FixedNumericKindOf(TDWType id);

/// The factory functions for a pair of representations: copies, widening and narrowing between
/// integers, integers to and from REAL and DOUBLE, REAL and DOUBLE to each other, and bit to every
/// number; each class serves all three directions. Empty for numbers into a bit, which go through
/// the numbers-to-bit converters.
DirectionCreators FixedNumericCreators(FixedNumericKind source, FixedNumericKind target);

/// DATE to DATE (SQL and C date structures) and GUID to GUID (SQL to SQL only; the C GUID
/// structure has its own converter).
DirectionCreators DateCopyCreators();
DirectionCreators GuidSqlCopyCreators();

/// Every number, SQL or C, into every multi-field interval: always IntervalFieldOverflow.
DirectionCreators NumToMultiFieldIntervalCreators();

}  // namespace Tavrin::TypedDataWrapper
