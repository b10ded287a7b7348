#pragma once

#include <memory>
#include <utility>

#include "Support/TypedObjectRegistry.h"

namespace Tavrin::TypedDataWrapper {

/// The process-wide object of a kind as installed in the TypedObjectRegistry, or a built-in default
/// of the base class while none is installed (before start-up, in tools and tests). The default
/// keeps the typed-data code from ever following a null instance.
template <class T>
const T& InstalledOrDefault(Support::TypedObjectKind kind) {
    static const T fallback{};
    const auto* installed = dynamic_cast<const T*>(Support::TypedObjectRegistry::GetInstance().Get(kind));
    return installed != nullptr ? *installed : fallback;
}

/// Installs the object as the process-wide one of its kind, deleting the earlier one.
template <class T>
void InstallTypedObject(Support::TypedObjectKind kind, std::unique_ptr<T> object) {
    Support::TypedObjectRegistry::GetInstance().Install(kind, std::move(object));
}

}  // namespace Tavrin::TypedDataWrapper
