/*
 * Stores message texts with their native codes in nested maps, locale first, then component, then
 * key; lookup and insertion both walk that path under one lock.
 */
#include "Support/MessageCache.h"

namespace Tavrin::Support {

bool MessageCache::Lookup(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                          tavrin_wstring& text, std::int32_t& native_error) const {
    CriticalSectionLock guard(lock_);
    const auto by_locale = entries_.find(locale);
    if (by_locale == entries_.end()) {
        return false;
    }
    const auto by_component = by_locale->second.find(component);
    if (by_component == by_locale->second.end()) {
        return false;
    }
    const auto entry = by_component->second.find(key);
    if (entry == by_component->second.end()) {
        return false;
    }
    // The outputs are written on a hit alone, so a miss leaves the caller's values as they were.
    text = entry->second.text;
    native_error = entry->second.native_error;
    return true;
}

void MessageCache::Insert(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                          const tavrin_wstring& text, std::int32_t native_error) {
    CriticalSectionLock guard(lock_);
    // Missing locale and component maps come into being here.
    entries_[locale][component].try_emplace(key, MessageCacheEntry{text, native_error});
}

}  // namespace Tavrin::Support
