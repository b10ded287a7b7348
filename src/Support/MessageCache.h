#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Support/CriticalSection.h"
#include "Support/DiagState.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

struct MessageCacheEntry {
    tavrin_wstring text;
    std::int32_t native_error = -1;
};

/// Message texts already found, by locale, component and key (keys compared case-sensitively).
/// Entries are added, never removed. Safe from any thread.
class MessageCache {
public:
    [[nodiscard]] bool Lookup(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                              tavrin_wstring& text, std::int32_t& native_error) const;
    /// Adds the entry; an entry already there for the same key stays.
    void Insert(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                const tavrin_wstring& text, std::int32_t native_error);

private:
    mutable CriticalSection lock_;
    std::map<std::string, std::map<ComponentId, std::map<tavrin_wstring, MessageCacheEntry>>> entries_;
};

}  // namespace Tavrin::Support
