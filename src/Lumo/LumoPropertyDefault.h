#pragma once

#include <cstdint>
#include <memory>

#include "Support/AttributeData.h"

namespace Tavrin::Lumo {

/// One row of a default-property table: the key, the AttributeData type, and the value as a number or,
/// for kAttrWString, as UTF-16 text (null for the null string).
struct LumoPropertyDefault {
    std::int32_t key;
    Support::AttributeType type;
    std::int64_t number;
    const char16_t* text;
};

/// A new value of the row's type holding the row's value.
std::unique_ptr<Support::AttributeData> MakePropertyValue(const LumoPropertyDefault& row);

}  // namespace Tavrin::Lumo
