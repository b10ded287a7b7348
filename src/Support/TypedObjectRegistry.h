#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "Support/CriticalSection.h"

namespace Tavrin::Support {

/// What the registry needs of a typed-data object: that deleting it through this base is sound.
/// The typed-data service classes derive from it; Support cannot name them, as they live above it.
class ITypedObject {
public:
    virtual ~ITypedObject() = default;
};

/// The slots of the process-wide typed-data objects, one per kind.
enum class TypedObjectKind : std::size_t {
    ConverterFactory,
    DataFactory,
    TypeClassifier,
    TypeMetadataFactory,
    CTypeClassifier,
};
inline constexpr std::size_t kTypedObjectKindCount = 5;

/// The lock-guarded owner of the five process-wide typed-data objects. The server installs them
/// once at start-up, before any request is served, and clears the registry at shutdown.
///
/// Get hands out a plain pointer that stays valid until the slot is replaced or cleared; that is
/// why installing is for start-up and shutdown only, never while requests run.
class TypedObjectRegistry {
public:
    TypedObjectRegistry() = default;
    ~TypedObjectRegistry();
    TypedObjectRegistry(const TypedObjectRegistry&) = delete;
    TypedObjectRegistry& operator=(const TypedObjectRegistry&) = delete;

    /// The process-wide registry; it lives until the process exits.
    static TypedObjectRegistry& GetInstance();

    /// Installs the object of its kind, deleting the one it replaces; null empties the slot.
    /// A kind outside the enumeration throws InvalidArgumentException.
    void Install(TypedObjectKind kind, std::unique_ptr<ITypedObject> object);
    /// The installed object, or null when the slot is empty or the kind unknown.
    ITypedObject* Get(TypedObjectKind kind) const;
    /// Deletes every object (outside the lock), in the reverse order of the kinds.
    void Clear();

private:
    mutable CriticalSection lock_;
    std::array<std::unique_ptr<ITypedObject>, kTypedObjectKindCount> objects_;
};

}  // namespace Tavrin::Support
