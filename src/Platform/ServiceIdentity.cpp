/*
 * Keeps one process-wide service identity behind a mutex, stored by one function and handed out as
 * a copy by the other.
 */
#include "Platform/ServiceIdentity.h"

#include <mutex>

namespace Tavrin::Platform {
namespace {

std::mutex g_lock;
std::optional<ServiceIdentity> g_identity;

std::u16string Cut(std::u16string_view text, std::size_t capacity) {
    return std::u16string(text.substr(0, capacity));
}

}  // namespace

void SetServiceInfo(std::u16string_view name, std::u16string_view display_name, const char16_t* description) {
    // Built before the lock is taken, so only the move happens under it.
    ServiceIdentity identity{
        Cut(name, kServiceNameCapacity), Cut(display_name, kServiceNameCapacity),
        description == nullptr ? std::u16string() : Cut(description, kServiceDescriptionCapacity)};
    std::lock_guard lock(g_lock);
    g_identity = std::move(identity);
}

std::optional<ServiceIdentity> GetServiceInfo() {
    std::lock_guard lock(g_lock);
    // The copy is made before the guard releases the lock, so a concurrent SetServiceInfo cannot
    // change it halfway.
    return g_identity;
}

}  // namespace Tavrin::Platform
