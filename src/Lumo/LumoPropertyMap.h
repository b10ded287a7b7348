#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "Support/AttributeData.h"
#include "Support/CriticalSection.h"

namespace Tavrin::Lumo {

/// The property map of a driver, environment, connection or statement: a key to a shared, unchanging
/// value. A reader gets the value itself, not a pointer into the map, so a value it holds stays valid
/// when another thread (or the reader itself) replaces the key. Every operation takes the map's lock,
/// which is held only for the map operation: values are released after it.
class LumoPropertyMap {
public:
    LumoPropertyMap() = default;
    LumoPropertyMap(const LumoPropertyMap&) = delete;
    LumoPropertyMap& operator=(const LumoPropertyMap&) = delete;

    /// The value under the key, or null.
    Support::SharedAttributeData Find(std::int32_t key) const;
    bool Contains(std::int32_t key) const;
    /// Stores the value and returns the one it replaced (null for a new key). Throws
    /// InvalidArgumentException ("InvalidArgument") for a null value, which no reader could use.
    Support::SharedAttributeData Set(std::int32_t key, std::unique_ptr<Support::AttributeData> value);
    /// Empties the caller's map and fills it with a copy of every value.
    void CloneInto(Support::AttributeDataMap& copies) const;
    std::size_t GetCount() const;

private:
    mutable Support::CriticalSection lock_;
    std::map<std::int32_t, Support::SharedAttributeData> values_;
};

}  // namespace Tavrin::Lumo
