/*
 * Writes an attribute value as a tag and its text, such as "int32:-5", choosing tag and getter by
 * the stored type, so equal numbers held in different types give different strings.
 */
#pragma once

#include <string>

#include "Support/AttributeData.h"

namespace Tavrin::Testing {

namespace Support = ::Tavrin::Support;

/// A value as "type:text", so that a table of expectations can check both at once.
inline std::string Describe(const Support::AttributeData& value) {
    switch (value.GetType()) {
        case Support::kAttrWString:
            // The null test comes first, so a null string gives "text:<null>" and an empty one
            // "text:".
            return value.GetWStringValue().IsNull() ? "text:<null>"
                                                    : "text:" + value.GetWStringValue().GetAsUTF8();
        case Support::kAttrInt16:
            return "int16:" + std::to_string(value.GetInt16Value());
        case Support::kAttrUInt16:
            return "uint16:" + std::to_string(value.GetUInt16Value());
        case Support::kAttrInt32:
            return "int32:" + std::to_string(value.GetInt32Value());
        case Support::kAttrUInt32:
            return "uint32:" + std::to_string(value.GetUInt32Value());
        case Support::kAttrIntNative:
            return "native:" + std::to_string(value.GetIntNativeValue());
        case Support::kAttrUIntNative:
            return "unative:" + std::to_string(value.GetUIntNativeValue());
        default:
            // A type with no case gives only its number, so two different values of it read the
            // same.
            return "type" + std::to_string(value.GetType());
    }
}

}  // namespace Tavrin::Testing
