#pragma once

#include <memory>

namespace Tavrin::TypedDataWrapper {

/// The owning pointer in which converters and conversion statuses travel to their caller: it
/// deletes its object through the object's virtual destructor and hands it on when moved.
template <class T>
using OwnedPtr = std::unique_ptr<T>;

}  // namespace Tavrin::TypedDataWrapper
