/*
 * Turns one row of a default-property table into a freshly allocated attribute value, choosing the
 * factory by the row's type.
 */
#include "Lumo/LumoPropertyDefault.h"

#include "Support/NumberConverter.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Lumo {

using Support::AttributeData;

// Text is read only for kAttrWString, where a null pointer gives a default-constructed string; the
// other types ignore it. Numbers are narrowed without a range check, so a table entry must fit its
// type: 70000 under kAttrInt16 would become 4464, and -1 under kAttrUInt16 becomes 65535. The
// return value is never a null pointer, even for kAttrPointer.
std::unique_ptr<AttributeData> MakePropertyValue(const LumoPropertyDefault& row) {
    switch (row.type) {
        case Support::kAttrWString:
            return AttributeData::CreateWString(row.text == nullptr
                                                    ? std::make_unique<Support::tavrin_wstring>()
                                                    : std::make_unique<Support::tavrin_wstring>(row.text));
        case Support::kAttrInt16:
            return AttributeData::CreateInt16(static_cast<std::int16_t>(row.number));
        case Support::kAttrUInt16:
            return AttributeData::CreateUInt16(static_cast<std::uint16_t>(row.number));
        case Support::kAttrInt32:
            return AttributeData::CreateInt32(static_cast<std::int32_t>(row.number));
        case Support::kAttrUInt32:
            return AttributeData::CreateUInt32(static_cast<std::uint32_t>(row.number));
        case Support::kAttrIntNative:
            return AttributeData::CreateIntNative(static_cast<Support::IntNative>(row.number));
        case Support::kAttrUIntNative:
            return AttributeData::CreateUIntNative(static_cast<Support::UIntNative>(row.number));
        case Support::kAttrPointer:
            break;
    }
    // The tables hold no other type; a pointer default would point nowhere.
    return AttributeData::CreatePointer(nullptr);
}

}  // namespace Tavrin::Lumo
