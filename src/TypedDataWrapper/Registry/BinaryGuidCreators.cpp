/*
 * Gives the registry one set of creators per byte or GUID conversion, with the same converter
 * class behind all three directions. A caller that wants fewer directions, as BinaryCreators does,
 * clears or picks members of the returned set.
 */
#include "TypedDataWrapper/Registry/BinaryGuidCreators.h"

#include "TypedDataWrapper/Conversions/BinaryCvt.h"
#include "TypedDataWrapper/Conversions/GuidTextCvt.h"

namespace Tavrin::TypedDataWrapper {

DirectionCreators ByteCopyCreators() { return AllDirections<ByteCopyCvt>(); }
DirectionCreators BinaryToCharCreators() { return AllDirections<BinaryToCharCvt>(); }
DirectionCreators CharToBinaryCreators() { return AllDirections<CharToBinaryCvt>(); }
DirectionCreators ValueToBinaryCreators() { return AllDirections<ValueToBinaryCvt>(); }
DirectionCreators BinaryToValueCreators() { return AllDirections<BinaryToValueCvt>(); }
DirectionCreators GuidToCharCreators() { return AllDirections<GuidToCharCvt>(); }
DirectionCreators CharToGuidCreators() { return AllDirections<CharToGuidCvt>(); }

}  // namespace Tavrin::TypedDataWrapper
