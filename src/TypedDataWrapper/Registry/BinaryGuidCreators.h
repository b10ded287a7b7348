#pragma once

#include "TypedDataWrapper/Registry/DirectionCreators.h"

namespace Tavrin::TypedDataWrapper {

// Factory functions of the converters that treat values as bytes or as GUIDs. Each class serves
// all three directions; the text side may have any encoding.

/// Binary to binary, and character to character in one encoding: the bytes unchanged.
DirectionCreators ByteCopyCreators();
/// Binary into hexadecimal text.
DirectionCreators BinaryToCharCreators();
/// Text into binary: hexadecimal digits into SQL binary values, the text's bytes into SQL_C_BINARY.
DirectionCreators CharToBinaryCreators();
/// A fixed-size value (bit, integer, REAL, DOUBLE, date, time, timestamp, interval, GUID,
/// NUMERIC/DECIMAL) into binary as its stored bytes.
DirectionCreators ValueToBinaryCreators();
/// Binary bytes (SQL_C_BINARY) as the stored value of a fixed-size SQL type.
DirectionCreators BinaryToValueCreators();
/// A GUID into its text, and text into a GUID.
DirectionCreators GuidToCharCreators();
DirectionCreators CharToGuidCreators();

}  // namespace Tavrin::TypedDataWrapper
