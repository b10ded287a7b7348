#include "Support/TypedObjectRegistry.h"

#include <utility>

#include "Support/ErrorException.h"
#include "Support/SupportError.h"

// The line number as literal text, so that this layer needs no number formatting.
#define TAVRIN_LINE_TEXT_(line) #line
#define TAVRIN_LINE_TEXT(line) TAVRIN_LINE_TEXT_(line)

namespace Tavrin::Support {

TypedObjectRegistry::~TypedObjectRegistry() { Clear(); }

TypedObjectRegistry& TypedObjectRegistry::GetInstance() {
    static TypedObjectRegistry instance;
    return instance;
}

void TypedObjectRegistry::Install(TypedObjectKind kind, std::unique_ptr<ITypedObject> object) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= objects_.size()) {
        throw InvalidArgumentException(
            SupportError(SupportErrorId::InvalidArgumentParam),
            {"in_kind", "Support\\TypedObjectRegistry", TAVRIN_LINE_TEXT(__LINE__)});
    }
    std::unique_ptr<ITypedObject> replaced;
    {
        CriticalSectionLock lock(lock_);
        replaced = std::exchange(objects_[index], std::move(object));
    }
    // The old object is deleted outside the lock: its destructor may be arbitrary driver code.
}

ITypedObject* TypedObjectRegistry::Get(TypedObjectKind kind) const {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= objects_.size()) {
        return nullptr;
    }
    CriticalSectionLock lock(lock_);
    return objects_[index].get();
}

void TypedObjectRegistry::Clear() {
    std::array<std::unique_ptr<ITypedObject>, kTypedObjectKindCount> released;
    {
        CriticalSectionLock lock(lock_);
        released.swap(objects_);
    }
    for (auto it = released.rbegin(); it != released.rend(); ++it) {
        it->reset();
    }
}

}  // namespace Tavrin::Support
