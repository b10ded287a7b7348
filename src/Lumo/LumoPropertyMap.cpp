/*
 * Keeps property values behind one lock and hands them out as shared references, so replacing a
 * key does not disturb a reader.
 */
#include "Lumo/LumoPropertyMap.h"

#include <utility>

#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"

namespace Tavrin::Lumo {

using Support::CriticalSectionLock;
using Support::SharedAttributeData;

// Null can only mean an absent key, because Set refuses null values.
Support::SharedAttributeData LumoPropertyMap::Find(std::int32_t key) const {
    CriticalSectionLock lock(lock_);
    const auto found = values_.find(key);
    return found == values_.end() ? nullptr : found->second;
}

bool LumoPropertyMap::Contains(std::int32_t key) const {
    CriticalSectionLock lock(lock_);
    return values_.contains(key);
}

SharedAttributeData LumoPropertyMap::Set(std::int32_t key, std::unique_ptr<Support::AttributeData> value) {
    if (!value) {
        throw Support::InvalidArgumentException(
            Support::kDiagGeneralError, Support::kComponentLumo,
            Support::SupportError(Support::SupportErrorId::InvalidArgument),
            {Support::tavrin_wstring("LumoPropertyMap"), Support::tavrin_wstring("value")});
    }
    SharedAttributeData stored(std::move(value));
    CriticalSectionLock lock(lock_);
    // A new key first gets an empty slot, which the swap fills before the lock is released, so no
    // reader sees it. The old value leaves through the return and is not destroyed under the lock.
    SharedAttributeData& slot = values_[key];
    std::swap(slot, stored);
    return stored;
}

void LumoPropertyMap::CloneInto(Support::AttributeDataMap& copies) const {
    // Done before locking, so the caller's old values are destroyed outside the lock.
    copies.clear();
    CriticalSectionLock lock(lock_);
    for (const auto& [key, value] : values_) {
        copies.emplace(key, value->Clone());
    }
}

std::size_t LumoPropertyMap::GetCount() const {
    CriticalSectionLock lock(lock_);
    return values_.size();
}

}  // namespace Tavrin::Lumo
