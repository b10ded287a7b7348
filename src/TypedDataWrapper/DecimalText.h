#pragma once

#include <cstdint>

#include "Support/tavrin_wstring.h"

namespace Tavrin::TypedDataWrapper {

/// The signed decimal text of a value, for message parameters and type names.
/// The one place where this library formats numbers.
Support::tavrin_wstring DecimalText(std::int64_t value);

}  // namespace Tavrin::TypedDataWrapper
