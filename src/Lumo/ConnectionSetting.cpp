/*
 * Holds a setting's label and values and renders them as text; the kind, fixed at construction,
 * decides whether AddValue keeps more than one value.
 */
#include "Lumo/ConnectionSetting.h"

namespace Tavrin::Lumo {

using Support::tavrin_wstring;

ConnectionSetting::ConnectionSetting(std::int32_t kind) : kind_(kind) {}

void ConnectionSetting::AddValue(const Support::Variant& value) {
    if (value.GetType() == Support::kVariantEmpty) {
        return;
    }
    // The first value wins: adding A, then B, leaves only A, and the caller is not told that B was
    // dropped.
    if (kind_ == kKindSingleValue && !values_.empty()) {
        return;
    }
    values_.push_back(value);
}

tavrin_wstring ConnectionSetting::GetDisplayName(const tavrin_wstring& name) const {
    if (label_.IsNullOrEmpty()) {
        return name;
    }
    return name + tavrin_wstring(u":") + label_;
}

tavrin_wstring ConnectionSetting::GetValuesText() const {
    if (values_.empty()) {
        return tavrin_wstring(u"");
    }
    std::vector<tavrin_wstring> texts;
    texts.reserve(values_.size());
    for (const auto& value : values_) {
        texts.push_back(value.GetWString());
    }
    return Support::WStringJoin(texts, tavrin_wstring(u","));
}

}  // namespace Tavrin::Lumo
