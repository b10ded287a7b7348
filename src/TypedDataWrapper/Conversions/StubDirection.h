#pragma once

namespace Tavrin::TypedDataWrapper {

/// Throws InvalidOperationException "InvalidOperation" with "Convert", the family's source name
/// and the line: the answer of a direction that a converter class carries but no table selects.
[[noreturn]] void ThrowUnselectedDirection(const char* family, int line);

}  // namespace Tavrin::TypedDataWrapper
